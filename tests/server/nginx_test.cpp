// The nginx site of deploy/nginx in front of a real qdserver and of a broken
// instance that reads each request and closes without an answer: GET and HEAD
// go on to the next instance, a POST is never sent twice; the client cannot
// name its own address; nginx's body and form limits hold before qdserver.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/test_util.h"
#include "launcher/UpdateFlow.h"
#include "server/release_util.h"
#include "server/server_harness.h"

extern char** environ;

using namespace servertest;
using Clock = std::chrono::steady_clock;

namespace {

int ListenOnLoopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot listen on loopback");
  }
  port = ntohs(address.sin_port);
  return fd;
}

// An instance that has failed half-way: it reads a request's head, notes its
// request line, and closes the connection without a reply.
class CBrokenInstance {
 public:
  CBrokenInstance() : fd_(ListenOnLoopback(port_)), thread_([this] { Run(); }) {}
  ~CBrokenInstance() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  // Request lines that started with `prefix`.
  int Count(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const std::string& line : lines_) n += line.starts_with(prefix) ? 1 : 0;
    return n;
  }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string head;
      char buffer[4096];
      const auto deadline = Clock::now() + std::chrono::seconds(5);
      while (head.find("\r\n\r\n") == std::string::npos && Clock::now() < deadline) {
        pollfd c{client, POLLIN, 0};
        if (::poll(&c, 1, 50) <= 0) continue;
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<size_t>(n));
      }
      if (!head.empty()) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(head.substr(0, head.find("\r\n")));
      }
      ::close(client);
    }
  }

  int port_ = 0;
  int fd_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::thread thread_;
};

