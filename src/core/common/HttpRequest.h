#pragma once
// Reads the pages of picture sites into text (HTTP GET) and posts encoded forms
// to the plan server over a plain TCP connection.
#include <string>

#include "common/CurlGet.h"

namespace domivex {

class CHttpRequest {
 public:
  static constexpr int kDefaultPostTimeoutSeconds = 3000;
  static constexpr int kDefaultPageTimeoutSeconds = 200;

  // postTimeoutSeconds limits each send and receive of PostForm;
  // pageTimeoutSeconds the connect and any wait for data of ReadPage.
  explicit CHttpRequest(int postTimeoutSeconds = kDefaultPostTimeoutSeconds,
                        int pageTimeoutSeconds = kDefaultPageTimeoutSeconds)
      : postTimeoutSeconds_(postTimeoutSeconds), pageTimeoutSeconds_(pageTimeoutSeconds) {}
  virtual ~CHttpRequest() { CloseHandles(); }
  CHttpRequest(const CHttpRequest&) = delete;
  CHttpRequest& operator=(const CHttpRequest&) = delete;

  // Fetches url into text, read in 6144-byte chunks, each cut at its first zero
  // byte. 0 when the transfer ended (also part way through a failed read), 201
  // when the URL could not be opened or memory ran out. No HTTP status is examined.
  int ReadPage(const std::string& url, std::string& text);

  // Posts an encoded form body to an http URL and reads the server's whole raw
  // reply (status line, headers and body) until it closes the connection.
  // 0 when the request went out and the reply was read, whatever it says;
  // 1 when the URL cannot be split or the server cannot be resolved or
  // connected (reply empty).
  int PostForm(const std::string& url, const std::string& body, std::string& reply);

  // Releases what ReadPage left open; safe with nothing open. Returns 0.
  int CloseHandles();

  // Largest reply PostForm keeps; a longer one gives an empty reply. 0: no limit.
  void SetReplyLimit(std::size_t bytes) { replyLimit_ = bytes; }

 private:
  CCurlSession session_;
  std::size_t replyLimit_ = 0;
  const int postTimeoutSeconds_;
  const int pageTimeoutSeconds_;
};

// Splits an http URL: the server name as written (without port or user
// name), the object (path and query, "/" when absent; a fragment is dropped)
// and the port (80 unless given). False when the URL is not an http URL or
// cannot be split, or holds a control character.
bool SplitHttpUrl(const std::string& url, std::string& server, std::string& object, int& port);

}  // namespace domivex
