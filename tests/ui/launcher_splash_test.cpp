// The launcher's splash window, its worker against a real qdserver --release,
// and the qd program end to end.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QTest>
#include <atomic>
#include <filesystem>
#include <functional>

#include "core/test_util.h"
#include "launcher/SplashDlg.h"
#include "launcher/UpdateFlow.h"
#include "net/test_servers.h"
#include "server/server_harness.h"
#include "ui/ui_test_util.h"

using namespace domivex;

namespace {

using testutil::ReadBytes;
using testutil::TempDir;
using testutil::WriteBytes;

const QString kChecking = QStringLiteral("启动 Domivex....正在检查文件,请等待....");
const QString kFinished = QStringLiteral("检查结束,启动程序.");

// Sets environment variables for the life of the object.
class ScopedEnv {
 public:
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
  WriteBytes(folder + "/qdmain", "#!/bin/sh\necho \"$PWD $*\" > \"$PWD/started\"\n");
  ::chmod((folder + "/qdmain").c_str(), 0755);
  WriteBytes(folder + "/data/extra.txt", std::string(3000, 'x'));
}

class RecordingPrompt : public IPrompt {
 public:
  void Warn(QWidget* parent, const QString& text) override {
    warnings << text;
    parentVisible = parent && parent->isVisible();
  }
  Answer AskYesNo(QWidget*, const QString&) override { return Answer::No; }
  Answer AskYesNoCancel(QWidget*, const QString&) override { return Answer::Cancel; }
  QStringList warnings;
  bool parentVisible = false;
};

TEST(LauncherSplash, WindowLayout) {
  CSplashDlg splash([](CLauncherHost& host) { host.CloseWindow(); });
  EXPECT_EQ(splash.size(), QSize(400, 300));
  EXPECT_TRUE(splash.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(splash.windowTitle(), QStringLiteral("Domivex v1.07")) << "the version of the About box";
  EXPECT_EQ(splash.StatusLabel()->geometry(), QRect(5, 264, 390, 14));
  EXPECT_EQ(splash.ProgressBar()->geometry(), QRect(5, 283, 390, 12));
  EXPECT_EQ(splash.StatusLabel()->text(), QStringLiteral("Static"));
  const auto pictures = splash.findChildren<QLabel*>();
  ASSERT_FALSE(pictures.isEmpty());
  EXPECT_EQ(pictures.front()->pixmap().size(), QSize(400, 300));
}

TEST(LauncherSplash, OnlyTheWorkerClosesIt) {
  std::atomic<bool> release{false};
  CSplashDlg splash([&](CLauncherHost& host) {
    host.ShowStatus("working");
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    host.CloseWindow();
  });
  splash.show();
  ASSERT_TRUE(uitest::WaitFor([&] { return splash.StatusLabel()->text() == "working"; }));
  QTest::keyClick(&splash, Qt::Key_Escape);
  QTest::keyClick(&splash, Qt::Key_Return);
  QTest::keyClick(&splash, Qt::Key_Enter);
  splash.close();
  splash.reject();
  QTest::qWait(50);
  EXPECT_TRUE(splash.isVisible());
  release = true;
  EXPECT_TRUE(uitest::WaitFor([&] { return !splash.isVisible(); }));
  EXPECT_EQ(splash.result(), QDialog::Accepted);
}

TEST(LauncherSplash, DisplaysFollowTheWorker) {
  std::atomic<bool> release{false};
  CSplashDlg splash([&](CLauncherHost& host) {
    host.ProgressDisplay().lock()->SetRange(6000000000LL);
    host.ProgressDisplay().lock()->SetPosition(3000000000LL);
    host.StatusDisplay().lock()->ShowText("half");
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    host.CloseWindow();
  });
  splash.show();
  ASSERT_TRUE(uitest::WaitFor([&] { return splash.StatusLabel()->text() == "half"; }));
  // A range past an int is scaled down, the proportion kept.
  const QProgressBar* bar = splash.ProgressBar();
  EXPECT_NEAR(double(bar->value()) / bar->maximum(), 0.5, 1e-6);
  release = true;
  EXPECT_TRUE(uitest::WaitFor([&] { return !splash.isVisible(); }));
}

TEST(LauncherSplash, UpdatesFromQdServerThenStartsTheProgram) {
  TempDir root;
  MakeRelease(root / "release");
  servertest::QdServerProcess server(root / "server", {"--release", root / "release"});
  TempDir home;
  ScopedEnv env({{"DOMIVEX_HOME", home.path()}, {"DOMIVEX_SITE", "http://127.0.0.1:" + std::to_string(server.port())}});
  ::unsetenv("DOMIVEX_UPDATE_KEY");
  CSplashDlg splash;
  QStringList started;
  splash.SetStarter([&](const QString& path, const QStringList& arguments, const QString& folder) {
    started << path << arguments << folder;
  });
  splash.exec();
  EXPECT_EQ(started, (QStringList{QString::fromStdString(home / "qdmain"), "run", QString::fromStdString(home.path())}));
  // Start text, then per file its name and byte counts, then the end text.
  const QStringList history = splash.StatusHistory();
  ASSERT_GE(history.size(), 4);
  EXPECT_EQ(history.front(), kChecking);
  EXPECT_EQ(history.back(), kFinished);
  const qsizetype extra = history.indexOf(QStringLiteral("更新文件:data/extra.txt ...."));
  const qsizetype main = history.indexOf(QStringLiteral("更新文件:qdmain ...."));
  ASSERT_GT(extra, 0);
  ASSERT_GT(main, extra);
  EXPECT_EQ(history[extra + 1], QStringLiteral("0 / 3000 字节"));
  EXPECT_EQ(history[extra + 2], QStringLiteral("3000 / 3000 字节(100%)"));
  EXPECT_EQ(ReadBytes(home / "data/extra.txt"), std::string(3000, 'x'));
  EXPECT_TRUE(testutil::Exists(home / "data/main.htm"));
  // Without a key it says that nothing was checked, and the line stays.
  EXPECT_EQ(splash.Notices(), QStringList{QStringLiteral("未设置更新公钥:更新文件未经签名检查.")});
  EXPECT_EQ(splash.NoticeLabel()->text(), splash.Notices().front());
  EXPECT_FALSE(splash.NoticeLabel()->isHidden());
}

// A qd with a key against a server that does not sign: the reason stays on the
// window, nothing is installed, and the main program still starts.
TEST(LauncherSplash, ARefusedReplyIsShownAndTheProgramStillStarts) {
  TempDir root;
  MakeRelease(root / "release");
  servertest::QdServerProcess server(root / "server", {"--release", root / "release"});
  TempDir home;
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
  nettest::RefusingPort refusing;
  TempDir home;
  const std::string site = "http://127.0.0.1:" + std::to_string(refusing.Port());
  ScopedEnv env({{"DOMIVEX_HOME", home.path()}, {"DOMIVEX_SITE", site}});
  RecordingPrompt prompt;
  SetPrompt(&prompt);
  CSplashDlg splash;
  bool started = false;
  splash.SetStarter([&](const QString&, const QStringList&, const QString&) { started = true; });
  splash.exec();
  SetPrompt(nullptr);
  EXPECT_FALSE(started);
  EXPECT_EQ(prompt.warnings,
            QStringList{QStringLiteral("执行文件未找到,请从官网下载最新版本软件,谢谢 \r\n官网 ") + QString::fromStdString(site)});
  EXPECT_TRUE(prompt.parentVisible);
  EXPECT_EQ(splash.StatusHistory(), (QStringList{kChecking, kFinished}));
}

TEST(LauncherSplash, Screenshot) {
  std::atomic<bool> release{false};
  CSplashDlg splash([&](CLauncherHost& host) {
    host.ShowStatus(testutil::G("更新文件:qdmain ...."));
    host.ProgressDisplay().lock()->SetRange(13625864);
    host.ProgressDisplay().lock()->SetPosition(5898240);
    host.StatusDisplay().lock()->ShowText(testutil::G("5898240 / 13625864 字节(43%)"));
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    host.CloseWindow();
  });
  splash.show();
  ASSERT_TRUE(uitest::WaitFor([&] { return splash.StatusLabel()->text().startsWith("5898240"); }));
  QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
  const QImage shot = splash.grab().toImage();
  EXPECT_EQ(shot.size(), QSize(400, 300));
  EXPECT_TRUE(shot.save(QStringLiteral(SCREENSHOT_DIR "/launcher_splash.png")));
  release = true;
  EXPECT_TRUE(uitest::WaitFor([&] { return !splash.isVisible(); }));
}

TEST(LauncherSplash, NoticeScreenshot) {
  std::atomic<bool> release{false};
  CSplashDlg splash([&](CLauncherHost& host) {
    host.ShowNotice(testutil::G("未设置更新公钥:更新文件未经签名检查."));
    host.ShowNotice(testutil::G("更新文件失败:qdmain (校验值不符),本次更新未安装."));
    host.ShowStatus(testutil::G("检查结束,启动程序."));
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    host.CloseWindow();
  });
  splash.show();
  ASSERT_TRUE(uitest::WaitFor([&] { return splash.Notices().size() == 2 && !splash.StatusLabel()->text().isEmpty(); }));
  ASSERT_TRUE(uitest::WaitFor([&] { return splash.StatusLabel()->text().startsWith(QStringLiteral("检查")); }));
  // Both lines fit above the status line, inside the window.
  const QRect notice = splash.NoticeLabel()->geometry();
  EXPECT_TRUE(splash.rect().contains(notice));
  EXPECT_LE(notice.bottom(), splash.StatusLabel()->geometry().top());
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
  const QString key = QString::fromStdString(log.substr(keyAt + 11, 64));
  TempDir home;
  auto runQd = [&] {
    std::filesystem::remove(home / "started");
    QProcess qd;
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
    EXPECT_TRUE(uitest::WaitFor([&] { return !ReadBytes(home / "started").empty(); }, 5000));
    std::string folder = home.path();
    folder.pop_back();
    EXPECT_EQ(ReadBytes(home / "started"), folder + " run\n");
  };
  runQd();
  EXPECT_EQ(ReadBytes(home / "data/extra.txt"), std::string(3000, 'x'));
  runQd();
  const std::string after = server.Log();
  size_t fetched = 0;
  for (size_t at = after.find("GET /qd/files/"); at != std::string::npos; at = after.find("GET /qd/files/", at + 1)) {
    ++fetched;
  }
  EXPECT_EQ(fetched, 2u);
}

// qd killed at any point of installing a signed release: every file is the
// old one or the whole new one, the release number is the new one only once
// every file is new, and the next run finishes the release and leaves nothing behind.
TEST(LauncherProgram, KilledDuringAnUpdateLeavesTheOldOrTheNewRelease) {
  TempDir root;
  const std::string release = root / "release";
  MakeRelease(release);
  const std::vector<std::string> names = {"data/a.txt", "data/b.txt", "data/big.bin", "data/c.txt"};
  auto version = [](const std::string& name, char v) {
    const size_t size = name == "data/big.bin" ? (3u << 20) : 70000;
    std::string bytes(size, v);
    for (size_t i = 0; i < size; i += 97) bytes[i] = static_cast<char>('a' + (i / 97) % 26);
    return bytes;
  };
  for (const auto& name : names) WriteBytes(release + "/" + name, version(name, '1'));
  WriteBytes(root / "key", std::string(64, '6'));
  ::chmod((root / "key").c_str(), 0600);
  servertest::QdServerProcess server(root / "server", {"--release", release, "--sign-key", root / "key"});
  const std::string log = server.Log();
  const QString key = QString::fromStdString(log.substr(log.find("public key ") + 11, 64));
  TempDir home;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DOMIVEX_HOME", QString::fromStdString(home.path()));
  env.insert("DOMIVEX_SITE", QString("http://127.0.0.1:%1").arg(server.port()));
  env.insert("DOMIVEX_UPDATE_KEY", key);
  env.insert("QT_QPA_PLATFORM", "offscreen");
  auto fetched = [&] {
    const std::string now = server.Log();
    size_t count = 0;
    for (size_t at = now.find("GET /qd/files/"); at != std::string::npos; at = now.find("GET /qd/files/", at + 1)) ++count;
    return count;
  };
  auto runQd = [&](const std::function<bool()>& killWhen) {
    QProcess qd;
    qd.setProcessEnvironment(env);
    qd.start(QStringLiteral(QD_PATH), {});
    EXPECT_TRUE(qd.waitForStarted());
    if (killWhen) {
      EXPECT_TRUE(uitest::WaitFor([&] { return killWhen() || qd.state() == QProcess::NotRunning; }, 60000));
      ::kill(static_cast<pid_t>(qd.processId()), SIGKILL);
    }
    EXPECT_TRUE(qd.waitForFinished(60000));
  };
  runQd({});
  const std::uint64_t first = InstalledRelease(home.path());
  ASSERT_GT(first, 0u);
  for (const auto& name : names) ASSERT_EQ(ReadBytes(home / name), version(name, '1'));

  for (const auto& name : names) WriteBytes(release + "/" + name, version(name, '2'));
  // Kill points: after each file requested, and as soon as a new file is in place.
  std::vector<std::function<bool()>> kills;
  for (size_t k = 1; k <= names.size(); ++k) {
    kills.push_back([&, k, base = std::make_shared<size_t>(SIZE_MAX)] {
      if (*base == SIZE_MAX) *base = fetched();
      return fetched() >= *base + k;
    });
  }
  kills.push_back([&] {
    for (const auto& name : names) {
      if (ReadBytes(home / name) == version(name, '2')) return true;
    }
    return false;
  });
  for (const auto& killWhen : kills) {
    runQd(killWhen);
    bool allNew = true;
    for (const auto& name : names) {
      const std::string now = ReadBytes(home / name);
      EXPECT_TRUE(now == version(name, '1') || now == version(name, '2')) << name;
      allNew = allNew && now == version(name, '2');
    }
    const std::uint64_t number = InstalledRelease(home.path());
    EXPECT_TRUE(number == first || (number > first && allNew)) << number;
  }
  runQd({});
  for (const auto& name : names) EXPECT_EQ(ReadBytes(home / name), version(name, '2')) << name;
  EXPECT_GT(InstalledRelease(home.path()), first);
  for (const auto& e : std::filesystem::directory_iterator(home / "data")) {
    const std::string name = e.path().filename().string();
    EXPECT_FALSE(name.starts_with(".stage_") || name.starts_with(".unzip_") || name == "data_tmp.dat") << name;
  }
}

}  // namespace
