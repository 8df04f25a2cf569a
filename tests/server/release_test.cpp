// qdserver --release: the update reply built from a release folder, the files
// and archives it offers, its signatures, and the launcher's update flow
// against it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "common/Md5.h"
#include "common/ZipExtract.h"
#include "core/test_util.h"
#include "launcher/UpdateFlow.h"
#include "launcher/UpdateSignature.h"
#include "server_harness.h"

namespace {

using servertest::Get;
using servertest::QdServerProcess;
using testutil::ReadBytes;
using testutil::TempDir;
using testutil::WriteBytes;

std::string Md5(std::string_view bytes) { return domivex::CMD5::HexOf(bytes); }

std::string Big(size_t size, char seed) {
  std::string out(size, '\0');
  unsigned state = static_cast<unsigned char>(seed);
  for (size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    out[i] = static_cast<char>((state >> 16) % 7 + 'a');  // compresses, but not to nothing
  }
  return out;
}

class NullHost : public domivex::CLauncherHost {
 public:
  void ShowStatus(const std::string&) override {}
  std::weak_ptr<domivex::CTextDisplay> StatusDisplay() override { return {}; }
  std::weak_ptr<domivex::CProgressBar> ProgressDisplay() override { return {}; }
  void StartProgram(const std::string&, const std::vector<std::string>&, const std::string&) override {}
  void ShowWarning(const std::string&) override {}
  void CloseWindow() override {}
  void Pause(int) override {}
};

class ReleaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("DOMIVEX_UPDATE_KEY");
    std::filesystem::create_directories(root_ / "release/data/sub");
    std::filesystem::create_directories(root_ / "server");
    WriteBytes(root_ / "release/main.htm", "[MAIN_URL]\r\n{SITE}/qd/main_tips.asp\r\n\r\n[QD_SI_URL]\r\n{SITE}/x\r\n");
    WriteBytes(root_ / "release/qdmain", big_);
    WriteBytes(root_ / "release/data/sub/small.txt", "small\n");
    WriteBytes(root_ / "outside.txt", "secret");
    std::filesystem::create_symlink(root_ / "outside.txt", root_ / "release/link.txt");
    WriteBytes(root_ / "release/with space.txt", "x");
  }
  std::string Release() { return root_ / "release"; }
  std::string Site(const QdServerProcess& server) { return "http://127.0.0.1:" + std::to_string(server.port()); }

  TempDir root_;
  std::string big_ = Big(1024 * 1024 + 1, 'q');
};

TEST_F(ReleaseTest, ReplyHasTheConfigurationAndTheFileList) {
  QdServerProcess server(root_ / "server", {"--release", Release()});
  const auto reply = Get(server.port(), "/qd/main.asp?flag=u&Ver=201");
  ASSERT_EQ(reply.status, 200);
  const std::string site = Site(server);
  EXPECT_EQ(reply.body, "[MAIN_URL]\r\n" + site + "/qd/main_tips.asp\r\n\r\n[QD_SI_URL]\r\n" + site +
                            "/x\r\n[FILE_LIST_BEGIN]\r\n" + Md5("small\n") + " data/sub/small.txt " + site +
                            "/qd/files/data/sub/small.txt\r\n" + Md5(big_) + " qdmain " + site +
                            "/qd/files/qdmain.zip\r\n[FILE_LIST_END]\r\n[HTML_END]\r\n");
  EXPECT_EQ(Get(server.port(), "/qd/main.asp?Ver=201").status, 404);
}

TEST_F(ReleaseTest, ServesListedFilesAndArchivesOnly) {
  QdServerProcess server(root_ / "server", {"--release", Release()});
  EXPECT_EQ(Get(server.port(), "/qd/files/data/sub/small.txt").body, "small\n");
  const auto zipped = Get(server.port(), "/qd/files/qdmain.zip");
  ASSERT_EQ(zipped.status, 200);
  EXPECT_LT(zipped.body.size(), big_.size());
  WriteBytes(root_ / "got.zip", zipped.body);
  std::string extracted;
  ASSERT_EQ(domivex::ExtractFirstEntry(root_ / "got.zip", extracted), 0);
  EXPECT_EQ(extracted, root_ / "qdmain");
  EXPECT_EQ(ReadBytes(extracted), big_);
  for (const char* target : {"/qd/files/link.txt", "/qd/files/../outside.txt", "/qd/files/%2e%2e/outside.txt",
                             "/qd/files/data/sub/small.txt.zip", "/qd/files/main.htm", "/qd/files/",
                             "/qd/files/with%20space.txt", "/qd/files//etc/passwd"}) {
    const auto reply = Get(server.port(), target);
    EXPECT_EQ(reply.status, 404) << target;
    EXPECT_EQ(reply.body.find("secret"), std::string::npos);
  }
}

