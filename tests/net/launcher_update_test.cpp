// The launcher's update flow against HTTP servers on loopback: the update
// reply, the file list rules, downloads, zipped files, installs and the start
// of the main program.
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "common/Md5.h"
#include "core/test_util.h"
#include "launcher/LauncherTexts.h"
#include "launcher/UpdateFlow.h"
#include "launcher/UpdateSignature.h"
#include "net/test_servers.h"

namespace {

using testutil::Exists;
using testutil::G;
using testutil::ReadBytes;
using testutil::TempDir;
using testutil::WriteBytes;

std::string Md5(std::string_view bytes) { return domivex::CMD5::HexOf(bytes); }

std::string FileMode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "missing";
  char text[8];
  std::snprintf(text, sizeof text, "%04o", st.st_mode & 07777);
  return text;
}

// A zip archive of one entry, built with minizip.
std::string MakeZip(const std::string& path, const std::string& entry, const std::string& bytes) {
  zipFile zip = zipOpen64(path.c_str(), 0);
  if (!zip) throw std::runtime_error("zipOpen");
  zip_fileinfo info{};
  zipOpenNewFileInZip(zip, entry.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6);
  zipWriteInFileInZip(zip, bytes.data(), static_cast<unsigned>(bytes.size()));
  zipCloseFileInZip(zip);
  zipClose(zip, nullptr);
  return ReadBytes(path);
}

// Records what the worker asks of its window.
class RecordingHost : public domivex::CLauncherHost {
 public:
  struct Display : domivex::CTextDisplay, domivex::CProgressBar {
    explicit Display(RecordingHost& host) : host_(host) {}
    void ShowText(const std::string& text) override { host_.Note("text:" + text); }
    void SetRange(std::int64_t upper) override { host_.Note("range:" + std::to_string(upper)); }
    void SetPosition(std::int64_t) override {}
    RecordingHost& host_;
  };

  void ShowStatus(const std::string& text) override { Note("status:" + text); }
  std::weak_ptr<domivex::CTextDisplay> StatusDisplay() override { return display_; }
  std::weak_ptr<domivex::CProgressBar> ProgressDisplay() override { return display_; }
  void StartProgram(const std::string& path, const std::vector<std::string>& arguments,
                    const std::string& folder) override {
    std::string line = "start:" + path;
    for (const auto& a : arguments) line += " " + a;
    Note(line + " in " + folder);
  }
  void ShowWarning(const std::string& text) override { Note("warning:" + text); }
  void CloseWindow() override { Note("close"); }
  void Pause(int) override { Note("pause"); }

  void Note(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(what);
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // The events that are neither byte counts nor ranges.
  std::vector<std::string> Steps() {
    std::vector<std::string> out;
    for (const auto& e : Events()) {
      if (!e.starts_with("text:") && !e.starts_with("range:")) out.push_back(e);
    }
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
  std::shared_ptr<Display> display_ = std::make_shared<Display>(*this);
};

// A site that answers the update request with `reply` ("{BASE}" becomes its
// address) and serves named files below /f/, counting requests per name.
class UpdateSite {
 public:
  UpdateSite() {
    server_.Routes().Get("/qd/main.asp", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex_);
      query_ = req.target;
      res.set_content(Expand(reply_), "text/plain");
    });
    server_.Routes().Get(R"(/f/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex_);
      const std::string name = req.matches[1];
      ++hits_[name];
      const auto file = files_.find(name);
      if (file == files_.end()) {
        res.status = 404;
        res.set_content("not here", "text/plain");
      } else {
        res.set_content(file->second, "application/octet-stream");
      }
    });
    server_.Start();
  }
  void SetReply(std::string reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    reply_ = std::move(reply);
  }
  void SetFile(const std::string& name, std::string bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    files_[name] = std::move(bytes);
  }
  int Hits(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    return hits_[name];
  }
  std::string Query() {
    std::lock_guard<std::mutex> lock(mutex_);
    return query_;
  }
  std::string Base() const { return server_.Url(""); }
  std::string Expand(std::string text) const {
    for (size_t at = text.find("{BASE}"); at != std::string::npos; at = text.find("{BASE}", at)) {
      text.replace(at, 6, Base());
    }
    return text;
  }

 private:
  nettest::HttpServer server_;
  std::mutex mutex_;
  std::string reply_;
  std::string query_;
  std::map<std::string, std::string> files_;
  std::map<std::string, int> hits_;
};

