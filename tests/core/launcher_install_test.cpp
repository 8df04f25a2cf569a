// Installing a checked download over its target: one step, permission bits
// kept, programs executable, also from another file system.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/test_util.h"
#include "launcher/UpdateFlow.h"

namespace {

using testutil::ReadBytes;
using testutil::TempDir;
using testutil::WriteBytes;

// Gives the permission bits with the set-id and sticky bits, following links. A failed stat gives
// 0, which matches no expected mode in the table.
unsigned Mode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A folder on another file system than /tmp, when the machine has one.
std::string OtherFileSystem(const std::string& than) {
  struct stat a {}, b {};
  // A rename cannot cross devices, so the second round only means something when the device
  // numbers differ. An empty result makes the caller skip that round.
  if (::stat("/dev/shm", &a) != 0 || ::stat(than.c_str(), &b) != 0 || a.st_dev == b.st_dev) return {};
  // mkdtemp writes the chosen name into this array, so it must be writable. The added slash lets
  // callers append a file name directly.
  char pattern[] = "/dev/shm/domivex_test_XXXXXX";
  return ::mkdtemp(pattern) ? std::string(pattern) + "/" : std::string();
}

TEST(LauncherInstall, ModesAcrossTheCases) {
  TempDir dir;
  const std::string other = OtherFileSystem(dir.path());
  // Modes of newly created files depend on the umask: with 022, 0666 becomes 0644 and 0777 becomes
  // 0755.
  const mode_t mask = ::umask(022);
  struct Case {
    const char* name;
    int oldMode;  // -1: no target yet
    bool program;
    unsigned expected;
  };
  // A program gains execute only where it can be read, so 0600 becomes 0700 and not 0755.
  const Case cases[] = {{"kept", 0640, false, 0640}, {"new", -1, false, 0644},  {"program", -1, true, 0755},
                        {"private", 0600, true, 0700}, {"readonly", 0444, false, 0444}};
  for (const std::string& from : {dir.path(), other}) {
    if (from.empty()) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(from + c.name);
      // The suffix gives the second round its own targets. Without it the cases with oldMode -1
      // would find files left by the first round.
      const std::string target = dir / (std::string(c.name) + (from == other ? ".x" : ""));
      if (c.oldMode >= 0) {
        WriteBytes(target, "old");
        ::chmod(target.c_str(), static_cast<mode_t>(c.oldMode));
      }
      const std::string candidate = from + "candidate";
      WriteBytes(candidate, std::string("new ") + c.name);
      ASSERT_EQ(domivex::InstallFile(candidate, target, c.program), 0);
      EXPECT_EQ(ReadBytes(target), std::string("new ") + c.name);
      EXPECT_EQ(Mode(target), c.expected);
      // Removing a path that is already gone is no error, so this works whether or not the install
      // consumed the candidate.
      std::filesystem::remove(candidate);
    }
  }
  ::umask(mask);
  // Nothing but the targets is left beside them.
  size_t count = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++count;
  // Five cases leave five targets per source folder, and both rounds install into dir.
  EXPECT_EQ(count, other.empty() ? 5u : 10u);
  if (!other.empty()) std::filesystem::remove_all(other);
}

TEST(LauncherInstall, FolderTargetOrMissingCandidateInstallsNothing) {
  TempDir dir;
  std::filesystem::create_directories(dir / "folder/inside");
  WriteBytes(dir / "candidate", "x");
  // A folder as target is refused with 1, and its contents must survive the attempt.
  EXPECT_EQ(domivex::InstallFile(dir / "candidate", dir / "folder", false), 1);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "folder/inside"));
  EXPECT_EQ(domivex::InstallFile(dir / "missing", dir / "target", false), 1);
  EXPECT_FALSE(testutil::Exists(dir / "target"));
}

}  // namespace
