// HTTP GET into text, file and page against servers on loopback.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <thread>

#include "common/Gbk.h"
#include "common/HttpDownloader.h"
#include "common/HttpRequest.h"
#include "core/test_util.h"
#include "net/alloc_limit.h"
#include "net/test_servers.h"

namespace {

using domivex::CHttpDownloader;
using domivex::CHttpRequest;
using nettest::HttpServer;
using nettest::Pattern;
using nettest::RawConnection;
using nettest::RawServer;
using nettest::ReplyHead;
using testutil::TempDir;

// The three ways of fetching a URL that share the result rules.
enum class Op { Text, File, Page };

std::string OpName(Op op) {
  switch (op) {
    case Op::Text: return "DownloadText";
    case Op::File: return "DownloadToPath";
    case Op::Page: return "ReadPage";
  }
  // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
  // when a new enumerator is not handled.
  return "";
}

// googletest finds this overload through the argument's namespace and uses it to show the
// parameter by name in its messages.
void PrintTo(Op op, std::ostream* os) { *os << OpName(op); }

// The same open failure has two codes: 202 from DownloadText, 201 from DownloadToPath and
// ReadPage.
int CannotOpenCode(Op op) { return op == Op::Text ? 202 : 201; }

struct Fetched {
  int code = -1;
  std::string data;  // the text, or the file's bytes
  bool fileExists = false;
};

// Runs one operation on a new object. Text, file and page destinations all start out as "stale",
// so an expected empty result proves that the call itself cleared the old content.
Fetched Fetch(Op op, const std::string& url, int timeoutSeconds = 5) {
  Fetched out;
  switch (op) {
    case Op::Text: {
      CHttpDownloader downloader(timeoutSeconds);
      out.data = "stale";
      out.code = downloader.DownloadText(url, out.data);
      break;
    }
    case Op::File: {
      TempDir dir;
      const std::string path = dir / "out.bin";
      testutil::WriteBytes(path, "stale");
      CHttpDownloader downloader(timeoutSeconds);
      out.code = downloader.DownloadToPath(url, path);
      out.fileExists = testutil::Exists(path);
      // The file has to be read inside this block, because the TempDir removes it when the block
      // ends.
      out.data = testutil::ReadBytes(path);
      break;
    }
    case Op::Page: {
      // The read limit is the second constructor argument; the first one, for posts, stays at its
      // default.
      CHttpRequest request(CHttpRequest::kDefaultPostTimeoutSeconds, timeoutSeconds);
      out.data = "stale";
      out.code = request.ReadPage(url, out.data);
      break;
    }
  }
  return out;
}

// Answers every request with the given bytes and closes.
RawServer::Handler Reply(std::string bytes, size_t piece = 65536) {
  // The handler owns its copy of the bytes, since it runs after Reply has returned and may serve
  // several connections.
  return [bytes = std::move(bytes), piece](RawConnection& c) {
    if (c.ReadRequest()) c.Send(bytes, piece);
  };
}

// ---- URLs and servers that never give a response ---------------------------

enum class Failure {
  EmptyUrl,
  WordsNotUrl,
  NoHost,
  FileScheme,
  RefusedPort,
  UnknownHost,
  // From here on a test server takes the connection, but the client never gets a complete header
  // section.
  ClosesWithoutReply,
  HeadersCutShort,
  NeverAnswers,
  HugeHeaders,
};

const char* FailureName(Failure f) {
  switch (f) {
    case Failure::EmptyUrl: return "EmptyUrl";
    case Failure::WordsNotUrl: return "WordsNotUrl";
    case Failure::NoHost: return "NoHost";
    case Failure::FileScheme: return "FileScheme";
    case Failure::RefusedPort: return "RefusedPort";
    case Failure::UnknownHost: return "UnknownHost";
    case Failure::ClosesWithoutReply: return "ClosesWithoutReply";
    case Failure::HeadersCutShort: return "HeadersCutShort";
    case Failure::NeverAnswers: return "NeverAnswers";
    case Failure::HugeHeaders: return "HugeHeaders";
  }
  return "";
}

void PrintTo(Failure f, std::ostream* os) { *os << FailureName(f); }

class CannotOpen : public testing::TestWithParam<std::tuple<Op, Failure>> {};

// Each case sets either a finished URL or a server, whose address is filled in after the switch.
// The server and the refusing port are declared outside the switch so that they live through the
// fetch.
TEST_P(CannotOpen, GivesOpenFailureAndDeliversNothing) {
  const auto [op, failure] = GetParam();
  std::unique_ptr<RawServer> server;
  std::unique_ptr<nettest::RefusingPort> refusing;
  std::atomic<size_t> headerBytesSent{0};
  std::string url;
  int timeout = 5;
  switch (failure) {
    case Failure::EmptyUrl: url = ""; break;
    case Failure::WordsNotUrl: url = "not a url"; break;
    case Failure::NoHost: url = "http://"; break;
    case Failure::FileScheme: url = "file:///etc/hostname"; break;
    case Failure::RefusedPort:
      refusing = std::make_unique<nettest::RefusingPort>();
      url = "http://127.0.0.1:" + std::to_string(refusing->Port()) + "/";
      break;
    // The top-level name "invalid" is reserved and never resolves, so the failure does not depend
    // on the network the test runs in.
    case Failure::UnknownHost: url = "http://plans.domivex.invalid/list"; break;
    case Failure::ClosesWithoutReply:
      server = std::make_unique<RawServer>([](RawConnection& c) { c.ReadRequest(); });
      break;
    case Failure::HeadersCutShort:
      // The blank line that would end the headers is missing, and then the connection closes.
      server = std::make_unique<RawServer>(Reply("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"));
      break;
    case Failure::NeverAnswers:
      // A short limit keeps the test quick. The server holds the connection open, so it is the
      // client's own limit that ends the wait.
      timeout = 1;
      server = std::make_unique<RawServer>([](RawConnection& c) {
        c.ReadRequest();
        c.WaitForClientClose();
      });
      break;
    case Failure::HugeHeaders:
      // Up to 100 MB of header lines without an end; stops when the client leaves.
      server = std::make_unique<RawServer>([&headerBytesSent](RawConnection& c) {
        if (!c.ReadRequest() || !c.Send("HTTP/1.1 200 OK\r\n")) return;
        // One line is 1,012 bytes (10 of name, 1,000 of filler, 2 of line end), so a block of 64
        // is 64,768 bytes and about 1,544 blocks would reach the 100 MB cap.
        const std::string line = "X-Filler: " + Pattern(1000) + "\r\n";
        std::string block;
        for (int i = 0; i < 64; ++i) block += line;
        while (headerBytesSent < 100'000'000 && !c.Stopping() && c.Send(block)) headerBytesSent += block.size();
      });
      break;
  }
  if (server) url = server->Url("/list?x=1");

  const Fetched got = Fetch(op, url, timeout);
  EXPECT_EQ(got.code, CannotOpenCode(op));
  EXPECT_EQ(got.data, "");
  // The file is created (truncated) before any network access.
  if (op == Op::File) {
    EXPECT_TRUE(got.fileExists);
  }
  if (failure == Failure::HugeHeaders) {
    // Staying below the server's own cap shows that the client gave up on the headers by itself.
    EXPECT_LT(headerBytesSent.load(), 100'000'000u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    All, CannotOpen,
    testing::Combine(testing::Values(Op::Text, Op::File, Op::Page),
                     testing::Values(Failure::EmptyUrl, Failure::WordsNotUrl, Failure::NoHost, Failure::FileScheme,
                                     Failure::RefusedPort, Failure::UnknownHost, Failure::ClosesWithoutReply,
                                     Failure::HeadersCutShort, Failure::NeverAnswers, Failure::HugeHeaders)),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores and must be unique, which the
      // pair of operation and failure name ensures.
      return OpName(std::get<0>(info.param)) + "_" + FailureName(std::get<1>(info.param));
    });

// ---- Bodies arrive whole, whatever the status ------------------------------

enum class Body { NotFoundPage, NoContentLength, Empty, Large, Chunked };

const char* BodyName(Body b) {
  switch (b) {
    case Body::NotFoundPage: return "NotFoundPage";
    case Body::NoContentLength: return "NoContentLength";
    case Body::Empty: return "Empty";
    case Body::Large: return "Large";
    case Body::Chunked: return "Chunked";
  }
  return "";
}

void PrintTo(Body b, std::ostream* os) { *os << BodyName(b); }

class Bodies : public testing::TestWithParam<std::tuple<Op, Body>> {};

TEST_P(Bodies, ArriveWholeWithResultZero) {
  const auto [op, kind] = GetParam();
  HttpServer http;
  std::unique_ptr<RawServer> raw;
  std::string body;
  std::string url;
  switch (kind) {
    case Body::NotFoundPage:
      body = "<html><body>no such page</body></html>";
      http.Routes().Get("/page", [&body](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content(body, "text/html");
      });
      break;
    case Body::NoContentLength:
      body = Pattern(5000);
      // Without Content-Length the end of the body is marked by the server closing the connection.
      raw = std::make_unique<RawServer>(Reply(ReplyHead() + body, 700));
      break;
    case Body::Empty:
      http.Routes().Get("/page", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("", "application/octet-stream");
      });
      break;
    case Body::Large:
      // 3 MiB is exactly 512 chunks of 6,144 bytes, the chunk size of ReadPage; the extra 17 bytes
      // force a short last chunk.
      body = Pattern(3 * 1024 * 1024 + 17);
      http.Routes().Get("/page", [&body](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "application/octet-stream");
      });
      break;
    case Body::Chunked:
      body = Pattern(100'000);
      http.Routes().Get("/page", [&body](const httplib::Request&, httplib::Response& res) {
        // httplib calls the provider again with a growing offset: 24 calls send 4,099 bytes each,
        // the next sends the remaining 1,624, and the call at offset 100,000 ends the body through
        // done().
        res.set_chunked_content_provider("text/plain", [&body](size_t offset, httplib::DataSink& sink) {
          if (offset < body.size()) {
            sink.write(body.data() + offset, std::min<size_t>(4099, body.size() - offset));
          } else {
            sink.done();
          }
          return true;
        });
      });
      break;
  }
  if (raw) {
    url = raw->Url("/page");
  } else {
    // The httplib server is started only when no raw server was made, and after its route has been
    // set.
    http.Start();
    url = http.Url("/page");
  }
  const Fetched got = Fetch(op, url);
  EXPECT_EQ(got.code, 0);
  EXPECT_EQ(got.data.size(), body.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of body; the size
  // check above gives the readable hint.
  EXPECT_TRUE(got.data == body);
}

INSTANTIATE_TEST_SUITE_P(All, Bodies,
                         testing::Combine(testing::Values(Op::Text, Op::File, Op::Page),
                                          testing::Values(Body::NotFoundPage, Body::NoContentLength, Body::Empty,
                                                          Body::Large, Body::Chunked)),
                         [](const auto& info) {
                           return OpName(std::get<0>(info.param)) + "_" + BodyName(std::get<1>(info.param));
                         });

// ---- A read that fails part way keeps what arrived -------------------------

class ReadFailsPartWay : public testing::TestWithParam<std::tuple<Op, bool>> {};

TEST_P(ReadFailsPartWay, KeepsTheDataSoFarWithResultZero) {
  const auto [op, goesQuiet] = GetParam();
  const std::string part = Pattern(25000);
  // A structured binding cannot be captured by the default [&] in C++17, so the flag is copied
  // under its own name.
  RawServer server([&, goesQuiet = goesQuiet](RawConnection& c) {
    // Announces 100,000 bytes and sends 25,000. Then the server either closes at once or stays
    // silent until the client's limit of one second runs out.
    if (!c.ReadRequest() || !c.Send(ReplyHead("Content-Length: 100000\r\n") + part)) return;
    if (goesQuiet) c.WaitForClientClose();
  });
  const Fetched got = Fetch(op, server.Url("/file"), 1);
  // Result 0 therefore does not mean that the body is complete; a caller who needs that must check
  // the length or content itself.
  EXPECT_EQ(got.code, 0);
  EXPECT_TRUE(got.data == part) << got.data.size();
}

INSTANTIATE_TEST_SUITE_P(All, ReadFailsPartWay,
                         testing::Combine(testing::Values(Op::Text, Op::File, Op::Page), testing::Bool()),
                         [](const auto& info) {
                           return OpName(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) ? "_ServerGoesQuiet" : "_ServerCloses");
                         });

// ---- Zero bytes in a text body ---------------------------------------------

TEST(TextChunks, ZeroByteCutsOnlyItsOwnFixedSizeChunk) {
  std::string body = Pattern(25000);
  body[100] = '\0';
  body[15240] = '\0';
  body[20480] = '\0';
  // Odd-sized sends: the result must not depend on how the bytes travel.
  RawServer server(Reply(ReplyHead() + body, 777));
  struct Row {
    Op op;
    std::string expected;
  };
  // Each operation cuts at zero bytes per chunk of its own size, and the data goes on with the
  // next chunk. DownloadText keeps 100 + 5,000 + 0 = 5,100 bytes; ReadPage keeps 100 + 6,144 +
  // 2,952 + 2,048 + 424 = 11,668. A change of either chunk size changes these results.
  const Row rows[] = {
      // 10240-byte chunks: [0,10240) cut at 100, [10240,20480) cut at 15240,
      // [20480,25000) starts with a zero byte.
      {Op::Text, body.substr(0, 100) + body.substr(10240, 5000)},
      // 6144-byte chunks.
      {Op::Page, body.substr(0, 100) + body.substr(6144, 6144) + body.substr(12288, 15240 - 12288) +
                     body.substr(18432, 20480 - 18432) + body.substr(24576)},
      // A file keeps every byte.
      {Op::File, body},
  };
  for (const Row& row : rows) {
    const Fetched got = Fetch(row.op, server.Url("/zero"));
    EXPECT_EQ(got.code, 0) << OpName(row.op);
    EXPECT_TRUE(got.data == row.expected) << OpName(row.op) << " got " << got.data.size() << " bytes";
  }
}

// ---- What the server sees ----------------------------------------------------

TEST(Requests, CarryTheAgentOfEachClass) {
  RawServer server(Reply(ReplyHead("Content-Length: 2\r\n") + "ok"));
  const std::pair<Op, std::string> rows[] = {{Op::Text, "varu"}, {Op::File, "varu"}, {Op::Page, "myhttpget"}};
  for (const auto& [op, agent] : rows) EXPECT_EQ(Fetch(op, server.Url("/who?x=1")).code, 0);
  // The requests come back in the order in which they were served, so request i belongs to row i.
  const std::vector<std::string> requests = server.Requests(3);
  ASSERT_EQ(requests.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(requests[i].rfind("GET /who?x=1 HTTP/1.1\r\n", 0), 0u) << requests[i];
    // The line breaks on both sides make the whole header line match, so a longer agent text would
    // fail.
    EXPECT_NE(requests[i].find("\r\nUser-Agent: " + rows[i].second + "\r\n"), std::string::npos) << requests[i];
  }
}

TEST(Requests, GoThroughTheProxyThatTheEnvironmentNames) {
  RawServer proxy(Reply(ReplyHead("Content-Length: 7\r\n") + "proxied"));
  Fetched text, page;
  {
    // The inner scope takes the variable back before the assertions, and the copied results
    // outlive it.
    const testutil::ScopedEnv proxyVariable("http_proxy",
                                            ("http://127.0.0.1:" + std::to_string(proxy.Port())).c_str());
    text = Fetch(Op::Text, "http://plans.domivex.invalid/list");
    page = Fetch(Op::Page, "http://pictures.domivex.invalid/p2.html");
  }
  EXPECT_EQ(text.code, 0);
  EXPECT_EQ(text.data, "proxied");
  EXPECT_EQ(page.code, 0);
  EXPECT_EQ(page.data, "proxied");
  const std::vector<std::string> requests = proxy.Requests(2);
  ASSERT_EQ(requests.size(), 2u);
  // A client sends the full URL in the request line only to a proxy; a direct request would carry
  // just the path. As the host names cannot be resolved, the replies must have come through the
  // proxy too.
  EXPECT_EQ(requests[0].rfind("GET http://plans.domivex.invalid/list HTTP/1.1\r\n", 0), 0u) << requests[0];
  EXPECT_EQ(requests[1].rfind("GET http://pictures.domivex.invalid/p2.html HTTP/1.1\r\n", 0), 0u) << requests[1];
}

TEST(DownloadToPath, FileThatCannotBeCreatedGivesOneWithoutConnecting) {
  RawServer server(Reply(ReplyHead("Content-Length: 2\r\n") + "ok"));
  TempDir dir;
  // The first path lies in a folder that does not exist, the second is a folder itself. Neither
  // can be opened for writing, and the missing folder must not be created on the way.
  for (const std::string& path : {dir / "missing/update.bin", dir.path()}) {
    CHttpDownloader downloader;
    EXPECT_EQ(downloader.DownloadToPath(server.Url("/first"), path), 1) << path;
  }
  EXPECT_FALSE(testutil::Exists(dir / "missing"));
  // Connections are served in order, so one made above would come first.
  std::string text;
  EXPECT_EQ(CHttpDownloader().DownloadText(server.Url("/second"), text), 0);
  const std::vector<std::string> requests = server.Requests(1);
  ASSERT_EQ(requests.size(), 1u);
  // Had a call above connected, the first recorded request would be for /first.
  EXPECT_EQ(requests[0].rfind("GET /second ", 0), 0u);
}

// ---- Progress display ----------------------------------------------------------

using Log = std::vector<std::string>;

// Records each call in a log shared with LogBar, so a test can check the order across both
// displays. The destructors write to it as well, so the log must be declared before the displays
// and outlive them.
class LogText : public domivex::CTextDisplay {
 public:
  explicit LogText(Log& log) : log_(log) {}
  ~LogText() override { log_.push_back("text gone"); }
  // The display receives GBK; converting it lets the tests compare with the UTF-8 literals in this
  // source.
  void ShowText(const std::string& text) override { log_.push_back("text " + domivex::Gbk::ToUtf8(text)); }

