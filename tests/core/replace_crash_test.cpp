// A replacing write that fails part way, as a full disk or a crash would leave
// it, must keep the old file whole. A file size limit makes the write of the new
// bytes fail after a few of them, and it holds for root too, unlike permissions.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/FileUtil.h"
#include "core/test_util.h"

using namespace domivex;

namespace {

// Limits the size of files this process writes; over it, write() fails with EFBIG
// instead of raising SIGXFSZ. Both are given back at the end of the scope.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ok_ = ::getrlimit(RLIMIT_FSIZE, &saved_) == 0;
    ignore_.sa_handler = SIG_IGN;
    ok_ = ok_ && ::sigaction(SIGXFSZ, &ignore_, &savedAction_) == 0;
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ok_ = ok_ && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::sigaction(SIGXFSZ, &savedAction_, nullptr);
  }
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
  rlimit saved_{};
  struct sigaction ignore_ {};
  struct sigaction savedAction_ {};
};

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

ino_t Inode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

TEST(ReplaceCrash, AWriteThatFailsPartWayKeepsTheOldFile) {
  const std::string oldBytes = "[TASK_NAME]\r\nold plan\r\n\r\n";
  const std::string newBytes(64 * 1024, 'n');
  struct Case {
    rlim_t limit;
    bool fileExists;
  } cases[] = {{0, true}, {1, true}, {4096, true}, {newBytes.size() - 1, true}, {4096, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "limit " << c.limit << (c.fileExists ? ", file exists" : ", new file"));
    testutil::TempDir dir;
    const std::string path = dir / "task_1.ini";
    if (c.fileExists) {
      testutil::WriteBytes(path, oldBytes);
      ::chmod(path.c_str(), 0640);
    }
    const auto before = FolderEntries(dir.path());
    const ino_t inode = Inode(path);

    int rc = -1;
    {
      FileSizeLimit limit(c.limit);
      ASSERT_TRUE(limit.ok());
      rc = WriteFileReplace(path, newBytes);
    }
    EXPECT_EQ(rc, 1) << "the failure is reported";
    EXPECT_EQ(FolderEntries(dir.path()), before) << "no temporary file is left, nothing else appears";
    if (c.fileExists) {
      EXPECT_EQ(testutil::ReadBytes(path), oldBytes);
      EXPECT_EQ(Inode(path), inode) << "the old file itself, not a copy";
      struct stat st {};
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
    // Without the limit the same write goes through.
    EXPECT_EQ(WriteFileReplace(path, newBytes), 0);
    EXPECT_EQ(testutil::ReadBytes(path), newBytes);
  }
}
