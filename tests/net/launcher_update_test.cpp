// The launcher's update flow against HTTP servers on loopback: the update
// reply, the file list rules, downloads, zipped files, installs and the start
// of the main program.
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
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
#include "net/test_servers.h"

namespace {

using testutil::Exists;
using testutil::G;
using testutil::ReadBytes;
using testutil::TempDir;
using testutil::WriteBytes;

// Every list line's digest comes from here. The letters are lowercase, which the uppercase test
// depends on when it turns them into a digest that must not match.
std::string Md5(std::string_view bytes) { return domivex::CMD5::HexOf(bytes); }

// Reads two digits per byte, so "d131" gives the bytes 0xd1 and 0x31. A single digit left at the
// end is dropped, and a pair that does not begin with a hex digit makes std::stoi throw.
std::string FromHex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// Gives the permission bits as four octal digits, so a failed comparison reads like a chmod
// argument. A path that cannot be examined gives "missing", which equals no mode and so fails the
// comparison with a clear text.
std::string FileMode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "missing";
  char text[8];
  // st_mode also holds the file type. The mask leaves the permission, setuid, setgid and sticky
  // bits, so a regular file of mode 0640 prints as "0640" and not with its type in front.
  std::snprintf(text, sizeof text, "%04o", st.st_mode & 07777);
  return text;
}

// A zip archive of one entry, built with minizip.
std::string MakeZip(const std::string& path, const std::string& entry, const std::string& bytes) {
  // Append mode 0 creates the archive anew, so a file already at this path is overwritten and the
  // result holds just the one entry.
  zipFile zip = zipOpen64(path.c_str(), 0);
  // The helper returns a value, so it cannot use an ASSERT macro. The exception ends the calling
  // test, and gtest reports it as a failure.
  if (!zip) throw std::runtime_error("zipOpen");
  zip_fileinfo info{};
  zipOpenNewFileInZip(zip, entry.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6);
  zipWriteInFileInZip(zip, bytes.data(), static_cast<unsigned>(bytes.size()));
  zipCloseFileInZip(zip);
  // Closing writes the central directory at the end of the archive. It has to come before
  // ReadBytes, or the bytes served to the launcher would not form a complete zip.
  zipClose(zip, nullptr);
  return ReadBytes(path);
}

// Records what the worker asks of its window.
class RecordingHost : public domivex::CLauncherHost {
 public:
  // One object stands in for both the text line and the progress bar, and turns their calls into
  // notes in the host's list. Texts, ranges and the host's own calls therefore share one order
  // that a test can compare.
  struct Display : domivex::CTextDisplay, domivex::CProgressBar {
    explicit Display(RecordingHost& host) : host_(host) {}
    void ShowText(const std::string& text) override { host_.Note("text:" + text); }
    void SetRange(std::int64_t upper) override { host_.Note("range:" + std::to_string(upper)); }
    // Positions are left out of the record. The byte counts already appear as "text:" events, and
    // noting both would double the entries in the expected lists.
    void SetPosition(std::int64_t) override {}
    RecordingHost& host_;
  };

  void ShowStatus(const std::string& text) override { Note("status:" + text); }
  void ShowNotice(const std::string& text) override { Note("notice:" + text); }
  // The host keeps the owning pointer and hands out weak ones, so a display can be used for as
  // long as the host lives and expires with it.
  std::weak_ptr<domivex::CTextDisplay> StatusDisplay() override { return display_; }
  std::weak_ptr<domivex::CProgressBar> ProgressDisplay() override { return display_; }
  // Nothing is run. The call becomes one line such as "start:/h/qdmain run in /h/", where "run" is
  // the argument and the part after "in" is the working folder.
  void StartProgram(const std::string& path, const std::vector<std::string>& arguments,
                    const std::string& folder) override {
    std::string line = "start:" + path;
    for (const auto& a : arguments) line += " " + a;
    Note(line + " in " + folder);
  }
  void ShowWarning(const std::string& text) override { Note("warning:" + text); }
  void CloseWindow() override { Note("close"); }
  // Returns at once and drops the duration, so tests see that a pause was asked for without
  // waiting through it.
  void Pause(int) override { Note("pause"); }

  // Every event passes through here. The lock is needed because the launcher may run on another
  // thread than the test, as it does in the trickling server test.
  void Note(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(what);
  }
  // Returns a copy made under the lock, so the caller can walk the events while more are still
  // being noted.
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // The events that are neither byte counts nor ranges.
  std::vector<std::string> Steps() {
    // Filters a copy of the events and keeps their order. Tests that care about the course of the
    // update use this, so their expectations do not change with the number of progress updates.
    std::vector<std::string> out;
    for (const auto& e : Events()) {
      if (!e.starts_with("text:") && !e.starts_with("range:")) out.push_back(e);
    }
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
  // Declared after the mutex and the list, so both exist before the display that writes to them,
  // and the display's owning pointer goes before they do.
  std::shared_ptr<Display> display_ = std::make_shared<Display>(*this);
};

// A site that answers the update request with `reply` ("{BASE}" becomes its
// address) and serves named files below /f/, counting requests per name.
class UpdateSite {
 public:
  // Registers both routes before the server starts, so no request can arrive while one is absent.
  // The handlers run on the server's side while the test changes replies and files, hence the
  // shared mutex in each of them and in each accessor.
  UpdateSite() {
    server_.Routes().Get("/qd/main.asp", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex_);
      // Keeps the target with its query string, so a test can check the exact parameters sent. It
      // stays empty until the first update request, which also makes it a check that none was
      // made.
      query_ = req.target;
      // The placeholder is filled in per request. SetReply can thus take text written without
      // knowing the server's address.
      res.set_content(Expand(reply_), "text/plain");
    });
    server_.Routes().Get(R"(/f/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex_);
      const std::string name = req.matches[1];
      // Counted before the lookup, so a request for a name that ends in 404 is a hit as well. Zero
      // hits means the launcher did not ask at all.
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
    // Indexing adds a zero entry for a name not yet requested, so the method works for every name
    // without a lookup first.
    return hits_[name];
  }
  std::string Query() {
    std::lock_guard<std::mutex> lock(mutex_);
    return query_;
  }
  std::string Base() const { return server_.Url(""); }
  std::string Expand(std::string text) const {
    // The search goes on from the place just replaced, so several placeholders are filled in one
    // pass. The address itself contains no "{BASE}", so the loop ends.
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
  // The placeholder stays in the returned text. That suits a plain reply, but text to be signed
  // must go through UpdateSite::Expand first, because a later replacement would change the signed
  // bytes.
  std::string reply = "[MAIN_URL]\r\n{BASE}/qd/main_tips.asp\r\n\r\n[FILE_LIST_BEGIN]\r\n";
  for (const auto& line : lines) reply += line + "\r\n";
  reply += "[FILE_LIST_END]\r\n";
  // Extra text lands between the end of the list and the end mark of the reply, the place where a
  // list line must have no effect.
  reply += after;
  reply += "[HTML_END]\r\n";
  return reply;
}

// Gives each test an empty installation folder, a scratch folder for building archives, a local
// site and a recording host. A test sets files and a reply, calls Update, then looks at the
// report, the folder, the hit counts and the host's events.
class LauncherUpdateTest : public ::testing::Test {
 protected:
  // A key left in the environment would make the launcher demand signatures, and every test with a
  // plain reply would be refused. Clearing it before and after keeps tests independent of the
  // shell and of each other.
  void SetUp() override { ::unsetenv("DOMIVEX_UPDATE_KEY"); }
  void TearDown() override { ::unsetenv("DOMIVEX_UPDATE_KEY"); }

