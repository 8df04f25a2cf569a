// The launcher's splash window, its worker against a real qdserver --release,
// and the qd program end to end.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QTest>
#include <atomic>
#include <array>
#include <mutex>
#include <map>
#include <condition_variable>
#include <filesystem>
#include <functional>

#include "common/Md5.h"
#include "core/test_util.h"
#include "launcher/SplashDlg.h"
#include "launcher/UpdateFlow.h"
#include "launcher/UpdateSignature.h"
#include "net/test_servers.h"
#include "server/server_harness.h"
#include "ui/ui_test_util.h"

using namespace domivex;

namespace {

using testutil::ReadBytes;
using testutil::TempDir;
using testutil::WriteBytes;

// The first and the last line a run puts in the status history. The tests compare them whole, so a
// change of wording or punctuation in the launcher has to be made here too.
const QString kChecking = QStringLiteral("启动 Domivex....正在检查文件,请等待....");
const QString kFinished = QStringLiteral("检查结束,启动程序.");

// Sets environment variables for the life of the object.
class ScopedEnv {
 public:
  // An existing value is overwritten, and the destructor removes the variables instead of putting
  // earlier values back. Declare the object before the window or process that reads the
  // environment, so that it is destroyed after it.
  ScopedEnv(std::vector<std::pair<std::string, std::string>> values) : values_(std::move(values)) {
    for (const auto& [name, value] : values_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : values_) ::unsetenv(name.c_str());
  }