// True when something accepts connections on 127.0.0.1:port.
bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) ::close(fd);
  return connected;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void Replace(std::string& text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("the site configuration has no " + from);
  text.replace(at, from.size(), to);
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// nginx with the deploy site, its two instances replaced by `first` and
// `second`, its files in `dir`.
class CNginx {
 public:
  // On `port` when given, else on a free one.
  CNginx(const std::string& dir, int first, int second, int port = 0) {
    int probe = port;
    if (probe == 0) ::close(ListenOnLoopback(probe));
    port_ = probe;
    std::string site = ReadFile(DEPLOY_NGINX_SITE);
    // The instances here listen on loopback ports instead of the deploy's sockets.
    Replace(site, "server unix:/run/domivex/8361/qdserver.sock ", "server 127.0.0.1:" + std::to_string(first) + " ");
    Replace(site, "server unix:/run/domivex/8362/qdserver.sock ", "server 127.0.0.1:" + std::to_string(second) + " ");
    Replace(site, "listen 80;", "listen 127.0.0.1:" + std::to_string(port_) + ";");
    ReplaceAll(site, "/var/log/nginx/", dir);
    std::ofstream(dir + "site.conf") << site;
    std::string main;
    if (::geteuid() == 0) {
      // The workers run as nobody and must pass through to the temporary paths.
      main += "user nobody nogroup;\n";
      ::chmod(dir.c_str(), 0711);
    }
    main += "daemon off;\nworker_processes 1;\npid " + dir + "nginx.pid;\nerror_log " + dir +
            "error.log;\nevents { worker_connections 256; }\nhttp {\n";
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
      main += std::string("  ") + kind + "_temp_path " + dir + "temp_" + kind + ";\n";
    }
    main += "  include " + dir + "site.conf;\n}\n";
    std::ofstream(dir + "nginx.conf") << main;
    errorLog_ = dir + "error.log";

    const char* program = ::access("/usr/sbin/nginx", X_OK) == 0 ? "/usr/sbin/nginx" : "nginx";
    std::vector<std::string> args = {program, "-p", dir, "-c", dir + "nginx.conf", "-e", errorLog_};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, program, nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    for (int i = 0; i < 200 && pid_ > 0; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      if (Accepts(port_)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~CNginx() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  bool running() const { return pid_ > 0; }
  int port() const { return port_; }
  std::string ErrorLog() const { return ReadFile(errorLog_); }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string errorLog_;
};

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string FormPost(const std::string& path, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class NginxSite : public testing::Test {
 protected:
  void SetUp() override {
    qdserver_ = std::make_unique<QdServerProcess>(folder_ / "data", std::vector<std::string>{
                                                      "--cheap-passwords", "--trusted-proxy", "127.0.0.1"});
    ::mkdir((folder_ / "nginx").c_str(), 0755);
    // The broken instance first: nginx's first request goes to it.
    nginx_ = std::make_unique<CNginx>(folder_ / "nginx/", broken_.port(), qdserver_->port());
    ASSERT_TRUE(nginx_->running()) << nginx_->ErrorLog();
  }
  void TearDown() override {
    nginx_.reset();
    EXPECT_EQ(qdserver_->Stop(), 0) << qdserver_->Log();
  }
  int port() const { return nginx_->port(); }

  testutil::TempDir folder_;
  CBrokenInstance broken_;
  std::unique_ptr<QdServerProcess> qdserver_;
  std::unique_ptr<CNginx> nginx_;
};

}  // namespace

TEST_F(NginxSite, ReadsGoOnToTheNextInstance) {
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Get(port(), "/news/").status, 200) << i;
    EXPECT_EQ(Exchange(port(), "HEAD /shop/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").status, 200) << i;
  }
  EXPECT_GE(broken_.Count("GET /news/ ") + broken_.Count("HEAD /shop/ "), 1) << "the broken instance had its turn";
}

TEST_F(NginxSite, APostIsNeverSentTwice) {
  int answered = 0;
  int failed = 0;
  for (int i = 0; i < 4; ++i) {
    const int status = Exchange(port(), FormPost("/club/addjy.asp", "content=post" + std::to_string(i) + "&contact=x")).status;
    (status == 200 ? answered : failed) += 1;
    EXPECT_TRUE(status == 200 || status == 502) << status;
  }
  EXPECT_GE(failed, 1) << "the broken instance had its turn";
  EXPECT_EQ(broken_.Count("POST /club/addjy.asp "), failed) << "what it took was not passed on";
  EXPECT_EQ(Count(qdserver_->Log(), " POST /club/addjy.asp "), static_cast<size_t>(answered)) << qdserver_->Log();
}

TEST_F(NginxSite, PlanReadsGoOnToTheNextInstance) {
  ASSERT_EQ(SignUp(qdserver_->port(), "reader@example.com", "reader-pw").status, 200);
  for (int i = 0; i < 4; ++i) {
    const HttpReply reply = Get(port(), ListTarget("reader@example.com", "reader-pw"));
    EXPECT_EQ(reply.status, 200) << i;
    EXPECT_EQ(ReadPlanReply(reply.body).code, 0) << i;
  }
  EXPECT_GE(broken_.Count("GET /vantle/qd_si.asp?f=qd_get_list&"), 1) << "the broken instance had its turn";
}

// The client deletes with a GET: an instance that took a delete and failed
// must not have it passed on, or the other answers "no such plan" for a plan
// that is gone.
TEST_F(NginxSite, DeletesAreNeverSentTwice) {
  ASSERT_EQ(SignUp(qdserver_->port(), "deleter@example.com", "deleter-pw").status, 200);
  int answered = 0;
  int failed = 0;
  for (int i = 0; i < 4; ++i) {
    const HttpReply reply = Get(port(), DeleteTarget("deleter@example.com", "deleter-pw", Title("d", i)));
    EXPECT_TRUE(reply.status == 200 || reply.status == 502) << reply.status;
    (reply.status == 200 ? answered : failed) += 1;
  }
  EXPECT_GE(failed, 1) << "the broken instance had its turn";
  EXPECT_EQ(broken_.Count("GET /vantle/qd_si.asp?f=qd_del&"), failed) << "what it took was not passed on";
  EXPECT_EQ(Count(qdserver_->Log(), " f=qd_del "), static_cast<size_t>(answered)) << qdserver_->Log();
}

TEST_F(NginxSite, TheClientCannotNameItsOwnAddress) {
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Exchange(port(), "GET /news/ HTTP/1.1\r\nHost: x\r\nX-Real-IP: 192.0.2.66\r\nConnection: close\r\n\r\n")
                  .status,
              200);
  }
  const std::string log = qdserver_->Log();
  EXPECT_NE(log.find(" 127.0.0.1 GET /news/ "), std::string::npos) << log;
  EXPECT_EQ(log.find("192.0.2.66"), std::string::npos) << log;
}