  domivex::UpdateReport Update() { return domivex::UpdateFiles(home_.path(), site_.Base(), host_); }
  // The digest is that of the file as installed. For an archive the URL leads to other bytes, so
  // `bytes` is the unpacked content and `name` the archive.
  std::string Line(const std::string& bytes, const std::string& path, const std::string& name) {
    return Md5(bytes) + " " + path + " " + site_.Base() + "/f/" + name;
  }
  // What is left in data/ besides the configuration and the launcher's own files.
  std::vector<std::string> DataLeftovers() {
    std::vector<std::string> out;
    // Looks at the top level of data/ only, so a leftover folder counts as one name. The iterator
    // throws when data/ does not exist, so this is for use after an update or a test has created
    // it.
    for (const auto& e : std::filesystem::directory_iterator(home_ / "data")) {
      const std::string name = e.path().filename().string();
      if (name != "main.htm" && name != ".qd_lock" && name != "qd_release") out.push_back(name);
    }
    // Directory order is unspecified. Sorting makes the result comparable with a fixed list.
    std::sort(out.begin(), out.end());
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
  // The second path needs two folders that do not exist yet, so the install has to create the
  // whole chain.
  site_.SetReply(Reply({Line("alpha\n", "a.txt", "a"), Line("beta in a new folder\n", "sub/deeper/b.txt", "b")}));
  const auto report = Update();
  EXPECT_TRUE(report.stored);
  EXPECT_EQ(site_.Query(), "/qd/main.asp?flag=u&Ver=201");
  // The stored configuration is compared with the entire reply, marks and list included, after the
  // address was filled in. Storing just the configuration part would fail here.
  EXPECT_EQ(ReadBytes(home_ / "data/main.htm"), site_.Expand(Reply({Line("alpha\n", "a.txt", "a"),
                                                                    Line("beta in a new folder\n", "sub/deeper/b.txt", "b")})));
  EXPECT_EQ(ReadBytes(home_ / "a.txt"), "alpha\n");
  EXPECT_EQ(ReadBytes(home_ / "sub/deeper/b.txt"), "beta in a new folder\n");
  // The report lists paths in the order of the file list, with the same relative form.
  EXPECT_EQ(report.installed, (std::vector<std::string>{"a.txt", "sub/deeper/b.txt"}));
  EXPECT_TRUE(DataLeftovers().empty());
}

TEST_F(LauncherUpdateTest, RepliesWithoutTheEndMarkAfterTheirStartStoreNothing) {
  WriteBytes(home_ / "a.txt", "old");
  std::filesystem::create_directories(home_ / "data");
  WriteBytes(home_ / "data/main.htm", "old config");
  site_.SetFile("a", "new");
  // The first reply begins with the end mark and also ends with one, yet is refused: a mark at
  // offset zero counts as no content before it. The empty reply and the one without a mark
  // complete the cases.
  for (const std::string& reply :
       {std::string("[HTML_END]") + Reply({Line("new", "a.txt", "a")}), std::string(), std::string("no end mark\r\n")}) {
    site_.SetReply(reply);
    EXPECT_FALSE(Update().stored);
  }
  EXPECT_EQ(ReadBytes(home_ / "data/main.htm"), "old config");
  EXPECT_EQ(ReadBytes(home_ / "a.txt"), "old");
  // Without an accepted reply the list must not be acted on either, so the file is not even
  // requested.
  EXPECT_EQ(site_.Hits("a"), 0);
}

TEST_F(LauncherUpdateTest, CurrentFilesAreNotDownloadedAndUppercaseDigestsNeverInstall) {
  WriteBytes(home_ / "current.txt", "same");
  site_.SetFile("current", "same");
  site_.SetFile("upper", "shouted");
  // The digest names the right bytes but in the wrong case. The served file is intact, so the
  // refusal can only come from a comparison that heeds case.
  std::string upper = Md5("shouted");
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  site_.SetReply(Reply({Line("same", "current.txt", "current"), upper + " upper.txt " + site_.Base() + "/f/upper"}));
  // The second run shows that a failed file is not remembered: it is fetched and rejected again,
  // one hit more per run. The file that is already current stays at zero hits through both.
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
  // The list holds a commented line, an empty line and a real one. The line for late.txt is well
  // formed and its file is available, so its place after the end of the list is all that keeps it
  // out.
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
  // b.txt stands behind both near matches of the end line. Its presence shows that the list ran on
  // until the exact mark, and that the two odd lines did no harm on the way.
  EXPECT_EQ(Update().installed, (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST_F(LauncherUpdateTest, ZippedFilesAreUnpackedCheckedAndCleanedUp) {
  const std::string payload = nettest::Pattern(30000);
  site_.SetFile("pack.zip", MakeZip(scratch_ / "pack.zip", "payload.bin", payload));
  // This download has no .zip ending, and its entry is called other.bin while the list says
  // second.bin. It must be unpacked all the same, and the listed path decides where the content
  // goes.
  site_.SetFile("quorvane1-pack", MakeZip(scratch_ / "q.zip", "other.bin", "second"));
  // A valid archive whose content does not match the listed digest. The check on the unpacked
  // bytes has to reject it without disturbing the two files before it.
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
  // LAUNCHER_ZIP_DIR comes from the build and points to a ready-made archive, so this test needs
  // that folder when it runs.
  site_.SetFile("dotdot.zip", ReadBytes(std::string(LAUNCHER_ZIP_DIR) + "/dotdot.zip"));
  // An entry named like the configuration must not replace or delete it.
  site_.SetFile("config.zip", MakeZip(scratch_ / "c.zip", "main.htm", "hostile"));
  site_.SetFile("qd.zip", MakeZip(scratch_ / "q.zip", "qd", "launcher"));
  // A marker with known content at the listed path. If the archive's file were accepted, "mine"
  // would be gone.
  WriteBytes(home_ / "escape.txt", "mine");
  std::filesystem::create_directories(home_ / "data");
  WriteBytes(home_ / "data/qd", "old launcher");
  const std::string reply = Reply({Line("escaped\n", "escape.txt", "dotdot.zip"), Line("hostile", "x.txt", "config.zip"),
                                   Line("launcher", "data/qd", "qd.zip")});
  site_.SetReply(reply);
  // The digests of the last two match, so they are installed under their listed paths. The entry
  // names main.htm and qd have no influence on where the content ends up.
  EXPECT_EQ(Update().installed, (std::vector<std::string>{"x.txt", "data/qd"}));
  EXPECT_EQ(ReadBytes(home_ / "escape.txt"), "mine");
  // Checks one level above the installation, where an entry path with dots would land if it were
  // followed from the root folder.
  EXPECT_FALSE(Exists(home_ / "../escape.txt"));
  EXPECT_EQ(ReadBytes(home_ / "data/main.htm"), site_.Expand(reply));
  EXPECT_EQ(ReadBytes(home_ / "x.txt"), "hostile");
  EXPECT_EQ(ReadBytes(home_ / "data/qd"), "launcher");
  // data/qd is an installed file here, so it is expected to stay. Anything else in the list would
  // be a leftover of unpacking.
  EXPECT_EQ(DataLeftovers(), std::vector<std::string>{"qd"});
}

TEST_F(LauncherUpdateTest, ListPathsThatLeaveTheFolderAreSkipped) {
  site_.SetFile("x", "x");
  // Relies on path() ending in a slash, so that adding "../" names the parent folder.
  const std::string outside = home_.path() + "../";
  site_.SetReply(Reply({Line("x", "../x.txt", "x"), Line("x", "..\\x.txt", "x"), Line("x", "a\\..\\..\\x.txt", "x"),
                        Line("x", "sub/../../x.txt", "x"), Line("x", home_ / "abs.txt", "x"), Line("x", "\\abs.txt", "x"),
                        Line("x", "folder/", "x")}));
  EXPECT_TRUE(Update().installed.empty());
  // All seven lines point to a file the site does serve. No hits means the path is judged before
  // the download, so a bad line costs no traffic.
  EXPECT_EQ(site_.Hits("x"), 0);
  EXPECT_FALSE(Exists(outside + "x.txt"));
  EXPECT_FALSE(Exists(home_ / "abs.txt"));
}

TEST_F(LauncherUpdateTest, InstallsKeepPermissionsAndProgramsAreExecutable) {
  // The modes of new files depend on the process's umask. It is pinned to 022 so that 0666 becomes
  // 0644 and 0777 becomes 0755 on every machine, and put back after the update.
  const mode_t mask = ::umask(022);
  for (const char* name : {"kept", "kept_program", "new", "qdmain", "qd", "dataqd"}) site_.SetFile(name, name);
  WriteBytes(home_ / "kept.txt", "old");
  ::chmod((home_ / "kept.txt").c_str(), 0640);
  WriteBytes(home_ / "qd", "old");
  ::chmod((home_ / "qd").c_str(), 0700);
  site_.SetReply(Reply({Line("kept", "kept.txt", "kept"), Line("new", "new.txt", "new"),
                        Line("qdmain", "qdmain", "qdmain"), Line("qd", "qd", "qd"), Line("dataqd", "data\\qd", "dataqd")}));
  // Five files are replaced or created in one run, so the mode checks below cannot pass on files
  // that were left alone.
  EXPECT_EQ(Update().installed.size(), 5u);
  ::umask(mask);
  // A replaced file takes over the mode of the one before it. 0640 differs from the 0644 of a new
  // file, which shows that the mode was carried over and not set afresh.
  EXPECT_EQ(FileMode(home_ / "kept.txt"), "0640");
  EXPECT_EQ(FileMode(home_ / "new.txt"), "0644");
  EXPECT_EQ(FileMode(home_ / "qdmain"), "0755");
  // qd is a program, but it existed with 0700. The existing mode wins over the 0755 given to a
  // program that is new, so an owner's narrower setting survives updates.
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
    // Promises 4000 bytes and sends 1500, so the client can tell from the length alone that the
    // body is incomplete.
    c.Send(nettest::ReplyHead("Content-Length: 4000\r\n") + whole.substr(0, 1500));
  });
  WriteBytes(home_ / "big.bin", "old");
  site_.SetReply(Reply({Md5(whole) + " big.bin " + cut.Url("/big.bin")}));
  // Each run must leave the old file and a clean data/ folder. The second run also shows that the
  // failure is not recorded as done, since a new connection is made.
  for (int run = 1; run <= 2; ++run) {
    EXPECT_TRUE(Update().installed.empty());
    EXPECT_EQ(ReadBytes(home_ / "big.bin"), "old");
    EXPECT_TRUE(DataLeftovers().empty());
  }
  cut.Requests(2);
  EXPECT_EQ(connections, 2);
}

TEST_F(LauncherUpdateTest, UnreachableServerLeavesEverythingAndStillStartsTheProgram) {
  // Holds a port on which connections are refused, so the failure comes at once instead of after a
  // timeout.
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
  // The failed request adds no event of its own: after the notice about the missing key come the
  // finished status and the start. The program is started with what is installed.
  EXPECT_EQ(host_.Steps(), (std::vector<std::string>{"status:" + domivex::launchertext::Checking(),
                                                     "notice:" + domivex::launchertext::NoKey(),
                                                     "status:" + domivex::launchertext::Finished(),
                                                     "start:" + home_ / "qdmain" + " run in " + home_.path(), "close"}));
}

TEST_F(LauncherUpdateTest, TextsInOrderThenTheProgramStarts) {
  site_.SetFile("qdmain", "#!/bin/sh\n");
  // The program is ten bytes long, which gives the range of 10 and the counts from 0 to 10
  // expected below. Changing the content means changing those numbers.
  site_.SetReply(Reply({Line("#!/bin/sh\n", "qdmain", "qdmain")}));
  ::setenv("DOMIVEX_HOME", home_.path().c_str(), 1);
  ::setenv("DOMIVEX_SITE", (site_.Base() + "/").c_str(), 1);
  domivex::RunLauncher(host_);
  ::unsetenv("DOMIVEX_HOME");
  ::unsetenv("DOMIVEX_SITE");
  // Takes all events, not Steps, because the place of the range and the byte counts between the
  // two status lines is what is tested.
  const auto events = host_.Events();
  const std::vector<std::string> expected = {
      "status:" + domivex::launchertext::Checking(),
      "notice:" + domivex::launchertext::NoKey(),
      "status:" + domivex::launchertext::UpdatingPrefix() + "qdmain ....",
      "range:10",
      "text:0 / 10 " + G("字节"),
      "text:10 / 10 " + G("字节") + "(100%)",
      "status:" + domivex::launchertext::Finished(),
      "start:" + home_ / "qdmain" + " run in " + home_.path(),
      "close"};
  EXPECT_EQ(events, expected);
}

// A starter that could not prepare a checked update says why: nothing is
// asked of the site, the installed program starts and the reason is shown.
TEST_F(LauncherUpdateTest, AStarterReasonStartsTheInstalledProgramWithoutUpdating) {
  site_.SetFile("qdmain", "#!/bin/sh\n");
  site_.SetReply(Reply({Line("#!/bin/sh\n", "qdmain", "qdmain")}));
  // Differs from what the site offers, so an update that ran in spite of the reason would show in
  // the file's content.
  WriteBytes(home_ / "qdmain", "installed");
  testutil::ScopedEnv homeEnv("DOMIVEX_HOME", home_.path().c_str());
  testutil::ScopedEnv siteEnv("DOMIVEX_SITE", site_.Base().c_str());
  testutil::ScopedEnv reason(domivex::kNoUpdateReasonVariable, "the signing key /k may be read by others");
  domivex::RunLauncher(host_);
  const std::string text = domivex::launchertext::NotCheckedPrefix() + "the signing key /k may be read by others";
  // The reason appears twice: as a notice before the start and as a warning after it. The program
  // is thus already asked for when the warning comes, and no finished status is shown because no
  // update ran.
  EXPECT_EQ(host_.Steps(), (std::vector<std::string>{"status:" + domivex::launchertext::Checking(), "notice:" + text,
                                                     "start:" + home_ / "qdmain" + " run in " + home_.path(),
                                                     "warning:" + text, "close"}));
  EXPECT_EQ(site_.Query(), "");
  EXPECT_EQ(ReadBytes(home_ / "qdmain"), "installed");
}

TEST_F(LauncherUpdateTest, MissingMainProgramIsReportedWithTheSite) {
  ::setenv("DOMIVEX_SITE", "http://127.0.0.1:1", 1);
  // Called directly on an empty folder, without an update before it. The site address only has to
  // appear in the warning, so nothing needs to listen on that port.
  domivex::StartMainProgram(home_.path(), host_);
  ::unsetenv("DOMIVEX_SITE");
  EXPECT_EQ(host_.Steps(), (std::vector<std::string>{
                               "warning:" + G("执行文件未找到,请从官网下载最新版本软件,谢谢 \r\n官网 http://127.0.0.1:1"),
                               "close"}));
}

// Adds a key pair and builders for signed replies to the plain fixture. The public key is not
// active by default: a test calls UseKey to make signatures required, so the same replies can also
// be tried without a key.
class SignedUpdateTest : public LauncherUpdateTest {
 protected:
  void SetUp() override {
    // The base set-up clears the key variable. Overriding without this call would let a key from
    // outside decide what the tests see.
    LauncherUpdateTest::SetUp();
    std::array<std::uint8_t, 32> seed{};
    // A fixed pattern gives the same key pair in every run. The values go from 1 to 31 * 7 + 1 =
    // 218, so none is cut by the cast to a byte.
    for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i * 7 + 1);
    secret_ = domivex::KeyFromSeed(seed, public_);
    site_.SetFile("a", "alpha");
    // One hour ahead is enough for a test to finish. It is fixed once per test, so two calls of
    // Signed() carry the same expiry and can be compared byte for byte.
    expires_ = static_cast<std::int64_t>(std::time(nullptr)) + 3600;
  }
  void UseKey() { ::setenv("DOMIVEX_UPDATE_KEY", domivex::ToHex(public_.data(), public_.size()).c_str(), 1); }
  // The signed digest line and the list line of `bytes` installed at `path`,
  // downloaded as `name`; `served` is what the download holds when that is
  // not the file itself (an archive).
  std::string SignedLines(const std::string& bytes, const std::string& path, const std::string& name,
                          const std::string& served = "", std::uint64_t size = UINT64_MAX) {
    // For a plain file the download is the file itself, so both digests are equal. With an archive
    // the first pair describes the unpacked file and the second the archive as it travels.
    const std::string& download = served.empty() ? bytes : served;
    // UINT64_MAX stands for the real size. Any other value is signed as given, which lets a test
    // announce fewer bytes than an archive unpacks to.
    const domivex::SignedFile file{domivex::Sha256Hex(bytes), size == UINT64_MAX ? bytes.size() : size,
                                   domivex::Sha256Hex(download), download.size()};
    return domivex::FileLine(file) + "\r\n" + Line(bytes, path, name);
  }
  std::string Release(const std::vector<std::string>& lines, std::uint64_t release = 7) {
    return Release(lines, release, expires_);
  }
  std::string Release(const std::vector<std::string>& lines, std::uint64_t release, std::int64_t expires) {
    // The order matters: fill in the addresses, put the stamp lines in front, then sign the whole.
    // The site finds no placeholder left when it serves the reply, so the signed bytes arrive
    // unchanged.
    return domivex::SignReply(domivex::StampLines({release, expires}) + site_.Expand(Reply(lines)), secret_);
  }
  std::string Signed() { return Release({SignedLines("alpha", "a.txt", "a")}); }
  // The notice for one failed file of a signed release. Its last part says that the release was
  // not installed, which the notices for unsigned replies lack.
  std::string Reason(const std::string& path, const std::string& why) {
    return domivex::launchertext::FileFailedPrefix() + path + " (" + why + ")" +
           domivex::launchertext::ReleaseNotInstalled();
  }

  domivex::SecretKey secret_{};
  domivex::PublicKey public_{};
  std::int64_t expires_ = 0;
};

TEST_F(SignedUpdateTest, GoodSignatureInstalls) {
  UseKey();
  site_.SetReply(Signed());
  const auto report = Update();
  // An accepted reply leaves both the refusal and the notices empty. Refused replies fill the
  // first, and failed files the second.
  EXPECT_TRUE(report.refused.empty());
  EXPECT_TRUE(report.notices.empty());
  EXPECT_EQ(report.installed, std::vector<std::string>{"a.txt"});
  EXPECT_EQ(ReadBytes(home_ / "data/main.htm"), Signed());
  // The number from the stamp is recorded in data/qd_release, which later updates compare against.
  // DataLeftovers passes over that file.
  EXPECT_EQ(domivex::InstalledRelease(home_.path()), 7u);
  EXPECT_TRUE(DataLeftovers().empty());
}

TEST_F(SignedUpdateTest, MissingOrWrongSignaturesInstallNothing) {
  UseKey();
  std::string tampered = Signed();
  // Changes the first mention of the path and keeps the length, so everything except the signed
  // content still looks right.
  tampered.replace(tampered.find("a.txt"), 5, "b.txt");
  std::array<std::uint8_t, 32> seed{};
  domivex::PublicKey otherPublic{};
  // Complete with stamp and file digests, and properly signed, but by another key pair. Only the
  // key can be the reason for the refusal.
  const std::string otherKey = domivex::SignReply(
      domivex::StampLines({7, expires_}) + site_.Expand(Reply({SignedLines("alpha", "a.txt", "a")})),
      domivex::KeyFromSeed(seed, otherPublic));
  std::string badHex = Signed();
  // The letter z is no hex digit. The expected reason is an invalid signature, not a missing one,
  // so a malformed value must not be treated as if the line were absent.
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
  // The file is available throughout, so zero hits shows that the signature is checked before any
  // line of the list is used.
  EXPECT_EQ(site_.Hits("a"), 0);
  std::vector<std::string> expected;
  // All four updates write to the same host, so their notices pile up in order. There is one per
  // case and no other step, not even the one about a missing key.
  for (const auto& c : cases) expected.push_back("notice:" + c.reason);
  EXPECT_EQ(host_.Steps(), expected);
}

TEST_F(SignedUpdateTest, BrokenKeySettingTrustsNothingAndNoKeyTakesSignedReplies) {
  site_.SetReply(Signed());
  ::setenv("DOMIVEX_UPDATE_KEY", "not hex", 1);
  // The reply is validly signed, yet a key that cannot be read refuses it. Falling back to the
  // behaviour without a key would turn a typing error into unsigned updates.
  EXPECT_EQ(Update().refused, domivex::launchertext::KeyInvalid());
  EXPECT_FALSE(Exists(home_ / "a.txt"));
  ::unsetenv("DOMIVEX_UPDATE_KEY");
  // The same reply is accepted once the variable is gone, so the signature and stamp lines do not
  // get in the way of a launcher without a key.
  EXPECT_EQ(Update().installed, std::vector<std::string>{"a.txt"});
}

// A signature alone is not enough: without the release number, the expiry or
// a file's digests, an old signed reply could be served again.
TEST_F(SignedUpdateTest, RepliesWithoutStampOrFileDigestsAreRefused) {
  UseKey();
  const std::string body = site_.Expand(Reply({SignedLines("alpha", "a.txt", "a")}));
  // All five are correctly signed. They lack the whole stamp, lack the expiry, have an expiry that
  // is no number, lack the file's digest line, or have a digest one digit short at 63. Each gives
  // the same reason, and none leads to a download.
  const std::string cases[] = {
      domivex::SignReply(body, secret_),
      domivex::SignReply("// qd-release 7\r\n" + body, secret_),
      domivex::SignReply("// qd-release 7\r\n// qd-expires soon\r\n" + body, secret_),
      Release({Line("alpha", "a.txt", "a")}),
      Release({"// qd-file " + std::string(64, 'a') + " 5 " + std::string(63, 'a') + " 5\r\n" + Line("alpha", "a.txt", "a")}),
  };
  for (const std::string& reply : cases) {
    site_.SetReply(reply);
    EXPECT_EQ(Update().refused, domivex::launchertext::StampMissing()) << reply;
  }
  EXPECT_FALSE(Exists(home_ / "a.txt"));
  EXPECT_EQ(site_.Hits("a"), 0);
}

TEST_F(SignedUpdateTest, OlderReleasesAndExpiredRepliesAreRefusedAndTheProgramStillStarts) {
  UseKey();
  site_.SetFile("new", "new program");
  site_.SetReply(Release({SignedLines("new program", "qdmain", "new")}, 7));
  // The rest compares against release 7, so the test stops here if that release did not go in.
  ASSERT_EQ(Update().installed, std::vector<std::string>{"qdmain"});
  const std::string stored = ReadBytes(home_ / "data/main.htm");

  // The old release, validly signed when it was current.
  site_.SetFile("old", "old vulnerable program");
  // Its signature and expiry are good, and 6 against the installed 7 is the one thing wrong with
  // it.
  const std::string older = Release({SignedLines("old vulnerable program", "qdmain", "old")}, 6);
  // Numbered 8, above the installed release, and expired one second ago. The number cannot be the
  // cause, so the expiry check must catch it alone.
  const std::string expired =
      Release({SignedLines("old vulnerable program", "qdmain", "old")}, 8, std::time(nullptr) - 1);
  const struct {
    std::string reply;
    std::string reason;
  } cases[] = {{older, domivex::launchertext::RollbackPrefix() + "6 < 7"}, {expired, domivex::launchertext::Expired()}};
  for (const auto& c : cases) {
    site_.SetReply(c.reply);
    const auto report = Update();
    EXPECT_EQ(report.refused, c.reason);
    EXPECT_TRUE(report.installed.empty());
  }
  EXPECT_EQ(site_.Hits("old"), 0);
  EXPECT_EQ(ReadBytes(home_ / "qdmain"), "new program");
  // A refused reply must not replace the stored configuration either, or the folder would describe
  // a release it does not hold.
  EXPECT_EQ(ReadBytes(home_ / "data/main.htm"), stored);
  EXPECT_EQ(domivex::InstalledRelease(home_.path()), 7u);

  // The whole start: the reason is shown and stays a moment, the program starts.
  site_.SetReply(older);
  testutil::ScopedEnv homeEnv("DOMIVEX_HOME", home_.path().c_str());
  testutil::ScopedEnv siteEnv("DOMIVEX_SITE", site_.Base().c_str());
  // A fresh host, because host_ already holds the notices of the updates before.
  RecordingHost host;
  domivex::RunLauncher(host);
  // Compared with a start that only notes the missing key, a pause stands between the start and
  // the close. It keeps the window with the refusal open long enough to be read.
  EXPECT_EQ(host.Steps(), (std::vector<std::string>{"status:" + domivex::launchertext::Checking(),
                                                    "notice:" + cases[0].reason,
                                                    "status:" + domivex::launchertext::Finished(),
                                                    "start:" + home_ / "qdmain" + " run in " + home_.path(), "pause",
                                                    "close"}));

  // The same release again, and a newer one, are taken.
  site_.SetReply(Release({SignedLines("new program", "qdmain", "new")}, 7));
  EXPECT_TRUE(Update().stored);
  site_.SetFile("newer", "newer program");
  site_.SetReply(Release({SignedLines("newer program", "qdmain", "newer")}, 9));
  // From 7 straight to 9 is accepted. Numbers have to rise but need not follow one another.
  EXPECT_EQ(Update().installed, std::vector<std::string>{"qdmain"});
  EXPECT_EQ(domivex::InstalledRelease(home_.path()), 9u);
}

// A reply good for years could be replayed for years.
TEST_F(SignedUpdateTest, ExpiriesFarAheadAreRefused) {
  UseKey();
  // Read once, while the launcher reads the clock again for each reply. The margins of 60 seconds
  // around the limit keep a slow run from moving a case to the other side.
  const std::int64_t now = std::time(nullptr);
  const struct {
    std::int64_t expires;
    std::string refused;
  } cases[] = {{now + 10LL * 365 * 24 * 3600, domivex::launchertext::ExpiresTooLate()},
               {now + domivex::kLongestValiditySeconds + 60, domivex::launchertext::ExpiresTooLate()},
               {now + domivex::kLongestValiditySeconds - 60, ""}};
  for (const auto& c : cases) {
    site_.SetReply(Release({SignedLines("alpha", "a.txt", "a")}, 7, c.expires));
    EXPECT_EQ(Update().refused, c.refused) << c.expires - now;
  }
  // Of the three replies only the last is accepted, so one hit in total shows that the other two
  // were refused before any download.
  EXPECT_EQ(site_.Hits("a"), 1);
}

// One number names one release: a reply of the installed number with other
// files comes from a server numbering apart from ours, or is a replay.
TEST_F(SignedUpdateTest, TheInstalledNumberWithOtherFilesIsRefused) {
  UseKey();
  site_.SetFile("e", "program E");
  site_.SetFile("d", "program D");
  const std::string e = Release({SignedLines("program E", "qdmain", "e")}, 7);
  const std::string d = Release({SignedLines("program D", "qdmain", "d")}, 7);
  // Both replies carry number 7 and both are validly signed. Whichever is installed first defines
  // what release 7 is from then on.
  site_.SetReply(e);
  ASSERT_EQ(Update().installed, std::vector<std::string>{"qdmain"});
  const std::string refused = domivex::launchertext::SameReleasePrefix() + "7";
  site_.SetReply(d);
  EXPECT_EQ(Update().refused, refused);
  EXPECT_EQ(site_.Hits("d"), 0);
  // A file list in another order, or with a comment more, is the same list.
  site_.SetReply(Release({"// note", SignedLines("program E", "qdmain", "e")}, 7));
  // Not refused, because the comparison is between the lists and not the reply bytes. The comment
  // changes the reply and its signature but not the list.
  EXPECT_TRUE(Update().refused.empty());
  // An installation from before the list was recorded: the stored reply tells it.
  WriteBytes(home_ / "data/qd_release", "7\n");
  site_.SetReply(d);
  EXPECT_EQ(Update().refused, refused);
  EXPECT_EQ(ReadBytes(home_ / "qdmain"), "program E");
  site_.SetReply(e);
  EXPECT_TRUE(Update().stored);
  // Taking the release again also fills in the missing digest, so the next comparison does not
  // need the stored reply.
  EXPECT_EQ(domivex::InstalledReleaseList(home_.path()), domivex::SignedListDigest(e));
}

TEST_F(SignedUpdateTest, AWithheldFileInstallsNothingOfTheReleaseAndSaysWhich) {
  UseKey();
  WriteBytes(home_ / "a.txt", "old a");
  std::filesystem::create_directories(home_ / "data");
  WriteBytes(home_ / "data/main.htm", "old config");
  nettest::RefusingPort refusing;
  // Written out by hand because SignedLines always points to the fixture's site, and this file
  // must come from a port that refuses connections.
  const domivex::SignedFile beta{domivex::Sha256Hex("beta"), 4, domivex::Sha256Hex("beta"), 4};
  site_.SetReply(Release({SignedLines("alpha", "a.txt", "a"),
                          domivex::FileLine(beta) + "\r\n" + Md5("beta") + " sub/b.txt http://127.0.0.1:" +
                              std::to_string(refusing.Port()) + "/b"}));
  const auto report = Update();
  EXPECT_FALSE(report.stored);
  EXPECT_TRUE(report.installed.empty());
  EXPECT_EQ(report.failed, std::vector<std::string>{"sub/b.txt"});
  EXPECT_EQ(report.notices, std::vector<std::string>{Reason("sub/b.txt", domivex::launchertext::DownloadFailed())});
  // a.txt could be downloaded and comes first in the list, yet the old one stays. Nothing is moved
  // into place until every file of a signed release has arrived and been checked.
  EXPECT_EQ(ReadBytes(home_ / "a.txt"), "old a");
  EXPECT_EQ(ReadBytes(home_ / "data/main.htm"), "old config");
  // Zero means that no release is recorded, as on a fresh installation.
  EXPECT_EQ(domivex::InstalledRelease(home_.path()), 0u);
  EXPECT_TRUE(DataLeftovers().empty());
  // Once the file is there, the release goes in whole.
  site_.SetFile("b", "beta");
  site_.SetReply(Release({SignedLines("alpha", "a.txt", "a"), SignedLines("beta", "sub/b.txt", "b")}));
  EXPECT_EQ(Update().installed, (std::vector<std::string>{"a.txt", "sub/b.txt"}));
  EXPECT_EQ(ReadBytes(home_ / "sub/b.txt"), "beta");
}

// A file that cannot be put in place half-way through: what was moved before
// goes back, so the installation stays the old release as a whole.
TEST_F(SignedUpdateTest, AnInstallThatFailsHalfWayIsUndone) {
  UseKey();
  WriteBytes(home_ / "a.txt", "old a");
  std::filesystem::create_directories(home_ / "data");
  WriteBytes(home_ / "data/main.htm", "old config");
  // A record with the number alone. It must read 3 again after the failure, so the number may not
  // be raised ahead of the files.
  WriteBytes(home_ / "data/qd_release", "3\n");
  // A folder with something in it where the release has a file.
  std::filesystem::create_directories(home_ / "z.txt");
  // The file inside keeps the folder from being replaced by a rename or removed as empty. z.txt is
  // the last in the list, so the failure comes after the two others have been moved.
  WriteBytes(home_ / "z.txt/keep", "mine");
  site_.SetFile("b", "beta");
  site_.SetFile("z", "zeta");
  site_.SetReply(Release({SignedLines("alpha", "a.txt", "a"), SignedLines("beta", "new/b.txt", "b"),
                          SignedLines("zeta", "z.txt", "z")}));
  const auto report = Update();
  EXPECT_FALSE(report.stored);
  EXPECT_TRUE(report.installed.empty());
  EXPECT_EQ(report.notices, std::vector<std::string>{Reason("z.txt", domivex::launchertext::InstallFailed())});
  EXPECT_EQ(ReadBytes(home_ / "a.txt"), "old a");
  // There was no earlier file here, so undoing means removing the new one, whereas a.txt gets its
  // old content back.
  EXPECT_FALSE(Exists(home_ / "new/b.txt"));
  EXPECT_EQ(ReadBytes(home_ / "z.txt/keep"), "mine");
  EXPECT_EQ(ReadBytes(home_ / "data/main.htm"), "old config");
  EXPECT_EQ(domivex::InstalledRelease(home_.path()), 3u);
  EXPECT_TRUE(DataLeftovers().empty()) << ::testing::PrintToString(DataLeftovers());
  // Once the way is clear the release goes in whole.
  std::filesystem::remove_all(home_ / "z.txt");
  // The site and its reply are unchanged. A failed attempt leaves nothing behind that would keep
  // the same release from being accepted later.
  EXPECT_EQ(Update().installed, (std::vector<std::string>{"a.txt", "new/b.txt", "z.txt"}));
  EXPECT_EQ(domivex::InstalledRelease(home_.path()), 7u);
}

// The public MD5 collision pair: same MD5, different bytes.
const std::string kTwinA = [] {
  return FromHex(
      "d131dd02c5e6eec4693d9a0698aff95c2fcab58712467eab4004583eb8fb7f8955ad340609f4b30283e488832571415a085125e8f7cdc99fd"
      "91dbdf280373c5bd8823e3156348f5bae6dacd436c919c6dd53e2b487da03fd02396306d248cda0e99f33420f577ee8ce54b67080a80d1ec6"
      "9821bcb6a8839396f9652b6ff72a70");
}();
const std::string kTwinB = [] {
  return FromHex(
      "d131dd02c5e6eec4693d9a0698aff95c2fcab50712467eab4004583eb8fb7f8955ad340609f4b30283e4888325f1415a085125e8f7cdc99fd"
      "91dbd7280373c5bd8823e3156348f5bae6dacd436c919c6dd53e23487da03fd02396306d248cda0e99f33420f577ee8ce54b67080280d1ec6"
      "9821bcb6a8839396f965ab6ff72a70");
}();

TEST_F(SignedUpdateTest, AnMd5CollisionTwinIsNotInstalled) {
  // Both premises are checked first. A single wrong digit in the data would make the MD5 values
  // differ, and the update would then be refused for a reason this test is not about.
  ASSERT_NE(kTwinA, kTwinB);
  ASSERT_EQ(Md5(kTwinA), Md5(kTwinB));
  UseKey();
  site_.SetFile("twin", kTwinB);
  // The lines are made from the first twin while the site serves the second. The MD5 in the list
  // line matches the download, so the refusal has to come from the SHA-256.
  site_.SetReply(Release({SignedLines(kTwinA, "qdmain", "twin")}));
  const auto report = Update();
  EXPECT_TRUE(report.installed.empty());
  EXPECT_EQ(report.notices, std::vector<std::string>{Reason("qdmain", domivex::launchertext::DigestMismatch())});
  EXPECT_FALSE(Exists(home_ / "qdmain"));
  // With the right bytes under the same name and the same reply the file is installed, which shows
  // that nothing else stood in the way.
  site_.SetFile("twin", kTwinA);
  EXPECT_EQ(Update().installed, std::vector<std::string>{"qdmain"});
}

// Under a signed reply an installed file is current only by its SHA-256: the
// twin with the signed file's MD5 and size is replaced.
TEST_F(SignedUpdateTest, AnInstalledMd5TwinIsReplaced) {
  UseKey();
  // Judged by the MD5 of the list line, this file would pass as current and would never be
  // fetched.
  WriteBytes(home_ / "qdmain", kTwinB);
  site_.SetFile("real", kTwinA);
  site_.SetReply(Release({SignedLines(kTwinA, "qdmain", "real")}));
  EXPECT_EQ(Update().installed, std::vector<std::string>{"qdmain"});
  EXPECT_EQ(ReadBytes(home_ / "qdmain"), kTwinA);
  // After the replacement the SHA-256 matches, so the second update leaves the file alone and the
  // total stays at one download.
  EXPECT_TRUE(Update().installed.empty());
  EXPECT_EQ(site_.Hits("real"), 1);
}

// An endless body where the signature says 1000 bytes: the download stops there.
TEST_F(SignedUpdateTest, DownloadsStopAtTheirSignedSize) {
  UseKey();
  std::atomic<size_t> sent{0};
  nettest::RawServer endless([&](nettest::RawConnection& c) {
    if (!c.ReadRequest()) return;
    c.Send(nettest::ReplyHead());
    // A piece is far larger than the 1000 signed bytes, so the limit has to be applied inside the
    // data received and not only between pieces.
    const std::string piece(65536, 'x');
    while (!c.Stopping() && c.Send(piece)) sent += piece.size();
  });
  const std::string file(1000, 'x');
  // Signed by hand because the download comes from the raw server. The two pairs are equal, since
  // the file is not an archive.
  const domivex::SignedFile signedFile{domivex::Sha256Hex(file), 1000, domivex::Sha256Hex(file), 1000};
  site_.SetReply(Release({domivex::FileLine(signedFile) + "\r\n" + Md5(file) + " big.bin " + endless.Url("/big")}));
  const auto report = Update();
  EXPECT_EQ(report.notices, std::vector<std::string>{Reason("big.bin", domivex::launchertext::TooLarge())});
  EXPECT_FALSE(Exists(home_ / "big.bin"));
  EXPECT_TRUE(DataLeftovers().empty());
}

// A small archive that unpacks to 64 MiB of zeros.
std::string ZipBomb(const std::string& scratch) { return MakeZip(scratch + "bomb.zip", "bomb.bin", std::string(64 << 20, '\0')); }

TEST_F(SignedUpdateTest, AZipBombIsStoppedBeforeItFillsTheDisk) {
  UseKey();
  const std::string bomb = ZipBomb(scratch_.path());
  // 64 MiB must shrink to less than 1 MiB. This confirms that the archive is small enough for its
  // own size to give no hint of what it unpacks to.
  ASSERT_LT(bomb.size(), 1u << 20);
  site_.SetFile("bomb.zip", bomb);
  // Swapped in for a signed archive: stopped at the archive's signed size, never unpacked.
  const std::string real = MakeZip(scratch_ / "real.zip", "real.bin", "real");
  // Signs the size and digest of the real archive, while the name bomb.zip serves the other one.
  site_.SetReply(Release({SignedLines("real", "real.bin", "bomb.zip", real)}));
  EXPECT_EQ(Update().notices, std::vector<std::string>{Reason("real.bin", domivex::launchertext::TooLarge())});
  // Padded to the signed size: refused on its digest, never unpacked.
  const std::string padded = bomb.substr(0, real.size());
  // Exactly as long as the signed archive, so the size check has nothing to object to and the
  // digest has to decide.
  site_.SetFile("padded.zip", padded);
  site_.SetReply(Release({SignedLines("real", "real.bin", "padded.zip", real)}));
  EXPECT_EQ(Update().notices, std::vector<std::string>{Reason("real.bin", domivex::launchertext::DigestMismatch())});
  // Signed itself but with a smaller size for what it unpacks to: stopped at that size.
  site_.SetReply(Release({SignedLines(std::string(64 << 20, '\0'), "bomb.bin", "bomb.zip", bomb, 4096)}));
  // Here the archive's own size and digest are right, so it is opened. The unpacked data passes
  // the signed 4096 bytes early on and is cut there, long before 64 MiB are written.
  EXPECT_EQ(Update().notices, std::vector<std::string>{Reason("bomb.bin", domivex::launchertext::TooLarge())});
  EXPECT_FALSE(Exists(home_ / "bomb.bin"));
  EXPECT_TRUE(DataLeftovers().empty());
}

TEST_F(LauncherUpdateTest, UnsignedDownloadsAndArchivesHaveACap) {
  site_.SetFile("bomb.zip", ZipBomb(scratch_.path()));
  site_.SetFile("big", std::string(3 << 20, 'b'));
  site_.SetFile("a", "alpha");
  site_.SetReply(Reply({Line(std::string(64 << 20, '\0'), "bomb.bin", "bomb.zip"),
                        Line(std::string(3 << 20, 'b'), "big.bin", "big"), Line("alpha", "a.txt", "a")}));
  domivex::UpdateLimits limits;
  // One limit of 1 MiB covers both cases: the 3 MiB download itself, and the small archive whose
  // content grows to 64 MiB.
  limits.unsignedFileBytes = 1 << 20;
  const auto report = domivex::UpdateFiles(home_.path(), site_.Base(), host_, limits);
  // Without a signature the files are independent. Two fail and the third is still installed and
  // the reply stored, while a signed release would have been dropped as a whole.
  EXPECT_EQ(report.installed, std::vector<std::string>{"a.txt"});
  EXPECT_EQ(report.failed, (std::vector<std::string>{"bomb.bin", "big.bin"}));
  const std::string tooLarge = " (" + domivex::launchertext::TooLarge() + ")";
  EXPECT_EQ(report.notices, (std::vector<std::string>{domivex::launchertext::FileFailedPrefix() + "bomb.bin" + tooLarge,
                                                      domivex::launchertext::FileFailedPrefix() + "big.bin" + tooLarge}));
  EXPECT_TRUE(report.stored);
  EXPECT_TRUE(DataLeftovers().empty());
}

TEST_F(LauncherUpdateTest, AnEndlessReplyIsCutAtItsCap) {
  std::atomic<size_t> sent{0};
  nettest::RawServer endless([&](nettest::RawConnection& c) {
    if (!c.ReadRequest()) return;
    c.Send(nettest::ReplyHead());
    // Every piece carries an end mark, so the reply would count as complete if the part received
    // so far were judged. The size limit has to win over the mark.
    const std::string piece = "[HTML_END]\r\n" + std::string(65536, 'x');
    while (!c.Stopping() && c.Send(piece)) sent += piece.size();
  });
  domivex::UpdateLimits limits;
  limits.replyBytes = 1 << 20;
  const auto report = domivex::UpdateFiles(home_.path(), endless.Url(""), host_, limits);
  EXPECT_FALSE(report.stored);
  // Only the size is reported. The missing key is announced to the host and does not enter the
  // report's notices.
  EXPECT_EQ(report.notices, std::vector<std::string>{domivex::launchertext::ReplyTooLarge()});
  EXPECT_FALSE(Exists(home_ / "data/main.htm"));
}

// A server that sends a byte now and then, never slow enough for a read
// timeout, cannot keep the main program from starting: the update has a deadline.
TEST_F(SignedUpdateTest, ATricklingServerCannotHoldTheStart) {
  UseKey();
  auto trickle = [](nettest::RawConnection& c) {
    if (!c.ReadRequest()) return;
    // At one byte about every half second, the promised 100000 bytes would take some 14 hours,
    // although no single read waits for long.
    c.Send(nettest::ReplyHead("Content-Length: 100000\r\n"));
    while (!c.Stopping() && c.Send("x")) {
      // Ten naps of 50 ms in place of one of 500 ms, so the handler notices within a moment that
      // the server is stopping.
      for (int i = 0; i < 10 && !c.Stopping(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  };
  nettest::RawServer slowReply(trickle);
  nettest::RawServer slowFile(trickle);
  WriteBytes(home_ / "qdmain", "installed");
  const std::string file(100000, 'x');
  const domivex::SignedFile signedFile{domivex::Sha256Hex(file), file.size(), domivex::Sha256Hex(file), file.size()};
  site_.SetReply(Release({domivex::FileLine(signedFile) + "\r\n" + Md5(file) + " qdmain " + slowFile.Url("/qdmain")}));
  domivex::UpdateLimits limits;
  // Short limits keep the test quick. The reply has one second of its own within the three seconds
  // for the whole update.
  limits.deadline = std::chrono::seconds(3);
  limits.replyDeadline = std::chrono::seconds(1);
  // The first site trickles the update reply itself. The second answers at once with a signed
  // reply whose file trickles, so each of the two deadlines is put to use.
  for (const std::string& site : {slowReply.Url(""), site_.Base()}) {
    testutil::ScopedEnv homeEnv("DOMIVEX_HOME", home_.path().c_str());
    testutil::ScopedEnv siteEnv("DOMIVEX_SITE", site.c_str());
    RecordingHost host;
    std::atomic<bool> done{false};
    // Runs the launcher on its own thread so that the test can give up waiting. A direct call that
    // hung would hang the whole test program.
    std::thread worker([&] {
      domivex::RunLauncher(host, limits);
      done = true;
    });
    // Far above the three second deadline. It tells a hang from a slow machine and is not a
    // measure of how punctual the launcher is.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(done) << site;
    worker.join();
    const auto steps = host.Steps();
    // Looks for the single step, because the steps around it differ between the two sites.
    EXPECT_NE(std::find(steps.begin(), steps.end(), "notice:" + domivex::launchertext::TimedOut()), steps.end())
        << site << " " << ::testing::PrintToString(steps);
    EXPECT_NE(std::find(steps.begin(), steps.end(), "start:" + home_ / "qdmain" + " run in " + home_.path()),
              steps.end());
    // A partly received program must not take the place of the one that works.
    EXPECT_EQ(ReadBytes(home_ / "qdmain"), "installed");
  }
  EXPECT_TRUE(DataLeftovers().empty());
}

TEST_F(LauncherUpdateTest, LeftoversOfAnInterruptedUpdateAreSweptAtTheStart) {
  std::filesystem::create_directories(home_ / "data/.unzip_abc123/deep");
  std::filesystem::create_directories(home_ / "data/.stage_def456");
  WriteBytes(home_ / "data/.unzip_abc123/deep/big.bin", std::string(100000, 'x'));
  WriteBytes(home_ / "data/.stage_def456/0", "half");
  WriteBytes(home_ / "data/data_tmp.dat", "half");
  // Shares the beginning .unzip with the working folders but lacks the underscore after it. The
  // sweep has to match the full prefix, or it would delete files that are not the launcher's.
  WriteBytes(home_ / "data/.unzipped_but_not_ours", "kept");
  // An empty list is a valid reply, so nothing is downloaded or unpacked. The sweep must happen on
  // its own and not as a side effect of an install.
  site_.SetReply(Reply({}));
  EXPECT_TRUE(Update().stored);
  EXPECT_EQ(DataLeftovers(), std::vector<std::string>{".unzipped_but_not_ours"});
}

TEST_F(LauncherUpdateTest, GbkNamesWithABackslashByteStayOneName) {
  const std::string name = G("乗り場.txt");
  // In GBK the second byte of a character can have the value of a backslash. The test is
  // meaningful only if this name has such a byte, so that is checked first.
  ASSERT_EQ(name[1], '\\');
  site_.SetFile("n", "named");
  // Holds both kinds of backslash: one that separates the folder from the file, and one inside the
  // first character of the name. Only the former may become a slash.
  site_.SetReply(Reply({Md5("named") + " " + G("子目录") + "\\" + name + " " + site_.Base() + "/f/n"}));
  EXPECT_EQ(Update().installed.size(), 1u);
  EXPECT_EQ(ReadBytes(home_ / (G("子目录") + "/" + name)), "named");
  // Splitting at the inner byte would have created a folder named by the first half of the
  // character.
  EXPECT_FALSE(Exists(home_ / (G("子目录") + "/" + name.substr(0, 1))));
}

TEST_F(LauncherUpdateTest, AFileThatFailsIsNamedOnTheWindow) {
  site_.SetFile("a", "not what the list says");
  site_.SetReply(Reply({Line("alpha", "a.txt", "a")}));
  const auto report = Update();
  // The text names the path and the reason and ends there. A signed release would add that nothing
  // was installed.
  EXPECT_EQ(report.notices, std::vector<std::string>{domivex::launchertext::FileFailedPrefix() + "a.txt (" +
                                                     domivex::launchertext::DigestMismatch() + ")"});
  EXPECT_EQ(report.failed, std::vector<std::string>{"a.txt"});
}

TEST(LauncherListLines, FieldsAndLimits) {
  const std::string d32(32, 'a');
  // `path` is compared only for accepted lines, so the rejected ones leave it empty. The 119 and
  // 120 character cases show that the parser limits the length of the digest field but does not
  // insist on 32 digits. At the length limit, 32 + 3 + 9 + 211 makes 255 bytes and passes, and one
  // more fails.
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
  // An empty result means refused. Backslashes become slashes, and empty or "." parts vanish. A
  // ".." part is refused even where the path would stay inside, as in a/../b, but dots within a
  // name such as ..a are kept. The launcher's own working files in data/ are refused as targets.
  const struct {
    const char* listed;
    const char* safe;
  } cases[] = {{"a.txt", "a.txt"},          {"data\\qd", "data/qd"},   {"sub//x", "sub/x"},
               {"./qdmain", "qdmain"},      {"a/./b", "a/b"},          {"..", ""},
               {"../x", ""},                {"a/../b", ""},            {"a\\..\\b", ""},
               {"/etc/passwd", ""},         {"\\etc", ""},             {"dir/", ""},
               {"dir\\", ""},               {"..a/b..", "..a/b.."},    {".", ""},
               {"data/qd_release", ""},     {"data\\data_tmp.dat", ""},  {"data/qd_journal", ""}};
  for (const auto& c : cases) EXPECT_EQ(domivex::SafeListPath(c.listed), c.safe) << c.listed;
  EXPECT_TRUE(domivex::IsProgramPath("data/qd"));
  // The whole path is compared, not a beginning: data/qdmain starts like data/qd but does not get
  // the mode of a program.
  EXPECT_FALSE(domivex::IsProgramPath("data/qdmain"));
}

}  // namespace
