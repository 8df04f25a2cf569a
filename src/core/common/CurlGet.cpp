#include "common/CurlGet.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <new>
#include <string_view>

namespace domivex {

namespace {

bool GlobalInit() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

// What libcurl reads per receive call. Larger than a piece so that a fast
// connection costs few system calls; pieces are cut from it.
constexpr long kReceiveBuffer = 128 * 1024;

using Clock = std::chrono::steady_clock;

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != prefix[i]) return false;
  }
  return true;
}

struct Transfer {
  Transfer(const GetOptions& o, CGetSink& s, bool& complete) : options(o), sink(s), headersComplete(complete) {}

  const GetOptions& options;
  CGetSink& sink;
  bool& headersComplete;
  bool inHeaderBlock = false;
  int blockStatus = 0;
  bool opened = false;
  bool stopped = false;
  bool outOfMemory = false;
  std::exception_ptr error;
  Clock::time_point lastActivity = Clock::now();
  curl_off_t bodySoFar = 0;

  // Sink calls run inside libcurl's C frames, which exceptions must not cross.
  template <class F>
  bool Guard(F&& call) {
    try {
      call();
      return true;
    } catch (const std::bad_alloc&) {
      outOfMemory = true;
    } catch (...) {
      error = std::current_exception();
    }
    return false;
  }

  bool Open() {
    if (opened) return true;
    opened = true;
    return Guard([this] { sink.OnOpened(); });
  }

  bool StopRequested() const { return options.stop && options.stop->load() == 1; }
};

size_t OnHeaderLine(char* data, size_t size, size_t count, void* user) {
  Transfer& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  t.lastActivity = Clock::now();
  const std::string_view line(data, n);
  if (StartsWithNoCase(line, "HTTP/")) {
    t.inHeaderBlock = true;
    t.blockStatus = 0;
    const size_t space = line.find(' ');
    for (size_t i = space == std::string_view::npos ? n : space + 1; i < n && line[i] >= '0' && line[i] <= '9';
         ++i) {
      t.blockStatus = t.blockStatus * 10 + (line[i] - '0');
      if (t.blockStatus > 999) break;
    }
  } else if (t.inHeaderBlock && (line == "\r\n" || line == "\n")) {
    t.inHeaderBlock = false;
    // An interim 1xx reply is followed by the real one.
    if (t.blockStatus < 100 || t.blockStatus > 199) t.headersComplete = true;
  }
  return n;
}

size_t OnBodyData(char* data, size_t size, size_t count, void* user) {
  Transfer& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  t.lastActivity = Clock::now();
  if (!t.Open()) return 0;
  for (size_t done = 0; done < n;) {
    if (t.StopRequested()) {
      t.stopped = true;
      return 0;
    }
    const size_t piece = std::min(n - done, t.options.pieceSize);
    bool keepGoing = true;
    if (!t.Guard([&] { keepGoing = t.sink.OnBody(data + done, piece); })) return 0;
    if (!keepGoing) {
      t.stopped = true;
      return 0;
    }
    done += piece;
  }
  return n;
}

// Called often while data flows and about once a second while it does not, so
// a stop or a silent server is noticed even when no read returns.
int OnProgress(void* user, curl_off_t, curl_off_t bodyNow, curl_off_t, curl_off_t) {
  Transfer& t = *static_cast<Transfer*>(user);
  const auto now = Clock::now();
  if (bodyNow != t.bodySoFar) {
    t.bodySoFar = bodyNow;
    t.lastActivity = now;
  }
  // Before the headers are complete a stop waits, as the opening of the URL
  // does, so that its result still tells whether the URL could be opened.
  if (t.headersComplete && t.StopRequested()) {
    t.stopped = true;
    return 1;
  }
  if (t.options.timeoutSeconds > 0 && now - t.lastActivity >= std::chrono::seconds(t.options.timeoutSeconds))
    return 1;
  return 0;
}

}  // namespace

bool CCurlSession::Open() {
  Close();
  if (!GlobalInit()) return false;
  handle_ = curl_easy_init();
  return handle_ != nullptr;
}

void CCurlSession::Close() {
  if (handle_) curl_easy_cleanup(static_cast<CURL*>(handle_));
  handle_ = nullptr;
  headersComplete_ = false;
}

GetOutcome CCurlSession::Get(const std::string& url, const GetOptions& options, CGetSink& sink) {
  headersComplete_ = false;
  CURL* curl = static_cast<CURL*>(handle_);
  if (!curl) return GetOutcome::CannotOpen;
  Transfer t(options, sink, headersComplete_);

  CURLcode set = CURLE_OK;
  auto option = [&](CURLoption name, auto value) {
    if (set == CURLE_OK) set = curl_easy_setopt(curl, name, value);
  };
  option(CURLOPT_URL, url.c_str());
  option(CURLOPT_USERAGENT, options.agent);
  option(CURLOPT_PROTOCOLS_STR, "http,https");
  option(CURLOPT_NOSIGNAL, 1L);
  option(CURLOPT_CONNECTTIMEOUT, static_cast<long>(std::max(options.timeoutSeconds, 0)));
  option(CURLOPT_BUFFERSIZE, kReceiveBuffer);
  option(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  option(CURLOPT_HEADERFUNCTION, &OnHeaderLine);
  option(CURLOPT_HEADERDATA, static_cast<void*>(&t));
  option(CURLOPT_WRITEFUNCTION, &OnBodyData);
  option(CURLOPT_WRITEDATA, static_cast<void*>(&t));
  option(CURLOPT_XFERINFOFUNCTION, &OnProgress);
  option(CURLOPT_XFERINFODATA, static_cast<void*>(&t));
  option(CURLOPT_NOPROGRESS, 0L);
  if (set == CURLE_OUT_OF_MEMORY) return GetOutcome::OutOfMemory;
  // An option that libcurl rejects is a malformed or unsupported URL.
  if (set != CURLE_OK) return GetOutcome::CannotOpen;

  const CURLcode rc = curl_easy_perform(curl);
  if (t.error) std::rethrow_exception(t.error);
  if (t.outOfMemory || rc == CURLE_OUT_OF_MEMORY) return GetOutcome::OutOfMemory;
  // libcurl takes a connection closed inside the headers for a complete, empty
  // reply; without the blank line that ends them the URL never opened.
  if (!headersComplete_) return GetOutcome::CannotOpen;
  if (!t.Open()) {
    if (t.error) std::rethrow_exception(t.error);
    return GetOutcome::OutOfMemory;
  }
  if (rc == CURLE_OK) return GetOutcome::Finished;
  return t.stopped ? GetOutcome::Stopped : GetOutcome::ReadFailed;
}

std::int64_t CCurlSession::ContentLength() const {
  if (!handle_ || !headersComplete_) return 0;
  curl_off_t length = -1;
  if (curl_easy_getinfo(static_cast<CURL*>(handle_), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
    return 0;
  return length > 0 ? static_cast<std::int64_t>(length) : 0;
}

GetOutcome CCurlSession::GetText(const std::string& url, const GetOptions& options, std::string& text) {
  CTextSink sink(text, options.pieceSize);
  const GetOutcome outcome = Get(url, options, sink);
  if (outcome == GetOutcome::CannotOpen || outcome == GetOutcome::OutOfMemory) return outcome;
  try {
    sink.Flush();
  } catch (const std::bad_alloc&) {
    return GetOutcome::OutOfMemory;
  }
  return outcome;
}

}  // namespace domivex
