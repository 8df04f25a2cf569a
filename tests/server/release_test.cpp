// qdserver --release: the update reply built from a release folder, the files
// and archives it offers, its signatures, and the launcher's update flow
// against it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <thread>

#include "common/Md5.h"
#include "common/ZipExtract.h"
#include "core/test_util.h"
#include "launcher/UpdateFlow.h"
#include "launcher/UpdateSignature.h"
#include "release_util.h"
#include "server_harness.h"
#include "store/Database.h"
#include "store/PgStorage.h"
#include "store/ReleaseNumbers.h"

namespace {

using releasetest::NullHost;
using releasetest::WaitForReply;
using releasetest::WriteKey;

using servertest::Get;
using servertest::QdServerProcess;
using testutil::ReadBytes;
using testutil::TempDir;
using testutil::WriteBytes;

// Expected hashes come from the project's own CMD5, so these tests prove which bytes a list line
// describes, not that the hash itself is right.
std::string Md5(std::string_view bytes) { return domivex::CMD5::HexOf(bytes); }

// Repeatable filler: the same size and seed give the same bytes, so a test can work out hashes and
// sizes beforehand. The generator relies on unsigned overflow wrapping, and the cast keeps a
// negative char from changing the start state. With seven letters, 'a' to 'g', the text shrinks
// clearly in an archive but still takes a sizeable one.
std::string Big(size_t size, char seed) {
  std::string out(size, '\0');
  unsigned state = static_cast<unsigned char>(seed);
  for (size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    out[i] = static_cast<char>((state >> 16) % 7 + 'a');  // compresses, but not to nothing
  }
  return out;
}

// qdserver with the given arguments (no harness defaults): what it printed on
// standard output's first line and its exit status once it ended, or -1 while
// it still runs (then it is stopped when the object goes).
class RawQdServer {
 public:
  // Starts the program and blocks until it names its port or closes its output by ending, so
  // afterwards either Port() or Wait() has something to tell. Standard error goes into the same
  // pipe, which is how refusals end up in Said().
  explicit RawQdServer(std::vector<std::string> args) {
    args.insert(args.begin(), QDSERVER_PATH);
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], STDOUT_FILENO);
      ::dup2(fds[1], STDERR_FILENO);
      ::close(fds[0]);
      ::close(fds[1]);
      // execv wants mutable pointers and a closing null. They point into the child's own copy of
      // args, which lives until the new program replaces it.
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(QDSERVER_PATH, argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    // Up to the line that names the port, or all it said before it ended.
    char c;
    std::string line;
    // The parent's copy of the write end is closed by now; otherwise read would not report the end
    // of output after the child exits, and this loop would hang. Text after the last newline is
    // not recorded.
    while (::read(fds[0], &c, 1) == 1) {
      if (c != '\n') {
        line += c;
        continue;
      }
      // Blank lines at the start are passed over, because firstLine_ is still empty after them.
      if (firstLine_.empty()) firstLine_ = line;
      said_ += line + "\n";
      if (line.starts_with("qdserver listening on ")) {
        listening_ = line;
        break;
      }
      line.clear();
    }
    ::close(fds[0]);
  }
  // Signals the process just when it has not been reaped yet. After Wait() its pid may belong to
  // another process, so it must not be signalled again.
  ~RawQdServer() {
    if (status_ == -1) {
      ::kill(pid_, SIGTERM);
      Wait();
    }
  }
  const std::string& FirstLine() const { return firstLine_; }
  // Everything it printed up to the port, or until it ended.
  const std::string& Said() const { return said_; }
  // Takes the digits after the last colon, so the colons inside an IPv6 address do no harm: a line
  // ending in "[::]:4242" gives 4242. The result is 0 if the program ended without listening.
  int Port() const {
    const size_t colon = listening_.rfind(':');
    return colon == std::string::npos ? 0 : std::atoi(listening_.c_str() + colon + 1);
  }
  // Blocks until the process ends, so call it on a running server just after a signal. An end by
  // signal is reported as 128. On a second call waitpid finds no child and the stored status is
  // returned again.
  int Wait() {
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_) status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  // -1 means not reaped yet; the destructor depends on it.
  int status_ = -1;
  std::string firstLine_;
  std::string said_;
  std::string listening_;
};

