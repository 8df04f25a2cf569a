// Renders the shell's screens offscreen into PNGs under the build folder, for a person to look at.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <cstdlib>

#include <sys/stat.h>

#include "common/SkinButton.h"
#include "core/test_util.h"
#include "plans/ItemDialog.h"
#include "plans/PlanDialog.h"
#include "plans/PlanListCtrl.h"
#include "plans/PlanPages.h"
#include "plans/WorkGuide.h"
#include "shell/BrowserPage.h"
#include "shell/MainFrame.h"
#include "ui/ui_test_util.h"

using namespace domivex;

namespace {

QString ShotPath(const char* name) {
  QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
  return QStringLiteral(SCREENSHOT_DIR "/") + QString::fromUtf8(name);
}

// The colours that the shell draws with.
const QColor kPageBack(240, 240, 240);
const QColor kTabAccent(134, 183, 225);
const QColor kTabLine(112, 136, 158);
const QColor kPanel(225, 238, 243);
const QColor kSelectedRow(51, 102, 153);
// The background of the test's own start page.
const QColor kStartPage(0xf6, 0xfa, 0xfc);

// A point of a child widget in the coordinates of its window's picture.
QPoint At(QWidget* child, QPoint point) { return child->mapTo(child->window(), point); }

// How many pixels of the rectangle are far from the colour: a drawn text or line.
int PixelsUnlike(const QImage& image, const QRect& rect, const QColor& colour) {
  int count = 0;
  for (int y = rect.top(); y <= rect.bottom(); ++y) {
    for (int x = rect.left(); x <= rect.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) + std::abs(c.blue() - colour.blue()) > 96)
        ++count;
    }
  }
  return count;
}