// A reply of configuration, a file list of the given lines, and the end mark.
std::string Reply(const std::vector<std::string>& lines, std::string_view after = "") {
  std::string reply = "[MAIN_URL]\r\n{BASE}/qd/main_tips.asp\r\n\r\n[FILE_LIST_BEGIN]\r\n";
  for (const auto& line : lines) reply += line + "\r\n";
  reply += "[FILE_LIST_END]\r\n";
  reply += after;
  reply += "[HTML_END]\r\n";
  return reply;
}

class LauncherUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override { ::unsetenv("DOMIVEX_UPDATE_KEY"); }
  void TearDown() override { ::unsetenv("DOMIVEX_UPDATE_KEY"); }

  domivex::UpdateReport Update() { return domivex::UpdateFiles(home_.path(), site_.Base(), host_); }
  std::string Line(const std::string& bytes, const std::string& path, const std::string& name) {
    return Md5(bytes) + " " + path + " " + site_.Base() + "/f/" + name;
  }
  // What is left in data/ besides the configuration.
  std::vector<std::string> DataLeftovers() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(home_ / "data")) {
      const std::string name = e.path().filename().string();
      if (name != "main.htm") out.push_back(name);
    }
    return out;
  }

  TempDir home_;
  TempDir scratch_;
  UpdateSite site_;
  RecordingHost host_;
};

TEST_F(LauncherUpdateTest, StoresTheWholeReplyAndInstallsNewFiles) {
  site_.SetFile("a", "alpha\n");
  site_.SetFile("b", "beta in a new folder\n");
  site_.SetReply(Reply({Line("alpha\n", "a.txt", "a"), Line("beta in a new folder\n", "sub/deeper/b.txt", "b")}));
  const auto report = Update();
  EXPECT_TRUE(report.stored);
  EXPECT_EQ(site_.Query(), "/qd/main.asp?flag=u&Ver=201");
  EXPECT_EQ(ReadBytes(home_ / "data/main.htm"), site_.Expand(Reply({Line("alpha\n", "a.txt", "a"),
                                                                    Line("beta in a new folder\n", "sub/deeper/b.txt", "b")})));
  EXPECT_EQ(ReadBytes(home_ / "a.txt"), "alpha\n");
  EXPECT_EQ(ReadBytes(home_ / "sub/deeper/b.txt"), "beta in a new folder\n");
  EXPECT_EQ(report.installed, (std::vector<std::string>{"a.txt", "sub/deeper/b.txt"}));
  EXPECT_TRUE(DataLeftovers().empty());
}

TEST_F(LauncherUpdateTest, RepliesWithoutTheEndMarkAfterTheirStartStoreNothing) {
  WriteBytes(home_ / "a.txt", "old");
  std::filesystem::create_directories(home_ / "data");
  WriteBytes(home_ / "data/main.htm", "old config");
  site_.SetFile("a", "new");
  for (const std::string& reply :
       {std::string("[HTML_END]") + Reply({Line("new", "a.txt", "a")}), std::string(), std::string("no end mark\r\n")}) {
    site_.SetReply(reply);
    EXPECT_FALSE(Update().stored);
  }
  EXPECT_EQ(ReadBytes(home_ / "data/main.htm"), "old config");
  EXPECT_EQ(ReadBytes(home_ / "a.txt"), "old");
  EXPECT_EQ(site_.Hits("a"), 0);
}

