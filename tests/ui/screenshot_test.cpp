// Renders the shell's screens offscreen into PNGs under the build folder, for a person to look at.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QWebEngineView>

#include "common/SkinButton.h"
#include "shell/BrowserPage.h"
#include "shell/MainFrame.h"
#include "ui/ui_test_util.h"

using namespace domivex;

namespace {

QString ShotPath(const char* name) {
  QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
  return QStringLiteral(SCREENSHOT_DIR "/") + QString::fromUtf8(name);
}

}  // namespace

TEST(Screenshots, MainWindowWithTabs) {
  uitest::FrameHarness h(
      "[MAIN_URL]\r\nabout:<body style='font-family:sans-serif;background:#f6fafc'><h3>装修小贴士</h3>"
      "<p>先做预算，再定方案。</p></body>\r\n",
      1024, 768);
  CMainFrame& f = h.frame();
  f.resize(1024, 768);
  f.show();
  f.OpenInitialPages();
  f.OpenPage(testutil::G("about:<title>装修资讯</title><h2 style='font-family:sans-serif'>装修资讯</h2>"), false);
  f.OpenPage(testutil::G("about:<title>建材网购</title><h2 style='font-family:sans-serif'>建材网购</h2>"), false);
  f.OpenPage("about:<title>a rather long page title that must be cut</title>long", false);
  // Let the pages render before the picture is taken.
  QTest::qWait(2500);
  // Hover the second tab.
  const TabRect second = f.TabStrip()->Tab(1).rect;
  uitest::MoveMouse(f.TabStrip(), QPoint(second.left + 40, 10));
  uitest::MoveMouse(f.Button(CMainFrame::News), QPoint(10, 10));
  const QImage shot = f.grab().toImage();
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(shot.size(), QSize(1024, 768));
  EXPECT_TRUE(shot.save(ShotPath("main_window.png")));
  EXPECT_TRUE(f.Toolbar()->grab().toImage().scaled(1024 * 2, 75 * 2).save(ShotPath("toolbar_2x.png")));
}

TEST(Screenshots, TextButtons) {
  QWidget panel;
  panel.resize(420, 60);
  panel.setAutoFillBackground(true);
  auto* a = new CSkinButton(QStringLiteral("新建方案"), &panel);
  a->setGeometry(10, 15, 90, 30);
  auto* b = new CSkinButton(QStringLiteral("上传方案至服务器"), &panel);
  b->setGeometry(110, 15, 160, 30);
  auto* c = new CSkinButton(QStringLiteral("删除方案"), &panel);
  c->setGeometry(280, 15, 90, 30);
  c->setEnabled(false);
  panel.show();
  uitest::MoveMouse(b, QPoint(20, 10));
  EXPECT_TRUE(panel.grab().toImage().save(ShotPath("text_buttons.png")));
}
