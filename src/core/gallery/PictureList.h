#pragma once
// From an album address to its picture addresses (at most 200), with the list
// and the pictures kept on disk so that an album opens offline the next time.
#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "common/HttpDownloader.h"
#include "common/HttpRequest.h"

namespace domivex {

inline constexpr int kMaxPictures = 200;
inline constexpr int kMaxNumberedPages = 199;

// The network side of one viewer's worker. RequestStop may come from any thread;
// the worker looks at it between transfers, and a transfer in progress ends at
// its next piece.
class CGalleryNet {
 public:
  std::string DownloadText(const std::string& url);
  std::string ReadPage(const std::string& url);
  // Fetches into path; false when stopped (nothing is left at path then).
  bool DownloadToPath(const std::string& url, const std::string& path);
  void RequestStop();
  bool StopRequested() const { return stop_.load(); }

 private:
  CHttpDownloader downloader_;
  CHttpRequest request_;
  std::atomic<bool> stop_{false};
};

// The three page rules. `page` is GBK.
int ParseDivPage(std::string_view page, std::vector<std::string>& addresses, int max);
int ParseArrayPage(std::string_view page, std::vector<std::string>& addresses, int max);
std::string ExtractTitle(std::string_view page);

class CNumberedPageParser {
 public:
  // Pages 2 … N−1 are fetched through net (none when net is null).
  int ParseNumberedPages(const std::string& albumAddress, std::string_view firstPage,
                         std::vector<std::string>& addresses, int max, CGalleryNet* net);
  std::string ExtractUploadPicture() const;
  int ReadPageCount() const;
  void SetText(std::string_view text) { text_.assign(text); }

 private:
  std::string text_;
};

// Where an album's list cache and a picture's local copy live.
std::string ListCachePath(const std::string& appFolder, std::string_view albumAddress);
std::string LocalPicturePath(const std::string& appFolder, std::string_view pictureAddress);

// The cached list (empty when missing or unreadable).
std::vector<std::string> ReadListCache(const std::string& appFolder, std::string_view albumAddress);
// 0 written, 1 not.
int WriteListCache(const std::string& appFolder, std::string_view albumAddress,
                   const std::vector<std::string>& addresses);

// Fills addresses (cleared first) from the cache, else from the site; caches a
// non-empty result. The number of addresses.
int LoadPictureList(const std::string& appFolder, const std::string& albumAddress,
                    std::vector<std::string>& addresses, CGalleryNet& net);
// Downloads the picture unless its local file exists. Writes go to a temporary
// file that replaces the target, so readers never see half a picture from two writers.
void EnsureLocalPicture(const std::string& appFolder, const std::string& pictureAddress, CGalleryNet& net);
// Deletes the album's list cache and the local pictures it names.
void DeleteCachedData(const std::string& appFolder, const std::string& albumAddress);

}  // namespace domivex