 private:
  Log& log_;
};

class LogBar : public domivex::CProgressBar {
 public:
  explicit LogBar(Log& log) : log_(log) {}
  ~LogBar() override { log_.push_back("bar gone"); }
  void SetRange(std::int64_t upper) override {
    log_.push_back("range " + std::to_string(upper));
    // The hook runs after the entry is written, so a call whose hook throws or drops a display is
    // still in the log.
    if (onRange) onRange(upper);
  }
  void SetPosition(std::int64_t position) override {
    log_.push_back("pos " + std::to_string(position));
    lastPosition = position;
    if (onPosition) onPosition(position);
  }
  std::function<void(std::int64_t)> onRange;
  std::function<void(std::int64_t)> onPosition;
  // Atomic because StopDuringTransfer polls it from a second thread while the download updates it.
  std::atomic<std::int64_t> lastPosition{0};

 private:
  Log& log_;
};

TEST(Progress, WithoutContentLengthTheTotalIsOne) {
  RawServer server(Reply(ReplyHead() + Pattern(5000)));
  TempDir dir;
  Log log;
  auto text = std::make_shared<LogText>(log);
  auto bar = std::make_shared<LogBar>(log);
  CHttpDownloader downloader;
  EXPECT_EQ(downloader.DownloadToPath(server.Url("/f"), dir / "f.bin", text, bar), 0);
  // The percentage is not capped: with an unknown length counted as 1, 5000 * 100 / 1 gives
  // 500000%.
  EXPECT_EQ(log, (Log{"range 1", "text 0 / 1 字节", "pos 5000", "text 5000 / 1 字节(500000%)"}));
  EXPECT_EQ(testutil::ReadBytes(dir / "f.bin").size(), 5000u);
}

// The body is kept whatever the Content-Length says; the displayed total reads
// it as a 16-byte header buffer would (1 when it does not fit or is not positive).
TEST(Progress, AnyContentLengthKeepsTheBody) {
  const struct {
    const char* length;
    const char* range;
  } cases[] = {
      {"-5", "range 1"},
      {"many", "range 1"},
      {"12345678901234567", "range 1"},  // 17 digits: no room in the buffer
      {"123456789012345", "range 123456789012345"},
      {"5000", "range 5000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    // The raw server sends the header exactly as written, including values that are no valid
    // length. Fifteen digits and a terminator just fill 16 bytes, so that row is the longest that
    // still counts.
    RawServer server(Reply(ReplyHead("Content-Length: " + std::string(c.length) + "\r\n") + Pattern(5000)));
    TempDir dir;
    Log log;
    auto text = std::make_shared<LogText>(log);
    auto bar = std::make_shared<LogBar>(log);
    CHttpDownloader downloader;
    EXPECT_EQ(downloader.DownloadToPath(server.Url("/f"), dir / "f.bin", text, bar), 0);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0], c.range);
    EXPECT_EQ(testutil::ReadBytes(dir / "f.bin"), Pattern(5000));
    std::string page;
    EXPECT_EQ(downloader.DownloadText(server.Url("/t"), page), 0);
    EXPECT_EQ(page, Pattern(5000));
  }
}

