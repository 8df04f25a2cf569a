/*
 * Turns an album address into a list of picture addresses and keeps both the list and the pictures
 * on disk. LoadPictureList answers from the cache when it can; otherwise it downloads the page,
 * brings it to GBK and picks one of three parsers by the site text in the address.
 * EnsureLocalPicture then fetches single pictures, and DeleteCachedData undoes both kinds of
 * cache. The network calls go through a CGalleryNet, whose stop flag is checked between transfers
 * and decides whether a list may be cached.
 */
#include "gallery/PictureList.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "common/FileUtil.h"
#include "common/Settings.h"
#include "common/TextEncode.h"
#include "gallery/GallerySettings.h"
#include "gallery/GalleryTexts.h"
#include "gallery/HtmlScanner.h"
#include "plans/TagFile.h"

namespace domivex {

namespace {

// Keeps the order of first appearance. At the limit further addresses are dropped without a sign
// to the caller, whose loop simply runs on to the end of its text.
void StoreUnique(std::vector<std::string>& addresses, std::string address, int max) {
  if (static_cast<int>(addresses.size()) >= max) return;
  for (const std::string& a : addresses) {
    if (a == address) return;
  }
  addresses.push_back(std::move(address));
}

std::string NormalisedPage(const std::string& text) {
  CHtmlScanner scanner;
  scanner.SetText(text);
  scanner.NormaliseCharset();
  return scanner.Text();
}

}  // namespace

// ------------------------------------------------------------------ network

std::string CGalleryNet::DownloadText(const std::string& url) {
  std::string text;
  // After a stop the text is empty, which the parsers treat like a page without pictures.
  if (StopRequested()) return text;
  downloader_.DownloadText(url, text);
  downloader_.CloseHandles();
  return text;
}

std::string CGalleryNet::ReadPage(const std::string& url) {
  std::string text;
  if (StopRequested()) return text;
  request_.ReadPage(url, text);
  request_.CloseHandles();
  return text;
}

bool CGalleryNet::DownloadToPath(const std::string& url, const std::string& path) {
  if (StopRequested()) return false;
  // DownloadText clears the flag at its start; a stop that came in between is restored here.
  downloader_.SetStopFlag(0);
  if (StopRequested()) return false;
  downloader_.DownloadToPath(url, path);
  downloader_.CloseHandles();
  if (StopRequested()) {
    ::unlink(path.c_str());
    return false;
  }
  // True says only that no stop came, not that the transfer worked, so EnsureLocalPicture checks
  // for the file itself.
  return true;
}

void CGalleryNet::RequestStop() {
  // The lasting flag is set first. If DownloadToPath clears the downloader's flag just after this
  // function sets it, its next check still sees stop_; in the other order a stop could be lost.
  stop_.store(true);
  downloader_.SetStopFlag(1);
}

// ------------------------------------------------------------------ parsers

int ParseDivPage(std::string_view page, std::vector<std::string>& addresses, int max) {
  // The caller may pass a list that already has entries, so the result is the growth of the list
  // and leaves out duplicates.
  const size_t start = addresses.size();
  const size_t b = page.find("<div class=\"n_bd\">");
  if (b == std::string_view::npos) return 0;
  // The block ends at the first closing div after the marker, so pictures behind a nested div are
  // not read.
  const size_t c = page.find("</div>", b);
  if (c == std::string_view::npos || c - b < 3) return 0;
  const std::string_view chunk = page.substr(b, c - b);
  size_t pos = 0;
  while (true) {
    const size_t s = chunk.find("src=\"", pos);
    if (s == std::string_view::npos) break;
    const size_t f = s + 5;
    const size_t d = chunk.find('"', f);
    // A missing closing quote or an address under three bytes ends the whole scan and does not
    // just skip that picture.
    if (d == std::string_view::npos || d - f < 3) break;
    StoreUnique(addresses, std::string(chunk.substr(f, d - f)), max);
    pos = d + 1;
  }
  return static_cast<int>(addresses.size() - start);
}

std::string ExtractTitle(std::string_view page) {
  const size_t open = page.find("<title>");
  if (open == std::string_view::npos) return {};
  const size_t b = open + 7;
  const size_t c = page.find("</title>", b);
  if (c == std::string_view::npos || c - b < 3) return {};
  std::string_view title = page.substr(b, c - b);
  // The part before the first underscore is kept, so "Kitchen_Site" gives "Kitchen". An underscore
  // in first place leaves the title whole.
  const size_t underscore = title.find('_');
  if (underscore != std::string_view::npos && underscore > 0) title = title.substr(0, underscore);
  return Trim(title);
}

int ParseArrayPage(std::string_view page, std::vector<std::string>& addresses, int max) {
  const size_t start = addresses.size();
  const std::string title = ExtractTitle(page);
  if (title.empty()) return 0;
  // The page's script holds the album title as a quoted item between two others, and the pictures
  // are looked for from there up to the next "new Array(".
  const std::string key = "\",\"" + title + "\",\"";
  const size_t f = page.find(key);
  if (f == std::string_view::npos) return 0;
  const size_t g = page.find("new Array(", f);
  if (g == std::string_view::npos || g - f < 3) return 0;
  const std::string_view chunk = page.substr(f, g - f);
  size_t h = 0;
  while (true) {
    size_t l = chunk.find("orgsrc='", h);
    if (l == std::string_view::npos) break;
    l += 8;
    h = chunk.find("_s.jpg", l);
    if (h == std::string_view::npos || h - l < 3) break;
    // The thumbnail's address is turned into that of the full picture: "/smallcase/12_s.jpg"
    // becomes "/case/12.jpg".
    std::string address = ReplaceAll(std::string(chunk.substr(l, h - l)) + ".jpg", "/smallcase/", "/case/");
    StoreUnique(addresses, std::move(address), max);
    h += 6;
  }
  return static_cast<int>(addresses.size() - start);
}

std::string CNumberedPageParser::ExtractUploadPicture() const {
  static constexpr std::string_view kImage = "<img alt=\"\" src=\"/tu/UploadPic/";
  size_t a = text_.find(kImage);
  if (a == std::string::npos) return {};
  a += kImage.size();
  const size_t e = text_.find(".jpg", a);
  if (e == std::string::npos) return {};
  return settings::NumberedSiteBase() + "/tu/UploadPic/" + text_.substr(a, e - a) + ".jpg";
}

int CNumberedPageParser::ReadPageCount() const {
  const size_t p = text_.find(gallerytext::NextPageLink());
  if (p == std::string::npos) return 0;
  // The nearest "[" before the next-page link opens the highest page number shown. In "[6][7]"
  // followed by the link, atoi reads "7]" and stops at the bracket, giving 7.
  const size_t bracket = std::string_view(text_).substr(0, p).rfind('[');
  if (bracket == std::string::npos) return 0;
  return std::atoi(text_.substr(bracket + 1, p - bracket - 1).c_str());
}

int CNumberedPageParser::ParseNumberedPages(const std::string& albumAddress, std::string_view firstPage,
                                            std::vector<std::string>& addresses, int max, CGalleryNet* net) {
  const size_t start = addresses.size();
  if (max <= 0) return 0;
  SetText(firstPage);
  addresses.push_back(ExtractUploadPicture());
  // Must be read before the loop, where SetText replaces the first page.
  const int pages = ReadPageCount();
  // With a count of 7, pages 2 to 6 are fetched, and with the first page that makes six addresses.
  // The second bound allows at most 199 fetches however large the count on the page is.
  for (int i = 2; i <= pages - 1 && i <= kMaxNumberedPages + 1; ++i) {
    if (static_cast<int>(addresses.size() - start) >= max) break;
    if (net && net->StopRequested()) break;
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "_%d.html", i);
    // Page 2 of "a/12.html" is "a/12_2.html".
    const std::string url = ReplaceAll(albumAddress, ".html", suffix);
    SetText(net ? NormalisedPage(net->ReadPage(url)) : std::string());
    addresses.push_back(ExtractUploadPicture());
  }
  return static_cast<int>(addresses.size() - start);
}

