/*
 * Fetches pages by GET through a curl session and posts form bodies as a hand-built HTTP/1.1
 * request over a raw TCP connection. The two paths share no connection: ReadPage works on session_
 * and closes it before and after a fetch, while PostForm uses a client of its own. A post runs
 * through SplitHttpUrl, the lookup of one IPv4 address, connect, send and receive, and a failure
 * before the send returns 1 with an empty reply.
 */
#include "common/HttpRequest.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <new>

#include "common/TcpClient.h"

namespace domivex {

namespace {

constexpr const char* kAgent = "myhttpget";
constexpr std::size_t kPageChunk = 6144;

// The plan server expects this block as it is, byte for byte.
constexpr const char* kAfterHost =
    "\r\nAccept: */*\r\n"
    "Accept-Language: zh-cn,zh-tw;q=0.8,zh-hk;q=0.7,zh-sg;q=0.5,zh;q=0.3,zh;q=0.2\r\n"
    "User-Agent: Mozilla/4.0 (compatible; MSIE 5.01; Windows NT 5.0)\r\n"
    "Content-Type: application/x-www-form-urlencoded\r\n"
    "Pragma: no-cache\r\n"
    "Cache-Control: no-cache\r\n"
    "Content-Length: ";
// PostForm does not parse a reply length but reads until the server closes, so the request has to
// ask for that close.
constexpr const char* kAfterLength = "\r\nConnection: close\r\n\r\n";

// The first IPv4 address of the name, in dotted form.
bool ResolveIpv4(const std::string& server, std::string& address) {
  addrinfo hints{};
  // Keeps IPv6 results out, which the cast to sockaddr_in below relies on.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(server.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
  char dotted[INET_ADDRSTRLEN] = {};
  const bool ok = ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr, dotted,
                              sizeof dotted) != nullptr;
  ::freeaddrinfo(found);
  if (ok) address = dotted;
  return ok;
}

// The prefix must be given in lower case: only letters of text are folded, so a capital in prefix
// could not match.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
  for (std::size_t i = 0; prefix[i]; ++i) {
    if (i >= text.size()) return false;
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool SplitHttpUrl(const std::string& url, std::string& server, std::string& object, int& port) {
  // A control character (CR LF above all) would let the URL write its own
  // request lines.
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  constexpr std::size_t kScheme = 7;  // "http://"
  if (!StartsWithNoCase(url, "http://")) return false;
  // Searching behind the scheme keeps its own slashes from ending the authority. With u@h:81/a?b#c
  // after the scheme, the authority is u@h:81, which gives server h, port 81 and object /a?b.
  const std::size_t authorityEnd = url.find_first_of("/?#", kScheme);
  std::string authority = url.substr(kScheme, authorityEnd == std::string::npos ? std::string::npos
                                                                                : authorityEnd - kScheme);
  const std::size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  std::string host = authority;
  int number = 80;
  const std::size_t colon = authority.rfind(':');
  // A ']' behind the last colon means that the colon belongs to a bracketed IPv6 address and does
  // not introduce a port.
  if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
    host = authority.substr(0, colon);
    const std::string digits = authority.substr(colon + 1);
    if (!digits.empty()) {
      // Five digits keep number at 99999 or less, so the sum cannot overflow before the range
      // check. An empty port, as in "h:", keeps 80.
      if (digits.size() > 5) return false;
      number = 0;
      for (char c : digits) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + (c - '0');
      }
      if (number < 1 || number > 65535) return false;
    }
  }
  if (host.empty() || host.find(' ') != std::string::npos) return false;
  std::string rest = authorityEnd == std::string::npos ? std::string() : url.substr(authorityEnd);
  const std::size_t hash = rest.find('#');
  if (hash != std::string::npos) rest.erase(hash);
  // A query may follow the host directly: ?x=1 becomes /?x=1.
  if (rest.empty() || rest[0] != '/') rest.insert(0, "/");
  // The outputs are assigned only after the last check, so a failed split leaves them as they
  // were.
  server = std::move(host);
  object = std::move(rest);
  port = number;
  return true;
}

int CHttpRequest::ReadPage(const std::string& url, std::string& text) {
  text.clear();
  CloseHandles();
  // Closes the session on each way out of ReadPage, including an exception.
  struct CloseWhenDone {
    CHttpRequest& request;
    ~CloseWhenDone() { request.CloseHandles(); }
  } closer{*this};
  if (!session_.Open()) return 201;
  const GetOptions options{kAgent, pageTimeoutSeconds_, kPageChunk};
  return ResultCode(session_.GetText(url, options, text), 201, 201);
}

int CHttpRequest::PostForm(const std::string& url, const std::string& body, std::string& reply) {
  reply.clear();
  std::string server;
  std::string object;
  int port = 0;
  if (!SplitHttpUrl(url, server, object, port)) return 1;
  std::string address;
  if (!ResolveIpv4(server, address)) return 1;
  CTcpClient client;
  if (client.Connect(address, port, postTimeoutSeconds_) != 0) return 1;
  std::string request = "POST " + object + " HTTP/1.1\r\nHost: " + server + kAfterHost +
                        std::to_string(body.size()) + kAfterLength;
  request += body;
  request += "\r\n";  // sent after the body but not counted in Content-Length
  // A failed send is not reported: whatever the server answers is the reply.
  client.SendAll(request.data(), request.size());
  client.ReceiveAll(reply, replyLimit_);
  client.Close();
  return 0;
}

int CHttpRequest::CloseHandles() {
  session_.Close();
  return 0;
}

}  // namespace domivex
