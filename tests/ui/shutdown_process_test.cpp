// The real program, started and stopped as a user's session would.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <QProcess>

#include "common/Md5.h"
#include "core/test_util.h"
#include "ui/ui_test_util.h"

namespace {

struct ProgramRun {
  testutil::TempDir dir;
  QProcess process;

  explicit ProgramRun(const QStringList& arguments = {QStringLiteral("run")}) {
    ::mkdir((dir / "data").c_str(), 0755);
    ::mkdir((dir / "temp").c_str(), 0755);
    testutil::WriteBytes(dir / "temp/a.html", "a");
    testutil::WriteBytes(dir / "temp/b.htm", "b");
    ::mkdir((dir / "temp/c.html").c_str(), 0755);
    testutil::WriteBytes(dir / "data/qd", "#!/bin/sh\necho new launcher\n");
    testutil::WriteBytes(dir / "qd", "#!/bin/sh\necho old launcher\n");
    ::chmod((dir / "qd").c_str(), 0755);
    // 30, 40 .. 830, 640 as the saved outer rectangle.
    std::string rect(16, '\0');
    const int32_t values[] = {30, 40, 830, 640};
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) rect[4 * i + j] = static_cast<char>((values[i] >> (8 * j)) & 0xFF);
    }
    testutil::WriteBytes(dir / "data/gconfig.dat", rect);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DOMIVEX_HOME", QString::fromStdString(dir.path()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral(QDMAIN_PATH), arguments);
  }
};

}  // namespace

TEST(ProgramShutdown, TerminationSignalRunsTheSameShutdown) {
  for (int sig : {SIGTERM, SIGINT}) {
    ProgramRun run;
    ASSERT_TRUE(run.process.waitForStarted(10000));
    // The folders that start-up creates show that it has got going.
    ASSERT_TRUE(uitest::WaitFor([&] { return testutil::Exists(run.dir / "inisave"); }, 20000));
    // SIGTERM once the window is up; SIGINT while start-up is still going on.
    if (sig == SIGTERM) QTest::qWait(1500);
    ::kill(static_cast<pid_t>(run.process.processId()), sig);
    ASSERT_TRUE(run.process.waitForFinished(30000));
    EXPECT_EQ(run.process.exitStatus(), QProcess::NormalExit) << sig;

    const std::string saved = testutil::ReadBytes(run.dir / "data/gconfig.dat");
    ASSERT_EQ(saved.size(), 516u) << "placement saved, the whole record";
    EXPECT_EQ(saved.substr(0, 4), std::string("\x1e\0\0\0", 4)) << "left stays 30";
    EXPECT_FALSE(testutil::Exists(run.dir / "temp/a.html"));
    EXPECT_TRUE(testutil::Exists(run.dir / "temp/b.htm"));
    EXPECT_TRUE(testutil::Exists(run.dir / "temp/c.html"));
    EXPECT_EQ(testutil::ReadBytes(run.dir / "qd"), testutil::ReadBytes(run.dir / "data/qd")) << "launcher refreshed";
    struct stat st {};
    ASSERT_EQ(::stat((run.dir / "qd").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    for (const char* folder : {"data/task", "imgsave", "inisave"}) EXPECT_TRUE(testutil::Exists(run.dir / folder));
  }
}

// The program examines no command line, and neither may Qt: whatever the
// arguments, start-up and shutdown are the same.
TEST(ProgramShutdown, AnyCommandLineStartsTheSame) {
  const QStringList commandLines[] = {{}, {"run"}, {"-platform", "nosuch"}, {"-style", "nosuch", "--x", "file.htm"}};
  for (const QStringList& arguments : commandLines) {
    ProgramRun run(arguments);
    ASSERT_TRUE(run.process.waitForStarted(10000));
    // The window is up once the start-up tabs' timer has had its second.
    ASSERT_TRUE(uitest::WaitFor([&] { return testutil::Exists(run.dir / "inisave"); }, 20000));
    QTest::qWait(1500);
    ::kill(static_cast<pid_t>(run.process.processId()), SIGTERM);
    ASSERT_TRUE(run.process.waitForFinished(30000));
    const std::string args = arguments.join(' ').toStdString();
    EXPECT_EQ(run.process.exitStatus(), QProcess::NormalExit) << args;
    EXPECT_EQ(run.process.exitCode(), 0) << args;
    EXPECT_EQ(testutil::ReadBytes(run.dir / "data/gconfig.dat").size(), 516u) << args << ": shutdown ran";
  }
}
