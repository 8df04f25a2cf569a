// The launcher killed (kill -9) at random moments while it installs a signed
// release from a real qdserver: whatever the moment, once the next program
// start has looked at the install journal, the installation is one release
// whole (files, configuration and release record), with nothing left behind.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "core/test_util.h"
#include "launcher/UpdateFlow.h"
#include "release_util.h"
#include "server_harness.h"

namespace {

namespace fs = std::filesystem;
using testutil::ReadBytes;
using testutil::TempDir;
using testutil::WriteBytes;

// Also the upper end of the range from which the kill points are drawn.
constexpr int kFiles = 200;

std::string FileName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "data/part%03d.txt", i);
  return name;
}

// The text carries both version and number, so a file of the wrong release and one moved to the
// wrong name are both noticed.
std::string Content(const std::string& version, int i) { return version + " of part " + std::to_string(i) + "\n"; }

// The configuration line ends in the version and a line break, which is what WholeRelease looks
// for. The files are rewritten one after another, so a running server can see a mixture for a
// while.
void WriteRelease(const std::string& folder, const std::string& version) {
  WriteBytes(folder + "/main.htm", "[MAIN_URL]\r\n{SITE}/" + version + "\r\n");
  for (int i = 0; i < kFiles; ++i) WriteBytes(folder + "/" + FileName(i), Content(version, i));
}

// The staged files (numbered) of the stage folder in `data`, and whether a journal is there.
struct Progress {
  int staged = 0;
  bool journal = false;
};
// `data` must end in a slash, since names are appended directly. The installer goes on working
// during the look, so the result is a snapshot. A missing folder counts as no progress.
Progress Look(const std::string& data) {
  Progress out;
  out.journal = ::access((data + "qd_journal").c_str(), F_OK) == 0;
  DIR* dir = ::opendir(data.c_str());
  if (!dir) return out;
  std::string stage;
  while (const dirent* e = ::readdir(dir)) {
    if (std::string_view(e->d_name).starts_with(".stage_")) stage = data + e->d_name;
  }
  ::closedir(dir);
  if (stage.empty()) return out;
  DIR* staged = ::opendir(stage.c_str());
  if (!staged) return out;
  while (const dirent* e = ::readdir(staged)) {
    const std::string_view name = e->d_name;
    // Names made of digits alone are staged files; this leaves out "." and ".." as well as other
    // files in the stage folder.
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string_view::npos) ++out.staged;
  }
  ::closedir(staged);
  return out;
}

// "one" or "two" when every file, the configuration and the release record
// are of that release, else what was found.
std::string WholeRelease(const std::string& home, std::uint64_t one, std::uint64_t two) {
  const std::string config = ReadBytes(home + "data/main.htm");
  const std::string version = config.find("/one\r\n") != std::string::npos   ? "one"
                              : config.find("/two\r\n") != std::string::npos ? "two"
                                                                              : "unknown configuration";
  const std::uint64_t release = domivex::InstalledRelease(home);
  // An unknown configuration is compared with `two`. Should that number match, the file comparison
  // below still fails, because no file begins with "unknown configuration", so the result cannot
  // be mistaken for a whole release.
  if (release != (version == "one" ? one : two)) return version + " with release " + std::to_string(release);
  for (int i = 0; i < kFiles; ++i) {
    if (ReadBytes(home + FileName(i)) != Content(version, i)) return version + " but " + FileName(i) + " differs";
  }
  return version;
}