// Gives each test a fresh release folder with one small file in a subfolder, one big file, the
// main.htm template, and two entries that must stay out of the list: a link leading outside and a
// name with a space.
class ReleaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("DOMIVEX_UPDATE_KEY");
    std::filesystem::create_directories(root_ / "release/data/sub");
    std::filesystem::create_directories(root_ / "server");
    // {SITE} is replaced by the server's address in the reply, and the file list follows directly
    // after this text.
    WriteBytes(root_ / "release/main.htm", "[MAIN_URL]\r\n{SITE}/qd/main_tips.asp\r\n\r\n[QD_SI_URL]\r\n{SITE}/x\r\n");
    // At one byte over 1 MiB this file is offered as qdmain.zip, while the six-byte small.txt is
    // offered as it is.
    WriteBytes(root_ / "release/qdmain", big_);
    WriteBytes(root_ / "release/data/sub/small.txt", "small\n");
    // The word is searched for in refused replies, to show that this file's contents did not leak
    // through the link or a path.
    WriteBytes(root_ / "outside.txt", "secret");
    std::filesystem::create_symlink(root_ / "outside.txt", root_ / "release/link.txt");
    // A list line separates hash, name and URL by spaces, so a name containing one could not be
    // read back.
    WriteBytes(root_ / "release/with space.txt", "x");
  }
  std::string Release() { return root_ / "release"; }
  std::string Site(const QdServerProcess& server) { return "http://127.0.0.1:" + std::to_string(server.port()); }

  TempDir root_;
  // Filled when the fixture is constructed, which is before SetUp writes it to disk.
  std::string big_ = Big(1024 * 1024 + 1, 'q');
};

TEST_F(ReleaseTest, ReplyHasTheConfigurationAndTheFileList) {
  QdServerProcess server(root_ / "server", {"--release", Release()});
  const auto reply = Get(server.port(), "/qd/main.asp?flag=u&Ver=201");
  ASSERT_EQ(reply.status, 200);
  const std::string site = Site(server);
  // Comparing the whole body also proves what is absent: main.htm, link.txt and "with space.txt"
  // have no line. The hash for qdmain is that of the unpacked file, although its URL names the
  // archive.
  EXPECT_EQ(reply.body, "[MAIN_URL]\r\n" + site + "/qd/main_tips.asp\r\n\r\n[QD_SI_URL]\r\n" + site +
                            "/x\r\n[FILE_LIST_BEGIN]\r\n" + Md5("small\n") + " data/sub/small.txt " + site +
                            "/qd/files/data/sub/small.txt\r\n" + Md5(big_) + " qdmain " + site +
                            "/qd/files/qdmain.zip\r\n[FILE_LIST_END]\r\n[HTML_END]\r\n");
  // Without flag=u the same address is no update request.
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
  // The entry is unpacked beside the archive under the name stored in it, so the path checked
  // below also proves that the entry is called qdmain and not qdmain.zip.
  ASSERT_EQ(domivex::ExtractFirstEntry(root_ / "got.zip", extracted), 0);
  EXPECT_EQ(extracted, root_ / "qdmain");
  EXPECT_EQ(ReadBytes(extracted), big_);
  // Covers a link, a parent path both plain and percent-encoded, an archive of a file that is
  // offered unpacked, the template, an empty name, an unlisted name and an absolute path. Files in
  // the folder are refused too if the list does not offer them.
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
  // Archives are cached under the SHA-256 of the unpacked contents, so new contents mean a new
  // file name.
  const std::string cache = root_ / "server/release-cache/";
  const std::string first = Get(server.port(), "/qd/main.asp?flag=u").body;
  struct stat before {};
  ASSERT_EQ(::stat((cache + domivex::Sha256Hex(big_) + ".zip").c_str(), &before), 0);
  EXPECT_EQ(Get(server.port(), "/qd/main.asp?flag=u").body, first);
  struct stat again {};
  ASSERT_EQ(::stat((cache + domivex::Sha256Hex(big_) + ".zip").c_str(), &again), 0);
  // Both are compared because a rebuild could show in either: writing in place changes the time,
  // replacing the file changes the inode.
  EXPECT_EQ(before.st_mtim.tv_nsec, again.st_mtim.tv_nsec);
  EXPECT_EQ(before.st_ino, again.st_ino);

  const std::string changed = Big(1024 * 1024 + 5, 'r');
  WriteBytes(root_ / "release/qdmain", changed);
  WriteBytes(root_ / "release/new.txt", "new");
  // The folder is looked at again within a second.
  std::string body;
  // The deadline turns a change that is not picked up into a failed expectation instead of an
  // endless loop.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (body.find(Md5("new") + " new.txt ") == std::string::npos && std::chrono::steady_clock::now() < until) {
    body = Get(server.port(), "/qd/main.asp?flag=u").body;
  }
  EXPECT_NE(body.find(Md5(changed) + " qdmain "), std::string::npos);
  EXPECT_NE(body.find(Md5("new") + " new.txt "), std::string::npos);
  EXPECT_TRUE(testutil::Exists(cache + domivex::Sha256Hex(changed) + ".zip"));
  // The archive of contents that left the folder is removed from the cache.
  EXPECT_FALSE(testutil::Exists(cache + domivex::Sha256Hex(big_) + ".zip"));
}

