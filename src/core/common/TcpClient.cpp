/*
 * Runs one blocking IPv4 connection: connect with a single retry, send a whole buffer, read until
 * the peer closes. The methods share socket_, where -1 means not connected, and SendAll and
 * ReceiveAll need a Connect that returned 0.
 */
#include "common/TcpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <new>
#include <thread>

#include "common/ChunkText.h"

namespace domivex {

int CTcpClient::Connect(const std::string& address, int port, int timeoutSeconds) {
  Close();
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<uint16_t>(port));
  if (port < 1 || port > 65535 || ::inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1) return 1;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // A fresh socket per attempt: after a timed-out connect the old one may
    // still be connecting in the background.
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) {
      socket_ = -1;
      return 1;
    }
    if (timeoutSeconds > 0) {
      timeval limit{};
      limit.tv_sec = timeoutSeconds;
      // Set before connecting, because on Linux the send timeout also limits connect. Both limits
      // apply to a single call, not to the whole transfer.
      if (::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
          ::setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
        Close();
        return 1;
      }
    }
    if (::connect(socket_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) return 0;
    Close();
    std::this_thread::sleep_for(std::chrono::milliseconds(kRetryPauseMs));
  }
  return 1;
}

int CTcpClient::SendAll(const char* data, std::size_t length) {
  while (length > 0) {
    // MSG_NOSIGNAL: a peer that closed early must not kill the program with SIGPIPE.
    const ssize_t sent = ::send(socket_, data, length, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    // send may accept only part of the data, so the loop goes on with the rest.
    data += sent;
    length -= static_cast<std::size_t>(sent);
  }
  return 0;
}

int CTcpClient::ReceiveAll(std::string& text, std::size_t limit) {
  std::string reply;
  char chunk[kReceiveChunk];
  std::size_t filled = 0;
  std::size_t received = 0;
  try {
    while (true) {
      const ssize_t got = ::recv(socket_, chunk + filled, kReceiveChunk - filled, 0);
      if (got < 0 && errno == EINTR) continue;
      // A close by the peer, a timeout and an error end the loop alike, and what has arrived is
      // kept.
      if (got <= 0) break;
      received += static_cast<std::size_t>(got);
      // With a limit of 100, a reply of 100 bytes is kept and one of 101 gives an empty text.
      if (limit > 0 && received > limit) {
        text.clear();
        return 0;
      }
      filled += static_cast<std::size_t>(got);
      // Only full chunks are passed on inside the loop, so their borders do not depend on how much
      // each recv returned.
      if (filled == kReceiveChunk) {
        AppendChunkText(reply, chunk, filled);
        filled = 0;
      }
    }
    AppendChunkText(reply, chunk, filled);
  } catch (const std::bad_alloc&) {
    // A reply too big for memory ends where it is, like a failed receive.
  }
  text = std::move(reply);
  return 0;
}

void CTcpClient::Close() {
  if (socket_ < 0) return;
  ::shutdown(socket_, SHUT_RDWR);
  ::close(socket_);
  // Marks the object as unconnected, so a repeated Close does not touch a descriptor number that
  // may have been reused.
  socket_ = -1;
}

}  // namespace domivex
