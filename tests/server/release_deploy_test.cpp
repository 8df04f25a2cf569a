// Releases deployed the way operators deploy them, served by a real qdserver
// and installed by the launcher's update step: copies that keep old file
// times, a file dated far ahead, every time set to one value, a file rewritten
// in place with its old size and time. Whatever the times say, a new content
// gets a higher release number and the launcher takes it; an old signed reply
// replayed, or one of the same number with other files, is refused.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "common/Md5.h"
#include "core/test_util.h"
#include "launcher/LauncherTexts.h"
#include "launcher/UpdateFlow.h"
#include "launcher/UpdateSignature.h"
#include "release_util.h"
#include "server_harness.h"

namespace {

namespace fs = std::filesystem;
using releasetest::NullHost;
using releasetest::ReleaseOf;
using releasetest::WaitForFile;
using releasetest::WriteKey;
using servertest::Get;
using servertest::QdServerProcess;
using testutil::ReadBytes;
using testutil::TempDir;
using testutil::WriteBytes;

using Files = std::map<std::string, std::string>;

// Sets the modification time of everything below `folder` (and of it) to `when`.
void SetTimes(const std::string& folder, std::time_t when) {
  const timespec times[2] = {{when, 0}, {when, 0}};
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    ::utimensat(AT_FDCWD, entry.path().c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
  ::utimensat(AT_FDCWD, folder.c_str(), times, 0);
}

// Copies `from` over `to` the way an operator deploys, file times kept.
void Deploy(const std::string& method, const std::string& from, const std::string& to) {
  fs::create_directories(to);
  std::string command;
  if (method == "cp -a") {
    command = "cp -a '" + from + "/.' '" + to + "/'";
  } else if (method == "tar") {
    command = "tar -C '" + from + "' -cf - . | tar -C '" + to + "' -xf -";
  } else {
    throw std::runtime_error("no such deploy: " + method);
  }
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Answers fixed bytes by request target, as a site that replays what a real
// server once said would: the update reply and the files it names.
class ReplaySite {
 public:
  ReplaySite() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~ReplaySite() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void Serve(Files byTarget) {
    std::lock_guard<std::mutex> lock(mutex_);
    byTarget_ = std::move(byTarget);
  }
  // What the server on `port` says now: its update reply and every file it lists (as this site's).
  static Files Capture(int port) {
    Files out;
    const std::string reply = Get(port, releasetest::kUpdateTarget).body;
    out[releasetest::kUpdateTarget] = reply;
    for (size_t at = reply.find("/qd/files/"); at != std::string::npos; at = reply.find("/qd/files/", at + 1)) {
      const std::string target = reply.substr(at, reply.find("\r\n", at) - at);
      out[target] = Get(port, target).body;
    }
    return out;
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
      while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd c{client, POLLIN, 0};
        if (::poll(&c, 1, 5000) <= 0) break;
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<size_t>(n));
      }
      const size_t space = head.find(' ');
      const std::string target = head.substr(space + 1, head.find(' ', space + 1) - space - 1);
      std::string body;
      bool found = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = byTarget_.find(target);
        if (it != byTarget_.end()) {
          body = it->second;
          found = true;
        }
      }
      const std::string reply = std::string(found ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found") +
                                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                                body;
      for (size_t sent = 0; sent < reply.size();) {
        const ssize_t n = ::send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      ::close(client);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  Files byTarget_;
  std::thread thread_;
};

class ReleaseDeployTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteKey(root_ / "key", std::string(64, '5'));
    env_ = std::make_unique<testutil::ScopedEnv>("DOMIVEX_UPDATE_KEY", releasetest::PublicKeyOf(0x55).c_str());
    fs::create_directories(root_ / "release");
  }

  // A release staged in a folder of its own, every file's time set to `when`.
  std::string Stage(const std::string& name, const Files& files, std::time_t when) {
    const std::string folder = root_ / ("stage-" + name);
    fs::create_directories(folder);
    WriteBytes(folder + "/main.htm", "[MAIN_URL]\r\n{SITE}/qd/main_tips.asp\r\n");
    for (const auto& [path, bytes] : files) {
      fs::create_directories(fs::path(folder + "/" + path).parent_path());
      WriteBytes(folder + "/" + path, bytes);
    }
    SetTimes(folder, when);
    return folder;
  }
  std::unique_ptr<QdServerProcess> Start(const std::string& data, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--release", root_ / "release", "--sign-key", root_ / "key"};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<QdServerProcess>(root_ / data, args);
  }
  static std::string Site(int port) { return "http://127.0.0.1:" + std::to_string(port); }
  domivex::UpdateReport Update(const std::string& home, const std::string& site) {
    NullHost host;
    return domivex::UpdateFiles(home, site, host);
  }
  // Every file of `files` installed in `home` as it is there.
  void ExpectInstalled(const std::string& home, const Files& files) {
    for (const auto& [path, bytes] : files) EXPECT_EQ(ReadBytes(home + path), bytes) << path;
  }

  TempDir root_;
  std::unique_ptr<testutil::ScopedEnv> env_;
  const std::time_t now_ = std::time(nullptr);
};

// rsync -a, cp -a and tar keep the staged files' times: a release staged a
// day before it is deployed is newer all the same.
TEST_F(ReleaseDeployTest, ADeployThatKeepsOlderFileTimesIsANewerRelease) {
  for (const std::string method : {"cp -a", "tar"}) {
    SCOPED_TRACE(method);
    fs::remove_all(root_ / "release");
    const Files a = {{"qdmain", "program A " + method}, {"data/note.txt", "note A"}};
    const Files b = {{"qdmain", "program B " + method}, {"data/note.txt", "note B"}};
    Deploy(method, Stage("a" + method, a, now_), root_ / "release");
    auto server = Start(method == "tar" ? "server-tar" : "server-cp");
    TempDir home;
    const std::string first = WaitForFile(server->port(), "qdmain", a.at("qdmain"));
    const auto installed = Update(home.path(), Site(server->port()));
    ASSERT_TRUE(installed.refused.empty()) << installed.refused;
    ExpectInstalled(home.path(), a);

    Deploy(method, Stage("b" + method, b, now_ - 24 * 3600), root_ / "release");
    const std::string second = WaitForFile(server->port(), "data/note.txt", b.at("data/note.txt"));
    EXPECT_GT(ReleaseOf(second), ReleaseOf(first));
    const auto report = Update(home.path(), Site(server->port()));
    EXPECT_TRUE(report.refused.empty()) << report.refused;
    EXPECT_EQ(report.installed, (std::vector<std::string>{"data/note.txt", "qdmain"}));
    ExpectInstalled(home.path(), b);
    EXPECT_EQ(domivex::InstalledRelease(home.path()), ReleaseOf(second));
  }
}

// A file dated 2099 once (or a server clock that was wrong once) must not
// hold every later release back until then.
TEST_F(ReleaseDeployTest, AFileDatedFarAheadHoldsNoLaterReleaseBack) {
  Deploy("cp -a", Stage("b", {{"qdmain", "program B"}, {"data/note.txt", "note B"}}, now_), root_ / "release");
  const timespec future[2] = {{4070908800, 0}, {4070908800, 0}};  // 2099-01-01
  ::utimensat(AT_FDCWD, (root_ / "release/qdmain").c_str(), future, 0);
  auto server = Start("server");
  TempDir home;
  const std::string first = WaitForFile(server->port(), "qdmain", "program B");
  ASSERT_TRUE(Update(home.path(), Site(server->port())).refused.empty());

  // The date is put right and release C shipped: one file changes.
  const timespec today[2] = {{now_, 0}, {now_, 0}};
  ::utimensat(AT_FDCWD, (root_ / "release/qdmain").c_str(), today, 0);
  WriteBytes(root_ / "release/data/note.txt", "note C");
  const std::string second = WaitForFile(server->port(), "data/note.txt", "note C");
  EXPECT_EQ(ReleaseOf(second), ReleaseOf(first) + 1);
  const auto report = Update(home.path(), Site(server->port()));
  EXPECT_TRUE(report.refused.empty()) << report.refused;
  EXPECT_EQ(report.installed, std::vector<std::string>{"data/note.txt"});
  EXPECT_EQ(ReadBytes(home / "data/note.txt"), "note C");
}

// Reproducible packaging sets every time to one value: releases D and E then
// look alike by their times. E is still the higher number, and once E is in,
// neither D's signed reply replayed (a lower number) nor a reply of E's number
// with D's files (a server numbering apart from this one, with the same key) puts D back.
TEST_F(ReleaseDeployTest, ReleasesWithEqualTimesAreNumberedApartAndNotRolledBack) {
  const std::time_t packaged = 1700000000;
  const Files d = {{"qdmain", "program D"}, {"data/lib.txt", "library D"}};
  const Files e = {{"qdmain", "program E"}, {"data/lib.txt", "library E"}};
  ReplaySite front;
  auto server = Start("server", {"--site", front.Url()});
  TempDir home;

  Deploy("cp -a", Stage("d", d, packaged), root_ / "release");
  WaitForFile(server->port(), "data/lib.txt", d.at("data/lib.txt"));
  const Files replyD = ReplaySite::Capture(server->port());
  front.Serve(replyD);
  ASSERT_TRUE(Update(home.path(), front.Url()).refused.empty());
  ExpectInstalled(home.path(), d);
  const std::uint64_t numberD = domivex::InstalledRelease(home.path());

  Deploy("cp -a", Stage("e", e, packaged), root_ / "release");
  WaitForFile(server->port(), "data/lib.txt", e.at("data/lib.txt"));
  front.Serve(ReplaySite::Capture(server->port()));
  ASSERT_TRUE(Update(home.path(), front.Url()).refused.empty());
  ExpectInstalled(home.path(), e);
  const std::uint64_t numberE = domivex::InstalledRelease(home.path());
  EXPECT_EQ(numberE, numberD + 1);

  // D's reply and files, replayed.
  front.Serve(replyD);
  const auto replayed = Update(home.path(), front.Url());
  EXPECT_EQ(replayed.refused,
            domivex::launchertext::RollbackPrefix() + std::to_string(numberD) + " < " + std::to_string(numberE));
  ExpectInstalled(home.path(), e);

  // Another server with the same key and a store of its own, told to sign D's files as E's number.
  const std::string otherRelease = root_ / "other-release";
  Deploy("cp -a", Stage("d2", d, packaged), otherRelease);
  QdServerProcess other(root_ / "other", {"--release", otherRelease, "--sign-key", root_ / "key", "--release-number",
                                          std::to_string(numberE + 1000000000000)});
  const std::string equal = WaitForFile(other.port(), "data/lib.txt", d.at("data/lib.txt"));
  ASSERT_GT(ReleaseOf(equal), numberE);
  // The installed release at that number first (E's files, renumbered by the operator), then D's files at the same number.
  WriteBytes(root_ / "release/release-number", std::to_string(ReleaseOf(equal)) + "\n");
  const std::string atEqual = releasetest::WaitForReply(
      server->port(), [&](const std::string& body) { return ReleaseOf(body) == ReleaseOf(equal); });
  ASSERT_EQ(ReleaseOf(atEqual), ReleaseOf(equal));
  front.Serve(ReplaySite::Capture(server->port()));
  ASSERT_TRUE(Update(home.path(), front.Url()).refused.empty());
  const auto same = Update(home.path(), Site(other.port()));
  EXPECT_EQ(same.refused, domivex::launchertext::SameReleasePrefix() + std::to_string(ReleaseOf(equal)));
  EXPECT_EQ(ReadBytes(home / "qdmain"), "program E");
  EXPECT_EQ(domivex::InstalledRelease(home.path()), ReleaseOf(equal));
}

// A file rewritten in place keeps its size, inode and (set back) time: its
// signed digest must follow its bytes all the same, so that new installations
// get the whole release and existing ones the new file.
TEST_F(ReleaseDeployTest, AFileRewrittenInPlaceWithItsOldSizeAndTimeIsSignedAnew) {
  const std::string before = std::string(3000, 'x') + "version 1";
  const std::string after = std::string(3000, 'x') + "version 2";
  Deploy("cp -a", Stage("f", {{"qdmain", "program"}, {"data/table.bin", before}}, now_ - 3600), root_ / "release");
  auto server = Start("server");
  const std::string first = WaitForFile(server->port(), "data/table.bin", before);
  TempDir existing;
  ASSERT_TRUE(Update(existing.path(), Site(server->port())).refused.empty());

  const std::string path = root_ / "release/data/table.bin";
  struct stat old {};
  ASSERT_EQ(::stat(path.c_str(), &old), 0);
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, after.data(), after.size(), 0), static_cast<ssize_t>(after.size()));
  ::close(fd);
  const timespec times[2] = {old.st_atim, old.st_mtim};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  struct stat now {};
  ASSERT_EQ(::stat(path.c_str(), &now), 0);
  ASSERT_EQ(now.st_ino, old.st_ino);
  ASSERT_EQ(now.st_size, old.st_size);
  ASSERT_EQ(now.st_mtim.tv_sec, old.st_mtim.tv_sec);

  const std::string second = WaitForFile(server->port(), "data/table.bin", after);
  EXPECT_EQ(ReleaseOf(second), ReleaseOf(first) + 1);
  TempDir fresh;
  const auto installed = Update(fresh.path(), Site(server->port()));
  EXPECT_TRUE(installed.failed.empty()) << ::testing::PrintToString(installed.notices);
  EXPECT_EQ(ReadBytes(fresh / "data/table.bin"), after);
  EXPECT_EQ(ReadBytes(fresh / "qdmain"), "program");
  const auto updated = Update(existing.path(), Site(server->port()));
  EXPECT_EQ(updated.installed, std::vector<std::string>{"data/table.bin"});
  EXPECT_EQ(ReadBytes(existing / "data/table.bin"), after);
}

