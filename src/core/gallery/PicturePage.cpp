/*
 * Fills the picture page template and stores the result as a numbered HTML file. PictureTemplate
 * supplies the embedded bytes, BuildPicturePage swaps the placeholders for values, and
 * WritePicturePage saves the text and returns its path. LocalFileUrl turns a local path into an
 * address for a browser. The page counter is the only state kept between calls.
 */
#include "gallery/PicturePage.h"

#include <atomic>

#include "common/FileUtil.h"
#include "common/TextEncode.h"

namespace domivex::embedded {
extern const unsigned char picture_template[];
extern const std::size_t picture_template_size;
}  // namespace domivex::embedded

namespace domivex {

std::string_view PictureTemplate() {
  return {reinterpret_cast<const char*>(embedded::picture_template), embedded::picture_template_size};
}

std::string BuildPicturePage(std::string_view templateText, const PicturePageValues& v) {
  std::string page(templateText);
  // Picture addresses come from the picture site's pages: words for the page,
  // never markup, so they stay inside the attribute and the comment that hold them.
  const std::string source = EscapeHtml(v.source);
  const std::pair<std::string_view, std::string> values[] = {
      {"**NAME**", "name"},
      {"**URL**", "u"},
      {"**NAME_C**", PercentEncode(v.source)},
      {"**URL_C**", PercentEncode(v.title)},
      {"**CR_ID**", std::to_string(v.current)},
      {"**TOTAL_ID**", std::to_string(v.total)},
      {"**CR_IMG_URL**", source},
      {"**WIDTH**", std::to_string(v.width)},
      {"**HEIGHT**", std::to_string(v.height)},
      {"**SHOW_STYLE**", std::to_string(v.sizeMode)},
      {"**SCROLL**", v.sizeMode == 0 ? "no" : "auto"},
  };
  for (const auto& [key, value] : values) page = ReplaceAll(page, key, value);
  return page;
}

int NextPicturePageNumber() {
  static std::atomic<int> counter{0};
  // Atomic, so two threads writing pages at once get different numbers.
  return ++counter;
}

std::string WritePicturePage(const std::string& appFolder, std::string_view page) {
  // Nothing is put between the two parts, so appFolder must end with its separator.
  const std::string path = appFolder + "temp/tempL" + std::to_string(NextPicturePageNumber()) + ".html";
  WriteFileReplace(path, page);
  return path;
}

std::string LocalFileUrl(std::string_view path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string url = "file://";
  // Unsigned, so bytes from 0x80 up still index the hex table correctly: 0xC4 gives 12 and 4,
  // written as %C4.
  for (unsigned char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                       c == '.' || c == '_' || c == '-';
    if (plain) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += hex[c >> 4];
      url += hex[c & 15];
    }
  }
  return url;
}

}  // namespace domivex