TEST_F(LauncherUpdateTest, CurrentFilesAreNotDownloadedAndUppercaseDigestsNeverInstall) {
  WriteBytes(home_ / "current.txt", "same");
  site_.SetFile("current", "same");
  site_.SetFile("upper", "shouted");
  std::string upper = Md5("shouted");
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  site_.SetReply(Reply({Line("same", "current.txt", "current"), upper + " upper.txt " + site_.Base() + "/f/upper"}));
  for (int run = 1; run <= 2; ++run) {
    EXPECT_TRUE(Update().installed.empty());
    EXPECT_EQ(site_.Hits("upper"), run);
  }
  EXPECT_EQ(site_.Hits("current"), 0);
  EXPECT_FALSE(Exists(home_ / "upper.txt"));
  EXPECT_TRUE(DataLeftovers().empty());
}

TEST_F(LauncherUpdateTest, CommentsAndTextAfterTheEndLineAreIgnored) {
  site_.SetFile("a", "alpha");
  site_.SetFile("late", "late");
  site_.SetReply(Reply({"// " + Line("alpha", "commented.txt", "a"), "", Line("alpha", "a.txt", "a")},
                       Line("late", "late.txt", "late") + "\r\n"));
  EXPECT_EQ(Update().installed, std::vector<std::string>{"a.txt"});
  EXPECT_FALSE(Exists(home_ / "commented.txt"));
  EXPECT_FALSE(Exists(home_ / "late.txt"));
  EXPECT_EQ(site_.Hits("late"), 0);
}

