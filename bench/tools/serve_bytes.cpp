// Serves a body of N bytes over HTTP on loopback, one connection at a time,
// until it is killed. Prints the port it listens on first.
// Usage: serve_bytes BYTES [PORT]
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Fills a 1 MiB block with a letter pattern once, then answers each accepted connection from it.
// Serve waits for the end of the request's headers, sends a head with the exact length and repeats
// the block until the byte count is used up. SendAll carries both; when it fails, Serve drops that
// client and main goes on to the next.
bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a write to a departed client into an error return instead of a SIGPIPE
    // that would end the server.
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

void Serve(int fd, unsigned long long bytes, const std::vector<char>& block) {
  std::string request;
  char buffer[4096];
  // Searches the whole text so far, since the blank line may arrive split over two reads.
  while (request.find("\r\n\r\n") == std::string::npos) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return;
    request.append(buffer, static_cast<size_t>(got));
  }
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                           std::to_string(bytes) + "\r\nConnection: close\r\n\r\n";
  if (!SendAll(fd, head.data(), head.size())) return;
  while (bytes > 0) {
    // 2,500,000 bytes go out as two pieces of 1,048,576 and one of 402,848.
    const size_t piece = bytes < block.size() ? static_cast<size_t>(bytes) : block.size();
    if (!SendAll(fd, block.data(), piece)) return;
    bytes -= piece;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s BYTES [PORT]\n", argv[0]);
    return 2;
  }
  const unsigned long long bytes = std::strtoull(argv[1], nullptr, 10);
  // With port 0 the kernel picks a free one, which getsockname reads back below.
  const int port = argc > 2 ? std::atoi(argv[2]) : 0;
  std::vector<char> block(1 << 20);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 26);

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 16) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("listen");
    return 1;
  }
  std::printf("%d\n", ntohs(address.sin_port));
  // The accept loop never returns, so a port left in a pipe's buffer would not reach the reader.
  std::fflush(stdout);
  while (true) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    Serve(fd, bytes, block);
    ::shutdown(fd, SHUT_WR);
    // Let the client read to the end before the socket goes away.
    char drain[4096];
    while (::recv(fd, drain, sizeof drain, 0) > 0) {
    }
    ::close(fd);
  }
}
