#include "common/CurlGet.h"

// Called through pointers from the library loaded at the first request; the
// type-checking macros of the header would name the functions themselves.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <new>
#include <string_view>

namespace domivex {

namespace {

// libcurl and the fifteen libraries it brings (TLS, LDAP, SSH, ...) are loaded
// at the first request, not at every program start: most starts make none
// before the window shows.
struct CurlApi {
  decltype(&curl_global_init) globalInit = nullptr;
  decltype(&curl_easy_init) easyInit = nullptr;
  decltype(&curl_easy_cleanup) easyCleanup = nullptr;
  decltype(&curl_easy_setopt) easySetopt = nullptr;
  decltype(&curl_easy_perform) easyPerform = nullptr;
  decltype(&curl_slist_append) slistAppend = nullptr;
  decltype(&curl_slist_free_all) slistFreeAll = nullptr;
};
CurlApi api;

template <typename F>
bool Resolve(void* library, const char* name, F& out) {
  out = reinterpret_cast<F>(::dlsym(library, name));
  return out != nullptr;
}

bool GlobalInit() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    void* library = ::dlopen("libcurl.so.4", RTLD_LAZY | RTLD_LOCAL);
    if (!library) return;
    ok = Resolve(library, "curl_global_init", api.globalInit) && Resolve(library, "curl_easy_init", api.easyInit) &&
         Resolve(library, "curl_easy_cleanup", api.easyCleanup) &&
         Resolve(library, "curl_easy_setopt", api.easySetopt) &&
         Resolve(library, "curl_easy_perform", api.easyPerform) &&
         Resolve(library, "curl_slist_append", api.slistAppend) &&
         Resolve(library, "curl_slist_free_all", api.slistFreeAll) && api.globalInit(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  });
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
  Transfer(const GetOptions& o, CGetSink& s, bool& complete, std::string& length)
      : options(o), sink(s), headersComplete(complete), contentLength(length) {}

  const GetOptions& options;
  CGetSink& sink;
  bool& headersComplete;
  std::string& contentLength;  // the final reply's Content-Length value as sent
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
    t.contentLength.clear();
    const size_t space = line.find(' ');
    for (size_t i = space == std::string_view::npos ? n : space + 1; i < n && line[i] >= '0' && line[i] <= '9';
         ++i) {
      t.blockStatus = t.blockStatus * 10 + (line[i] - '0');
      if (t.blockStatus > 999) break;
    }
  } else if (t.inHeaderBlock && StartsWithNoCase(line, "CONTENT-LENGTH:")) {
    std::string_view value = line.substr(15);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' ||
                              value.back() == '\t'))
      value.remove_suffix(1);
    t.contentLength.assign(value);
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
  handle_ = api.easyInit();
  return handle_ != nullptr;
}

void CCurlSession::Close() {
  if (handle_) api.easyCleanup(static_cast<CURL*>(handle_));
  handle_ = nullptr;
  headersComplete_ = false;
}

GetOutcome CCurlSession::Get(const std::string& url, const GetOptions& options, CGetSink& sink) {
  bool unusableLength = false;
  const GetOutcome outcome = Perform(url, options, sink, false, unusableLength);
  // libcurl refuses a reply whose Content-Length is negative or not a number,
  // and the body with it; the body is what counts, so ask once more without
  // believing the length, on a connection that the server closes at the end.
  if (!unusableLength) return outcome;
  return Perform(url, options, sink, true, unusableLength);
}

GetOutcome CCurlSession::Perform(const std::string& url, const GetOptions& options, CGetSink& sink,
                                 bool ignoreLength, bool& unusableLength) {
  unusableLength = false;
  headersComplete_ = false;
  contentLength_.clear();
  CURL* curl = static_cast<CURL*>(handle_);
  if (!curl) return GetOutcome::CannotOpen;
  Transfer t(options, sink, headersComplete_, contentLength_);
  struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() {
      if (list) api.slistFreeAll(list);
    }
  } headers;
  if (ignoreLength) {
    headers.list = api.slistAppend(nullptr, "Connection: close");
    if (!headers.list) return GetOutcome::OutOfMemory;
  }

  CURLcode set = CURLE_OK;
  auto option = [&](CURLoption name, auto value) {
    if (set == CURLE_OK) set = api.easySetopt(curl, name, value);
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
  option(CURLOPT_IGNORE_CONTENT_LENGTH, ignoreLength ? 1L : 0L);
  option(CURLOPT_HTTPHEADER, headers.list);
  long totalMs = 0;
  if (options.deadline != Clock::time_point{}) {
    const auto leftUs = std::chrono::duration_cast<std::chrono::microseconds>(options.deadline - Clock::now()).count();
    if (leftUs <= 0) return GetOutcome::CannotOpen;
    // Rounded up, so that a transfer cut by it ends at the deadline, not just before.
    totalMs = static_cast<long>(std::min<long long>((leftUs + 999) / 1000 + 1, 0x7fffffffLL));
  }
  option(CURLOPT_TIMEOUT_MS, totalMs);
  if (set == CURLE_OUT_OF_MEMORY) return GetOutcome::OutOfMemory;
  // An option that libcurl rejects is a malformed or unsupported URL.
  if (set != CURLE_OK) return GetOutcome::CannotOpen;

  const CURLcode rc = api.easyPerform(curl);
  api.easySetopt(curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  if (t.error) std::rethrow_exception(t.error);
  if (rc == CURLE_WEIRD_SERVER_REPLY && !ignoreLength && !headersComplete_ && !t.opened) {
    unusableLength = true;
    return GetOutcome::CannotOpen;
  }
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
  // Read as a 16-byte header buffer reads it: a value that does not fit with
  // its terminator is no value; otherwise its leading decimal number.
  if (contentLength_.empty() || contentLength_.size() >= 16) return 0;
  std::int64_t value = 0;
  size_t i = 0;
  const bool negative = contentLength_[0] == '-';
  if (negative || contentLength_[0] == '+') ++i;
  for (; i < contentLength_.size() && contentLength_[i] >= '0' && contentLength_[i] <= '9'; ++i)
    value = value * 10 + (contentLength_[i] - '0');
  return negative || value <= 0 ? 0 : value;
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