TEST(Progress, FollowsTheContentLengthChunkByChunk) {
  const std::string body = Pattern(40000);
  HttpServer http;
  http.Routes().Get("/f", [&body](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");
  });
  http.Start();
  TempDir dir;
  Log log;
  auto text = std::make_shared<LogText>(log);
  auto bar = std::make_shared<LogBar>(log);
  CHttpDownloader downloader;
  std::int64_t lengthDuringTransfer = -1;
  // Asks for the length from inside the transfer, while the response is open; the same question
  // after the download gives 0.
  bar->onRange = [&](std::int64_t) { lengthDuringTransfer = downloader.QueryContentLength(); };
  EXPECT_EQ(downloader.DownloadToPath(http.Url("/f"), dir / "f.bin", text, bar), 0);
  EXPECT_EQ(lengthDuringTransfer, 40000);
  EXPECT_EQ(downloader.QueryContentLength(), 0);  // nothing is open afterwards
  EXPECT_TRUE(testutil::ReadBytes(dir / "f.bin") == body);

  // A range, a start text and at least one pair of position and text.
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[0], "range 40000");
  EXPECT_EQ(log[1], "text 0 / 40000 字节");
  std::int64_t previous = 0;
  // From index 2 on the entries come in pairs, position then text. The number of pairs depends on
  // how the bytes arrive, so the loop checks rules for each step instead of a fixed log.
  for (size_t i = 2; i + 1 < log.size(); i += 2) {
    ASSERT_EQ(log[i].rfind("pos ", 0), 0u) << log[i];
    const std::int64_t position = std::stoll(log[i].substr(4));
    EXPECT_GT(position, previous);
    EXPECT_LE(position - previous, 15360);  // at most one read's worth per step
    EXPECT_EQ(log[i + 1], "text " + domivex::Gbk::ToUtf8(domivex::ProgressText(position, 40000)));
    previous = position;
  }
  EXPECT_EQ(previous, 40000);
  EXPECT_EQ(log.back(), "text 40000 / 40000 字节(100%)");
}