// The listing is kept between requests and made again in the background;
// every change, also in a folder made after the start, reaches the replies.
TEST_F(ReleaseTest, ChangesReachTheReplies) {
  QdServerProcess server(root_ / "server", {"--release", Release()});
  auto reply = [&] { return Get(server.port(), "/qd/main.asp?flag=u").body; };
  // Returns the body the wait ended with. The callers search it again, so an expectation does not
  // rest on how the wait ended.
  auto holds = [&](const std::string& text) {
    return WaitForReply(server.port(), [&](const std::string& body) { return body.find(text) != std::string::npos; });
  };
  const std::string before = reply();
  EXPECT_EQ(reply(), before);
  std::filesystem::create_directories(root_ / "release/later/deeper");
  WriteBytes(root_ / "release/later/deeper/x.txt", "one");
  EXPECT_NE(holds(Md5("one") + " later/deeper/x.txt ").find(Md5("one")), std::string::npos);
  // The new text has the same length as the old, so the file's size alone cannot give the change
  // away.
  WriteBytes(root_ / "release/later/deeper/x.txt", "two");
  EXPECT_NE(holds(Md5("two") + " later/deeper/x.txt ").find(Md5("two")), std::string::npos);
  std::filesystem::remove_all(root_ / "release/later");
  // With the folder gone the reply must match the first one byte for byte, leaving no trace of the
  // removed file.
  EXPECT_EQ(WaitForReply(server.port(), [&](const std::string& body) { return body == before; }), before);
  // The template is not in the list itself, yet an edit to it has to reach the replies as well.
  WriteBytes(root_ / "release/main.htm", "[MAIN_URL]\r\n{SITE}/changed\r\n");
  EXPECT_NE(holds(Site(server) + "/changed").find("/changed"), std::string::npos);
}