// The way out of a bad release is a new one, also when it holds the files of
// an older one: put back while qdserver runs, they get the next number; put
// back while it was stopped, they keep their old number, the log says what to
// do, and a number above the highest ships them.
TEST_F(ReleaseDeployTest, ABadReleaseIsUndoneByShippingANewOne) {
  const Files good = {{"qdmain", "good program"}};
  const Files bad = {{"qdmain", "bad program"}};
  auto server = Start("server");
  TempDir home;
  auto ship = [&](const std::string& name, const Files& files) {
    Deploy("cp -a", Stage(name, files, now_), root_ / "release");
    return ReleaseOf(WaitForFile(server->port(), "qdmain", files.at("qdmain")));
  };
  const std::uint64_t first = ship("good", good);
  ASSERT_TRUE(Update(home.path(), Site(server->port())).refused.empty());
  EXPECT_EQ(ship("bad", bad), first + 1);
  ASSERT_TRUE(Update(home.path(), Site(server->port())).refused.empty());
  EXPECT_EQ(ReadBytes(home / "qdmain"), "bad program");
  EXPECT_EQ(ship("good-again", good), first + 2);
  EXPECT_TRUE(Update(home.path(), Site(server->port())).refused.empty());
  EXPECT_EQ(ReadBytes(home / "qdmain"), "good program");

  server.reset();
  Deploy("cp -a", Stage("bad-again", bad, now_), root_ / "release");
  server = Start("server");
  EXPECT_EQ(ReleaseOf(WaitForFile(server->port(), "qdmain", "bad program")), first + 1);
  EXPECT_EQ(Update(home.path(), Site(server->port())).refused, domivex::launchertext::RollbackPrefix() +
                                                                 std::to_string(first + 1) + " < " +
                                                                 std::to_string(first + 2));
  EXPECT_NE(server->Log().find("write a number above " + std::to_string(first + 2)), std::string::npos) << server->Log();
  WriteBytes(root_ / "release/release-number", std::to_string(first + 3) + "\n");
  EXPECT_EQ(ReleaseOf(releasetest::WaitForReply(server->port(), [&](const std::string& body) {
              return ReleaseOf(body) == first + 3;
            })),
            first + 3);
  EXPECT_TRUE(Update(home.path(), Site(server->port())).refused.empty());
  EXPECT_EQ(ReadBytes(home / "qdmain"), "bad program");
}

}  // namespace