TEST_F(ReleaseTest, ChangesInTheFolderAreSeenAndArchivesRebuiltOnlyThen) {
  QdServerProcess server(root_ / "server", {"--release", Release()});
  const std::string cache = root_ / "server/release-cache/";
  Get(server.port(), "/qd/main.asp?flag=u");
  struct stat before {};
  ASSERT_EQ(::stat((cache + Md5(big_) + ".zip").c_str(), &before), 0);
  Get(server.port(), "/qd/main.asp?flag=u");
  struct stat again {};
  ASSERT_EQ(::stat((cache + Md5(big_) + ".zip").c_str(), &again), 0);
  EXPECT_EQ(before.st_mtim.tv_nsec, again.st_mtim.tv_nsec);
  EXPECT_EQ(before.st_ino, again.st_ino);

  const std::string changed = Big(1024 * 1024 + 5, 'r');
  WriteBytes(root_ / "release/qdmain", changed);
  WriteBytes(root_ / "release/new.txt", "new");
  const std::string body = Get(server.port(), "/qd/main.asp?flag=u").body;
  EXPECT_NE(body.find(Md5(changed) + " qdmain "), std::string::npos);
  EXPECT_NE(body.find(Md5("new") + " new.txt "), std::string::npos);
  EXPECT_TRUE(testutil::Exists(cache + Md5(changed) + ".zip"));
  EXPECT_FALSE(testutil::Exists(cache + Md5(big_) + ".zip"));
}

TEST_F(ReleaseTest, SignedRepliesVerifyWithThePrintedKey) {
  WriteBytes(root_ / "key", std::string(64, '7') + "\n");
  QdServerProcess server(root_ / "server", {"--release", Release(), "--sign-key", root_ / "key"});
  std::array<std::uint8_t, 32> seed{};
  seed.fill(0x77);
  domivex::PublicKey publicKey{};
  domivex::KeyFromSeed(seed, publicKey);
  EXPECT_NE(server.Log().find(domivex::ToHex(publicKey.data(), publicKey.size())), std::string::npos);
  const std::string body = Get(server.port(), "/qd/main.asp?flag=u&Ver=201").body;
  EXPECT_EQ(domivex::CheckReplySignature(body, publicKey), domivex::SignatureCheck::Valid);
}

TEST_F(ReleaseTest, LauncherInstallsEverythingThenHasNothingToDo) {
  WriteBytes(root_ / "key", std::string(64, 'a'));
  QdServerProcess server(root_ / "server", {"--release", Release(), "--sign-key", root_ / "key"});
  std::array<std::uint8_t, 32> seed{};
  seed.fill(0xaa);
  domivex::PublicKey publicKey{};
  domivex::KeyFromSeed(seed, publicKey);
  ::setenv("DOMIVEX_UPDATE_KEY", domivex::ToHex(publicKey.data(), publicKey.size()).c_str(), 1);
  TempDir home;
  NullHost host;
  const auto first = domivex::UpdateFiles(home.path(), Site(server), host);
  EXPECT_EQ(first.installed, (std::vector<std::string>{"data/sub/small.txt", "qdmain"}));
  EXPECT_EQ(ReadBytes(home / "qdmain"), big_);
  struct stat st {};
  ASSERT_EQ(::stat((home / "qdmain").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  const auto second = domivex::UpdateFiles(home.path(), Site(server), host);
  ::unsetenv("DOMIVEX_UPDATE_KEY");
  EXPECT_TRUE(second.stored);
  EXPECT_TRUE(second.installed.empty());
  // Only the first run fetched files.
  const std::string log = server.Log();
  size_t fetched = 0;
  for (size_t at = log.find("GET /qd/files/"); at != std::string::npos; at = log.find("GET /qd/files/", at + 1)) {
    ++fetched;
  }
  EXPECT_EQ(fetched, 2u);
}

TEST(ReleaseOptions, SignKeyNeedsARelease) {
  TempDir dir;
  WriteBytes(dir / "key", "short");
  std::filesystem::create_directories(dir / "release");
  // A key file that is not 64 hex digits stops the server at start-up.
  QdServerProcess* none = nullptr;
  EXPECT_THROW(none = new QdServerProcess(dir / "server", {"--release", dir / "release", "--sign-key", dir / "key"}),
               std::exception);
  delete none;
}

}  // namespace