// ------------------------------------------------------------------ cache

std::string ListCachePath(const std::string& appFolder, std::string_view albumAddress) {
  return appFolder + "inisave/" + FilterNameChars(albumAddress);
}

std::string LocalPicturePath(const std::string& appFolder, std::string_view pictureAddress) {
  return appFolder + "imgsave/" + FilterNameChars(pictureAddress) + ".jpg";
}

std::vector<std::string> ReadListCache(const std::string& appFolder, std::string_view albumAddress) {
  CTagFile file;
  // The path and key must be the ones WriteListCache uses, or the list cannot be read back.
  file.Reader().LoadFile(ListCachePath(appFolder, albumAddress), settings::PictureListKey);
  return file.GetBlock("[list_begin]", "[list_end]", kMaxPictures);
}

int WriteListCache(const std::string& appFolder, std::string_view albumAddress,
                   const std::vector<std::string>& addresses) {
  // Each marker and address gets a line of its own, the form in which ReadListCache takes the
  // block apart.
  std::string text = "\r\n[list_begin]";
  for (const std::string& a : addresses) text.append("\r\n").append(a);
  text.append("\r\n[list_end]\r\n");
  CTextReader writer;
  writer.SetText(text);
  return writer.SaveFile(ListCachePath(appFolder, albumAddress), settings::PictureListKey);
}