 private:
  std::vector<std::pair<std::string, std::string>> values_;
};

// A release folder with a configuration template and a main program that
// notes how it was started.
void MakeRelease(const std::string& folder) {
  std::filesystem::create_directories(folder + "/data");
  WriteBytes(folder + "/main.htm", "[MAIN_URL]\r\n{SITE}/qd/main_tips.asp\r\n");
  // The script writes its working folder and arguments to "started" in that folder, which is how a
  // test learns how a detached program was launched.
  WriteBytes(folder + "/qdmain", "#!/bin/sh\necho \"$PWD $*\" > \"$PWD/started\"\n");
  ::chmod((folder + "/qdmain").c_str(), 0755);
  WriteBytes(folder + "/data/extra.txt", std::string(3000, 'x'));
}

// Answers the launcher's questions without a message box, so that no test waits for a click, and
// keeps the warning texts for later comparison.
class RecordingPrompt : public IPrompt {
 public:
  void Warn(QWidget* parent, const QString& text) override {
    warnings << text;
    // Noted at the moment of the warning, because the window is already closed when the test makes
    // its checks. A null parent counts as not visible.
    parentVisible = parent && parent->isVisible();
  }
  Answer AskYesNo(QWidget*, const QString&) override { return Answer::No; }
  Answer AskYesNoCancel(QWidget*, const QString&) override { return Answer::Cancel; }
  QStringList warnings;
  bool parentVisible = false;
};

TEST(LauncherSplash, WindowLayout) {
  // The window is not shown in this test, so the checks see the geometry and the texts as they are
  // before any status arrives.
  CSplashDlg splash([](CLauncherHost& host) { host.CloseWindow(); });
  EXPECT_EQ(splash.size(), QSize(400, 300));
  EXPECT_TRUE(splash.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(splash.windowTitle(), QStringLiteral("Domivex v1.07")) << "the version of the About box";
  // The label ends at 264 + 14 = 278 and the bar starts at 283, a gap of 5. The bar ends at 295
  // and both end at x = 395, which leaves the same 5 pixels to the edges of the 400 by 300 window.
  EXPECT_EQ(splash.StatusLabel()->geometry(), QRect(5, 264, 390, 14));
  EXPECT_EQ(splash.ProgressBar()->geometry(), QRect(5, 283, 390, 12));
  EXPECT_EQ(splash.StatusLabel()->text(), QStringLiteral("Static"));
  const auto pictures = splash.findChildren<QLabel*>();
  ASSERT_FALSE(pictures.isEmpty());
  // This takes the first label found, so the picture has to come before the status and notice
  // labels in the window's child order.
  EXPECT_EQ(pictures.front()->pixmap().size(), QSize(400, 300));
}

TEST(LauncherSplash, OnlyTheWorkerClosesIt) {
  // The flag is shared between the worker's thread and the test's thread, hence atomic. It is
  // declared before the window so that it outlives the worker that holds a reference to it.
  std::atomic<bool> release{false};
  CSplashDlg splash([&](CLauncherHost& host) {
    host.ShowStatus("working");
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    host.CloseWindow();
  });
  splash.show();
  // Seeing the worker's text proves that it is running and held in its loop, so whatever closes
  // the window before release is set cannot be the worker.
  ASSERT_TRUE(uitest::WaitFor([&] { return splash.StatusLabel()->text() == "working"; }));
  // In a plain QDialog, Escape rejects and Return or Enter presses the default button. Together
  // with close() and reject() these are the ways a user or a caller could end the dialog early.
  QTest::keyClick(&splash, Qt::Key_Escape);
  QTest::keyClick(&splash, Qt::Key_Return);
  QTest::keyClick(&splash, Qt::Key_Enter);
  splash.close();
  splash.reject();
  // The event loop runs for a moment so that a close that was only queued would take effect before
  // the visibility check.
  QTest::qWait(50);
  EXPECT_TRUE(splash.isVisible());
  release = true;
  EXPECT_TRUE(uitest::WaitFor([&] { return !splash.isVisible(); }));
  EXPECT_EQ(splash.result(), QDialog::Accepted);
}

TEST(LauncherSplash, DisplaysFollowTheWorker) {
  std::atomic<bool> release{false};
  CSplashDlg splash([&](CLauncherHost& host) {
    // QProgressBar counts in int, which ends at 2147483647, so 6000000000 cannot be passed on as
    // it is.
    host.ProgressDisplay().lock()->SetRange(6000000000LL);
    host.ProgressDisplay().lock()->SetPosition(3000000000LL);
    // The text is sent after the range and the position, so the test can take its arrival as the
    // sign that the bar has been set as well.
    host.StatusDisplay().lock()->ShowText("half");
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    host.CloseWindow();
  });
  splash.show();
  ASSERT_TRUE(uitest::WaitFor([&] { return splash.StatusLabel()->text() == "half"; }));
  // A range past an int is scaled down, the proportion kept.
  const QProgressBar* bar = splash.ProgressBar();
  // The scaled values may be rounded, so the ratio 3000000000 / 6000000000 = 0.5 is compared with
  // a small tolerance and not the values themselves.
  EXPECT_NEAR(double(bar->value()) / bar->maximum(), 0.5, 1e-6);
  release = true;
  EXPECT_TRUE(uitest::WaitFor([&] { return !splash.isVisible(); }));
}

TEST(LauncherSplash, UpdatesFromQdServerThenStartsTheProgram) {
  TempDir root;
  MakeRelease(root / "release");
  servertest::QdServerProcess server(root / "server", {"--release", root / "release"});
  TempDir home;
  // Set before the window exists, so its worker finds them whenever it looks. The key is removed
  // separately, since one inherited from the caller's environment would turn this into a signed
  // run.
  ScopedEnv env({{"DOMIVEX_HOME", home.path()}, {"DOMIVEX_SITE", "http://127.0.0.1:" + std::to_string(server.port())}});
  ::unsetenv("DOMIVEX_UPDATE_KEY");
  CSplashDlg splash;
  QStringList started;
  // Replaces the real start of a process. Path, arguments and folder are appended to one flat
  // list, so the comparison below also fails if the program is started twice.
  splash.SetStarter([&](const QString& path, const QStringList& arguments, const QString& folder) {
    started << path << arguments << folder;
  });
  splash.exec();
  EXPECT_EQ(started, (QStringList{QString::fromStdString(home / "qdmain"), "run", QString::fromStdString(home.path())}));
  // Start text, then per file its name and byte counts, then the end text.
  const QStringList history = splash.StatusHistory();
  // An assertion, because front() and back() must not be called on an empty list.
  ASSERT_GE(history.size(), 4);
  EXPECT_EQ(history.front(), kChecking);
  EXPECT_EQ(history.back(), kFinished);
  const qsizetype extra = history.indexOf(QStringLiteral("更新文件:data/extra.txt ...."));
  const qsizetype main = history.indexOf(QStringLiteral("更新文件:qdmain ...."));
  // indexOf() gives -1 for a missing line, so this demands that the line exists and is not the
  // first. The next check covers a missing qdmain line in the same way and also fixes the order,
  // data/extra.txt before qdmain.
  ASSERT_GT(extra, 0);
  ASSERT_GT(main, extra);
  // The 3000 bytes of the release file show up as two counts straight after the file's name, one
  // before any data and one at the end.
  EXPECT_EQ(history[extra + 1], QStringLiteral("0 / 3000 字节"));
  EXPECT_EQ(history[extra + 2], QStringLiteral("3000 / 3000 字节(100%)"));
  EXPECT_EQ(ReadBytes(home / "data/extra.txt"), std::string(3000, 'x'));
  EXPECT_TRUE(testutil::Exists(home / "data/main.htm"));
  // Without a key it says that nothing was checked, and the line stays.
  EXPECT_EQ(splash.Notices(), QStringList{QStringLiteral("未设置更新公钥:更新文件未经签名检查.")});
  EXPECT_EQ(splash.NoticeLabel()->text(), splash.Notices().front());
  // isHidden() tells whether the label itself was hidden. isVisible() would be false here in any
  // case, because the window around it has closed.
  EXPECT_FALSE(splash.NoticeLabel()->isHidden());
}

// A qd with a key against a server that does not sign: the reason stays on the
// window, nothing is installed, and the main program still starts.
TEST(LauncherSplash, ARefusedReplyIsShownAndTheProgramStillStarts) {
  TempDir root;
  MakeRelease(root / "release");
  servertest::QdServerProcess server(root / "server", {"--release", root / "release"});
  TempDir home;
  // These bytes differ from the release's script, so finding them unchanged afterwards shows that
  // qdmain was not replaced. The file must exist, or the launcher would warn instead of starting
  // it.
  WriteBytes(home / "qdmain", "installed");
  ScopedEnv env({{"DOMIVEX_HOME", home.path()},
                 {"DOMIVEX_SITE", "http://127.0.0.1:" + std::to_string(server.port())},
                 {"DOMIVEX_UPDATE_KEY", std::string(64, 'a')}});
  CSplashDlg splash;
  QStringList started;
  splash.SetStarter([&](const QString& path, const QStringList&, const QString&) { started << path; });
  splash.exec();
  EXPECT_EQ(started, QStringList{QString::fromStdString(home / "qdmain")});
  EXPECT_EQ(splash.Notices(), QStringList{QStringLiteral("更新信息没有签名,未更新任何文件.")});
  EXPECT_EQ(ReadBytes(home / "qdmain"), "installed");
  EXPECT_FALSE(testutil::Exists(home / "data/extra.txt"));
}

TEST(LauncherSplash, MissingMainProgramIsToldThenTheWindowCloses) {
  // With no server to answer, no update can supply the missing qdmain, and the home folder stays
  // without a main program.
  nettest::RefusingPort refusing;
  TempDir home;
  const std::string site = "http://127.0.0.1:" + std::to_string(refusing.Port());
  ScopedEnv env({{"DOMIVEX_HOME", home.path()}, {"DOMIVEX_SITE", site}});
  RecordingPrompt prompt;
  // The prompt is a local object known to the launcher by pointer, so it is withdrawn right after
  // exec(). Keep ASSERT macros out of the lines between, since they would return with the pointer
  // still set.
  SetPrompt(&prompt);
  CSplashDlg splash;
  bool started = false;
  splash.SetStarter([&](const QString&, const QStringList&, const QString&) { started = true; });
  splash.exec();
  SetPrompt(nullptr);
  EXPECT_FALSE(started);
  EXPECT_EQ(prompt.warnings,
            QStringList{QStringLiteral("执行文件未找到,请从官网下载最新版本软件,谢谢 \r\n官网 ") + QString::fromStdString(site)});
  // Fixes the order: the warning comes while the splash is still open, and the window closes
  // afterwards.
  EXPECT_TRUE(prompt.parentVisible);
  // The failed connection adds no status line of its own between the start and the end text.
  EXPECT_EQ(splash.StatusHistory(), (QStringList{kChecking, kFinished}));
}

TEST(LauncherSplash, Screenshot) {
  std::atomic<bool> release{false};
  CSplashDlg splash([&](CLauncherHost& host) {
    host.ShowStatus(testutil::G("更新文件:qdmain ...."));
    // 5898240 of 13625864 is 43.29 percent, so the bar agrees with the 43% in the text below.
    host.ProgressDisplay().lock()->SetRange(13625864);
    host.ProgressDisplay().lock()->SetPosition(5898240);
    host.StatusDisplay().lock()->ShowText(testutil::G("5898240 / 13625864 字节(43%)"));
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    host.CloseWindow();
  });
  splash.show();
  ASSERT_TRUE(uitest::WaitFor([&] { return splash.StatusLabel()->text().startsWith("5898240"); }));
  // mkpath() creates missing parent folders and also succeeds when the folder is already there.
  // SCREENSHOT_DIR must be a string literal, because the file name is joined to it at compile
  // time.
  QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
  const QImage shot = splash.grab().toImage();
  // The image is measured in device pixels, so this holds at a device pixel ratio of 1.
  EXPECT_EQ(shot.size(), QSize(400, 300));
  EXPECT_TRUE(shot.save(QStringLiteral(SCREENSHOT_DIR "/launcher_splash.png")));
  release = true;
  EXPECT_TRUE(uitest::WaitFor([&] { return !splash.isVisible(); }));
}

TEST(LauncherSplash, NoticeScreenshot) {
  std::atomic<bool> release{false};
  CSplashDlg splash([&](CLauncherHost& host) {
    // Notices add up, while a status text replaces the one before it, so both lines must still be
    // on the window after the status changes.
    host.ShowNotice(testutil::G("未设置更新公钥:更新文件未经签名检查."));
    host.ShowNotice(testutil::G("更新文件失败:qdmain (校验值不符),本次更新未安装."));
    host.ShowStatus(testutil::G("检查结束,启动程序."));
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    host.CloseWindow();
  });
  splash.show();
  ASSERT_TRUE(uitest::WaitFor([&] { return splash.Notices().size() == 2 && !splash.StatusLabel()->text().isEmpty(); }));
  // The status label starts out with the text "Static", which already satisfies the non-empty test
  // above. This second wait is the one that makes sure the worker's status has arrived.
  ASSERT_TRUE(uitest::WaitFor([&] { return splash.StatusLabel()->text().startsWith(QStringLiteral("检查")); }));
  // Both lines fit above the status line, inside the window.
  const QRect notice = splash.NoticeLabel()->geometry();
  EXPECT_TRUE(splash.rect().contains(notice));
  EXPECT_LE(notice.bottom(), splash.StatusLabel()->geometry().top());
  // Two font heights are the least that two lines need, so a label that showed only one of them
  // would fail.
  EXPECT_GE(notice.height(), 2 * splash.NoticeLabel()->fontMetrics().height());
  QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
  EXPECT_TRUE(splash.grab().toImage().save(QStringLiteral(SCREENSHOT_DIR "/launcher_splash_notice.png")));
  release = true;
  EXPECT_TRUE(uitest::WaitFor([&] { return !splash.isVisible(); }));
}

// qd itself on an empty program folder against qdserver --release: the first
// run installs everything and starts qdmain, the second downloads nothing.
TEST(LauncherProgram, FirstRunInstallsThenNothingToDo) {
  TempDir root;
  MakeRelease(root / "release");
  WriteBytes(root / "key", std::string(64, '5'));
  ::chmod((root / "key").c_str(), 0600);
  servertest::QdServerProcess server(root / "server", {"--release", root / "release", "--sign-key", root / "key"});
  const std::string log = server.Log();
  const size_t keyAt = log.find("public key ");
  ASSERT_NE(keyAt, std::string::npos);
  // "public key " is 11 characters long, and the key follows as 64 hex digits. qd is given exactly
  // the key that this server signs with.
  const QString key = QString::fromStdString(log.substr(keyAt + 11, 64));
  TempDir home;
  auto runQd = [&] {
    // Removes the note of an earlier run, so that the file found below was written by this one.
    std::filesystem::remove(home / "started");
    QProcess qd;
    // The variables go to the child process only. The rest of the system environment is kept and
    // the test's own stays untouched.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DOMIVEX_HOME", QString::fromStdString(home.path()));
    env.insert("DOMIVEX_SITE", QString("http://127.0.0.1:%1").arg(server.port()));
    env.insert("DOMIVEX_UPDATE_KEY", key);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    qd.setProcessEnvironment(env);
    qd.start(QStringLiteral(QD_PATH), {});
    EXPECT_TRUE(qd.waitForFinished(60000));
    EXPECT_EQ(qd.exitCode(), 0);
    // qdmain was started detached and notes its folder and arguments.
    EXPECT_TRUE(uitest::WaitFor([&] { return testutil::Exists(home / "started"); }, 20000));
    // The shell creates the file for the redirection before echo writes to it, so it can exist and
    // still be empty for a moment.
    EXPECT_TRUE(uitest::WaitFor([&] { return !ReadBytes(home / "started").empty(); }, 5000));
    // The path ends in a slash and $PWD does not, so for a home of /tmp/ab/ the note reads
    // "/tmp/ab run".
    std::string folder = home.path();
    folder.pop_back();
    EXPECT_EQ(ReadBytes(home / "started"), folder + " run\n");
  };
  runQd();
  EXPECT_EQ(ReadBytes(home / "data/extra.txt"), std::string(3000, 'x'));
  runQd();
  const std::string after = server.Log();
  size_t fetched = 0;
  // The log covers both runs. Two requests, for qdmain and data/extra.txt, belong to the first, so
  // a total of 2 means that the second fetched nothing. Searching on from at + 1 keeps a match
  // from being counted again.
  for (size_t at = after.find("GET /qd/files/"); at != std::string::npos; at = after.find("GET /qd/files/", at + 1)) {
    ++fetched;
  }
  EXPECT_EQ(fetched, 2u);
}

// qd killed with SIGKILL while it fetches the files of a signed release, and
// while it moves them into place: every file is the old one or the whole new
// one, the release number is the new one only once every file is new, and the
// next run finishes the release and leaves nothing behind.
TEST(LauncherProgram, KilledDuringAnUpdateLeavesTheOldOrTheNewRelease) {
  // The position in this list is also the number in the download address: /f/2 serves
  // data/big.bin.
  const std::vector<std::string> names = {"data/a.txt", "data/b.txt", "data/big.bin", "data/c.txt"};
  // Both versions of a file have the same length, 3145728 bytes for big.bin and 70000 for the
  // others, and differ only in the fill character. A file that is half old and half new therefore
  // equals neither version.
  auto version = [](const std::string& name, char v) {
    const size_t size = name == "data/big.bin" ? (3u << 20) : 70000;
    std::string bytes(size, v);
    for (size_t i = 0; i < size; i += 97) bytes[i] = static_cast<char>('a' + (i / 97) % 26);
    return bytes;
  };
  // A fixed seed gives the same key pair on every run. KeyFromSeed() returns the secret key and
  // fills in the public one.
  std::array<std::uint8_t, 32> seed{};
  seed.fill(9);
  PublicKey publicKey{};
  const SecretKey secret = KeyFromSeed(seed, publicKey);

  // A site whose file downloads can be held half-way, so that qd is killed at a known point.
  nettest::HttpServer site;
  // Guards the reply, the files and the three hold variables, which the server's handlers use
  // while the test changes them.
  std::mutex mutex;
  std::condition_variable changed;
  std::string reply;
  std::map<std::string, std::string> files;
  int hold = -1;       // index of the file to stop half-way, -1 for none
  int reached = -1;    // index of the file that was stopped
  bool released = false;
  site.Routes().Get("/qd/main.asp", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mutex);
    res.set_content(reply, "text/plain");
  });
  site.Routes().Get(R"(/f/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    const int index = std::stoi(req.matches[1]);
    std::string bytes;
    {
      std::lock_guard<std::mutex> lock(mutex);
      bytes = files[names[static_cast<size_t>(index)]];
    }
    // The provider is called after this handler has returned, so it takes its own copies of index
    // and bytes. The captures by reference are for variables of the test itself.
    res.set_content_provider(bytes.size(), "application/octet-stream",
                             [&, index, bytes](size_t offset, size_t, httplib::DataSink& sink) {
                               // The first call sends half, 35000 of 70000 bytes, and the next
                               // call comes with that offset. It then either stops there or sends
                               // the rest.
                               if (offset == 0) return sink.write(bytes.data(), bytes.size() / 2);
                               std::unique_lock<std::mutex> lock(mutex);
                               if (index == hold) {
                                 reached = index;
                                 changed.notify_all();
                                 // Waiting gives up the mutex, so the test can see reached and
                                 // later set released. The 30 seconds bound the wait if the test
                                 // never does, and returning false breaks off the transfer.
                                 changed.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
                                 return false;
                               }
                               // Unlocked before writing, so that a slow client does not hold up
                               // the other handlers or the test.
                               lock.unlock();
                               return sink.write(bytes.data() + offset, bytes.size() - offset);
                             });
  });
  site.Start();
  auto publish = [&](char v, std::uint64_t release) {
    std::string body = StampLines({release, static_cast<std::int64_t>(std::time(nullptr)) + 3600}) +
                       "[MAIN_URL]\r\n" + site.Url("/qd/main_tips.asp") + "\r\n[FILE_LIST_BEGIN]\r\n";
    // Files and reply change under one lock, so a request never meets a half-filled table.
    std::lock_guard<std::mutex> lock(mutex);
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string bytes = version(names[i], v);
      files[names[i]] = bytes;
      body += FileLine({Sha256Hex(bytes), bytes.size(), Sha256Hex(bytes), bytes.size()}) + "\r\n" +
              CMD5::HexOf(bytes) + " " + names[i] + " " + site.Url("/f/" + std::to_string(i)) + "\r\n";
    }
    // The signature covers the whole body, so signing has to be the last step.
    reply = SignReply(body + "[FILE_LIST_END]\r\n[HTML_END]\r\n", secret);
  };

  TempDir root;
  const std::string home = root / "home/";
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DOMIVEX_HOME", QString::fromStdString(home));
  env.insert("DOMIVEX_SITE", QString::fromStdString(site.Url("")));
  env.insert("DOMIVEX_UPDATE_KEY", QString::fromStdString(ToHex(publicKey.data(), publicKey.size())));
  env.insert("QT_QPA_PLATFORM", "offscreen");
  QProcess qd;
  qd.setProcessEnvironment(env);
  auto start = [&] {
    qd.start(QStringLiteral(QD_PATH), {});
    EXPECT_TRUE(qd.waitForStarted());
  };
  auto finish = [&] {
    // waitForFinished() returns false for a process that is not running, which would look like a
    // failure here.
    if (qd.state() != QProcess::NotRunning) EXPECT_TRUE(qd.waitForFinished(60000));
  };
  auto killQd = [&] {
    // processId() is 0 once qd has ended, and kill(0) would hit this test's own group.
    const qint64 pid = qd.processId();
    // SIGKILL cannot be caught, so qd gets no chance to tidy up. Waiting for its end afterwards
    // makes sure that nothing is written while the files are examined.
    if (qd.state() == QProcess::Running && pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
    finish();
  };
  auto check = [&](const std::string& when) {
    bool allNew = true;
    for (const auto& name : names) {
      const std::string now = ReadBytes(home + name);
      EXPECT_TRUE(now == version(name, '1') || now == version(name, '2')) << when << " " << name;
      allNew = allNew && now == version(name, '2');
    }
    const std::uint64_t number = InstalledRelease(home);
    // Old and new files may be mixed while the number is 1, and all may be new with the number not
    // yet raised. Number 2 with even one old file fails.
    EXPECT_TRUE(number == 1 || (number == 2 && allNew)) << when << " release " << number;
    return allNew;
  };

  std::filesystem::create_directories(home);
  WriteBytes(home + "qdmain", "#!/bin/sh\n");
  ::chmod((home + "qdmain").c_str(), 0755);
  // Release 1 is installed by qd itself, so the saved copy also holds whatever qd records about an
  // installed release.
  publish('1', 1);
  start();
  finish();
  ASSERT_EQ(InstalledRelease(home), 1u);
  for (const auto& name : names) ASSERT_EQ(ReadBytes(home + name), version(name, '1'));
  const std::string saved = root / "saved";
  std::filesystem::copy(home, saved, std::filesystem::copy_options::recursive);
  auto restore = [&] {
    // The folder is emptied first so that leftovers of a killed run do not reach the next round.
    // qd must have ended before this is called.
    std::filesystem::remove_all(home);
    std::filesystem::copy(saved, home, std::filesystem::copy_options::recursive);
  };

  publish('2', 2);
  // Killed half-way through each file's download.
  for (int k = 0; k < static_cast<int>(names.size()); ++k) {
    restore();
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Set before qd starts, or the download could run past the point where it is to stop.
      // Clearing reached keeps the previous round's value from ending the wait early.
      hold = k;
      reached = -1;
      released = false;
    }
    start();
    {
      std::unique_lock<std::mutex> lock(mutex);
      EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return reached == k; })) << k;
    }
    killQd();
    {
      std::lock_guard<std::mutex> lock(mutex);
      // The handler is let go only after qd is dead, so the rest of the file cannot reach it.
      released = true;
      hold = -1;
      changed.notify_all();
    }
    // File k arrived only half, so the release cannot be complete, not even in the last round
    // where the other three were served whole.
    EXPECT_FALSE(check("file " + std::to_string(k)));
  }
  // Killed as soon as a first file has been moved into place.
  restore();
  struct stat before {};
  ::stat((home + names[0]).c_str(), &before);
  start();
  while (qd.state() == QProcess::Running) {
    struct stat now {};
    bool moved = false;
    for (const auto& name : names) {
      moved = moved || (::stat((home + name).c_str(), &now) == 0 && now.st_size == static_cast<off_t>(version(name, '2').size()) &&
                        now.st_mtim.tv_sec * 1000000000L + now.st_mtim.tv_nsec >
                            before.st_mtim.tv_sec * 1000000000L + before.st_mtim.tv_nsec);
    }
    if (moved) break;
  }
  killQd();
  // The moment of the kill is not fixed, so the result is ignored. The expectations inside check()
  // must hold either way.
  check("installing");

  // No restore() here: this run has to recover from whatever the last kill left in the folder.
  start();
  finish();
  EXPECT_TRUE(check("finished"));
  EXPECT_EQ(InstalledRelease(home), 2u);
  for (const auto& e : std::filesystem::directory_iterator(home + "data")) {
    const std::string name = e.path().filename().string();
    EXPECT_FALSE(name.starts_with(".stage_") || name.starts_with(".unzip_") || name == "data_tmp.dat") << name;
  }
}

}  // namespace
