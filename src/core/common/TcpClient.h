#pragma once
// A blocking TCP client over IPv4, enough for the form POST: connect with two
// attempts, send everything, read until the peer closes.
#include <cstddef>
#include <string>

namespace domivex {

class CTcpClient {
 public:
  // Time between the two connection attempts.
  static constexpr int kRetryPauseMs = 1000;
  // Bytes per receive; the reply is taken in chunks of this size.
  static constexpr std::size_t kReceiveChunk = 3072;

  CTcpClient() = default;
  virtual ~CTcpClient() { Close(); }
  CTcpClient(const CTcpClient&) = delete;
  CTcpClient& operator=(const CTcpClient&) = delete;

  // Connects to a dotted IPv4 address. With timeoutSeconds > 0 every send and
  // receive (and each connection attempt) gives up after that long. Two
  // attempts, each followed by a pause of kRetryPauseMs when it fails.
  // 0 connected, 1 failed (nothing left open).
  int Connect(const std::string& address, int port, int timeoutSeconds);

  // 0 when every byte was sent, 1 when a send failed. A peer that has gone
  // away gives 1, never a signal.
  int SendAll(const char* data, std::size_t length);

  // Reads until the peer closes, a receive fails or times out, or memory runs
  // out, into text (replaced). The data is cut into kReceiveChunk-byte chunks
  // from its start, each contributing only the bytes before its first zero
  // byte. With a limit, a reply longer than `limit` bytes is dropped whole
  // (text empty) as soon as it passes it. Always 0.
  int ReceiveAll(std::string& text, std::size_t limit = 0);

  // Shuts the connection down both ways and closes it; nothing if none is open.
  void Close();

 private:
  int socket_ = -1;
};

}  // namespace domivex