TEST(Progress, TextWithoutBarIsNeverUpdated) {
  RawServer server(Reply(ReplyHead() + Pattern(5000)));
  TempDir dir;
  Log log;
  auto text = std::make_shared<LogText>(log);
  // Not even the start text appears, so the text display depends on a bar being present.
  EXPECT_EQ(CHttpDownloader().DownloadToPath(server.Url("/f"), dir / "f.bin", text, {}), 0);
  EXPECT_TRUE(log.empty());
}

TEST(Progress, UpdatesAreSkippedOnceADisplayIsGone) {
  const std::string body = Pattern(100'000);
  RawServer server(Reply(ReplyHead("Content-Length: 100000\r\n") + body));
  for (const bool dropBar : {false, true}) {
    TempDir dir;
    Log log;
    auto text = std::make_shared<LogText>(log);
    auto bar = std::make_shared<LogBar>(log);
    // The window closes while the first position is being shown.
    bar->onPosition = [&](std::int64_t) {
      // Drops the test's only reference from within the bar's own call. If the downloader owned
      // the displays for the whole transfer, the "gone" entry would not show up at this point in
      // the log.
      if (dropBar) bar.reset(); else text.reset();
    };
    EXPECT_EQ(CHttpDownloader().DownloadToPath(server.Url("/f"), dir / "f.bin", text, bar), 0);
    EXPECT_TRUE(testutil::ReadBytes(dir / "f.bin") == body);
    const auto gone = std::find(log.begin(), log.end(), dropBar ? "bar gone" : "text gone");
    ASSERT_NE(gone, log.end());
    // The size of the first step depends on the network reads, so it is taken from the log and not
    // written down as a constant.
    const std::string first = log[2];
    if (dropBar) {
      // The call under way finishes (its text included); nothing after it.
      EXPECT_EQ(log, (Log{"range 100000", "text 0 / 100000 字节", first,
                          "text " + domivex::Gbk::ToUtf8(domivex::ProgressText(std::stoll(first.substr(4)), 100000)),
                          "bar gone"}));
    } else {
      // Range, start text and first position come before it, so the text display is destroyed at
      // once, before the text of that step could be shown. Afterwards only the bar goes on.
      EXPECT_EQ(gone - log.begin(), 3);
      for (auto it = gone + 1; it != log.end(); ++it) EXPECT_EQ(it->rfind("pos ", 0), 0u) << *it;
      EXPECT_EQ(log.back(), "pos 100000");
    }
  }
}

TEST(Progress, PercentageIsComputedIn64Bits) {
  using domivex::Gbk::ToUtf8;
  EXPECT_EQ(ToUtf8(domivex::ProgressStartText(1)), "0 / 1 字节");
  // The division rounds down: 199 of 200 is 99.5 and shows 99%, so 100% appears only when
  // everything has arrived. In the fourth row, 42,949,673 * 100 = 4,294,967,300 is just above the
  // largest unsigned 32-bit value, 4,294,967,295.
  const std::tuple<std::int64_t, std::int64_t, const char*> rows[] = {
      {5000, 1, "5000 / 1 字节(500000%)"},
      {0, 200, "0 / 200 字节(0%)"},
      {199, 200, "199 / 200 字节(99%)"},
      // received * 100 no longer fits 32 bits above 42,949,672 bytes.
      {42'949'673, 100'000'000, "42949673 / 100000000 字节(42%)"},
      {90'000'000, 100'000'000, "90000000 / 100000000 字节(90%)"},
      {3'000'000'000, 4'000'000'000, "3000000000 / 4000000000 字节(75%)"},
  };
  for (const auto& [received, total, expected] : rows)
    EXPECT_EQ(ToUtf8(domivex::ProgressText(received, total)), expected);
}

// ---- Stop flag ------------------------------------------------------------------

TEST(Stop, SetBeforeDownloadToFileOpensTheUrlButWritesNothing) {
  RawServer server(Reply(ReplyHead("Content-Length: 5000\r\n") + Pattern(5000)));
  TempDir dir;
  Log log;
  auto text = std::make_shared<LogText>(log);
  auto bar = std::make_shared<LogBar>(log);
  CHttpDownloader downloader;
  downloader.SetStopFlag(1);
  // A stopped download also returns 0; the flag, which DownloadToPath leaves set, is what tells it
  // from a finished one. The old file content is gone by then, since the file is created empty
  // before the loop looks at the flag.
  EXPECT_EQ(downloader.DownloadToPath(server.Url("/update.bin"), dir / "u.bin", text, bar), 0);
  EXPECT_EQ(downloader.GetStopFlag(), 1);
  EXPECT_TRUE(testutil::Exists(dir / "u.bin"));
  EXPECT_EQ(testutil::ReadBytes(dir / "u.bin"), "");
  EXPECT_TRUE(log.empty());
  const std::vector<std::string> requests = server.Requests(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].rfind("GET /update.bin ", 0), 0u);
}

