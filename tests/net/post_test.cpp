// The form POST over a plain TCP connection, against raw servers on loopback.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "common/HttpRequest.h"
#include "common/TcpClient.h"
#include "net/test_servers.h"

namespace {

using domivex::CHttpRequest;
using domivex::CTcpClient;
using nettest::Pattern;
using nettest::RawConnection;
using nettest::RawServer;

const std::string kPlanReply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n[RET_MSG]\r\nok\r\n[END]\r\n";

std::string ExpectedRequest(const std::string& object, const std::string& host, const std::string& body) {
  return "POST " + object + " HTTP/1.1\r\nHost: " + host +
         "\r\nAccept: */*\r\nAccept-Language: zh-cn,zh-tw;q=0.8,zh-hk;q=0.7,zh-sg;q=0.5,zh;q=0.3,zh;q=0.2\r\n"
         "User-Agent: Mozilla/4.0 (compatible; MSIE 5.01; Windows NT 5.0)\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body + "\r\n";
}

TEST(PostForm, SendsTheHeaderBlockTheBodyAndCrLfByteForByte) {
  RawServer server([](RawConnection& c) {
    if (c.ReadRequest()) c.Send(kPlanReply, 7);
  });
  struct Row {
    const char* name;
    std::string host;
    std::string object;
    std::string body;
  };
  const Row rows[] = {
      {"empty body", "127.0.0.1", "/vantle/qd_si.asp", ""},
      {"ten bytes, name host", "localhost", "/vantle/qd_si.asp?flag=qd_save", "0123456789"},
      {"GBK body", "127.0.0.1", "/s",
       "flag=qd_save&name=%B7%BD%B0%B8&raw=\xB7\xBD\xB0\xB8" + std::string(1, '\0') + "tail"},
  };
  for (const Row& row : rows) {
    CHttpRequest request;
    std::string reply = "stale";
    const std::string url = "http://" + row.host + ":" + std::to_string(server.Port()) + row.object;
    EXPECT_EQ(request.PostForm(url, row.body, reply), 0) << row.name;
    EXPECT_EQ(reply, kPlanReply) << row.name;
  }
  const std::vector<std::string> requests = server.Requests(std::size(rows));
  ASSERT_EQ(requests.size(), std::size(rows));
  for (size_t i = 0; i < requests.size(); ++i) {
    // The Host header names the server as written, without the port.
    EXPECT_EQ(requests[i], ExpectedRequest(rows[i].object, rows[i].host, rows[i].body)) << rows[i].name;
  }
}

TEST(PostForm, ReplyChunkWithAZeroByteLosesItsRest) {
  std::string reply = Pattern(8000);
  reply[100] = '\0';
  reply[5000] = '\0';
  RawServer server([reply](RawConnection& c) {
    if (c.ReadRequest()) c.Send(reply, 1001);
  });
  std::string got;
  EXPECT_EQ(CHttpRequest().PostForm(server.Url("/s"), "a=1", got), 0);
  // 3072-byte chunks from the start: [0,3072) cut at 100, [3072,6144) cut at 5000.
  EXPECT_EQ(got, reply.substr(0, 100) + reply.substr(3072, 5000 - 3072) + reply.substr(6144));
}

TEST(PostForm, ServerThatStaysSilentEndsTheReplyAtTheTimeout) {
  RawServer server([](RawConnection& c) {
    if (c.ReadRequest() && c.Send("HTTP/1.1 200 OK\r\n")) c.WaitForClientClose();
  });
  CHttpRequest request(1);
  std::string reply;
  EXPECT_EQ(request.PostForm(server.Url("/s"), "a=1", reply), 0);
  EXPECT_EQ(reply, "HTTP/1.1 200 OK\r\n");
}

TEST(PostForm, PeerThatClosesDuringTheSendIsNoCrash) {
  RawServer server([](RawConnection& c) {
    // End our side first, then drop the connection with the request unread:
    // the client's next send fails with EPIPE, which by default raises SIGPIPE.
    ::shutdown(c.fd_, SHUT_WR);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    c.Reset();
  });
  std::string reply = "stale";
  // Far more than the socket buffers hold, so the send is still running.
  EXPECT_EQ(CHttpRequest(5).PostForm(server.Url("/s"), std::string(8 * 1024 * 1024, 'x'), reply), 0);
  EXPECT_EQ(reply, "");
}

TEST(PostForm, UnusableUrlOrHostGivesOneAndAnEmptyReply) {
  const char* urls[] = {
      "not a url",
      "https://127.0.0.1:1/s",  // the POST speaks plain HTTP only
      "http://",
      "http://plans.domivex.invalid/vantle/qd_si.asp",
      "http://127.0.0.1:99999/s",
  };
  for (const char* url : urls) {
    std::string reply = "stale";
    EXPECT_EQ(CHttpRequest().PostForm(url, "a=1", reply), 1) << url;
    EXPECT_EQ(reply, "") << url;
  }
}

TEST(PostForm, RefusedPortIsTriedTwiceOneSecondApart) {
  nettest::RefusingPort refusing;
  std::string reply = "stale";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(CHttpRequest().PostForm("http://127.0.0.1:" + std::to_string(refusing.Port()) + "/s", "a=1", reply), 1);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(reply, "");
  EXPECT_GE(seconds, 1.9);  // a pause after each of the two attempts
}

TEST(SplitHttpUrl, TakesServerObjectAndPort) {
  struct Row {
    const char* url;
    const char* server;
    const char* object;
    int port;
  };
  const Row rows[] = {
      {"http://plans.example/vantle/qd_si.asp", "plans.example", "/vantle/qd_si.asp", 80},
      {"http://127.0.0.1:8360/vantle/qd_si.asp?flag=qd_save", "127.0.0.1", "/vantle/qd_si.asp?flag=qd_save", 8360},
      {"http://plans.example", "plans.example", "/", 80},
      {"HTTP://plans.example?x=1", "plans.example", "/?x=1", 80},
      {"http://user:secret@plans.example:81/p#part", "plans.example", "/p", 81},
      {"http://plans.example:/p", "plans.example", "/p", 80},
  };
  for (const Row& row : rows) {
    std::string server = "stale", object = "stale";
    int port = -1;
    ASSERT_TRUE(domivex::SplitHttpUrl(row.url, server, object, port)) << row.url;
    EXPECT_EQ(server, row.server) << row.url;
    EXPECT_EQ(object, row.object) << row.url;
    EXPECT_EQ(port, row.port) << row.url;
  }
}

TEST(SplitHttpUrl, RefusesWhatCannotBeSplit) {
  const char* urls[] = {"", "plans.example/p", "https://plans.example/", "ftp://plans.example/", "http://",
                        "http://:8360/p", "http://plans.example:0/", "http://plans.example:65536/",
                        "http://plans.example:8x/", "http://plans example/",
                        // A line break would let the URL add its own request lines.
                        "http://plans.example/p\r\nX-Injected: 1", "http://plans.example\n/p"};
  for (const char* url : urls) {
    std::string server, object;
    int port = 0;
    EXPECT_FALSE(domivex::SplitHttpUrl(url, server, object, port)) << url;
  }
}

TEST(TcpClient, FailsCleanlyWithoutAConnection) {
  CTcpClient client;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client.Connect("not-an-address", 80, 1), 1);
  EXPECT_EQ(client.Connect("127.0.0.1", 0, 1), 1);
  // A malformed address is no network failure: no retry pause.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_EQ(client.SendAll("x", 1), 1);
  std::string text = "stale";
  EXPECT_EQ(client.ReceiveAll(text), 0);
  EXPECT_EQ(text, "");
  client.Close();
  client.Close();
}

}  // namespace
