#pragma once
// HTTP GET of a URL into a text, an open file or a file named by a path, with
// an optional progress display and a stop flag that another thread may set.
// Used by the transfer dialog's worker, the gallery and the launcher.
//
// Result codes of the transfers:
//   0   the transfer ended: end of data, stopped by the stop flag, or a read
//       failed part way (what arrived until then stays delivered)
//   1   DownloadToPath: the target file could not be created
//   201 the session could not be opened; the URL could not be opened
//       (DownloadToFile, DownloadToPath); memory ran out (DownloadToFile,
//       DownloadToPath)
//   202 DownloadText: the URL could not be opened
//   203 DownloadText: memory ran out
// No HTTP status is examined: an error page is a body like any other.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "common/CurlGet.h"
#include "common/ProgressDisplay.h"

namespace domivex {

class CHttpDownloader {
 public:
  // Longest connect, and longest wait for data once connected, in every
  // transfer of the object.
  static constexpr int kDefaultTimeoutSeconds = 200;

  explicit CHttpDownloader(int timeoutSeconds = kDefaultTimeoutSeconds) : timeoutSeconds_(timeoutSeconds) {}
  virtual ~CHttpDownloader() { CloseHandles(); }
  CHttpDownloader(const CHttpDownloader&) = delete;
  CHttpDownloader& operator=(const CHttpDownloader&) = delete;

  // Fetches url into text, read in 10240-byte chunks, each cut at its first
  // zero byte. Resets the stop flag to 0 first. 0, 201, 202 or 203.
  int DownloadText(const std::string& url, std::string& text);

  // Fetches url into `file`, which the caller opened with "wb" and closes.
  // A stop flag of 1 set before the call still opens the URL but writes
  // nothing. With a progress bar the range is set to the Content-Length
  // (1 without one) and the position follows the bytes written; the text
  // display changes only together with the bar. 0 or 201.
  int DownloadToFile(const std::string& url, std::FILE* file, std::weak_ptr<CTextDisplay> text = {},
                     std::weak_ptr<CProgressBar> bar = {});

  // Creates (truncates) the file at path, fetches into it as DownloadToFile
  // and closes it. 1, without any network access, when the file cannot be
  // created.
  int DownloadToPath(const std::string& url, const std::string& path, std::weak_ptr<CTextDisplay> text = {},
                     std::weak_ptr<CProgressBar> bar = {});

  // The Content-Length of the response being received, or 0.
  std::int64_t QueryContentLength() const { return session_.ContentLength(); }

  // Releases what a transfer left open; safe with nothing open. Returns 0.
  int CloseHandles();

  // Largest text DownloadText keeps: a longer reply ends the transfer at once
  // and gives an empty text, with TextOverLimit() true. 0: no limit.
  void SetTextLimit(std::size_t bytes) { textLimit_ = bytes; }
  bool TextOverLimit() const { return textOverLimit_; }

  // Largest body DownloadToFile writes: a longer one ends the transfer at the
  // limit (result 0, the file holds the first `bytes` bytes) with
  // FileOverLimit() true. 0: no limit.
  void SetFileLimit(std::uint64_t bytes) { fileLimit_ = bytes; }
  bool FileOverLimit() const { return fileOverLimit_; }

  // Every later transfer ends at this moment at the latest, as if the
  // connection had failed then; the default time point means none.
  void SetDeadline(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }

  // Only the value 1 stops a transfer, at its next chunk. Any thread may write it.
  void SetStopFlag(int value) { stop_.store(value); }
  int GetStopFlag() const { return stop_.load(); }

 private:
  CCurlSession session_;
  std::atomic<int> stop_{0};
  const int timeoutSeconds_;
  std::size_t textLimit_ = 0;
  bool textOverLimit_ = false;
  std::uint64_t fileLimit_ = 0;
  bool fileOverLimit_ = false;
  std::chrono::steady_clock::time_point deadline_{};
};

// The display texts of DownloadToFile, GBK: "0 / total 字节" once the total is
// known, then "received / total 字节(percent%)". The percentage is
// floor(received * 100 / total), computed in 64 bits.
std::string ProgressStartText(std::int64_t total);
std::string ProgressText(std::int64_t received, std::int64_t total);

}  // namespace domivex