// The open is tried before the flag matters, so its code 201 is not hidden by the 0 of a stop.
TEST(Stop, SetBeforeAFailingOpenStillReportsTheFailure) {
  nettest::RefusingPort refusing;
  CHttpDownloader downloader;
  downloader.SetStopFlag(1);
  TempDir dir;
  EXPECT_EQ(downloader.DownloadToPath("http://127.0.0.1:" + std::to_string(refusing.Port()) + "/", dir / "u.bin"),
            201);
}

TEST(Stop, DownloadTextResetsTheFlagAndRuns) {
  const std::string body = Pattern(30000);
  RawServer server(Reply(ReplyHead() + body));
  CHttpDownloader downloader;
  // Unlike DownloadToPath, DownloadText sets the flag back to 0 when it starts, so a stop
  // requested before the call has no effect.
  downloader.SetStopFlag(1);
  std::string text;
  EXPECT_EQ(downloader.DownloadText(server.Url("/list"), text), 0);
  EXPECT_EQ(downloader.GetStopFlag(), 0);
  EXPECT_TRUE(text == body);
}

TEST(Stop, OnlyTheValueOneStops) {
  const std::string body = Pattern(50000);
  RawServer server(Reply(ReplyHead("Content-Length: 50000\r\n") + body));
  TempDir dir;
  Log log;
  auto bar = std::make_shared<LogBar>(log);
  CHttpDownloader downloader;
  // A value other than 0 and 1 lets the transfer run to its end but silences the displays.
  downloader.SetStopFlag(2);
  EXPECT_EQ(downloader.DownloadToPath(server.Url("/f"), dir / "f.bin", {}, bar), 0);
  EXPECT_TRUE(testutil::ReadBytes(dir / "f.bin") == body);
  EXPECT_EQ(downloader.GetStopFlag(), 2);
  EXPECT_TRUE(log.empty());  // displays follow only while the flag is 0
}