TEST_F(NginxSite, BodyAndFormLimitsHoldBeforeQdserver) {
  const std::string big = "POST /club/addjy.asp HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                          "Connection: close\r\nContent-Length: " + std::to_string(3 * 1024 * 1024 + 16 * 1024 + 1) + "\r\n\r\n";
  EXPECT_EQ(Exchange(port(), big).status, 413);

  // Sign-ups from one address: ten at once beyond the steady rate, then 429.
  std::vector<int> statuses;
  for (int i = 0; i < 12; ++i) {
    statuses.push_back(
        Exchange(port(), FormPost("/mynet/?reg", "account=limit" + std::to_string(i) + "%40example.com&password=secret"))
            .status);
  }
  EXPECT_EQ(statuses.back(), 429);
  const int reached = broken_.Count("POST /mynet/") + static_cast<int>(Count(qdserver_->Log(), " POST /mynet/ "));
  EXPECT_EQ(reached, 11) << "one plus a burst of ten";
  EXPECT_EQ(Count(qdserver_->Log(), " POST /club/addjy.asp "), 0u) << "the oversized body never reached qdserver";
  // Looking at the forms is not limited.
  EXPECT_EQ(Get(port(), "/mynet/").status, 200);
}

// scripts/cluster.sh keeps each instance on a port of its own and starts one
// that ends again on that port, as a service manager would: the site goes on
// through nginx, and then through both instances again.
TEST(Cluster, AnInstanceThatEndsIsStartedAgainInPlace) {
  if (!UsingPostgres()) GTEST_SKIP() << "runs with the PostgreSQL tests: the script starts a cluster of its own";
  // nginx's port and the two after it, all free.
  int base = 0;
  for (int candidate = 21000 + static_cast<int>(::getpid() % 4000) * 3; base == 0 && candidate < 64000; candidate += 3) {
    if (!Accepts(candidate) && !Accepts(candidate + 1) && !Accepts(candidate + 2)) base = candidate;
  }
  ASSERT_GT(base, 0);
  testutil::TempDir folder;
  const std::string root = std::string(DEPLOY_NGINX_SITE).substr(0, std::string(DEPLOY_NGINX_SITE).rfind("/deploy/"));
  const std::string ready = folder / "ready";
  const std::string log = folder / "cluster.log";
  std::vector<std::string> args = {"bash", root + "/scripts/cluster.sh", "--port", std::to_string(base), "--ready-file",
                                   ready, "--qdserver", QDSERVER_PATH, "--", "--cheap-passwords"};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t script = -1;
  ASSERT_EQ(posix_spawnp(&script, "bash", &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  struct Stop {
    pid_t pid;
    ~Stop() {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  } stop{script};

  const auto started = Clock::now() + std::chrono::seconds(120);
  while (ReadFile(ready).empty() && Clock::now() < started && ::waitpid(script, nullptr, WNOHANG) == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(ReadFile(ready).empty()) << ReadFile(log);
  ASSERT_EQ(SignUp(base, "cluster@example.com", "cluster-pw").status, 200);

  // The first instance, by its command line.
  pid_t first = -1;
  std::string listen = "--listen";
  listen += '\0';
  listen += "127.0.0.1:" + std::to_string(base + 1);
  listen += '\0';
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string command = ReadFile(entry.path().string() + "/cmdline");
    if (command.find(listen) != std::string::npos &&
        command.find("qdserver") != std::string::npos) {
      first = static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
    }
  }
  ASSERT_GT(first, 0) << "no qdserver on port " << base + 1;
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  EXPECT_EQ(ReadPlanReply(Get(base, ListTarget("cluster@example.com", "cluster-pw")).body).code, 0)
      << "the site goes on with one instance";

  const std::string restarted = "qdserver 1 started again on port " + std::to_string(base + 1);
  int code = -1;
  const auto again = Clock::now() + std::chrono::seconds(60);
  while ((code != 0 || ReadFile(log).find(restarted) == std::string::npos) && Clock::now() < again) {
    if (code != 0 && Accepts(base + 1)) {
      code = ReadPlanReply(Get(base + 1, ListTarget("cluster@example.com", "cluster-pw")).body).code;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(code, 0) << "the first instance answers on its port again\n" << ReadFile(log);
  EXPECT_NE(ReadFile(log).find(restarted), std::string::npos) << ReadFile(log);
}

// Two instances on one PostgreSQL database behind nginx, each with its own
// copy of the release folder made at another time: they sign the same
// release number, so a launcher that meets them in turn takes every reply.
// A new release reaching one copy first is refused only by the other
// (lower) until it reaches that copy too; then both agree again.
TEST(NginxRelease, InstancesWithCopiesMadeAtDifferentTimesAgree) {
  if (!UsingPostgres()) GTEST_SKIP() << "instances share a PostgreSQL database; this run uses SQLite";
  testutil::TempDir folder;
  releasetest::WriteKey(folder / "key", std::string(64, '4'));
  testutil::ScopedEnv key("DOMIVEX_UPDATE_KEY", releasetest::PublicKeyOf(0x44).c_str());
  auto write = [&](const std::string& release, const std::string& version) {
    std::filesystem::create_directories(release + "/data");
    testutil::WriteBytes(release + "/main.htm", "[MAIN_URL]\r\n{SITE}/qd/main_tips.asp\r\n");
    testutil::WriteBytes(release + "/qdmain", "program " + version);
    testutil::WriteBytes(release + "/data/lib.txt", "library " + version);
  };
  // The second copy is dated an hour later, as a copy made then would be.
  auto later = [&](const std::string& release) {
    const timespec times[2] = {{std::time(nullptr) + 3600, 0}, {std::time(nullptr) + 3600, 0}};
    for (const auto& e : std::filesystem::recursive_directory_iterator(release)) {
      ::utimensat(AT_FDCWD, e.path().c_str(), times, 0);
    }
  };
  write(folder / "copy1", "1");
  write(folder / "copy2", "1");
  later(folder / "copy2");

  int nginxPort = 0;
  ::close(ListenOnLoopback(nginxPort));
  const std::string site = "http://127.0.0.1:" + std::to_string(nginxPort);
  const std::string conninfo = PostgresFor(folder / "shared");
  std::unique_ptr<QdServerProcess> instances[2];
  for (int i = 0; i < 2; ++i) {
    instances[i] = std::make_unique<QdServerProcess>(
        folder / ("instance" + std::to_string(i)),
        std::vector<std::string>{"--postgres", conninfo, "--release", folder / ("copy" + std::to_string(i + 1)),
                                 "--sign-key", folder / "key", "--site", site, "--trusted-proxy", "127.0.0.1"});
  }
  ::mkdir((folder / "nginx").c_str(), 0755);
  CNginx nginx(folder / "nginx/", instances[0]->port(), instances[1]->port(), nginxPort);
  ASSERT_TRUE(nginx.running()) << nginx.ErrorLog();

  const std::uint64_t first = releasetest::ReleaseOf(releasetest::WaitForFile(instances[0]->port(), "qdmain", "program 1"));
  EXPECT_EQ(releasetest::ReleaseOf(releasetest::WaitForFile(instances[1]->port(), "qdmain", "program 1")), first);
  testutil::TempDir home;
  releasetest::NullHost host;
  auto starts = [&](int count) {
    std::vector<std::string> refused;
    for (int i = 0; i < count; ++i) refused.push_back(domivex::UpdateFiles(home.path(), site, host).refused);
    return refused;
  };
  EXPECT_EQ(starts(6), std::vector<std::string>(6)) << "no start refused";
  EXPECT_EQ(domivex::InstalledRelease(home.path()), first);

  // Release 2 reaches the first copy only: its replies cannot be installed
  // while files come from either copy, but no reply is refused for its number.
  write(folder / "copy1", "2");
  const std::uint64_t second = releasetest::ReleaseOf(releasetest::WaitForFile(instances[0]->port(), "qdmain", "program 2"));
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(starts(4), std::vector<std::string>(4)) << "no start refused";

  // And then the second copy, an hour later by its times: the same number.
  write(folder / "copy2", "2");
  later(folder / "copy2");
  EXPECT_EQ(releasetest::ReleaseOf(releasetest::WaitForFile(instances[1]->port(), "qdmain", "program 2")), second);
  EXPECT_EQ(starts(6), std::vector<std::string>(6)) << "no start refused";
  EXPECT_EQ(domivex::InstalledRelease(home.path()), second);
  EXPECT_EQ(testutil::ReadBytes(home / "qdmain"), "program 2");
  for (auto& instance : instances) EXPECT_EQ(instance->Stop(), 0) << instance->Log();
}
