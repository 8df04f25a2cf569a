/*
 * Drives a CTabStrip through direct calls and synthetic mouse events, and checks its layout,
 * closing, dragging, hover and tab list menu. The fixture joins a strip to a FakeHost, which
 * counts callbacks and supplies the default page, and to FakePage tabs, which record how they were
 * asked to close. The strip's time comes from the fixture's now field, which stands still until a
 * test adds to it, so the wait between closes can be tested to the millisecond. Tests size the
 * strip before reading rectangles, since the positions follow from its width.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QMenu>
#include <QPointer>
#include <cstdlib>
#include <ctime>
#include <functional>

#include "core/test_util.h"
#include "shell/TabStrip.h"
#include "ui/ui_test_util.h"

using namespace domivex;
using testutil::G;

namespace {

// A page whose answers are fixed at construction. Consent to close and having a close box are
// separate, so a page may show the box and still refuse, as mainPage does in CloseRules.
class FakePage : public CTabPage {
 public:
  explicit FakePage(bool allow = true, bool closeBox = true) : allow_(allow), closeBox_(closeBox) {}
  bool HasCloseBox() const override { return closeBox_; }
  bool CanClose(bool telling) override {
    ++asked;
    lastTelling = telling;
    // Runs before the answer is given, so a test can change the strip in the middle of CloseTab.
    // The callback must leave this page alive, since allow_ is read after it returns.
    if (whileAsking) whileAsking();
    return allow_;
  }
  int asked = 0;
  bool lastTelling = false;
  // What happens while the page's question is open.
  std::function<void()> whileAsking;

 private:
  bool allow_;
  bool closeBox_;
};

class FakeHost : public ITabStripHost {
 public:
  void ActivateSelectedTab() override { ++activations; }
  void OpenDefaultPage() override {
    ++defaultPages;
    // Inserts into the strip set here, whichever strip made the call; with none set, the call is
    // only counted.
    if (strip) strip->InsertTab("new", -1, true, new FakePage);
  }
  void ShowToolsMenu() override { ++toolsMenus; }
  CTabStrip* strip = nullptr;
  int activations = 0, defaultPages = 0, toolsMenus = 0;
};

class TabStripTest : public testing::Test {
 protected:
  void SetUp() override {
    host.strip = &strip;
    strip.InitTabStrip();
    // The lambda reads the field when it is called, so adding to now is enough to move the strip's
    // clock.
    strip.SetClock([this] { return now; });
    now += 1000;
  }
  // A strip whose usable width E - L is `usable` pixels.
  void SizeForUsableWidth(int usable) { strip.resize(usable + 129, 29); }
  void AddTabs(int n, std::vector<FakePage*>* pages = nullptr) {
    for (int i = 0; i < n; ++i) {
      auto* page = new FakePage;
      if (pages) pages->push_back(page);
      // InsertTab returns true when it refuses. A failure here leaves AddTabs only, not the test
      // that called it. Titles start again at tab0 on each call.
      ASSERT_FALSE(strip.InsertTab("tab" + std::to_string(i), -1, false, page));
    }
  }
  std::vector<std::string> Titles() {
    std::vector<std::string> titles;
    for (int i = 0; i < strip.GetTabCount(); ++i) titles.push_back(strip.GetTabText(i));
    return titles;
  }
  qint64 now = 0;
  FakeHost host;
  CTabStrip strip{&host, nullptr};
};

}  // namespace

TEST_F(TabStripTest, LayoutNumbers) {
  SizeForUsableWidth(850);
  const int R = 850 + 129;
  AddTabs(10);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(strip.Tab(i).rect.left, 85 * i);
    EXPECT_EQ(strip.Tab(i).rect.Width(), 85);
  }
  EXPECT_EQ(strip.NewTabButton().rect.left, 850);
  EXPECT_EQ(strip.NewTabButton().rect.right, 885);
  EXPECT_EQ(strip.ToolsButton().rect.left, R - 60);
  EXPECT_EQ(strip.TabListButton().rect.left, R - 88);
  EXPECT_EQ(strip.TabListButton().rect.right, R - 63);

  AddTabs(30);
  // An even share for 40 tabs would be about 21 pixels. Instead the first 28 keep 30 pixels, as
  // many as fit (28 * 30 = 840 of 850), and the other 12 become slivers of 5. These run past the
  // usable width, so the new-tab button starts at 900.
  for (int i = 0; i < 28; ++i) EXPECT_EQ(strip.Tab(i).rect.Width(), 30) << i;
  for (int i = 28; i < 40; ++i) EXPECT_EQ(strip.Tab(i).rect.Width(), 5) << i;
  EXPECT_EQ(strip.Tab(27).rect.right, 840);
  EXPECT_EQ(strip.NewTabButton().rect.left, 840 + 12 * 5);

  CTabStrip few(&host, nullptr);
  few.InitTabStrip();
  few.resize(2000, 29);
  few.InsertTab("a", -1, true, new FakePage);
  EXPECT_EQ(few.Tab(0).rect.Width(), 170) << "room enough: natural width";
  EXPECT_EQ(few.Tab(0).rect.bottom, 29);
}

TEST_F(TabStripTest, TabTextFitsTheWidth) {
  // The dots count towards the width. At 60 pixels one Chinese character or one Latin letter
  // survives beside two dots; at 50 nothing does, and three dots stand alone.
  EXPECT_EQ(CTabStrip::TabText(G("中文标题"), 60), G("中") + "..");
  EXPECT_EQ(CTabStrip::TabText("abcdef", 60), "a..");
  EXPECT_EQ(CTabStrip::TabText(G("中文标题"), 50), "...");
  EXPECT_EQ(CTabStrip::TabText("short", 170), "short");
  // A plan with unsaved changes keeps its mark whole; its name gives way.
  EXPECT_EQ(CTabStrip::TabText(G("新房(3室2厅1厨2卫)(*)"), 170), G("新房(3室2厅1厨..(*)"));
  EXPECT_EQ(CTabStrip::TabText(G("新房(*)"), 170), G("新房(*)"));
  EXPECT_EQ(CTabStrip::TabText("abcdefgh(*)", 95), "abc..(*)");


}

TEST_F(TabStripTest, InsertPositionsAndLimit) {
  SizeForUsableWidth(850);
  strip.InsertTab("a", -1, true, new FakePage);
  // Index 5 lies beyond the end, so b is appended as with -1. The third argument selects the new
  // tab, so c, put between a and b, ends up current.
  strip.InsertTab("b", 5, false, new FakePage);
  strip.InsertTab("c", 1, true, new FakePage);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"a", "c", "b"}));
  EXPECT_EQ(strip.GetCurrentTab(), 1);
  AddTabs(197);
  EXPECT_EQ(strip.GetTabCount(), 200);
  auto* extra = new FakePage;
  EXPECT_TRUE(strip.InsertTab("x", 0, true, extra)) << "the 201st tab is refused";
  // On refusal the strip does not take the page over, so the test must delete it.
  delete extra;
  EXPECT_EQ(strip.GetTabCount(), 200);
  EXPECT_EQ(strip.GetTabText(0), "a");
  EXPECT_FALSE(strip.SetCurrentTab(200));
  EXPECT_EQ(strip.GetTabPage(-1), nullptr);
}

TEST_F(TabStripTest, CloseRules) {
  SizeForUsableWidth(850);
  auto* mainPage = new FakePage(false);
  strip.InsertTab("main", -1, true, mainPage);
  std::vector<FakePage*> pages;
  AddTabs(3, &pages);
  strip.SetCurrentTab(1);

  strip.CloseTab(0);
  EXPECT_EQ(mainPage->asked, 1);
  EXPECT_TRUE(mainPage->lastTelling);
  EXPECT_EQ(strip.GetTabCount(), 4) << "a refusing page stays";

  // Goes through at the same instant as the refused close above: a refusal does not start the 800
  // ms wait.
  strip.CloseTab(1);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"main", "tab1", "tab2"}));
  EXPECT_EQ(strip.GetCurrentTab(), 1) << "the following tab becomes current";
  // The last close was at 1000. At 1799 the next one is ignored, at 1800 it goes through, so
  // exactly 800 ms is enough.
  now += 799;
  strip.CloseTab(1);
  EXPECT_EQ(strip.GetTabCount(), 3) << "within 800 ms of the last close: ignored";
  now += 1;
  strip.CloseTab(2);
  EXPECT_EQ(strip.GetTabCount(), 2);
  EXPECT_EQ(strip.GetCurrentTab(), 1) << "closing the last one makes the new last current";
  strip.CloseTab(7);
  EXPECT_EQ(strip.GetTabCount(), 2);

  now += 1000;
  strip.CloseAllTabs();
  EXPECT_EQ(Titles(), (std::vector<std::string>{"main"}));
  EXPECT_FALSE(mainPage->lastTelling) << "close-all asks without telling";
  EXPECT_EQ(strip.GetCurrentTab(), 0);
  EXPECT_EQ(host.defaultPages, 0);
}

// A page's question runs an event loop: the tabs may change before it answers.
TEST_F(TabStripTest, CloseLooksTheTabUpAgainAfterTheQuestion) {
  struct Case {
    const char* what;
    std::function<void(CTabStrip&)> meanwhile;
    std::vector<std::string> left;
  };
  // In the first case x pushes b from index 1 to 2 while b is being asked; closing by the old
  // index would remove a. In the second the strip is emptied meanwhile, and no tab is left to
  // remove.
  const Case cases[] = {
      {"a tab opened before it", [](CTabStrip& s) { s.InsertTab("x", 0, false, new FakePage); }, {"x", "a", "c"}},
      {"the window closed", [](CTabStrip& s) { s.TakeAllPages(); }, {}},
  };
  for (const Case& c : cases) {
    CTabStrip s(&host, nullptr);
    s.InitTabStrip();
    s.SetClock([this] { return now; });
    now += 1000;
    s.resize(979, 29);
    std::vector<FakePage*> pages;
    for (const char* t : {"a", "b", "c"}) {
      pages.push_back(new FakePage);
      s.InsertTab(t, -1, false, pages.back());
    }
    QPointer<FakePage> b = pages[1];
    b->whileAsking = [&s, &c] { c.meanwhile(s); };
    const std::vector<QPointer<FakePage>> others = {pages[0], pages[2]};
    std::vector<QPointer<CTabPage>> all(pages.begin(), pages.end());
    s.CloseTab(1);
    // Runs the deletes posted with deleteLater, which would otherwise wait for an event loop, so
    // that the QPointers show which pages are gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::vector<std::string> titles;
    for (int i = 0; i < s.GetTabCount(); ++i) titles.push_back(s.GetTabText(i));
    EXPECT_EQ(titles, c.left) << c.what;
    if (!c.left.empty()) {
      EXPECT_TRUE(b.isNull()) << c.what << ": the page asked is the page closed";
      for (const auto& other : others) EXPECT_FALSE(other.isNull()) << c.what;
    }
    // Adds the pages still in the strip, so x is covered too and others are listed twice. The
    // second entry deletes nothing, because the first delete has set every QPointer to that page
    // to null.
    for (CTabPage* page : s.TakeAllPages()) all.emplace_back(page);
    for (const auto& page : all) delete page.data();
  }
}

// The close rule must not follow the wall clock, which a user or NTP may set back.
TEST(TabStripClock, CloseRuleUsesTheMonotonicClock) {
  FakeHost host;
  CTabStrip s(&host, nullptr);
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // Turns seconds and nanoseconds into milliseconds: 5 s and 250000000 ns give 5250. SetClock was
  // not called, so ClockNow shows the strip's own clock.
  const qint64 monotonic = qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  EXPECT_LE(std::llabs(s.ClockNow() - monotonic), 1000);
}

TEST_F(TabStripTest, ClosingTheLastTabOpensTheDefaultPage) {
  SizeForUsableWidth(850);
  AddTabs(1);
  strip.CloseTab(0);
  EXPECT_EQ(host.defaultPages, 1);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"new"}));
  now += 1000;
  // Closes the default page itself, which empties the strip again and brings a second one: two
  // calls, one tab.
  strip.CloseAllTabs();
  EXPECT_EQ(host.defaultPages, 2);
  EXPECT_EQ(strip.GetTabCount(), 1);
}

TEST_F(TabStripTest, DragMovesOnePlacePerMove) {
  SizeForUsableWidth(850);
  AddTabs(4);
  strip.show();
  QTest::mousePress(&strip, Qt::LeftButton, {}, QPoint(50, 10));
  EXPECT_EQ(strip.GetCurrentTab(), 0);
  // Moves with the button held: the first starts the drag, each later one over
  // another tab moves the dragged tab by one place.
  auto moveHeld = [this](int x) {
    QMouseEvent move(QEvent::MouseMove, QPointF(x, 10), strip.mapToGlobal(QPointF(x, 10)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&strip, &move);
  };
  moveHeld(60);
  EXPECT_EQ(strip.Dragging(), 0);
  moveHeld(520);  // far right, over tab 3: still only one place
  EXPECT_EQ(Titles(), (std::vector<std::string>{"tab1", "tab0", "tab2", "tab3"}));
  EXPECT_EQ(strip.GetCurrentTab(), 1);
  // Four tabs of 170 pixels put index 3 at 510 to 680, so 530 is still right of the dragged tab,
  // now at 1, and moves it to 2. At 200 the pointer is over index 1, and the tab goes back by one.
  moveHeld(530);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"tab1", "tab2", "tab0", "tab3"}));
  moveHeld(200);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"tab1", "tab0", "tab2", "tab3"})) << "moving back swaps left";
  QTest::mouseRelease(&strip, Qt::LeftButton, {}, QPoint(200, 10));
  EXPECT_EQ(strip.Dragging(), -1);
  EXPECT_GE(host.activations, 3);
}

TEST_F(TabStripTest, DragNeedsTwoTabs) {
  SizeForUsableWidth(850);
  AddTabs(1);
  strip.show();
  QTest::mousePress(&strip, Qt::LeftButton, {}, QPoint(50, 10));
  QMouseEvent move(QEvent::MouseMove, QPointF(120, 10), strip.mapToGlobal(QPointF(120, 10)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&strip, &move);
  EXPECT_EQ(strip.Dragging(), -1);
}

TEST_F(TabStripTest, ClicksOnButtonsAndCloseBox) {
  SizeForUsableWidth(850);
  AddTabs(3);
  strip.show();
  strip.SetCurrentTab(1);
  const TabRect current = strip.Tab(1).rect;
  // Fifteen pixels in from the right edge falls inside the close box, which begins 24 pixels from
  // that edge.
  QTest::mouseClick(&strip, Qt::LeftButton, {}, QPoint(current.right - 15, 12));
  EXPECT_EQ(strip.GetTabCount(), 2) << "the close box of the current tab closes it";

  // Gets past the 800 ms wait, so the count stays at 2 because the tab was not current, not
  // because a close came too soon.
  now += 1000;
  const TabRect other = strip.Tab(0).rect;
  QTest::mouseClick(&strip, Qt::LeftButton, {}, QPoint(other.right - 15, 12));
  EXPECT_EQ(strip.GetTabCount(), 2) << "on another tab it only selects";
  EXPECT_EQ(strip.GetCurrentTab(), 0);

  const TabRect add = strip.NewTabButton().rect;
  QTest::mouseClick(&strip, Qt::LeftButton, {}, QPoint(add.left + 5, 10));
  EXPECT_EQ(host.defaultPages, 1);
  EXPECT_TRUE(strip.HoverTimerActive());
  const TabRect tools = strip.ToolsButton().rect;
  QTest::mouseClick(&strip, Qt::LeftButton, {}, QPoint(tools.left + 5, 10));
  EXPECT_EQ(host.toolsMenus, 1);

  now += 1000;
  const int before = strip.GetTabCount();
  QTest::mouseDClick(&strip, Qt::LeftButton, {}, QPoint(strip.Tab(0).rect.left + 30, 10));
  EXPECT_EQ(strip.GetTabCount(), before - 1) << "a double click closes the tab under it";
}

// The main work tab can never close, so its tab offers no close box: none is
// drawn, and a click where it would be neither asks the page nor closes.
TEST_F(TabStripTest, APageThatCannotCloseShowsNoCloseBox) {
  SizeForUsableWidth(850);
  auto* main = new FakePage(false, false);
  auto* web = new FakePage;
  strip.InsertTab("main", -1, true, main);
  strip.InsertTab("web", -1, false, web);
  strip.show();
  const auto render = [this](int current) {
    strip.SetCurrentTab(current);
    return strip.grab().toImage().convertToFormat(QImage::Format_RGB32);
  };
  const auto closeBox = [this](int index) {
    const TabRect r = strip.Tab(index).rect;
    return QRect(r.right - 24, 5, 19, 18);
  };
  // The same tab drawn as current, once as a page with a close box and once without.
  // Left of the tab's right edge, the close box either shows its cross or the
  // tab's own body shows through (one colour per row).
  const auto uniformRows = [](const QImage& box) {
    for (int y = 0; y < box.height(); ++y) {
      for (int x = 1; x < 14; ++x) {
        // Each row is compared with its own first pixel, so the body may change colour from row to
        // row. Only the 14 leftmost of the box's 19 columns are looked at.
        if (box.pixel(x, y) != box.pixel(0, y)) return false;
      }
    }
    return true;
  };
  const QImage webBox = render(1).copy(closeBox(1));
  EXPECT_FALSE(uniformRows(webBox)) << "a web tab shows its close box";
  // Drawn second so that main stays current: on another tab a click on the close box only selects,
  // and the checks below would prove nothing.
  const QImage mainShot = render(0);
  QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
  EXPECT_TRUE(mainShot.save(QStringLiteral(SCREENSHOT_DIR "/tab_main_without_close.png")));
  EXPECT_TRUE(uniformRows(mainShot.copy(closeBox(0)))) << "the main tab shows none";

  uitest::MoveMouse(&strip, closeBox(0).center());
  EXPECT_EQ(strip.Tab(0).closeHover, 0);
  QTest::mouseClick(&strip, Qt::LeftButton, {}, closeBox(0).center());
  EXPECT_EQ(strip.GetTabCount(), 2);
  EXPECT_EQ(main->asked, 0) << "no question, no message";
  // A double click on it is still the way to hear that it cannot close.
  QTest::mouseDClick(&strip, Qt::LeftButton, {}, QPoint(strip.Tab(0).rect.left + 30, 10));
  EXPECT_EQ(main->asked, 1);
  EXPECT_EQ(strip.GetTabCount(), 2);
}

TEST_F(TabStripTest, HoverFollowsTheMouse) {
  SizeForUsableWidth(850);
  AddTabs(2);
  strip.show();
  uitest::MoveMouse(&strip, QPoint(200, 10));
  EXPECT_EQ(strip.Tab(1).hover, 1);
  EXPECT_EQ(strip.Tab(0).hover, 0);
  EXPECT_TRUE(strip.HoverTimerActive());
  uitest::MoveMouse(&strip, QPoint(170 + 170 - 15, 12));
  EXPECT_EQ(strip.Tab(1).closeHover, 1);
}

TEST_F(TabStripTest, TabListMenuChecksTheCurrentTab) {
  SizeForUsableWidth(850);
  strip.InsertTab(std::string(60, 'x'), -1, false, new FakePage);
  AddTabs(2);
  strip.SetCurrentTab(2);
  // Built without a parent, so the unique_ptr is what deletes the menu.
  std::unique_ptr<QMenu> menu(strip.BuildTabListMenu(nullptr));
  const QList<QAction*> actions = menu->actions();
  // Two commands and a separator come first, then one entry per tab: tab i is actions[3 + i] and
  // carries the command 1124 + i, so the current tab 2 is actions[5] with 1126.
  ASSERT_EQ(actions.size(), 6);
  EXPECT_EQ(actions[0]->text(), QStringLiteral("关闭当前页"));
  EXPECT_EQ(actions[1]->text(), QStringLiteral("关闭所有页"));
  EXPECT_TRUE(actions[2]->isSeparator());
  EXPECT_EQ(actions[3]->text(), QString(33, u'x') + QStringLiteral(".."));
  EXPECT_FALSE(actions[3]->isChecked());
  EXPECT_TRUE(actions[5]->isChecked());
  EXPECT_EQ(actions[5]->data().toInt(), 1124 + 2);
  strip.RunTabListCommand(actions[5]->data().toInt());
  EXPECT_EQ(strip.GetCurrentTab(), 2) << "choosing the checked entry keeps the current tab";
  strip.RunTabListCommand(1124);
  EXPECT_EQ(strip.GetCurrentTab(), 0);
  strip.RunTabListCommand(1124 + 9);
  EXPECT_EQ(strip.GetCurrentTab(), 0) << "a tab that no longer exists changes nothing";
}