// The server streams far more than any test waits for, or sends a little and
// then nothing; another thread sets the flag once data has arrived.
class StopDuringTransfer : public testing::TestWithParam<std::tuple<Op, bool>> {};

TEST_P(StopDuringTransfer, EndsAtTheNextChunkWithResultZero) {
  const auto [op, serverGoesQuiet] = GetParam();
  // 64 MiB is 4,096 pieces of 16,384 bytes; with a pause of 2 ms after each, the server needs more
  // than 8 seconds, so the stop comes long before the end.
  constexpr size_t kAnnounced = 64 * 1024 * 1024;
  std::atomic<size_t> sent{0};
  RawServer server([&, quiet = serverGoesQuiet](RawConnection& c) {
    if (!c.ReadRequest() || !c.Send(ReplyHead("Content-Length: " + std::to_string(kAnnounced) + "\r\n"))) return;
    const std::string piece = Pattern(quiet ? 1000 : 16384);
    if (quiet) {
      if (c.Send(piece)) sent += piece.size();
      c.WaitForClientClose();
      return;
    }
    while (sent < kAnnounced && !c.Stopping() && c.Send(piece)) {
      sent += piece.size();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  CHttpDownloader downloader;  // default limits: a quiet server would hold it for 200 s
  TempDir dir;
  Log log;
  auto bar = std::make_shared<LogBar>(log);
  std::atomic<bool> done{false};
  // The flag must not be set too early: DownloadText would reset it at its start, and
  // DownloadToPath would write nothing, which fails the size check below. For text only the
  // server's count is visible, so the extra 100 ms give the client time to read what was sent.
  std::thread stopper([&] {
    // Wait until data has arrived, as a user who watches the progress would.
    while (!done && (op == Op::File ? bar->lastPosition.load() == 0 : sent.load() == 0))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    downloader.SetStopFlag(1);
  });
  const auto start = std::chrono::steady_clock::now();
  std::string text;
  const int code = op == Op::File ? downloader.DownloadToPath(server.Url("/big"), dir / "big.bin", {}, bar)
                                  : downloader.DownloadText(server.Url("/big"), text);
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Releases the stopper if the download returned before any data was seen; without it join could
  // wait forever.
  done = true;
  stopper.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(downloader.GetStopFlag(), 1);
  EXPECT_LT(seconds, 20.0);  // not held until the server's data or the 200 s limit runs out
  const std::string data = op == Op::File ? testutil::ReadBytes(dir / "big.bin") : text;
  EXPECT_GT(data.size(), 0u);
  // For the streaming server this is the proof that the stop worked, as the time limit alone would
  // also allow the whole transfer.
  EXPECT_LT(data.size(), kAnnounced);
  // What arrived before the stop is kept as it was sent.
  std::string stream;
  while (stream.size() < data.size()) stream += Pattern(serverGoesQuiet ? 1000 : 16384);
  // The server sends the same piece again and again, so the expected stream is that piece
  // repeated; what was kept must be a prefix of it.
  EXPECT_TRUE(stream.compare(0, data.size(), data) == 0);
  if (serverGoesQuiet) {
    EXPECT_EQ(data.size(), 1000u);
  }
  if (op == Op::File) {
    // Nothing is written after the stop: at most the chunk under way when it came.
    EXPECT_LE(static_cast<std::int64_t>(data.size()) - bar->lastPosition.load(), 15360);
  }
}

// Runs the two CHttpDownloader calls only; the test body would treat Op::Page as DownloadText.
INSTANTIATE_TEST_SUITE_P(All, StopDuringTransfer, testing::Combine(testing::Values(Op::Text, Op::File), testing::Bool()),
                         [](const auto& info) {
                           return OpName(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) ? "_ServerQuiet" : "_ServerStreaming");
                         });

// ---- Memory runs out --------------------------------------------------------------

TEST(OutOfMemory, TextOperationsReportItAndKeepWhatWasStored) {
  const std::string body = Pattern(3 * 1024 * 1024);
  HttpServer http;
  http.Routes().Get("/big", [&body](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "text/plain");
  });
  http.Start();
  for (const auto& [op, code] : {std::pair{Op::Text, 203}, std::pair{Op::Page, 201}}) {
    std::string text;
    int got = -1;
    {
      // Applies to operator new on this thread alone, so the server's thread can still build its 3
      // MiB reply. A string that long cannot grow without asking for more than 1 MiB at once. The
      // inner scope lifts the limit before the assertions allocate.
      nettest::FailLargeAllocations limit(1024 * 1024);
      if (op == Op::Text) {
        CHttpDownloader downloader;
        got = downloader.DownloadText(http.Url("/big"), text);
      } else {
        CHttpRequest request;
        got = request.ReadPage(http.Url("/big"), text);
      }
    }
    // ReadPage gives 201 here as it does for a failed open; the text that was kept is what tells
    // the two apart.
    EXPECT_EQ(got, code) << OpName(op);
    EXPECT_GT(text.size(), 0u) << OpName(op);
    EXPECT_LT(text.size(), body.size()) << OpName(op);
    EXPECT_TRUE(body.compare(0, text.size(), text) == 0) << OpName(op);
  }
}

TEST(OutOfMemory, InADisplayEndsDownloadToFileWith201) {
  const std::string body = Pattern(100'000);
  RawServer server(Reply(ReplyHead("Content-Length: 100000\r\n") + body));
  TempDir dir;
  Log log;
  auto bar = std::make_shared<LogBar>(log);
  // Thrown at the first position, which is shown after its chunk has been written; that is why the
  // file holds between 1 and 15,360 bytes.
  bar->onPosition = [](std::int64_t) { throw std::bad_alloc(); };
  EXPECT_EQ(CHttpDownloader().DownloadToPath(server.Url("/f"), dir / "f.bin", {}, bar), 201);
  const std::string written = testutil::ReadBytes(dir / "f.bin");
  EXPECT_GT(written.size(), 0u);
  EXPECT_LE(written.size(), 15360u);
  EXPECT_TRUE(body.compare(0, written.size(), written) == 0);
}

TEST(Displays, OtherExceptionsReachTheCallerAndTheObjectStaysUsable) {
  RawServer server(Reply(ReplyHead("Content-Length: 4\r\n") + "data"));
  TempDir dir;
  Log log;
  auto bar = std::make_shared<LogBar>(log);
  // Unlike bad_alloc, which becomes a result code, this exception passes through DownloadToPath.
  // It comes before any data is read, and the second download on the same object shows that the
  // interrupted transfer leaves nothing behind that blocks a new one.
  bar->onRange = [](std::int64_t) { throw std::runtime_error("display broke"); };
  CHttpDownloader downloader;
  EXPECT_THROW(downloader.DownloadToPath(server.Url("/f"), dir / "f.bin", {}, bar), std::runtime_error);
  std::string text;
  EXPECT_EQ(downloader.DownloadText(server.Url("/f"), text), 0);
  EXPECT_EQ(text, "data");
}

}  // namespace
