/*
 * Checks the files the shell keeps between runs: the window record, the temporary pages, the
 * launcher and the program folders. Each test works in a temporary folder of its own and calls the
 * real functions on real files. The window tests write raw bytes and read back the fields, or the
 * other way round, so they pin the layout on disk as well as the limits set by the screen size.
 * The shutdown tests look at what exists afterwards, and for the launcher also at its content and
 * mode bits.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/test_util.h"
#include "shell/GConfig.h"
#include "shell/Shutdown.h"

using namespace domivex;

namespace {

// Lays out the four numbers as the record has them, each in four bytes with the lowest first: 810
// is 0x32A and becomes 2A 03 00 00. The cast to unsigned keeps the shift well defined for negative
// values such as -8.
std::string Rect(int32_t l, int32_t t, int32_t r, int32_t b) {
  std::string out(16, '\0');
  int32_t v[] = {l, t, r, b};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<char>((static_cast<uint32_t>(v[i]) >> (8 * j)) & 0xFF);
  }
  return out;
}

}  // namespace

TEST(GConfigFile, LoadAndClamp) {
  constexpr int W = 1920, H = 1080;
  testutil::TempDir dir;
  const std::string file = dir / "gconfig.dat";
  // Edges are first pulled onto the screen and the size is checked after that. The far right case
  // shows the order: its 1000 pixels of width are gone once the right edge is cut to 1920, so the
  // fallback of W - 50 by H - 50 applies. A short file replaces just the bytes it holds and the
  // defaults fill the rest.
  struct Case {
    const char* what;
    std::string bytes;
    bool present;
    int l, t, r, b;
  } cases[] = {
      {"no file", "", false, 0, 0, W - 10, H - 40},
      {"16 bytes", Rect(10, 20, 810, 620), true, 10, 20, 810, 620},
      {"off the screen", Rect(-8, -8, W + 8, H + 8), true, 0, 0, W, H},
      {"too narrow", Rect(0, 0, 399, 600), true, 0, 0, W - 50, H - 50},
      {"too low", Rect(0, 0, 800, 299), true, 0, 0, W - 50, H - 50},
      {"empty file", "", true, 0, 0, W - 10, H - 40},
      {"3 bytes", "\x05\x00\x00", true, 5, 0, W - 10, H - 40},
      {"extreme values", Rect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MIN), true, 0, 0, W - 50, H - 50},
      {"far right", Rect(5000, 0, 6000, 600), true, 0, 0, W - 50, H - 50},
  };
  for (const Case& c : cases) {
    // The cases share one path, so a case without a file has to remove whatever is there.
    if (c.present) testutil::WriteBytes(file, c.bytes);
    else std::remove(file.c_str());
    const GConfig g = LoadGConfig(file, W, H);
    EXPECT_EQ(g.left, c.l) << c.what;
    EXPECT_EQ(g.top, c.t) << c.what;
    EXPECT_EQ(g.right, c.r) << c.what;
    EXPECT_EQ(g.bottom, c.b) << c.what;
    EXPECT_STREQ(g.path, "C:\\") << c.what;
  }

  // A 50 MB file is read only as far as the record goes.
  testutil::WriteBytes(file, Rect(1, 2, 803, 604) + std::string(50u << 20, 'p'));
  GConfig big = LoadGConfig(file, W, H);
  EXPECT_EQ(big.right, 803);
  EXPECT_EQ(big.path[0], 'p');
  // The path can fill its whole array with no zero at the end, so code that reads it as a C string
  // must bound the length itself.
  EXPECT_EQ(big.path[GConfig::kPathSize - 1], 'p') << "raw record, no terminator added";
}

TEST(GConfigFile, SaveWritesTheWholeRecord) {
  testutil::TempDir dir;
  const std::string file = dir / "gconfig.dat";
  testutil::WriteBytes(file, Rect(10, 20, 810, 620));
  GConfig g = LoadGConfig(file, 1024, 768);
  g.right = 900;
  ASSERT_EQ(SaveGConfig(g, file), 0);
  const std::string bytes = testutil::ReadBytes(file);
  // The file began with 16 bytes; saving writes the full record, 16 for the edges and 500 for the
  // default path padded with zeros.
  ASSERT_EQ(bytes.size(), 516u);
  EXPECT_EQ(bytes.substr(0, 16), Rect(10, 20, 900, 620));
  EXPECT_EQ(bytes.substr(16, 4), std::string("C:\\\0", 4));
  EXPECT_EQ(bytes.substr(20), std::string(496, '\0'));
  // Saving does not create missing parent folders; it reports 1.
  EXPECT_EQ(SaveGConfig(g, dir / "no/such/gconfig.dat"), 1);
}

TEST(ShutdownFiles, RemoveTempPages) {
  testutil::TempDir dir;
  ::mkdir((dir / "temp").c_str(), 0755);
  testutil::WriteBytes(dir / "temp/a.html", "a");
  testutil::WriteBytes(dir / "temp/b.htm", "b");
  testutil::WriteBytes(dir / "temp/d.html.bak", "d");
  ::mkdir((dir / "temp/c.html").c_str(), 0755);
  // The link in temp points at this file, which lies outside it, so following the link instead of
  // removing it would show here.
  testutil::WriteBytes(dir / "keep.html", "k");
  ::symlink((dir / "keep.html").c_str(), (dir / "temp/link.html").c_str());
  RemoveTempPages(dir.path());
  EXPECT_FALSE(testutil::Exists(dir / "temp/a.html"));
  EXPECT_FALSE(testutil::Exists(dir / "temp/link.html"));
  EXPECT_TRUE(testutil::Exists(dir / "temp/b.htm"));
  EXPECT_TRUE(testutil::Exists(dir / "temp/d.html.bak"));
  // A folder stays even when its name ends in .html.
  EXPECT_TRUE(testutil::Exists(dir / "temp/c.html"));
  EXPECT_TRUE(testutil::Exists(dir / "keep.html")) << "a link's target is never touched";
  RemoveTempPages(dir / "missing/");
}

TEST(ShutdownFiles, RefreshLauncher) {
  testutil::TempDir dir;
  const std::string update = dir / "data/qd";
  const std::string launcher = dir / "qd";
  EXPECT_FALSE(RefreshLauncher(dir.path())) << "no update: nothing";

  ::mkdir((dir / "data").c_str(), 0755);
  testutil::WriteBytes(update, "new launcher");
  ::chmod(update.c_str(), 0644);
  // True means that a copy was made, not merely that the launcher is up to date.
  ASSERT_TRUE(RefreshLauncher(dir.path())) << "launcher missing: created";
  EXPECT_EQ(testutil::ReadBytes(launcher), "new launcher");
  struct stat st {};
  ASSERT_EQ(::stat(launcher.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0111u) << "the launcher is executable";

  EXPECT_FALSE(RefreshLauncher(dir.path())) << "equal: nothing copied";

  // Old and new text have the same length, so a comparison by size alone would miss the change.
  testutil::WriteBytes(launcher, "old launcher");
  ::chmod(launcher.c_str(), 0750);
  ASSERT_TRUE(RefreshLauncher(dir.path()));
  EXPECT_EQ(testutil::ReadBytes(launcher), "new launcher");
  ASSERT_EQ(::stat(launcher.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u) << "the replaced file keeps its bits";
  EXPECT_TRUE(testutil::Exists(update)) << "the update stays in place";
}

TEST(ShutdownFiles, CreateProgramFolders) {
  testutil::TempDir dir;
  CreateProgramFolders(dir.path());
  // The first entry is nested, so its parent data has to be created as well.
  for (const char* sub : {"data/task", "temp", "imgsave", "inisave"}) EXPECT_TRUE(testutil::Exists(dir / sub)) << sub;
}
