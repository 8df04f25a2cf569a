// New users' first sign-ins while one address guesses passwords: 64 threads
// from 127.0.0.2 list the plans of 64 accounts with wrong passwords (pausing
// 20 ms after each refusal, as a client would have to), and USERS accounts
// made beforehand, each from its own address, sign in for the first time, one
// after another. Prints the median, p99 and worst time of those sign-ins.
// Usage: signin_under_attack PORT USERS
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/TextEncode.h"

namespace {

using Clock = std::chrono::steady_clock;

// One request on its own connection from `source`; the reply, or "" when the
// exchange failed.
std::string Exchange(int port, const std::string& source, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<uint16_t>(port));
  remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return reply;
}

// The plan script's return code in a reply, or -1.
int ReturnCode(const std::string& reply) {
  const size_t at = reply.find("[RET_NUM]\r\n");
  return at == std::string::npos ? -1 : std::atoi(reply.c_str() + at + 11);
}

std::string ListRequest(const std::string& account, const std::string& password) {
  return "GET /vantle/qd_si.asp?f=qd_get_list&n=" + domivex::PercentEncode(domivex::ScrambleText(account)) +
         "&p=" + domivex::PercentEncode(domivex::ScrambleText(password)) +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

std::string SignUpRequest(const std::string& account, const std::string& password) {
  const std::string body = "account=" + domivex::PercentEncode(account) + "&password=" + domivex::PercentEncode(password);
  return "POST /mynet/?reg HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const size_t rank = static_cast<size_t>(std::ceil(p * static_cast<double>(values.size())));
  return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: signin_under_attack PORT USERS\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int users = std::clamp(std::atoi(argv[2]), 1, 200);
  const std::string password = "bench-pass-1";
  auto source = [](int i) { return "127.0.1." + std::to_string(1 + i); };
  auto name = [](int i) { return "first" + std::to_string(i) + "@example.com"; };
  for (int i = 0; i < users; ++i) {
    if (Exchange(port, source(i), SignUpRequest(name(i), password)).compare(0, 12, "HTTP/1.1 200") != 0) {
      std::fprintf(stderr, "sign-up of %s failed\n", name(i).c_str());
      return 1;
    }
  }

  std::atomic<bool> done{false};
  std::atomic<long> checked{0}, busy{0};
  std::vector<std::thread> guessers;
  for (int t = 0; t < 64; ++t) {
    guessers.emplace_back([&, t] {
      for (long i = 0; !done; ++i) {
        const int code =
            ReturnCode(Exchange(port, "127.0.0.2", ListRequest("target" + std::to_string(t) + "@example.com",
                                                               "guess" + std::to_string(i))));
        if (code == 100) ++checked;
        if (code == 150) ++busy;
        if (code != 100) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (busy == 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  std::vector<double> seconds;
  int failed = 0;
  for (int i = 0; i < users; ++i) {
    const auto start = Clock::now();
    const int code = ReturnCode(Exchange(port, source(i), ListRequest(name(i), password)));
    seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (code != 0) ++failed;
  }
  done = true;
  for (std::thread& thread : guessers) thread.join();
  std::printf("first sign-ins of %d new users during the attack: %d refused; median %.2f s, p99 %.2f s, worst %.2f s"
              " (goal: p99 at most 2 s)\n",
              users, failed, Percentile(seconds, 0.5), Percentile(seconds, 0.99),
              *std::max_element(seconds.begin(), seconds.end()));
  std::printf("the attacker: %ld wrong passwords checked, %ld told the server is busy\n", checked.load(), busy.load());
  return failed == 0 ? 0 : 1;
}
