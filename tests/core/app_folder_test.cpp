/*
 * Checks how the app folder is found and entered, how folder paths are created, and how a file is
 * replaced. The cases work on real files in a TempDir, whose path ends in a slash, and change the
 * environment and the working folder through scoped objects, so a change is tied to the block that
 * needs it.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "common/AppFolder.h"
#include "common/FileUtil.h"
#include "core/test_util.h"

using namespace domivex;

TEST(AppFolder, FromEnvironmentOrExecutable) {
  {
    const testutil::ScopedEnv noHome("DOMIVEX_HOME", nullptr);
    const std::string exeFolder = GetAppFolder();
    ASSERT_FALSE(exeFolder.empty());
    EXPECT_EQ(exeFolder.back(), '/');
    EXPECT_TRUE(testutil::Exists(exeFolder + "core_tests"));
  }

  testutil::TempDir dir;
  // The variable is set without its last slash, yet the full dir.path() is expected back:
  // GetAppFolder adds the separator.
  const testutil::ScopedEnv home("DOMIVEX_HOME", dir.path().substr(0, dir.path().size() - 1).c_str());
  EXPECT_EQ(GetAppFolder(), dir.path());
  // Entering the folder changes the working folder; the guard changes it back.
  const testutil::ScopedCwd keep(".");
  ASSERT_TRUE(keep.ok());
  EXPECT_EQ(EnterAppFolder(), dir.path());
  char now[4096];
  ASSERT_TRUE(::getcwd(now, sizeof now));
  EXPECT_EQ(std::string(now) + "/", dir.path());
}

TEST(AppFolder, CreateFolderPath) {
  testutil::TempDir dir;
  EXPECT_EQ(CreateFolderPath(dir / "a//b/c"), 0);
  EXPECT_TRUE(testutil::Exists(dir / "a/b"));
  EXPECT_FALSE(testutil::Exists(dir / "a/b/c")) << "a last part without a separator is not created";

  EXPECT_EQ(CreateFolderPath(dir.path() + "x\\y\\"), 0) << "backslashes count as separators";
  EXPECT_TRUE(testutil::Exists(dir / "x/y"));
  EXPECT_EQ(CreateFolderPath(dir / "x/y/"), 0) << "existing folders are fine";

  {
    const testutil::ScopedCwd inDir(dir.path());
    ASSERT_TRUE(inDir.ok());
    EXPECT_EQ(CreateFolderPath("rel/sub/"), 1) << "a path that is not rooted creates nothing";
    EXPECT_EQ(CreateFolderPath(""), 1);
  }
  EXPECT_FALSE(testutil::Exists(dir / "rel"));

  // A plain file cannot hold a folder, so nothing is made here. The 0 only says that the path was
  // rooted; it does not prove that the folder exists.
  testutil::WriteBytes(dir / "file", "x");
  EXPECT_EQ(CreateFolderPath(dir / "file/sub/"), 0) << "failures are ignored";
}

TEST(FileReplace, KeepsModeAndLeavesNoTemporaryFiles) {
  testutil::TempDir dir;
  const std::string path = dir / "f";
  ASSERT_EQ(WriteFileReplace(path, "one"), 0);
  ::chmod(path.c_str(), 0640);
  ASSERT_EQ(WriteFileReplace(path, "two"), 0);
  EXPECT_EQ(testutil::ReadBytes(path), "two");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits, which st_mode also carries.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1);
}
