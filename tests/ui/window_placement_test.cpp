// The real program under a real window manager (openbox on a virtual X server):
// the window reopens where it was closed, frame included, start after start.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <QProcess>
#include <QRegularExpression>
#include <array>
#include <optional>

#include "core/test_util.h"
#include "shell/GConfig.h"
#include "ui/ui_test_util.h"

namespace {

using Rect = std::array<int, 4>;  // left, top, right, bottom (exclusive)

constexpr int kScreenW = 1280, kScreenH = 1024;

QProcessEnvironment DisplayEnv(const QString& display) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", display);
  // The widget tests' main sets this to offscreen when it is empty, and child processes would
  // inherit it.
  env.remove("QT_QPA_PLATFORM");
  return env;
}

// The output of a short X tool, empty when it failed.
QString Tool(const QString& program, const QStringList& args, const QString& display) {
  QProcess p;
  p.setProcessEnvironment(DisplayEnv(display));
  p.start(program, args);
  // The wait returns false both when the tool could not start and when it runs for over 10
  // seconds.
  if (!p.waitForFinished(10000) || p.exitCode() != 0) return {};
  return QString::fromUtf8(p.readAllStandardOutput());
}

// Xvfb on a free display with openbox managing it.
class VirtualDesktop {
 public:
  // Comes up step by step: each early return leaves managed_ false, so Ready does not report a
  // half-started desktop as usable.
  VirtualDesktop() {
    // With -displayfd 1 the server picks a free display itself and writes its number to standard
    // output, so no fixed number can collide with another server.
    xvfb_.start("Xvfb", {"-displayfd", "1", "-screen", "0", QStringLiteral("%1x%2x24").arg(kScreenW).arg(kScreenH),
                         "-nolisten", "tcp"});
    if (!xvfb_.waitForStarted(10000)) return;
    uitest::WaitFor([this] { return xvfb_.canReadLine(); }, 10000);
    const QString number = QString::fromUtf8(xvfb_.readLine()).trimmed();
    if (number.isEmpty()) return;
    display_ = ":" + number;
    wm_.setProcessEnvironment(DisplayEnv(display_));
    wm_.start("openbox", {"--sm-disable"});
    if (!wm_.waitForStarted(10000)) return;
    // A started process is not yet a working window manager; this root property shows that one has
    // taken the display over.
    managed_ = uitest::WaitFor(
        [this] { return Tool("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}, display_).contains("window id"); },
        10000);
  }
  ~VirtualDesktop() {
    // The window manager goes before the server it is connected to.
    for (QProcess* p : {&wm_, &xvfb_}) {
      p->terminate();
      if (!p->waitForFinished(5000)) p->kill();
    }
  }
  bool Ready() const { return managed_; }
  const QString& Name() const { return display_; }

  // The outer rectangle (frame included) of the managed window of a process.
  std::optional<Rect> OuterRect(qint64 pid) const {
    const QString clients = Tool("xprop", {"-root", "_NET_CLIENT_LIST"}, display_);
    for (const auto& match : QRegularExpression("0x[0-9a-fA-F]+").globalMatch(clients)) {
      const QString id = match.captured();
      if (!Tool("xprop", {"-id", id, "_NET_WM_PID"}, display_).contains(QStringLiteral("= %1").arg(pid))) continue;
      const QString info = Tool("xwininfo", {"-id", id}, display_);
      const QString extents = Tool("xprop", {"-id", id, "_NET_FRAME_EXTENTS"}, display_);
      const auto number = [&info](const char* label) {
        return QRegularExpression(QString::fromLatin1(label) + ":\\s*(-?\\d+)").match(info).captured(1).toInt();
      };
      const QRegularExpressionMatch e =
          QRegularExpression("=\\s*(\\d+),\\s*(\\d+),\\s*(\\d+),\\s*(\\d+)").match(extents);
      // A window that has no frame extents yet, or is not on show, does not count; the test polls
      // again.
      if (!e.hasMatch() || !info.contains("IsViewable")) continue;
      // The property lists left, right, top, bottom, which is not the order of Rect.
      const int l = e.captured(1).toInt(), r = e.captured(2).toInt(), t = e.captured(3).toInt(),
                b = e.captured(4).toInt();
      const int x = number("Absolute upper-left X"), y = number("Absolute upper-left Y");
      // xwininfo gives the client area, so the frame is added on each side. A client of 1268 by
      // 963 at 1, 20 with extents 1, 1, 20, 1 gives 0, 0, 1270, 984.
      return Rect{x - l, y - t, x + number("Width") + r, y + number("Height") + b};
    }
    return std::nullopt;
  }

 private:
  QProcess xvfb_, wm_;
  QString display_;
  bool managed_ = false;
};

}  // namespace

TEST(WindowPlacement, SameOuterRectangleAtEveryStart) {
  VirtualDesktop desktop;
  ASSERT_TRUE(desktop.Ready()) << "Xvfb, openbox and x11-utils come from scripts/setup.sh";
  testutil::TempDir home;
  ::mkdir((home / "data").c_str(), 0755);
  testutil::WriteBytes(home / "data/main.htm", "");
  // The first start has no saved placement: the default rectangle, title bar on the screen.
  const Rect expected{0, 0, kScreenW - 10, kScreenH - 40};
  // Every start uses the same home, so the second and third begin with what the one before saved.
  // A window that shifted by its frame at each start would show up here.
  for (int start = 1; start <= 3; ++start) {
    QProcess program;
    QProcessEnvironment env = DisplayEnv(desktop.Name());
    env.insert("DOMIVEX_HOME", QString::fromStdString(home.path()));
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(QDMAIN_PATH), {"run"});
    ASSERT_TRUE(program.waitForStarted(10000));
    // Settled: the same rectangle seen over a second.
    std::optional<Rect> seen, last;
    // steady counts matches with the previous poll, so four of them take five equal sightings in a
    // row. A missing window or a change sets it back to 0, and after 160 polls the loop gives up.
    for (int steady = 0, waited = 0; steady < 4 && waited < 40000; waited += 250) {
      QTest::qWait(250);
      seen = desktop.OuterRect(program.processId());
      steady = seen && seen == last ? steady + 1 : 0;
      last = seen;
    }
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    // The program must have ended before its saved placement is read below and before the next
    // start uses it.
    ASSERT_TRUE(program.waitForFinished(30000));
    ASSERT_TRUE(seen.has_value()) << "start " << start << ": no framed window";
    EXPECT_EQ(*seen, expected) << "start " << start;
    const domivex::GConfig saved = domivex::LoadGConfig(home / "data/gconfig.dat", kScreenW, kScreenH);
    EXPECT_EQ((Rect{saved.left, saved.top, saved.right, saved.bottom}), expected) << "saved after start " << start;
  }
}