TEST(LauncherJournal, AKillAtAnyMomentLeavesOneReleaseWhole) {
  TempDir root;
  releasetest::WriteKey(root / "key", std::string(64, '6'));
  // The 64 digits written to the key file are 32 bytes of 0x66 in hex, and this is the public key
  // belonging to them. The forked children inherit the variable.
  testutil::ScopedEnv key("DOMIVEX_UPDATE_KEY", releasetest::PublicKeyOf(0x66).c_str());
  fs::create_directories(root / "release/data");
  WriteRelease(root / "release", "one");
  servertest::QdServerProcess server(root / "server", {"--release", root / "release", "--sign-key", root / "key"});
  const std::string site = "http://127.0.0.1:" + std::to_string(server.port());
  const std::uint64_t one = releasetest::ReleaseOf(releasetest::WaitForFile(server.port(), FileName(kFiles - 1), Content("one", kFiles - 1)));
  // A finished installation of release one. Each round copies it, so no round depends on how an
  // earlier one ended.
  const std::string base = root / "base/";
  releasetest::NullHost host;
  ASSERT_TRUE(domivex::UpdateFiles(base, site, host).stored);
  ASSERT_EQ(WholeRelease(base, one, 0), "one");

  WriteRelease(root / "release", "two");
  // Waits until the configuration and the last file are of release two and the first file of
  // release one is gone, so that a mixture picked up during the rewrite is not taken for release
  // two.
  const std::uint64_t two = releasetest::ReleaseOf(
      releasetest::WaitForReply(server.port(), [&](const std::string& body) {
        return body.find("/two\r\n") != std::string::npos &&
               body.find(domivex::Sha256Hex(Content("two", kFiles - 1))) != std::string::npos &&
               body.find(domivex::Sha256Hex(Content("one", 0))) == std::string::npos;
      }));
  ASSERT_GT(two, one);

  const unsigned seed = std::random_device{}();
  // The seed repeats the chosen kill points, though not the timing of the processes.
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  int killedWhileMoving = 0;
  int outcomes[2] = {0, 0};
  for (int round = 0; round < 12; ++round) {
    // Half the kills while files are fetched and staged, half while they are moved into place.
    const bool moving = round % 2 == 1;
    // When staging, the kill comes once at least `at` files are staged. When moving, it comes once
    // the journal exists and at most `at` remain staged: 200 strikes near the start of the moves,
    // 0 when the stage is empty.
    const int at = std::uniform_int_distribution<int>(0, kFiles)(random);
    SCOPED_TRACE("round " + std::to_string(round) + (moving ? ", moving, " : ", staging, ") + std::to_string(at));
    const std::string home = root / ("home" + std::to_string(round) + "/");
    ASSERT_EQ(std::system(("cp -a '" + base + "' '" + home + "'").c_str()), 0);
    // A process of its own can be killed without any destructor or handler running, as in a real
    // kill.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      releasetest::NullHost quiet;
      domivex::UpdateFiles(home, site, quiet);
      ::_exit(0);
    }
    bool killed = false;
    while (true) {
      int status = 0;
      // The update may finish before its kill point is seen. The round then goes on without a
      // kill, and the same checks apply.
      if (::waitpid(child, &status, WNOHANG) == child) break;
      const Progress now = Look(home + "data/");
      if (moving ? (now.journal && now.staged <= at) : (!now.journal && now.staged >= at)) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        killed = true;
        killedWhileMoving += moving && now.journal;
        break;
      }
      std::this_thread::yield();
    }
    // The next start, as the main program makes it.
    domivex::CompleteInterruptedInstall(home);
    const std::string found = WholeRelease(home, one, two);
    EXPECT_TRUE(found == "one" || found == "two") << found << (killed ? " after a kill" : " without a kill");
    ++outcomes[found == "two" ? 1 : 0];
    EXPECT_FALSE(testutil::Exists(home + "data/qd_journal"));
    EXPECT_TRUE(Look(home + "data/").staged == 0);
    for (const auto& e : fs::directory_iterator(home + "data")) {
      EXPECT_FALSE(e.path().filename().string().starts_with(".stage_")) << e.path();
    }
    // And the next update brings the new release whole.
    if (round == 0) {
      EXPECT_TRUE(domivex::UpdateFiles(home, site, host).stored);
      EXPECT_EQ(WholeRelease(home, one, two), "two");
    }
  }
  // Without this the test could pass although no kill ever hit the moves, the part the journal is
  // there for.
  EXPECT_GT(killedWhileMoving, 0) << "no kill came while files were being moved into place";
  std::printf("kills while moving files: %d; after the next start: %d old, %d new\n", killedWhileMoving, outcomes[0],
              outcomes[1]);
}

}  // namespace