int LoadPictureList(const std::string& appFolder, const std::string& albumAddress,
                    std::vector<std::string>& addresses, CGalleryNet& net) {
  addresses = ReadListCache(appFolder, albumAddress);
  if (!addresses.empty()) return static_cast<int>(addresses.size());
  addresses.clear();
  const std::string page = NormalisedPage(net.DownloadText(albumAddress));
  int n = 0;
  // The site text may stand anywhere in the address, and the first match wins; an address with
  // neither text goes to the array rule.
  if (albumAddress.find(settings::DivSiteHost()) != std::string::npos) {
    n = ParseDivPage(page, addresses, kMaxPictures);
  } else if (albumAddress.find(settings::NumberedSiteHost()) != std::string::npos) {
    CNumberedPageParser parser;
    n = parser.ParseNumberedPages(albumAddress, page, addresses, kMaxPictures, &net);
  } else {
    n = ParseArrayPage(page, addresses, kMaxPictures);
  }
  // A list cut short by a stop would be cached as if it were the whole album.
  if (n > 0 && !net.StopRequested()) WriteListCache(appFolder, albumAddress, addresses);
  // After a stop this may count a partial list, which the caller still receives in addresses.
  return n;
}

void EnsureLocalPicture(const std::string& appFolder, const std::string& pictureAddress, CGalleryNet& net) {
  const std::string path = LocalPicturePath(appFolder, pictureAddress);
  if (FileExists(path)) return;
  // Fetched beside the target under a short name of its own, then renamed over it.
  const std::string temp = TempPathBeside(path);
  if (!net.DownloadToPath(pictureAddress, temp)) return;
  // The temporary file may be missing after a failed transfer, and it is removed when the rename
  // fails so that none is left behind.
  if (FileExists(temp) && std::rename(temp.c_str(), path.c_str()) != 0) ::unlink(temp.c_str());
}

void DeleteCachedData(const std::string& appFolder, const std::string& albumAddress) {
  // The pictures go first, because the list is the only record of their names.
  for (const std::string& address : ReadListCache(appFolder, albumAddress)) {
    ::unlink(LocalPicturePath(appFolder, address).c_str());
  }
  ::unlink(ListCachePath(appFolder, albumAddress).c_str());
}

}  // namespace domivex
