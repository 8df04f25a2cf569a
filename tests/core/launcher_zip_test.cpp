// ExtractFirstEntry on the small archives in tests/core/data/zip (written by
// make_zips.py there), each copied into a fresh folder first.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>

#include "common/Md5.h"
#include "common/ZipExtract.h"
#include "core/test_util.h"

namespace {

using testutil::Exists;
using testutil::ReadBytes;
using testutil::TempDir;

class LauncherZipTest : public ::testing::Test {
 protected:
  // Copies the named archive into the work folder ("work/" below the temp
  // folder, so escapes one level up stay inside the temp folder) and returns its path.
  std::string Archive(const std::string& name) {
    std::filesystem::create_directories(dir_ / "work");
    const std::string to = dir_ / ("work/" + name);
    std::filesystem::copy_file(std::string(LAUNCHER_ZIP_DIR) + "/" + name, to);
    return to;
  }
  // Every file below the temp folder, relative, sorted.
  std::vector<std::string> Files() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path())) {
      out.push_back(std::filesystem::relative(e.path(), dir_.path()).string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  TempDir dir_;
};

TEST_F(LauncherZipTest, ExtractsOnlyTheFirstEntryNextToTheArchive) {
  const std::string archive = Archive("several.zip");
  std::string out = "untouched";
  ASSERT_EQ(domivex::ExtractFirstEntry(archive, out), 0);
  EXPECT_EQ(out, dir_ / "work/first.txt");
  EXPECT_EQ(ReadBytes(out), "first entry\n");
  EXPECT_FALSE(Exists(dir_ / "work/second.txt"));
}

TEST_F(LauncherZipTest, StoredAndDeflatedEntriesComeOutByteForByte) {
  struct Case {
    const char* archive;
    const char* entry;
    std::string bytes;
  };
  std::string all;
  for (int i = 0; i < 3; ++i) {
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  }
  std::string pattern;
  for (int i = 0; i < 10240; ++i) pattern += static_cast<char>('a' + i % 26);
  for (const Case& c : {Case{"stored.zip", "stored.bin", all}, Case{"exact10240.zip", "exact.bin", pattern}}) {
    SCOPED_TRACE(c.archive);
    std::string out;
    ASSERT_EQ(domivex::ExtractFirstEntry(Archive(c.archive), out), 0);
    EXPECT_EQ(out, dir_ / (std::string("work/") + c.entry));
    EXPECT_EQ(ReadBytes(out), c.bytes);
  }
}

// A cap on what an entry may unpack to: an entry at the cap comes out whole,
// one byte over fails with no more than the cap on disk.
TEST_F(LauncherZipTest, EntriesPastTheCapStopThere) {
  const struct {
    std::uint64_t cap;
    int result;
    size_t onDisk;
  } cases[] = {{10240, 0, 10240}, {10239, 1, 10239}, {5000, 1, 5000}, {0, 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cap);
    std::filesystem::remove_all(dir_ / "work");
    std::string out;
    EXPECT_EQ(domivex::ExtractFirstEntry(Archive("exact10240.zip"), out, c.cap), c.result);
    EXPECT_EQ(ReadBytes(out).size(), c.onDisk);
  }
}

TEST_F(LauncherZipTest, TakesTheEntryTimeAndPlainPermissions) {
  const mode_t mask = ::umask(022);
  for (const char* name : {"readonly.zip", "executable.zip"}) {
    SCOPED_TRACE(name);
    std::string out;
    ASSERT_EQ(domivex::ExtractFirstEntry(Archive(name), out), 0);
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    std::tm local{};
    const std::time_t mtime = st.st_mtim.tv_sec;
    localtime_r(&mtime, &local);
    EXPECT_EQ(local.tm_year + 1900, 2021);
    EXPECT_EQ(local.tm_mon + 1, 6);
    EXPECT_EQ(local.tm_mday, 15);
    EXPECT_EQ(local.tm_hour, 10);
    EXPECT_EQ(local.tm_min, 30);
    EXPECT_EQ(local.tm_sec, 20);
  }
  ::umask(mask);
}

TEST_F(LauncherZipTest, CrcMismatchFailsButLeavesTheDataNamed) {
  std::string out;
  EXPECT_EQ(domivex::ExtractFirstEntry(Archive("crc_mismatch.zip"), out), 1);
  EXPECT_EQ(out, dir_ / "work/damaged.txt");
  const std::string data = ReadBytes(out);
  EXPECT_EQ(data.size(), 500u);
  EXPECT_NE(data, [] {
    std::string s;
    for (int i = 0; i < 50; ++i) s += "0123456789";
    return s;
  }());
}

TEST_F(LauncherZipTest, BadArchivesAndNamesWriteNothing) {
  // Each fails before any file is created: the out parameter stays as set.
  for (const char* name : {"not_a_zip.zip", "empty.zip", "dotdot.zip", "absolute.zip", "subfolder.zip",
                           "backslash.zip", "folder_entry.zip", "dot.zip"}) {
    SCOPED_TRACE(name);
    const std::string archive = Archive(name);
    const auto before = Files();
    std::string out = "as the caller left it";
    EXPECT_EQ(domivex::ExtractFirstEntry(archive, out), 1);
    EXPECT_EQ(out, "as the caller left it");
    EXPECT_EQ(Files(), before);
  }
  EXPECT_FALSE(Exists("/tmp/domivex_zip_absolute.txt"));
  EXPECT_FALSE(Exists(dir_ / "escape.txt"));
}

TEST_F(LauncherZipTest, MissingArchiveAndUnsupportedMethod) {
  std::string out = "x";
  EXPECT_EQ(domivex::ExtractFirstEntry(dir_ / "nothing.zip", out), 1);
  EXPECT_EQ(out, "x");
  // An unsupported method is found once the output exists: it stays, empty.
  EXPECT_EQ(domivex::ExtractFirstEntry(Archive("unsupported.zip"), out), 1);
  EXPECT_EQ(out, dir_ / "work/packed.txt");
  EXPECT_EQ(ReadBytes(out), "");
}

TEST_F(LauncherZipTest, GbkNameWithBackslashTrailByteIsPlain) {
  std::string out;
  ASSERT_EQ(domivex::ExtractFirstEntry(Archive("gbk_name.zip"), out), 0);
  EXPECT_EQ(out, dir_ / "work/\x81\\.txt");
  EXPECT_EQ(ReadBytes(out), "gbk\n");
}

TEST_F(LauncherZipTest, OutputThatCannotBeCreatedFails) {
  const std::string archive = Archive("several.zip");
  std::filesystem::create_directory(dir_ / "work/first.txt");
  std::string out = "x";
  EXPECT_EQ(domivex::ExtractFirstEntry(archive, out), 1);
  EXPECT_EQ(out, "x");
  // A link planted under the entry's name is not written through.
  std::filesystem::remove(dir_ / "work/first.txt");
  testutil::WriteBytes(dir_ / "target.txt", "keep");
  std::filesystem::create_symlink(dir_ / "target.txt", dir_ / "work/first.txt");
  EXPECT_EQ(domivex::ExtractFirstEntry(archive, out), 1);
  EXPECT_EQ(ReadBytes(dir_ / "target.txt"), "keep");
}

TEST(LauncherZipNames, PlainNameRule) {
  const struct {
    std::string name;
    bool plain;
  } cases[] = {{"a.txt", true},   {"..a", true},   {"a..", true},     {"", false},
               {".", false},      {"..", false},   {"a/b", false},    {"/a", false},
               {"a\\b", false},   {"dir/", false}, {std::string("a\0b", 3), false},
               {"\x81\\x", true}, {"\x81", true}, {"x\x81", true}};
  for (const auto& c : cases) EXPECT_EQ(domivex::IsPlainEntryName(c.name), c.plain) << c.name;
}

}  // namespace