TEST_F(LauncherUpdateTest, ListCaseRules) {
  site_.SetFile("a", "alpha");
  site_.SetFile("b", "beta");
  // The begin line is found whatever its case and whatever follows it; an end
  // line in another case or with more on it does not end the list.
  site_.SetReply("x\r\n[file_list_begin] anything\r\n" + Line("alpha", "a.txt", "a") +
                 "\r\n[file_list_end]\r\n[FILE_LIST_END] \r\n" + Line("beta", "b.txt", "b") +
                 "\r\n[FILE_LIST_END]\r\n[HTML_END]");
  EXPECT_EQ(Update().installed, (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST_F(LauncherUpdateTest, ZippedFilesAreUnpackedCheckedAndCleanedUp) {
  const std::string payload = nettest::Pattern(30000);
  site_.SetFile("pack.zip", MakeZip(scratch_ / "pack.zip", "payload.bin", payload));
  site_.SetFile("quorvane1-pack", MakeZip(scratch_ / "q.zip", "other.bin", "second"));
  site_.SetFile("wrong.zip", MakeZip(scratch_ / "w.zip", "wrong.bin", "not what was announced"));
  site_.SetReply(Reply({Line(payload, "bin/payload.bin", "pack.zip"), Line("second", "second.bin", "quorvane1-pack"),
                        Line("announced", "wrong.bin", "wrong.zip")}));
  EXPECT_EQ(Update().installed, (std::vector<std::string>{"bin/payload.bin", "second.bin"}));
  EXPECT_EQ(ReadBytes(home_ / "bin/payload.bin"), payload);
  EXPECT_EQ(ReadBytes(home_ / "second.bin"), "second");
  EXPECT_FALSE(Exists(home_ / "wrong.bin"));
  EXPECT_TRUE(DataLeftovers().empty());
}

TEST_F(LauncherUpdateTest, ZipEntriesCannotEscapeOrHitOurFiles) {
  site_.SetFile("dotdot.zip", ReadBytes(std::string(LAUNCHER_ZIP_DIR) + "/dotdot.zip"));
  // An entry named like the configuration must not replace or delete it.
  site_.SetFile("config.zip", MakeZip(scratch_ / "c.zip", "main.htm", "hostile"));
  site_.SetFile("qd.zip", MakeZip(scratch_ / "q.zip", "qd", "launcher"));
  WriteBytes(home_ / "escape.txt", "mine");
  std::filesystem::create_directories(home_ / "data");
  WriteBytes(home_ / "data/qd", "old launcher");
  const std::string reply = Reply({Line("escaped\n", "escape.txt", "dotdot.zip"), Line("hostile", "x.txt", "config.zip"),
                                   Line("launcher", "data/qd", "qd.zip")});
  site_.SetReply(reply);
  EXPECT_EQ(Update().installed, (std::vector<std::string>{"x.txt", "data/qd"}));
  EXPECT_EQ(ReadBytes(home_ / "escape.txt"), "mine");
  EXPECT_FALSE(Exists(home_ / "../escape.txt"));
  EXPECT_EQ(ReadBytes(home_ / "data/main.htm"), site_.Expand(reply));
  EXPECT_EQ(ReadBytes(home_ / "x.txt"), "hostile");
  EXPECT_EQ(ReadBytes(home_ / "data/qd"), "launcher");
  EXPECT_EQ(DataLeftovers(), std::vector<std::string>{"qd"});
}

TEST_F(LauncherUpdateTest, ListPathsThatLeaveTheFolderAreSkipped) {
  site_.SetFile("x", "x");
  const std::string outside = home_.path() + "../";
  site_.SetReply(Reply({Line("x", "../x.txt", "x"), Line("x", "..\\x.txt", "x"), Line("x", "a\\..\\..\\x.txt", "x"),
                        Line("x", "sub/../../x.txt", "x"), Line("x", home_ / "abs.txt", "x"), Line("x", "\\abs.txt", "x"),
                        Line("x", "folder/", "x")}));
  EXPECT_TRUE(Update().installed.empty());
  EXPECT_EQ(site_.Hits("x"), 0);
  EXPECT_FALSE(Exists(outside + "x.txt"));
  EXPECT_FALSE(Exists(home_ / "abs.txt"));
}

TEST_F(LauncherUpdateTest, InstallsKeepPermissionsAndProgramsAreExecutable) {
  const mode_t mask = ::umask(022);
  for (const char* name : {"kept", "kept_program", "new", "qdmain", "qd", "dataqd"}) site_.SetFile(name, name);
  WriteBytes(home_ / "kept.txt", "old");
  ::chmod((home_ / "kept.txt").c_str(), 0640);
  WriteBytes(home_ / "qd", "old");
  ::chmod((home_ / "qd").c_str(), 0700);
  site_.SetReply(Reply({Line("kept", "kept.txt", "kept"), Line("new", "new.txt", "new"),
                        Line("qdmain", "qdmain", "qdmain"), Line("qd", "qd", "qd"), Line("dataqd", "data\\qd", "dataqd")}));
  EXPECT_EQ(Update().installed.size(), 5u);
  ::umask(mask);
  EXPECT_EQ(FileMode(home_ / "kept.txt"), "0640");
  EXPECT_EQ(FileMode(home_ / "new.txt"), "0644");
  EXPECT_EQ(FileMode(home_ / "qdmain"), "0755");
  EXPECT_EQ(FileMode(home_ / "qd"), "0700");
  EXPECT_EQ(FileMode(home_ / "data/qd"), "0755");
  EXPECT_EQ(ReadBytes(home_ / "data/qd"), "dataqd");
}

TEST_F(LauncherUpdateTest, CutOffDownloadIsNotInstalledAndIsTriedAgain) {
  const std::string whole = nettest::Pattern(4000);
  int connections = 0;
  nettest::RawServer cut([&](nettest::RawConnection& c) {
    ++connections;
    if (!c.ReadRequest()) return;
    c.Send(nettest::ReplyHead("Content-Length: 4000\r\n") + whole.substr(0, 1500));
  });
  WriteBytes(home_ / "big.bin", "old");
  site_.SetReply(Reply({Md5(whole) + " big.bin " + cut.Url("/big.bin")}));
  for (int run = 1; run <= 2; ++run) {
    EXPECT_TRUE(Update().installed.empty());
    EXPECT_EQ(ReadBytes(home_ / "big.bin"), "old");
    EXPECT_TRUE(DataLeftovers().empty());
  }
  cut.Requests(2);
  EXPECT_EQ(connections, 2);
}

TEST_F(LauncherUpdateTest, UnreachableServerLeavesEverythingAndStillStartsTheProgram) {
  nettest::RefusingPort refusing;
  std::filesystem::create_directories(home_ / "data");
  WriteBytes(home_ / "data/main.htm", "old config");
  WriteBytes(home_ / "qdmain", "#!/bin/sh\n");
  ::setenv("DOMIVEX_HOME", home_.path().c_str(), 1);
  ::setenv("DOMIVEX_SITE", ("http://127.0.0.1:" + std::to_string(refusing.Port())).c_str(), 1);
  domivex::RunLauncher(host_);
  ::unsetenv("DOMIVEX_HOME");
  ::unsetenv("DOMIVEX_SITE");
  EXPECT_EQ(ReadBytes(home_ / "data/main.htm"), "old config");
  EXPECT_EQ(host_.Steps(), (std::vector<std::string>{"status:" + domivex::launchertext::Checking(),
                                                     "status:" + domivex::launchertext::Finished(),
                                                     "start:" + home_ / "qdmain" + " run in " + home_.path(), "close"}));
}

TEST_F(LauncherUpdateTest, TextsInOrderThenTheProgramStarts) {
  site_.SetFile("qdmain", "#!/bin/sh\n");
  site_.SetReply(Reply({Line("#!/bin/sh\n", "qdmain", "qdmain")}));
  ::setenv("DOMIVEX_HOME", home_.path().c_str(), 1);
  ::setenv("DOMIVEX_SITE", (site_.Base() + "/").c_str(), 1);
  domivex::RunLauncher(host_);
  ::unsetenv("DOMIVEX_HOME");
  ::unsetenv("DOMIVEX_SITE");
  const auto events = host_.Events();
  const std::vector<std::string> expected = {
      "status:" + domivex::launchertext::Checking(),
      "status:" + domivex::launchertext::UpdatingPrefix() + "qdmain ....",
      "range:10",
      "text:0 / 10 " + G("字节"),
      "text:10 / 10 " + G("字节") + "(100%)",
      "status:" + domivex::launchertext::Finished(),
      "start:" + home_ / "qdmain" + " run in " + home_.path(),
      "close"};
  EXPECT_EQ(events, expected);
}

TEST_F(LauncherUpdateTest, MissingMainProgramIsReportedWithTheSite) {
  ::setenv("DOMIVEX_SITE", "http://127.0.0.1:1", 1);
  domivex::StartMainProgram(home_.path(), host_);
  ::unsetenv("DOMIVEX_SITE");
  EXPECT_EQ(host_.Steps(), (std::vector<std::string>{
                               "warning:" + G("执行文件未找到,请从官网下载最新版本软件,谢谢 \r\n官网 http://127.0.0.1:1"),
                               "close"}));
}

class SignedUpdateTest : public LauncherUpdateTest {
 protected:
  void SetUp() override {
    LauncherUpdateTest::SetUp();
    std::array<std::uint8_t, 32> seed{};
    for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i * 7 + 1);
    secret_ = domivex::KeyFromSeed(seed, public_);
    site_.SetFile("a", "alpha");
  }
  void UseKey() { ::setenv("DOMIVEX_UPDATE_KEY", domivex::ToHex(public_.data(), public_.size()).c_str(), 1); }
  std::string Signed() { return domivex::SignReply(site_.Expand(Reply({Line("alpha", "a.txt", "a")})), secret_); }

  domivex::SecretKey secret_{};
  domivex::PublicKey public_{};
};

TEST_F(SignedUpdateTest, GoodSignatureInstalls) {
  UseKey();
  site_.SetReply(Signed());
  const auto report = Update();
  EXPECT_TRUE(report.refused.empty());
  EXPECT_EQ(report.installed, std::vector<std::string>{"a.txt"});
  EXPECT_EQ(ReadBytes(home_ / "data/main.htm"), Signed());
}

TEST_F(SignedUpdateTest, MissingOrWrongSignaturesInstallNothing) {
  UseKey();
  std::string tampered = Signed();
  tampered.replace(tampered.find("a.txt"), 5, "b.txt");
  std::string otherKey = Signed();
  std::array<std::uint8_t, 32> seed{};
  domivex::PublicKey otherPublic{};
  otherKey = domivex::SignReply(site_.Expand(Reply({Line("alpha", "a.txt", "a")})), domivex::KeyFromSeed(seed, otherPublic));
  std::string badHex = Signed();
  badHex[20] = 'z';
  const struct {
    std::string reply;
    std::string reason;
  } cases[] = {{site_.Expand(Reply({Line("alpha", "a.txt", "a")})), domivex::launchertext::SignatureMissing()},
               {tampered, domivex::launchertext::SignatureInvalid()},
               {otherKey, domivex::launchertext::SignatureInvalid()},
               {badHex, domivex::launchertext::SignatureInvalid()}};
  for (const auto& c : cases) {
    site_.SetReply(c.reply);
    const auto report = Update();
    EXPECT_FALSE(report.stored);
    EXPECT_EQ(report.refused, c.reason);
  }
  EXPECT_FALSE(Exists(home_ / "data/main.htm"));
  EXPECT_FALSE(Exists(home_ / "a.txt"));
  EXPECT_FALSE(Exists(home_ / "b.txt"));
  EXPECT_EQ(site_.Hits("a"), 0);
  const auto steps = host_.Steps();
  ASSERT_EQ(steps.size(), 8u);
  EXPECT_EQ(steps[0], "status:" + domivex::launchertext::SignatureMissing());
  EXPECT_EQ(steps[1], "pause");
}

TEST_F(SignedUpdateTest, BrokenKeySettingTrustsNothingAndNoKeyTakesSignedReplies) {
  site_.SetReply(Signed());
  ::setenv("DOMIVEX_UPDATE_KEY", "not hex", 1);
  EXPECT_EQ(Update().refused, domivex::launchertext::KeyInvalid());
  EXPECT_FALSE(Exists(home_ / "a.txt"));
  ::unsetenv("DOMIVEX_UPDATE_KEY");
  EXPECT_EQ(Update().installed, std::vector<std::string>{"a.txt"});
}

TEST(LauncherListLines, FieldsAndLimits) {
  const std::string d32(32, 'a');
  const struct {
    std::string line;
    bool ok;
    std::string path;
  } cases[] = {
      {d32 + " a.txt http://h/a", true, "a.txt"},
      {" \t" + d32 + "\ta.txt   http://h/a  trailing", true, "a.txt"},
      {d32 + " a.txt", false, ""},
      {"", false, ""},
      {std::string(119, 'd') + " p http://h/", true, "p"},
      {std::string(120, 'd') + " p http://h/", false, ""},
      // The whole line is at most 255 bytes, which also bounds the URL.
      {d32 + " p http://h/" + std::string(211, 'u'), true, "p"},
      {d32 + " p http://h/" + std::string(212, 'u'), false, ""},
      {d32 + " " + std::string(200, 'p') + " http://h/", true, std::string(200, 'p')},
  };
  for (const auto& c : cases) {
    domivex::ListLine out;
    EXPECT_EQ(domivex::ParseListLine(c.line, out), c.ok) << c.line;
    if (c.ok) EXPECT_EQ(out.path, c.path);
  }
}

TEST(LauncherListLines, SafePaths) {
  const struct {
    const char* listed;
    const char* safe;
  } cases[] = {{"a.txt", "a.txt"},          {"data\\qd", "data/qd"},   {"sub//x", "sub/x"},
               {"./qdmain", "qdmain"},      {"a/./b", "a/b"},          {"..", ""},
               {"../x", ""},                {"a/../b", ""},            {"a\\..\\b", ""},
               {"/etc/passwd", ""},         {"\\etc", ""},             {"dir/", ""},
               {"dir\\", ""},               {"..a/b..", "..a/b.."},    {".", ""}};
  for (const auto& c : cases) EXPECT_EQ(domivex::SafeListPath(c.listed), c.safe) << c.listed;
  EXPECT_TRUE(domivex::IsProgramPath("data/qd"));
  EXPECT_FALSE(domivex::IsProgramPath("data/qdmain"));
}

}  // namespace
