// Sign-ins while passwords are guessed, on a qdserver with the real password cost.
//
// signin_under_attack PORT USERS: 64 threads from 127.0.0.2 list the plans of
// 64 accounts with wrong passwords (pausing 20 ms after each refusal, as a
// client would have to), and USERS accounts made beforehand, each from its own
// address, sign in for the first time, one after another. Prints the median,
// p99 and worst time of those sign-ins.
//
// signin_under_attack PORT owners prepare OWNERS: signs up OWNERS accounts,
// each signing in once from its own address (127.0.3.x), which makes that
// address theirs. Then restart qdserver on the same data, so that no sign-in
// is remembered, and run
// signin_under_attack PORT owners attack OWNERS SECONDS: 64 threads, each from
// its own address (127.0.2.x), guess at the first owner's password for
// SECONDS, then at each further owner's for 2 s, and each owner signs in from
// their address at the end of the attack on their account. Prints the
// passwords checked against the account's allowance (5, then one every 12 s)
// and the owners' sign-in times.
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


std::string OwnerName(int i) { return "owner" + std::to_string(i) + "@example.com"; }
std::string OwnerAddress(int i) { return "127.0.3." + std::to_string(1 + i); }
constexpr const char* kOwnerPassword = "owner-pass-1";

int PrepareOwners(int port, int owners) {
  for (int i = 0; i < owners; ++i) {
    if (Exchange(port, OwnerAddress(i), SignUpRequest(OwnerName(i), kOwnerPassword)).compare(0, 12, "HTTP/1.1 200") != 0 ||
        ReturnCode(Exchange(port, OwnerAddress(i), ListRequest(OwnerName(i), kOwnerPassword))) != 0) {
      std::fprintf(stderr, "sign-up or sign-in of %s failed\n", OwnerName(i).c_str());
      return 1;
    }
  }
  std::printf("%d owners signed up and signed in once, each from their own address\n", owners);
  return 0;
}

int AttackOwners(int port, int owners, double seconds) {
  std::atomic<int> target{0};
  std::atomic<bool> done{false};
  std::vector<std::atomic<long>> checked(static_cast<size_t>(owners));
  std::atomic<long> refused{0}, busy{0};
  std::vector<std::thread> guessers;
  for (int t = 0; t < 64; ++t) {
    guessers.emplace_back([&, t] {
      const std::string source = "127.0.2." + std::to_string(1 + t);
      for (long i = 0; !done; ++i) {
        const int account = target;
        const int code = ReturnCode(
            Exchange(port, source, ListRequest(OwnerName(account), "guess" + std::to_string(t) + "-" + std::to_string(i))));
        if (code == 100) ++checked[static_cast<size_t>(account)];
        if (code == 107) ++refused;
        if (code == 150) ++busy;
        if (code != 100) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  std::vector<double> attackSeconds;
  std::vector<double> signIn;
  int failed = 0;
  for (int i = 0; i < owners; ++i) {
    const auto start = Clock::now();
    target = i;
    const double hold = i == 0 ? seconds : 2.0;
    std::this_thread::sleep_for(std::chrono::duration<double>(hold));
    const auto before = Clock::now();
    const int code = ReturnCode(Exchange(port, OwnerAddress(i), ListRequest(OwnerName(i), kOwnerPassword)));
    signIn.push_back(std::chrono::duration<double>(Clock::now() - before).count());
    attackSeconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (code != 0) ++failed;
  }
  done = true;
  for (std::thread& thread : guessers) thread.join();

  const double firstAllowance = 5 + attackSeconds[0] / 12;
  std::printf("64 addresses guessing at one account for %.0f s: %ld passwords checked, the account allows %.1f"
              " (ratio %.2f; goal: at most 2)\n",
              attackSeconds[0], checked[0].load(), firstAllowance, static_cast<double>(checked[0]) / firstAllowance);
  double worstRatio = 0;
  long total = 0;
  double allowed = 0;
  for (int i = 0; i < owners; ++i) {
    const double allowance = 5 + attackSeconds[static_cast<size_t>(i)] / 12;
    worstRatio = std::max(worstRatio, static_cast<double>(checked[static_cast<size_t>(i)]) / allowance);
    total += checked[static_cast<size_t>(i)];
    allowed += allowance;
  }
  std::printf("all %d accounts in turn: %ld checked against %.1f allowed; worst account %.2f of its allowance\n",
              owners, total, allowed, worstRatio);
  std::printf("the owners signing in from their addresses during the attack: %d refused; median %.2f s, p99 %.2f s,"
              " worst %.2f s (goal: p99 at most 2 s)\n",
              failed, Percentile(signIn, 0.5), Percentile(signIn, 0.99), *std::max_element(signIn.begin(), signIn.end()));
  std::printf("the attackers: %ld guesses refused unchecked, %ld told the server is busy\n", refused.load(), busy.load());
  return failed == 0 && worstRatio <= 2 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::string(argv[2]) == "owners") {
    const int port = std::atoi(argv[1]);
    const int owners = std::clamp(std::atoi(argv[4]), 1, 200);
    if (std::string(argv[3]) == "prepare") return PrepareOwners(port, owners);
    if (std::string(argv[3]) == "attack" && argc == 6) return AttackOwners(port, owners, std::max(1.0, std::atof(argv[5])));
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: signin_under_attack PORT USERS\n"
                         "       signin_under_attack PORT owners prepare OWNERS\n"
                         "       signin_under_attack PORT owners attack OWNERS SECONDS\n");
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
