#pragma once
// The one place that drives libcurl: HTTP GETs on an easy handle. Every libcurl
// failure becomes a GetOutcome here; the HTTP classes turn outcomes into their
// result codes. No HTTP status is examined: whatever body arrives is the result.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/ChunkText.h"

namespace domivex {

// Receives the response of a GET, on the transferring thread.
class CGetSink {
 public:
  virtual ~CGetSink() = default;
  // The response's headers are complete. Called once before any body, also when
  // the body is empty or a read fails before any of it arrived.
  virtual void OnOpened() {}
  // The next piece of the body, at most GetOptions::pieceSize bytes. Returning
  // false ends the transfer (outcome Stopped).
  virtual bool OnBody(const char* data, std::size_t size) = 0;
};

// Collects the body as text, in chunks of a fixed size each cut at its first
// zero byte. Flush once the transfer has ended.
class CTextSink : public CGetSink {
 public:
  CTextSink(std::string& text, std::size_t chunkSize) : chunks_(text, chunkSize) {}
  bool OnBody(const char* data, std::size_t size) override {
    chunks_.Add(data, size);
    return true;
  }
  void Flush() { chunks_.Flush(); }

 private:
  CChunkedText chunks_;
};

enum class GetOutcome {
  Finished,     // end of data
  Stopped,      // the stop flag was 1 before a piece, or the sink ended the transfer
  ReadFailed,   // the response was open, then the connection failed or went quiet
  CannotOpen,   // no complete response headers: bad or unsupported URL, unknown
                // host, refused or timed-out connection, no reply, broken headers
  OutOfMemory,  // in libcurl or in the sink (std::bad_alloc)
};

// A transfer's result code: the given codes when the URL could not be opened or
// memory ran out, 0 for every way a transfer ends (finished, stopped, cut short).
inline int ResultCode(GetOutcome outcome, int cannotOpen, int outOfMemory) {
  if (outcome == GetOutcome::CannotOpen) return cannotOpen;
  if (outcome == GetOutcome::OutOfMemory) return outOfMemory;
  return 0;
}

struct GetOptions {
  const char* agent = "";
  // Longest connect, and longest wait for any byte once connected; 0 leaves
  // libcurl's defaults (no limit on waiting).
  int timeoutSeconds = 200;
  std::size_t pieceSize = 16384;
  // Only the value 1 stops; looked at before every piece and while waiting for
  // data, but only once the response headers are complete.
  const std::atomic<int>* stop = nullptr;
  // When set, the whole transfer (connect included) ends at this moment, as a
  // connection that failed.
  std::chrono::steady_clock::time_point deadline{};
};

// One libcurl easy handle. One transfer at a time, on one thread.
class CCurlSession {
 public:
  CCurlSession() = default;
  ~CCurlSession() { Close(); }
  CCurlSession(const CCurlSession&) = delete;
  CCurlSession& operator=(const CCurlSession&) = delete;

  // False when libcurl cannot be initialised or has no memory for a handle.
  bool Open();
  void Close();
  bool IsOpen() const { return handle_ != nullptr; }

  // Runs one GET to its end. Proxies come from the environment as libcurl
  // reads them; only http and https URLs are fetched; redirects are not
  // followed. An exception other than std::bad_alloc thrown by the sink is
  // passed on once libcurl has returned.
  GetOutcome Get(const std::string& url, const GetOptions& options, CGetSink& sink);
  // A GET into text, in chunks of options.pieceSize each cut at its first zero
  // byte; running out of memory at the last chunk counts as OutOfMemory too.
  GetOutcome GetText(const std::string& url, const GetOptions& options, std::string& text);

  // The Content-Length of the response, once its headers are complete; 0 when
  // the response has none, one that does not fit 15 characters or is not
  // positive, or nothing is open.
  std::int64_t ContentLength() const;

 private:
  GetOutcome Perform(const std::string& url, const GetOptions& options, CGetSink& sink, bool ignoreLength,
                     bool& unusableLength);

  void* handle_ = nullptr;  // CURL*
  bool headersComplete_ = false;
  std::string contentLength_;
};

}  // namespace domivex