// The folder is hashed apart from the requests: while a file is still being
// written (as a large copy is), every request gets the last listing at once,
// and the site's other pages answer from the first moment on.
TEST_F(ReleaseTest, RequestsGetTheLastListingWhileTheFolderIsHashed) {
  std::atomic<bool> writing{true};
  std::atomic<int> pieces{0};
  const std::string growing = root_ / "release/growing.bin";
  auto writer = std::thread([&] {
    const std::string piece(64 * 1024, 'g');
    // Opening, appending and closing every round makes the file on disk grow steadily, about every
    // 20 ms.
    while (writing) {
      std::FILE* file = std::fopen(growing.c_str(), "ab");
      std::fwrite(piece.data(), 1, piece.size(), file);
      std::fclose(file);
      ++pieces;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  // Stops the writer on every way out, including a failed ASSERT or an exception; destroying a
  // std::thread that is still joinable would terminate the test program. It holds a reference, so
  // it covers the second thread assigned to writer too, and it is declared after what it refers
  // to, so it is destroyed first.
  struct Join {
    std::atomic<bool>& writing;
    std::thread& writer;
    ~Join() {
      writing = false;
      if (writer.joinable()) writer.join();
    }
  } join{writing, writer};
  while (pieces < 2) std::this_thread::yield();
  // Started while a file is being written: its pages answer, the listing waits for a quiet folder.
  QdServerProcess server(root_ / "server", {"--release", Release()});
  EXPECT_EQ(Get(server.port(), "/news/").status, 200);
  writing = false;
  writer.join();
  // With the writer joined the folder is quiet, so a listing that includes the file can now be
  // made.
  const std::string before = WaitForReply(server.port(), [](const std::string& body) {
    return body.find(" growing.bin ") != std::string::npos;
  });
  ASSERT_NE(before.find(" growing.bin "), std::string::npos);
  const std::string reference = Get(server.port(), "/qd/main.asp?flag=u").body;

  // Both are set before the thread starts: with writing still false its loop would end at once,
  // and an old count would shorten the test below.
  writing = true;
  pieces = 0;
  // Assigning to a std::thread is allowed because the previous one has been joined; over a
  // joinable one it would terminate the program.
  writer = std::thread([&] {
    const std::string piece(64 * 1024, 'h');
    while (writing) {
      std::FILE* file = std::fopen(growing.c_str(), "ab");
      std::fwrite(piece.data(), 1, piece.size(), file);
      std::fclose(file);
      ++pieces;
      // At 20 ms or more a round, the 150 pieces waited for below keep the file changing for at
      // least three seconds.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  // Through two bursts' worth of changes, the replies stay the last listing.
  while (pieces < 150) EXPECT_EQ(Get(server.port(), "/qd/main.asp?flag=u").body, reference);
  writing = false;
  writer.join();
  // The hash below is taken from the file after the join, when its contents are final, so the new
  // listing has to describe the complete file.
  const std::string after = WaitForReply(server.port(), [&](const std::string& body) { return body != reference; });
  EXPECT_NE(after, reference);
  EXPECT_NE(after.find(Md5(ReadBytes(growing)) + " growing.bin "), std::string::npos);
}

TEST_F(ReleaseTest, AFileChangedAfterTheListIsNotServedAsListed) {
  QdServerProcess server(root_ / "server", {"--release", Release()});
  // Makes sure a listing with the old contents exists before the file is changed.
  Get(server.port(), "/qd/main.asp?flag=u");
  WriteBytes(root_ / "release/data/sub/small.txt", "changed\n");
  EXPECT_EQ(Get(server.port(), "/qd/files/data/sub/small.txt").body, "changed\n");
  const auto head = servertest::Exchange(server.port(), "HEAD /qd/files/data/sub/small.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  // "changed\n" has 8 bytes and the listed "small\n" had 6, so the header must come from the
  // present file. A HEAD reply carries the length but no body.
  EXPECT_EQ(head.Header("Content-Length"), "8");
  EXPECT_TRUE(head.body.empty());
}

TEST_F(ReleaseTest, SignedRepliesVerifyWithThePrintedKey) {
  // 64 digits '7' are 32 bytes of 0x77, the seed filled in below. The newline at the end must be
  // accepted.
  WriteKey(root_ / "key", std::string(64, '7') + "\n");
  QdServerProcess server(root_ / "server", {"--release", Release(), "--sign-key", root_ / "key"});
  std::array<std::uint8_t, 32> seed{};
  seed.fill(0x77);
  domivex::PublicKey publicKey{};
  domivex::KeyFromSeed(seed, publicKey);
  // The server prints its public key at start-up, so it can be compared with the one derived here
  // from the same seed.
  EXPECT_NE(server.Log().find(domivex::ToHex(publicKey.data(), publicKey.size())), std::string::npos);
  const std::string body = Get(server.port(), "/qd/main.asp?flag=u&Ver=201").body;
  EXPECT_EQ(domivex::CheckReplySignature(body, publicKey), domivex::SignatureCheck::Valid);
  // Stamped, and each list line bound to its SHA-256 and size.
  domivex::ReleaseStamp stamp;
  ASSERT_TRUE(domivex::ParseStamp(body, stamp));
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  // The stamp must be good for more than an hour and at most two days. The clock is read after the
  // reply arrived, so a slow run cannot break the upper limit.
  EXPECT_GT(stamp.expires, now + 3600);
  EXPECT_LE(stamp.expires, now + 2 * 24 * 3600);
  // The first hash and size describe the file's contents, the second pair what is downloaded. For
  // a file offered as it is, the two pairs are equal.
  const std::string small = domivex::FileLine({domivex::Sha256Hex("small\n"), 6, domivex::Sha256Hex("small\n"), 6});
  const std::string site = Site(server);
  EXPECT_NE(body.find(small + "\r\n" + Md5("small\n") + " data/sub/small.txt " + site + "/qd/files/data/sub/small.txt\r\n"),
            std::string::npos);
  const std::string archive = Get(server.port(), "/qd/files/qdmain.zip").body;
  // Here the pairs differ: the first is for the unpacked file, the second for the archive exactly
  // as it was served.
  const std::string big = domivex::FileLine({domivex::Sha256Hex(big_), big_.size(), domivex::Sha256Hex(archive), archive.size()});
  EXPECT_NE(body.find(big + "\r\n" + Md5(big_) + " qdmain "), std::string::npos);
}

TEST_F(ReleaseTest, TheReleaseNumberCountsChangesOfTheContentsAndSurvivesRestarts) {
  WriteKey(root_ / "key", std::string(64, '7'));
  auto number = [&](QdServerProcess& server) {
    return releasetest::ReleaseOf(Get(server.port(), "/qd/main.asp?flag=u").body);
  };
  // Waits until the number differs from the given one, since the folder is listed again in the
  // background and a reply right after a change may still carry the old number.
  auto next = [&](QdServerProcess& server, std::uint64_t after) {
    return releasetest::ReleaseOf(
        WaitForReply(server.port(), [&](const std::string& body) { return releasetest::ReleaseOf(body) != after; }));
  };
  std::uint64_t first = 0;
  {
    // The number is kept in the data folder, which all three servers of this test use one after
    // another. If the first number were 1000, the two changes below would make it 1001 and 1002,
    // and the last start would still serve 1002.
    QdServerProcess server(root_ / "server", {"--release", Release(), "--sign-key", root_ / "key"});
    first = number(server);
    EXPECT_GT(first, 0u);
    EXPECT_EQ(number(server), first);
  }
  {
    QdServerProcess server(root_ / "server", {"--release", Release(), "--sign-key", root_ / "key"});
    EXPECT_EQ(number(server), first);
    // New times alone are no new release.
    std::filesystem::last_write_time(root_ / "release/qdmain", std::filesystem::file_time_type::clock::now() +
                                                                    std::chrono::hours(24 * 365));
    WriteBytes(root_ / "release/data/sub/small.txt", "changed\n");
    EXPECT_EQ(next(server, first), first + 1);
    // A file removed is a change too.
    std::filesystem::remove(root_ / "release/data/sub/small.txt");
    EXPECT_EQ(next(server, first + 1), first + 2);
  }
  QdServerProcess server(root_ / "server", {"--release", Release(), "--sign-key", root_ / "key"});
  EXPECT_EQ(number(server), first + 2);
  EXPECT_EQ(server.Log().find("qdserver: release " + std::to_string(first + 3)), std::string::npos);
}

TEST_F(ReleaseTest, GbkNamesWithABackslashByteAreListedAndServed) {
  // The first character is the two GBK bytes 81 5C, and 5C alone is a backslash. Code that treats
  // it as a path separator would cut the name in half.
  const std::string name = "data/" + testutil::G("乗り場.txt");
  WriteBytes(root_ / ("release/" + name), "gbk\n");
  QdServerProcess server(root_ / "server", {"--release", Release()});
  const std::string body = Get(server.port(), "/qd/main.asp?flag=u").body;
  EXPECT_NE(body.find(Md5("gbk\n") + " " + name + " " + Site(server) + "/qd/files/data/%81%5C"), std::string::npos);
  // The seven bytes skipped are "data/" and the two bytes of the first character, which are
  // written percent-encoded instead. The list carries the name in raw bytes and the URL in encoded
  // form.
  EXPECT_EQ(Get(server.port(), "/qd/files/data/%81%5C" + name.substr(7)).body, "gbk\n");
}

TEST_F(ReleaseTest, TheSigningKeyMustBePrivate) {
  WriteBytes(root_ / "key", std::string(64, '7'));
  // Readable by others, readable by the group, and merely writable by others: any of these has to
  // stop the start with status 1.
  for (const mode_t mode : {0644, 0640, 0602}) {
    ::chmod((root_ / "key").c_str(), mode);
    RawQdServer server({"--listen", "127.0.0.1:0", "--data", root_ / "server", "--release", Release(), "--sign-key",
                        root_ / "key"});
    EXPECT_EQ(server.Wait(), 1) << std::oct << mode;
  }
  // --make-key makes a private one, keeps an existing one, and prints the public key.
  const std::string made = root_ / "made-key";
  std::string printed[2];
  // The first round creates the key, the second finds it there. Equal output shows that it was not
  // replaced.
  for (std::string& out : printed) {
    RawQdServer maker({"--make-key", made});
    out = maker.FirstLine();
    EXPECT_EQ(maker.Wait(), 0);
  }
  EXPECT_EQ(printed[0], printed[1]);
  struct stat st {};
  ASSERT_EQ(::stat(made.c_str(), &st), 0);
  // The mask leaves the permission bits and drops the file type that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto seed = domivex::ParseHex32(ReadBytes(made));
  ASSERT_TRUE(seed);
  domivex::PublicKey publicKey{};
  domivex::KeyFromSeed(*seed, publicKey);
  EXPECT_EQ(printed[0], domivex::ToHex(publicKey.data(), publicKey.size()));
  ::chmod(made.c_str(), 0644);
  // An existing key that others can read is refused here too, not just when a server starts with
  // it.
  RawQdServer refused({"--make-key", made});
  EXPECT_EQ(refused.Wait(), 1);
}

// Listening on every address, the reply must not name the host a request asked for.
TEST_F(ReleaseTest, ASignedReplyNeverNamesTheRequestedHost) {
  WriteKey(root_ / "key", std::string(64, '7'));
  for (const char* wildcard : {"0.0.0.0:0", "[::]:0"}) {
    // A wildcard address gives no host name to put into the signed URLs, so without --site the
    // start is refused with status 2 and a message naming the option.
    RawQdServer refused({"--listen", wildcard, "--data", root_ / "server", "--release", Release(), "--sign-key", root_ / "key"});
    EXPECT_EQ(refused.Wait(), 2) << wildcard;
    EXPECT_NE(refused.Said().find("--site"), std::string::npos);
  }
  RawQdServer server({"--listen", "0.0.0.0:0", "--data", root_ / "server", "--release", Release(), "--sign-key",
                      root_ / "key", "--site", "http://updates.example"});
  ASSERT_GT(server.Port(), 0) << server.Said();
  // The request is written by hand so that its Host header can differ from the address connected
  // to; the URLs must come from --site regardless.
  const auto reply = servertest::Exchange(
      server.Port(), "GET /qd/main.asp?flag=u&Ver=201 HTTP/1.1\r\nHost: evil.example:80\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(reply.body.find("evil.example"), std::string::npos);
  EXPECT_NE(reply.body.find("http://updates.example/qd/files/qdmain.zip"), std::string::npos);
}

// The start-up tool for starters: whether the site on a port is ours.
TEST_F(ReleaseTest, CheckSiteTellsOursFromAForeignServer) {
  WriteKey(root_ / "key", std::string(64, '7'));
  WriteKey(root_ / "other-key", std::string(64, '8'));
  QdServerProcess ours(root_ / "server", {"--release", Release(), "--sign-key", root_ / "key"});
  QdServerProcess foreign(root_ / "foreign", {"--release", Release(), "--sign-key", root_ / "other-key"});
  QdServerProcess unsignedServer(root_ / "unsigned", {"--release", Release()});
  // Status 0 takes a reply signed with the given key. Another key's signature and a missing one
  // both give 1, so a starter can tell them from its own site by the exit status alone.
  const struct {
    int port;
    int status;
  } cases[] = {{ours.port(), 0}, {foreign.port(), 1}, {unsignedServer.port(), 1}};
  for (const auto& c : cases) {
    RawQdServer check({"--check-site", "http://127.0.0.1:" + std::to_string(c.port), "--sign-key", root_ / "key"});
    EXPECT_EQ(check.Wait(), c.status) << c.port << " " << check.Said();
  }
}

TEST_F(ReleaseTest, LauncherInstallsEverythingThenHasNothingToDo) {
  WriteKey(root_ / "key", std::string(64, 'a'));
  QdServerProcess server(root_ / "server", {"--release", Release(), "--sign-key", root_ / "key"});
  ::setenv("DOMIVEX_UPDATE_KEY", releasetest::PublicKeyOf(0xaa).c_str(), 1);
  TempDir home;
  NullHost host;
  const auto first = domivex::UpdateFiles(home.path(), Site(server), host);
  // main.htm is not installed, and qdmain arrives unpacked under its own name although it was
  // downloaded as an archive.
  EXPECT_EQ(first.installed, (std::vector<std::string>{"data/sub/small.txt", "qdmain"}));
  EXPECT_EQ(ReadBytes(home / "qdmain"), big_);
  struct stat st {};
  ASSERT_EQ(::stat((home / "qdmain").c_str(), &st), 0);
  // The launcher has to leave the program executable by its owner.
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  // Runs against the files the first run installed; with all hashes matching it has nothing to
  // fetch. The key variable is cleared before the expectations, so it does not outlive them.
  const auto second = domivex::UpdateFiles(home.path(), Site(server), host);
  ::unsetenv("DOMIVEX_UPDATE_KEY");
  EXPECT_TRUE(second.stored);
  EXPECT_TRUE(second.installed.empty());
  // Only the first run fetched files.
  const std::string log = server.Log();
  // Counts download requests in the server's log over both runs: one for small.txt and one for
  // qdmain.zip make 2, and more would mean the second run fetched again.
  size_t fetched = 0;
  for (size_t at = log.find("GET /qd/files/"); at != std::string::npos; at = log.find("GET /qd/files/", at + 1)) {
    ++fetched;
  }
  EXPECT_EQ(fetched, 2u);
}

TEST(ReleaseOptions, SignKeyNeedsARelease) {
  TempDir dir;
  WriteKey(dir / "key", "short");
  std::filesystem::create_directories(dir / "release");
  // A key file that is not 64 hex digits stops the server at start-up.
  QdServerProcess* none = nullptr;
  // The pointer stays null when the constructor throws, which makes the delete below harmless. If
  // it does not throw, the delete removes the server that was started by mistake.
  EXPECT_THROW(none = new QdServerProcess(dir / "server", {"--release", dir / "release", "--sign-key", dir / "key"}),
               std::exception);
  delete none;
}

using domivex::server::DecideReleaseNumber;
using domivex::server::ReleaseNumberQuery;

TEST(ReleaseNumbers, TheRule) {
  // In the query, the second value is the number being served (0 at a start), the third the
  // operator's and the fourth the starting number. `known` is the number these contents already
  // have, `highest` the largest given out. With known 5 and highest 7, a start returns 5, but a
  // server already at 7 must go on to 8, because its number may not fall while it serves.
  const struct {
    const char* what;
    ReleaseNumberQuery query;
    std::optional<std::uint64_t> known;
    std::optional<std::uint64_t> highest;
    std::uint64_t number;
    bool fresh;
  } cases[] = {
      {"the first release starts at `first`", {"c", 0, 0, 1000}, {}, {}, 1000, true},
      {"or at the operator's number above it", {"c", 0, 5000, 1000}, {}, {}, 5000, true},
      {"new contents count one up", {"c", 7, 0, 1000}, {}, 7, 8, true},
      {"whatever the operator's lower number says", {"c", 7, 3, 1000}, {}, 7, 8, true},
      {"numbered contents keep their number", {"c", 7, 0, 1000}, 7, 7, 7, false},
      {"also at a start", {"c", 0, 0, 1000}, 5, 7, 5, false},
      {"and on an instance that served them before", {"c", 5, 0, 1000}, 5, 7, 5, false},
      {"a rollback while serving is the next number", {"c", 7, 0, 1000}, 5, 7, 8, true},
      {"the operator's number above all wins", {"c", 7, 20, 1000}, 7, 7, 20, true},
      {"an operator's number given before is no new one", {"c", 20, 20, 1000}, 20, 20, 20, false},
  };
  for (const auto& c : cases) {
    const auto got = DecideReleaseNumber(c.query, c.known, c.highest);
    EXPECT_EQ(got.number, c.number) << c.what;
    EXPECT_EQ(got.fresh, c.fresh) << c.what;
  }
}

// The store of this run (SQLite, or PostgreSQL for the pg.* tests), opened by
// two servers at once where the store allows it.
std::unique_ptr<domivex::server::CStorage> OpenStore(const std::string& folder) {
  if (servertest::UsingPostgres()) {
    return std::make_unique<domivex::server::CPgStorage>(servertest::PostgresFor(folder));
  }
  // The folder has to exist before the database file can be created in it.
  std::filesystem::create_directories(folder);
  return std::make_unique<domivex::server::CDatabase>(folder + "/qdserver.db");
}

TEST(ReleaseNumbers, TheStoreKeepsThemAcrossRestarts) {
  TempDir dir;
  std::uint64_t b = 0;
  {
    const auto store = OpenStore(dir / "store");
    // Traces the rule through the store: "a" starts at 100, "b" counts up to 101, a start with "a"
    // finds 100 again, and going back to "a" while serving 101 gives it 102.
    EXPECT_EQ(store->NumberRelease({"a", 0, 0, 100}).number, 100u);
    b = store->NumberRelease({"b", 100, 0, 100}).number;
    EXPECT_EQ(b, 101u);
    EXPECT_EQ(store->NumberRelease({"a", 0, 0, 100}).number, 100u) << "a start with old files";
    EXPECT_EQ(store->NumberRelease({"a", 101, 0, 100}).number, 102u) << "a rollback while serving";
  }
  const auto store = OpenStore(dir / "store");
  // After reopening, "a" has its latest number, 102, and not its first. An operator's 500 is then
  // above everything and is taken, but given again for "d" it is no longer above the highest, so
  // "d" counts up to 501.
  EXPECT_EQ(store->NumberRelease({"a", 0, 0, 100}).number, 102u);
  EXPECT_EQ(store->NumberRelease({"b", 0, 0, 100}).number, 101u);
  EXPECT_EQ(store->NumberRelease({"c", 102, 500, 100}).number, 500u);
  EXPECT_EQ(store->NumberRelease({"d", 500, 500, 100}).number, 501u);
}

// Two instances on one PostgreSQL database numbering at the same moment: the
// same contents get one number, different contents never share one.
TEST(ReleaseNumbers, InstancesSharingTheStoreAgree) {
  if (!servertest::UsingPostgres()) GTEST_SKIP() << "instances share a PostgreSQL database; this run uses SQLite";
  TempDir dir;
  const auto first = OpenStore(dir / "shared");
  const auto second = OpenStore(dir / "shared");
  // Gives the store a highest number, so the contents in the rounds below count up from it.
  first->NumberRelease({"start", 0, 0, 10});
  for (int round = 0; round < 10; ++round) {
    const std::string same = "same" + std::to_string(round);
    std::uint64_t numbers[4] = {};
    std::thread threads[4];
    // Threads 0 and 1 number the same contents through different instances; 2 and 3 each have
    // contents of their own, again on different instances.
    for (int i = 0; i < 4; ++i) {
      // The index is captured by value because the loop moves on while the thread runs. Each
      // thread writes its own slot, and the slots are read after the joins, so no lock is needed.
      threads[i] = std::thread([&, i] {
        auto& store = i % 2 ? *second : *first;
        numbers[i] = store.NumberRelease({i < 2 ? same : same + "-other" + std::to_string(i), 0, 0, 10}).number;
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(numbers[0], numbers[1]) << round;
    EXPECT_NE(numbers[2], numbers[3]) << round;
    // Thread 1 has the same number as thread 0, so comparing 0 with 2 and 3 covers it as well.
    EXPECT_NE(numbers[0], numbers[2]) << round;
    EXPECT_NE(numbers[0], numbers[3]) << round;
  }
}

}  // namespace