// The visible web view of the window whose page has the start page's colour,
// once it has been drawn; null when none is drawn in time.
QWebEngineView* RenderedStartPage(QWidget* window) {
  QWebEngineView* found = nullptr;
  uitest::WaitFor([&] {
    for (QWebEngineView* view : window->findChildren<QWebEngineView*>()) {
      if (view->isVisible() &&
          view->grab().toImage().pixelColor(view->width() / 2, view->height() - 10) == kStartPage) {
        found = view;
        return true;
      }
    }
    return false;
  }, 60000);
  return found;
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
  // The start page is drawn before the picture is taken.
  QWebEngineView* start = RenderedStartPage(&f);
  ASSERT_NE(start, nullptr) << "the start page was never drawn";
  // Hover the second tab.
  const TabRect second = f.TabStrip()->Tab(1).rect;
  uitest::MoveMouse(f.TabStrip(), QPoint(second.left + 40, 10));
  uitest::MoveMouse(f.Button(CMainFrame::News), QPoint(10, 10));
  const QImage shot = f.grab().toImage();
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(shot.size(), QSize(1024, 768));
  EXPECT_TRUE(shot.save(ShotPath("main_window.png")));

  // The start page's heading is drawn in its top left corner.
  EXPECT_GT(PixelsUnlike(shot, QRect(At(start, QPoint(0, 0)), QSize(150, 60)), kStartPage), 50);
  // The tab strip beside the tabs: accent, the line under the tabs, then the panel colour.
  CTabStrip* strip = f.TabStrip();
  const int beside = f.TabStrip()->Tab(f.TabStrip()->GetTabCount() - 1).rect.right + 60;
  ASSERT_LT(beside, strip->width() / 2 + 300);
  EXPECT_EQ(shot.pixelColor(At(strip, QPoint(beside, 2))), kTabAccent);
  EXPECT_EQ(shot.pixelColor(At(strip, QPoint(beside, 23))), kTabLine);
  EXPECT_EQ(shot.pixelColor(At(strip, QPoint(beside, 24))), kPanel);
  EXPECT_EQ(shot.pixelColor(At(strip, QPoint(beside, strip->height() - 1))), kPanel);
  // The current tab is drawn over the accent, the strip is not one flat colour.
  EXPECT_GT(PixelsUnlike(shot, QRect(At(strip, QPoint(0, 0)), QSize(second.left, 22)), kTabAccent), 200);
  // The main tab's page without a panel is the page background.
  EXPECT_EQ(shot.pixelColor(At(strip, QPoint(200, strip->height() + 300))), kPageBack);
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

TEST(Screenshots, PlanPagesAndDialogs) {
  uitest::FrameHarness h(
      "[CLASS_NUM]\r\n50\r\n[CLASS_BEGIN]\r\n水电改造|URL,水管选PPR，改造后打压测试,about:guide\r\n防水|TEXT,做闭水试验,-\r\n"
      "瓷砖\r\n[CLASS_END]\r\n"
      "[MAIN_URL]\r\nabout:<body style='font-family:sans-serif;background:#f6fafc'><h3>装修小贴士</h3></body>\r\n",
      1200, 760);
  ::mkdir((h.dir() / "data/task").c_str(), 0755);
  const char* plans[][3] = {{"新房装修", "3", "2"}, {"老房翻新", "2", "1"}, {"父母家卫生间改造", "1", "1"}};
  for (int i = 0; i < 3; ++i) {
    CPlan plan;
    plan.path = h.dir() / ("data/task/task_2026121" + std::to_string(i) + "093000000001.ini");
    plan.name = testutil::G(plans[i][0]);
    plan.rooms = plans[i][1];
    plan.halls = plans[i][2];
    plan.kitchens = "1";
    plan.bathrooms = "1";
    plan.AddItem(testutil::G("水电改造"), testutil::G("PPR水管 20mm"), "25", "10");
    plan.AddItem(testutil::G("防水"), testutil::G("柔性防水涂料"), "45", "18.5");
    plan.AddItem(testutil::G("瓷砖"), testutil::G("800x800 抛光砖"), "120", "36");
    plan.AddItem(testutil::G("吊顶"), "", "", "");
  }
  CMainFrame& f = h.frame();
  f.SetMainPanelFactory([&f](CBrowserPage* page) { return new CPlanListPage(&f, page); });
  f.OpenInitialPages();
  auto* list = static_cast<CPlanListPage*>(static_cast<CBrowserPage*>(f.TabStrip()->GetTabPage(0))->Panel());
  list->OnListClicked(0, 0);  // tick the first plan
  list->List()->SelectRow(1);
  ASSERT_NE(RenderedStartPage(&f), nullptr) << "the strip beside the plan list was never drawn";
  const QImage listShot = f.grab().toImage();
  EXPECT_TRUE(listShot.save(ShotPath("plan_list.png")));
  // The name column: the selected row in the selection colour with white text,
  // the others white with black text.
  CPlanListCtrl* rows = list->List();
  for (int row = 0; row < 3; ++row) {
    SCOPED_TRACE(row);
    const QRect cell = rows->visualRect(rows->model()->index(row, 2));
    const QRect shown(At(rows->viewport(), cell.topLeft()), cell.size());
    const QColor back = row == 1 ? kSelectedRow : QColor(Qt::white);
    EXPECT_EQ(listShot.pixelColor(shown.right() - 4, shown.center().y()), back);
    EXPECT_GT(PixelsUnlike(listShot, shown.adjusted(2, 2, -2, -3), back), 20) << "the name is drawn";
  }

  CPlanEditorPage* editor = OpenPlanEditor(&f, list->Row(0).id, list);
  ASSERT_NE(editor, nullptr);
  editor->List()->SelectRow(1);
  editor->ShowSelectedItem();
  editor->Plan().ToggleTick(2);
  QTest::keyClicks(editor->QuantityBox(), QStringLiteral("0"));
  // Whatever the strip beside the editor loads, it has finished.
  for (QWebEngineView* view : editor->findChildren<QWebEngineView*>()) {
    EXPECT_TRUE(uitest::WaitFor([view] { return !view->page()->isLoading(); }));
  }
  const QImage editorShot = f.grab().toImage();
  EXPECT_TRUE(editorShot.save(ShotPath("plan_editor.png")));
  CPlanListCtrl* items = editor->List();
  const QRect selected = items->visualRect(items->model()->index(1, 2));
  EXPECT_EQ(editorShot.pixelColor(At(items->viewport(), QPoint(selected.right() - 4, selected.center().y()))),
            kSelectedRow);

  CPlanDialog planDialog(CPlanDialog::Mode::Modify, list->Row(0).name, &f);
  planDialog.show();
  EXPECT_TRUE(planDialog.grab().toImage().save(ShotPath("plan_dialog.png")));
  CItemDialog itemDialog({testutil::G("防水"), testutil::G("柔性防水涂料"), "45.000000", "18.5"}, WorkGuide().Names(), &f);
  itemDialog.show();
  EXPECT_TRUE(itemDialog.grab().toImage().save(ShotPath("item_dialog.png")));
}
