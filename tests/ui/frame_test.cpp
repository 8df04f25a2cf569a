/*
 * Drives a real main frame through its commands, tabs, keys and address box, and checks the
 * geometry, texts, pages and files that result. Most tests build a frame of their own from a
 * configuration text; after OpenInitialPages() the main page is tab 0 and further pages follow it.
 * What the frame does itself is checked at once, while page loads, script answers and the start-up
 * timer come through the event loop and are awaited with WaitFor() or Eval(). Test pages are
 * about: texts or small files in the harness folder, told apart by title or address.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <QPushButton>
#include <QWebEngineView>
#include <memory>
#include <optional>

#include "common/GbkQt.h"
#include "common/Settings.h"
#include "common/SkinButton.h"
#include "core/test_util.h"
#include "shell/AboutDialog.h"
#include "shell/BrowserPage.h"
#include "shell/MainFrame.h"
#include "shell/SimpleWebView.h"
#include "ui/ui_test_util.h"

using namespace domivex;
using testutil::G;
using uitest::FrameHarness;
using uitest::WaitFor;

namespace {

// The cast is unchecked, as the frame's tabs hold browser pages. Make sure the tab exists before
// asking for it.
CBrowserPage* PageAt(CMainFrame& frame, int index) {
  return static_cast<CBrowserPage*>(frame.TabStrip()->GetTabPage(index));
}

// The texts from left to right, so one comparison checks both the names and the order of the tabs.
std::vector<std::string> TabTexts(CMainFrame& frame) {
  std::vector<std::string> texts;
  for (int i = 0; i < frame.TabStrip()->GetTabCount(); ++i) texts.push_back(frame.TabStrip()->GetTabText(i));
  return texts;
}

QRect Geometry(QWidget* w) { return w->geometry(); }

// The script's result, or an empty text when it has not answered in time (the
// answer may still come later: it must not land in this stack frame then).
QString Eval(CBrowserPage* page, const QString& script) {
  // The callback holds its own share of the answer, so it has a place to write even after this
  // function has returned. The optional tells "no answer yet" from an answer that is an empty
  // text.
  auto answer = std::make_shared<std::optional<QString>>();
  page->WebPage()->runJavaScript(script, [answer](const QVariant& value) { *answer = value.toString(); });
  // The answer is delivered by the event loop, so this has to be a wait that keeps events running.
  WaitFor([&] { return answer->has_value(); }, 10000);
  return answer->value_or(QString());
}

// Two local pages, the first linking to the second.
struct TwoPages {
  // The link is relative and works because both files lie in the same folder. The URLs are built
  // as the browser reports them, ready to compare with its url(). The harness is needed during
  // construction and is not kept.
  explicit TwoPages(const FrameHarness& h) {
    testutil::WriteBytes(h.dir() / "one.html", "<html><head><title>one</title></head><body>"
                                               "<a id='next' href='two.html'>two</a></body></html>");
    testutil::WriteBytes(h.dir() / "two.html", "<html><head><title>two</title></head><body>2</body></html>");
    one = QUrl::fromLocalFile(QString::fromStdString(h.dir() / "one.html"));
    two = QUrl::fromLocalFile(QString::fromStdString(h.dir() / "two.html"));
  }
  QUrl one, two;
};

}  // namespace

// Pins the toolbar's pixel layout at several widths, including windows too narrow for the normal
// rule.
TEST(Frame, LayoutNumbers) {
  FrameHarness h;
  CMainFrame& f = h.frame();
  // x0 is where the address box begins: 200 pixels from the right edge, but not left of 200. So
  // 1000 gives 800 and 600 gives 400, while 399 would give 199 and is held at 200, as is 300.
  struct Case {
    int width;
    int x0;
  } cases[] = {{1000, 800}, {600, 400}, {399, 200}, {300, 200}};
  for (const Case& c : cases) {
    f.resize(c.width, 500);
    // Called directly, so the test does not depend on a resize event reaching the frame.
    f.LayoutFrame();
    const int W = f.centralWidget()->width();
    ASSERT_EQ(W, c.width);
    // The width left between the 6-pixel left piece and the 21-pixel open button: 1000 - 21 - 806
    // = 173, or 300 - 21 - 206 = 73 at the narrowest. The top piece, box and bottom piece stack to
    // 13 + 22 + 11 = 46, the toolbar's height, where the tab strip starts.
    const int w = W - 21 - (c.x0 + 6);
    EXPECT_EQ(Geometry(f.AddressPiece('L')), QRect(c.x0, 0, 6, 46)) << c.width;
    EXPECT_EQ(Geometry(f.AddressPiece('T')), QRect(c.x0 + 6, 0, w, 13)) << c.width;
    EXPECT_EQ(Geometry(f.AddressBox()), QRect(c.x0 + 6, 13, w, 22)) << c.width;
    EXPECT_EQ(Geometry(f.AddressPiece('B')), QRect(c.x0 + 6, 35, w, 11)) << c.width;
    EXPECT_EQ(Geometry(f.Button(CMainFrame::OpenAddress)), QRect(W - 21, 0, 21, 46)) << c.width;
    EXPECT_EQ(Geometry(f.TabStrip()), QRect(0, 46, W, 29)) << c.width;
  }
  const int ids[] = {CMainFrame::MainWindow, CMainFrame::News, CMainFrame::Shop, CMainFrame::HomePage,
                     CMainFrame::Suggestion};
  // Five buttons of 40 pixels fill 0 to 200, which is why the address box must not start further
  // left.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Geometry(f.Button(ids[i])), QRect(40 * i, 0, 40, 46));
  EXPECT_EQ(f.Button(CMainFrame::News)->toolTip(), QStringLiteral("装修资讯 装修图库"));
}

// With nothing configured, the start text, the strip width and the command addresses all come from
// built-in values.
TEST(Frame, EmptyConfigurationUsesDefaults) {
  FrameHarness h;
  CMainFrame& f = h.frame();
  EXPECT_EQ(f.AddressBox()->text(), QStringLiteral("http://打开网址"));
  f.OpenInitialPages();
  ASSERT_EQ(f.TabStrip()->GetTabCount(), 1);
  CBrowserPage* main = PageAt(f, 0);
  EXPECT_TRUE(main->IsMainPage());
  EXPECT_EQ(main->Panel()->StripWidth(), 330);
  EXPECT_EQ(f.windowTitle(), QStringLiteral("Domivex(主窗口)"));
  EXPECT_EQ(f.TabStrip()->GetTabText(0), G("主窗口"));

  f.OnCommand(CMainFrame::News);
  // Read right after the command, before a page could report a title, so the tab still shows the
  // address it was opened with.
  EXPECT_EQ(f.TabStrip()->GetTabText(1), settings::VendorUrl("/news/"));
  f.OnCommand(CMainFrame::Suggestion);
  EXPECT_EQ(f.TabStrip()->GetTabText(2), settings::VendorUrl("/club/addjy.asp?soft=") + G("多米装修预算"));
  EXPECT_EQ(f.TabStrip()->GetCurrentTab(), 2);

  // Goes back to the existing main tab instead of opening another one.
  f.OnCommand(CMainFrame::MainWindow);
  EXPECT_EQ(f.TabStrip()->GetCurrentTab(), 0);
  EXPECT_EQ(f.windowTitle(), QStringLiteral("Domivex(主窗口)"));
}

TEST(Frame, CommandsReadTheConfigurationEachTime) {
  FrameHarness h;
  CMainFrame& f = h.frame();
  f.OpenInitialPages();
  f.OnCommand(CMainFrame::Shop);
  EXPECT_EQ(f.TabStrip()->GetTabText(1), settings::VendorUrl("/shop/"));
  // The file changes under a running frame. The second Shop click must use the new address, and
  // opens a tab of its own although the first shop tab is still there.
  h.WriteConfig("[BUTTON_BUY_URL_V2]\r\nabout:<title>shop</title>\r\n[BUTTON_HOMAPGE_URL_V2]\r\nabout:home\r\n");
  f.OnCommand(CMainFrame::Shop);
  EXPECT_EQ(f.TabStrip()->GetTabText(2), "about:<title>shop</title>");
  f.OnCommand(CMainFrame::HomePage);
  EXPECT_EQ(f.TabStrip()->GetTabText(3), "about:home");
  // The tab text above was still the address. The title arrives later, once the engine has parsed
  // the text after "about:" as a page.
  EXPECT_TRUE(WaitFor([&] { return PageAt(f, 2)->BrowserTitle() == "shop"; })) << "about: text shows as HTML";
}

TEST(Frame, StartupTabsOpenInTheirOrder) {
  // Each line is a title and an address, both ended by a star. The five lines yield three tabs
  // beside the main one: about:no-title gets none, and NONE stands for "no title configured", so
  // that tab starts with its address. The second line's tab ends up left of the first line's.
  FrameHarness h(
      "[NEW_URL_BEGIN]\r\n"
      "资讯*about:<title>A page</title>A*\r\n"
      "NONE*about:<title>B page</title>B*\r\n"
      "*about:no-title*\r\n"
      "only*one star\r\n"
      "empty* *\r\n"
      "[NEW_URL_END]\r\n",
      1024, 768, true);
  CMainFrame& f = h.frame();
  f.OpenInitialPages();
  EXPECT_TRUE(f.StartupTimerActive());
  bool opened = false;
  // Connecting after OpenInitialPages() is early enough: the signal comes from a timer, which
  // cannot fire before WaitFor() runs events.
  QObject::connect(&f, &CMainFrame::startupPagesOpened, [&] { opened = true; });
  ASSERT_TRUE(WaitFor([&] { return opened; }, 5000)) << "one second after start-up";
  EXPECT_FALSE(f.StartupTimerActive());
  ASSERT_EQ(f.TabStrip()->GetTabCount(), 4);
  EXPECT_EQ(TabTexts(f), (std::vector<std::string>{G("主窗口"), "about:<title>B page</title>B", G("资讯"), "about:blank"}));
  EXPECT_EQ(f.TabStrip()->GetCurrentTab(), 0) << "background tabs stay in the background";

  // B keeps its address until selected, then shows its own title; A keeps its configured title.
  ASSERT_TRUE(WaitFor([&] { return PageAt(f, 1)->BrowserTitle() == "B page"; }));
  EXPECT_EQ(f.TabStrip()->GetTabText(1), "about:<title>B page</title>B");
  f.TabStrip()->SetCurrentTab(1);
  f.ActivateSelectedTab();
  EXPECT_EQ(f.TabStrip()->GetTabText(1), "B page");
  EXPECT_EQ(f.windowTitle(), QStringLiteral("B page - Domivex"));
  // The page's own title is "A page", which would appear here if the configured one did not win.
  f.TabStrip()->SetCurrentTab(2);
  f.ActivateSelectedTab();
  EXPECT_EQ(f.TabStrip()->GetTabText(2), G("资讯"));
}

TEST(Frame, DefaultPageWithLocalExePath) {
  // The configuration may name the file with either separator; a trail byte 0x5C
  // of a two-byte character ("淺" is 0xDC 0x5C) is not one.
  const struct {
    // The value as configured, and the file it must lead to below the program's folder. No
    // separator is needed after LOCAL_EXE_PATH, and one that is there must not be doubled: the
    // first two values give the same path.
    const char* value;
    const char* file;
  } cases[] = {
      {"LOCAL_EXE_PATHhelp/start.html", "help/start.html"},
      {"LOCAL_EXE_PATH\\help\\start.html", "help/start.html"},
      {"LOCAL_EXE_PATHhelp\\淺\\a.html", "help/淺/a.html"},
  };
  for (const auto& c : cases) {
    FrameHarness h(std::string("[DEFAULT_NULL_URL]\r\n") + c.value + "\r\n");
    ::mkdir((h.dir() / "help").c_str(), 0755);
    ::mkdir((h.dir() / "help/淺").c_str(), 0755);
    testutil::WriteBytes(h.dir() / c.file, "<html><head><title>local start</title></head></html>");
    CMainFrame& f = h.frame();
    f.OpenDefaultPage();
    // OpenInitialPages() was not called, so there is no main page and the default page is tab 0.
    ASSERT_EQ(f.TabStrip()->GetTabCount(), 1);
    EXPECT_EQ(f.TabStrip()->GetTabText(0), h.dir().path() + G(c.file)) << c.value;
    ASSERT_TRUE(WaitFor([&] { return PageAt(f, 0)->BrowserTitle() == "local start"; })) << c.value;
    // All cases use the same title, so the address is what proves that the right file was loaded.
    EXPECT_EQ(PageAt(f, 0)->Browser()->url(), QUrl::fromLocalFile(QString::fromStdString(h.dir() / c.file)));
  }
}

// Only rooted paths are local files; an address typed without a scheme is a web
// address even when a file of that name lies in the current folder.
TEST(Frame, AddressesWithoutASchemeAreWebAddresses) {
  testutil::TempDir dir;
  // A decoy: a lookup that tried the current folder first would find this file and return a file:
  // address for the first case.
  testutil::WriteBytes(dir / "www.example.com", "a file");
  const QString before = QDir::currentPath();
  // The current folder belongs to the whole process, so it is put back at the end. The loop in
  // between uses EXPECT, which does not leave the test early and skip that.
  ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir.path())));
  const struct {
    const char* typed;
    const char* url;
  } cases[] = {
      {"www.example.com", "http://www.example.com"},
      {"127.0.0.1:8360/news/", "http://127.0.0.1:8360/news/"},
      {"example.com/a b", "http://example.com/a%20b"},
      {"https://example.com/x", "https://example.com/x"},
      {"/tmp/report.html", "file:///tmp/report.html"},
      {"file:///tmp/a.html", "file:///tmp/a.html"},
  };
  for (const auto& c : cases) {
    // Fully encoded, because the default form of toString() would show %20 as a plain space and
    // hide whether the address was encoded.
    EXPECT_EQ(CBrowserPage::AddressToUrl(QString::fromUtf8(c.typed)).toString(QUrl::FullyEncoded), QString::fromUtf8(c.url))
        << c.typed;
  }
  QDir::setCurrent(before);
}

TEST(Frame, MainPageCannotBeClosed) {
  // Records the messages so that they can be counted, and is declared first so that it outlives
  // the frame.
  uitest::ScriptedPrompt prompt;
  FrameHarness h;
  CMainFrame& f = h.frame();
  f.OpenInitialPages();
  // The strip takes its time from this function; a constant keeps the result independent of how
  // fast the test runs.
  f.TabStrip()->SetClock([] { return 1000000; });
  f.TabStrip()->CloseTab(0);
  ASSERT_EQ(prompt.messages.size(), 1u);
  EXPECT_EQ(prompt.messages[0], QStringLiteral("主窗口不能关闭"));
  EXPECT_EQ(f.TabStrip()->GetTabCount(), 1);

  f.OpenPage("about:blank", true);
  f.OpenPage("about:blank", true);
  f.OpenPage("about:blank", true);
  f.TabStrip()->CloseAllTabs();
  EXPECT_EQ(f.TabStrip()->GetTabCount(), 1) << "close-all leaves the main page";
  EXPECT_TRUE(PageAt(f, 0)->IsMainPage());
  // Still the one message from the single close above: CloseAllTabs() passes over the main page
  // without a word.
  EXPECT_EQ(prompt.messages.size(), 1u) << "close-all does not tell";
}

TEST(Frame, RealPagesExternalObjectTitlesAndNewWindows) {
  FrameHarness h;
  CMainFrame& f = h.frame();
  f.show();
  f.OpenInitialPages();
  testutil::WriteBytes(h.dir() / "target.html", "<html><head><title>target page</title></head><body>t</body></html>");
  // The title is put together from a member the program provides, which reads "Wibble", and one it
  // does not, whose type is "undefined". It is set before the call to a missing function throws,
  // so seeing it shows that the script got as far as the error.
  testutil::WriteBytes(h.dir() / "page.html",
                       "<html><head><title>start</title><script>"
                       "window.onload = function () {"
                       "  document.title = window.external.xxyyzz + ' ' + typeof window.external.other;"
                       "  notDefinedAnywhere();"
                       "};</script></head><body>"
                       "<a id='link' href='target.html' target='_blank'>open</a></body></html>");
  CBrowserPage* page = f.OpenPage(h.dir() / "page.html", true);
  ASSERT_TRUE(page);
  ASSERT_TRUE(WaitFor([&] { return page->BrowserTitle() == "Wibble undefined"; }))
      << "the script error after the title changes nothing";
  EXPECT_EQ(f.windowTitle(), QStringLiteral("Wibble undefined - Domivex"));
  EXPECT_EQ(f.TabStrip()->GetTabText(1), "Wibble undefined");
  // Script errors must stay silent, so no visible top-level window may be a QDialog or derived
  // from it.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    EXPECT_FALSE(w->isVisible() && w->inherits("QDialog")) << "no dialog for a script error";
  }

  page->WebPage()->runJavaScript("document.getElementById('link').click();");
  ASSERT_TRUE(WaitFor([&] { return f.TabStrip()->GetTabCount() == 3; })) << "a link with a target opens a tab";
  EXPECT_EQ(f.TabStrip()->GetCurrentTab(), 2);
  CBrowserPage* opened = PageAt(f, 2);
  ASSERT_TRUE(WaitFor([&] { return opened->BrowserTitle() == "target page"; }));
  EXPECT_EQ(f.windowTitle(), QStringLiteral("target page - Domivex"));

  // The closing 1 makes the script end in a plain number instead of the window object that
  // window.open returns.
  opened->WebPage()->runJavaScript("window.open('about:blank'); 1;");
  ASSERT_TRUE(WaitFor([&] { return f.TabStrip()->GetTabCount() == 4; })) << "window.open opens a tab too";
}

TEST(Frame, PageLayoutKeepsTheStripOnTheRight) {
  // Neither number becomes the strip's width: the 5 is too small to be used, and the 250 is not
  // taken in its place.
  FrameHarness h("[MAIN_WND_WIDTH]\r\n250\r\n[BUTTON_MAIN_WIDTH]\r\n5\r\n");
  CMainFrame& f = h.frame();
  f.resize(1000, 700);
  f.OpenInitialPages();
  CBrowserPage* main = PageAt(f, 0);
  EXPECT_EQ(main->Panel()->StripWidth(), 330) << "a width of 9 or less falls back to 330";
  const QRect view = f.View()->rect();
  // The page is larger than the view by 2 pixels on each side, so its outer edge is cut off. For a
  // view 1000 wide the page is 1004, the panel covers 0 to 674 and the browser the last 330.
  EXPECT_EQ(main->geometry(), view.adjusted(-2, -2, 2, 2));
  EXPECT_EQ(main->Browser()->geometry(), QRect(main->width() - 330, 0, 330, main->height()));
  EXPECT_EQ(main->Panel()->geometry(), QRect(0, 0, main->width() - 330, main->height()));

  CBrowserPage* other = f.OpenPage("about:blank", true);
  // A page in the background is hidden and also shrunk to a single pixel; it gets its size back
  // when it is laid out again.
  EXPECT_FALSE(main->isVisible());
  EXPECT_EQ(main->geometry(), QRect(0, 0, 1, 1));
  EXPECT_EQ(other->Browser()->geometry(), QRect(0, 0, other->width(), other->height())) << "no panel: all browser";
}

// The address box follows the current tab: a web page's address (also after
// links and scripts moved it), the start text on the program's own screens.
TEST(Frame, AddressBoxShowsTheCurrentPage) {
  FrameHarness h("[BUTTON_BUY_URL_V2]\r\nabout:<title>shop</title>\r\n");
  CMainFrame& f = h.frame();
  f.show();
  f.OpenInitialPages();
  f.activateWindow();
  // Keyboard focus is given to widgets of the active window, and the typing further down relies on
  // it.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
  const TwoPages pages(h);
  QLineEdit* box = f.AddressBox();
  EXPECT_EQ(box->text(), QStringLiteral("http://打开网址")) << "the main tab is the program's own screen";

  CBrowserPage* page = f.OpenPage(h.dir() / "one.html", true);
  EXPECT_TRUE(WaitFor([&] { return box->text() == pages.one.toString(); })) << box->text().toStdString();
  Eval(page, QStringLiteral("document.getElementById('next').click(); 1;"));
  EXPECT_TRUE(WaitFor([&] { return box->text() == pages.two.toString(); })) << "a link moves the address too";

  f.SelectMainPage();
  EXPECT_EQ(box->text(), QStringLiteral("http://打开网址"));
  f.OnCommand(CMainFrame::Shop);
  EXPECT_EQ(box->text(), QStringLiteral("about:<title>shop</title>")) << "an about: page shows what it was opened with";
  // Finds the tab by its page and not by a number, so it does not matter where the strip put the
  // tabs opened since.
  const auto select = [&f](CBrowserPage* wanted) {
    for (int i = 0; i < f.TabStrip()->GetTabCount(); ++i) {
      if (f.TabStrip()->GetTabPage(i) == wanted) f.TabStrip()->SetCurrentTab(i);
    }
    f.ActivateSelectedTab();
  };
  select(page);
  EXPECT_EQ(box->text(), pages.two.toString());

  // What the user is typing stays while the page moves on; a tab change shows the page again.
  box->setFocus();
  box->selectAll();
  // Real key presses, as a user would make them, in a box that has the focus; setText() would not
  // count as typing.
  QTest::keyClicks(box, QStringLiteral("example.com/typed"));
  Eval(page, QStringLiteral("location.href = 'one.html'; 1;"));
  ASSERT_TRUE(WaitFor([&] { return page->Browser()->url() == pages.one; }));
  // That something does not happen cannot be waited for, so late updates get a moment in which
  // they could wrongly overwrite the typed text.
  QTest::qWait(50);
  EXPECT_EQ(box->text(), QStringLiteral("example.com/typed"));
  // Leaving the tab and coming back drops the unfinished text, and the box shows where the page
  // went in the meantime.
  f.SelectMainPage();
  select(page);
  EXPECT_EQ(box->text(), pages.one.toString());
}

// Web tabs go back, forward and reload with the toolbar's buttons, Alt+Left,
// Alt+Right and F5, also while the page itself has the keyboard.
TEST(Frame, BackForwardAndReload) {
  FrameHarness h;
  CMainFrame& f = h.frame();
  f.resize(1024, 700);
  f.show();
  f.OpenInitialPages();
  f.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
  const TwoPages pages(h);
  QToolButton* back = f.NavigationButton(CMainFrame::GoBack);
  QToolButton* forward = f.NavigationButton(CMainFrame::GoForward);
  QToolButton* reload = f.NavigationButton(CMainFrame::Reload);
  // The same x0 as in the layout test, here 1024 - 200 = 824. Three buttons of 40 pixels start at
  // 700, 740 and 780 and end at 820, 4 pixels before the address box.
  const int x0 = f.centralWidget()->width() - 200;
  for (QToolButton* b : {back, forward, reload}) EXPECT_TRUE(b->isVisible());
  EXPECT_EQ(Geometry(back), QRect(x0 - 124, 0, 40, 46));
  EXPECT_EQ(Geometry(reload), QRect(x0 - 44, 0, 40, 46));
  EXPECT_EQ(back->text(), QStringLiteral("后退"));
  EXPECT_FALSE(back->isEnabled());
  // Taken while the main tab is current and there is nothing to go back to; it is compared with
  // the enabled button further down.
  const QImage disabledLook = back->grab().toImage();

  CBrowserPage* page = f.OpenPage(h.dir() / "one.html", true);
  // The first page must have loaded before the next address is opened, so that it is in the
  // history to go back to.
  ASSERT_TRUE(WaitFor([&] { return page->BrowserTitle() == "one"; }));
  // As a user's click would (the engine skips entries that a script alone added when going back).
  page->Navigate(h.dir() / "two.html");
  ASSERT_TRUE(WaitFor([&] { return page->BrowserTitle() == "two"; }));
  EXPECT_TRUE(WaitFor([&] { return back->isEnabled(); }));
  EXPECT_FALSE(forward->isEnabled());
  EXPECT_NE(back->grab().toImage(), disabledLook) << "an enabled button looks enabled";
  // Saving an image does not create missing folders, and the check below fails if the picture
  // cannot be written.
  QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
  EXPECT_TRUE(f.Toolbar()->grab().save(QStringLiteral(SCREENSHOT_DIR "/toolbar_navigation.png")));

  QTest::mouseClick(back, Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return page->Browser()->url() == pages.one; })) << "the back button";
  EXPECT_TRUE(WaitFor([&] { return forward->isEnabled(); }));
  EXPECT_EQ(f.AddressBox()->text(), pages.one.toString());

  // The keys, with the keyboard in the page.
  page->Browser()->setFocus();
  // The engine puts the focus on a widget inside the page, so the test asks for any descendant of
  // the page and not for the browser view itself.
  ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() && page->isAncestorOf(QApplication::focusWidget()); }));
  // Sent to the widget inside the page, not to the frame, to show that the engine does not swallow
  // the shortcut.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right, Qt::AltModifier);
  ASSERT_TRUE(WaitFor([&] { return page->Browser()->url() == pages.two; })) << "Alt+Right";
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left, Qt::AltModifier);
  ASSERT_TRUE(WaitFor([&] { return page->Browser()->url() == pages.one; })) << "Alt+Left";

  // Reload: a mark the page's script left is gone afterwards.
  for (const bool byKey : {true, false}) {
    // Repeated until it sticks, since the page may still be loading after the step before and a
    // script can go unanswered. A reload creates a new window object, so the mark's type turns to
    // "undefined".
    ASSERT_TRUE(WaitFor([&] { return Eval(page, QStringLiteral("window.mark = 7; window.mark")) == QStringLiteral("7"); }));
    if (byKey) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_F5);
    } else {
      QTest::mouseClick(reload, Qt::LeftButton);
    }
    EXPECT_TRUE(WaitFor([&] { return Eval(page, QStringLiteral("typeof window.mark")) == QStringLiteral("undefined"); }))
        << (byKey ? "F5" : "the reload button");
  }

  // The main page's strip has no history of its own here. The keyboard moves on
  // with the tab instead of landing in the address box (which would select it).
  ASSERT_TRUE(page->isAncestorOf(QApplication::focusWidget()));
  f.SelectMainPage();
  EXPECT_FALSE(f.AddressBox()->hasFocus());
  EXPECT_TRUE(f.CurrentPage()->isAncestorOf(QApplication::focusWidget()));
  EXPECT_FALSE(back->isEnabled());
  EXPECT_FALSE(forward->isEnabled());
}

TEST(Frame, ToolsMenuAndAboutDialog) {
  FrameHarness h;
  CMainFrame& f = h.frame();
  f.OpenInitialPages();
  // Built without a parent, so no other object deletes the menu and the test has to own it.
  std::unique_ptr<QMenu> menu(f.BuildToolsMenu(nullptr));
  QStringList texts;
  for (QAction* a : menu->actions()) texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
  // The gallery adds its cache cleaner before "关于软件".
  EXPECT_EQ(texts, (QStringList{"主窗口", "装修资讯", "购买建材", "软件官网", "-", "提建议", "清理图片缓存", "关于软件"}));

  CAboutDialog about(&f);
  EXPECT_EQ(about.VersionLabel()->text(), QStringLiteral("Domivex Ver1.07 正式版"));
  EXPECT_EQ(about.PathEdit()->text(), QCoreApplication::applicationFilePath());
  // "软件主页" opens the home page and keeps the dialog; Esc and the title bar's
  // close box close it and open nothing.
  const int tabs = f.TabStrip()->GetTabCount();
  // show() returns at once, unlike exec(), so the test can press the dialog's buttons itself.
  about.show();
  QPushButton* home = nullptr;
  // Picked by its caption, so renaming the button means changing this test too.
  for (QPushButton* b : about.findChildren<QPushButton*>()) {
    if (b->text() == QStringLiteral("软件主页")) home = b;
  }
  ASSERT_NE(home, nullptr);
  home->click();
  EXPECT_TRUE(about.isVisible());
  ASSERT_EQ(f.TabStrip()->GetTabCount(), tabs + 1);
  EXPECT_EQ(f.TabStrip()->GetTabText(1), settings::VendorUrl("/?flag=qd"));
  QTest::keyClick(&about, Qt::Key_Escape);
  EXPECT_FALSE(about.isVisible()) << "Esc closes the dialog";
  // The same dialog object is used again: closing it with Esc hides it and does not destroy it.
  about.show();
  EXPECT_TRUE(about.close()) << "the close box closes the dialog";
  EXPECT_FALSE(about.isVisible());
  EXPECT_EQ(f.TabStrip()->GetTabCount(), tabs + 1) << "neither opened a tab";
}

TEST(Frame, TooManyTabsDestroyThePage) {
  FrameHarness h;
  CMainFrame& f = h.frame();
  // 200 is the most tabs the strip takes. All of them come from this loop, because no main page
  // was opened.
  for (int i = 0; i < 200; ++i) ASSERT_NE(f.OpenPage("about:blank", false), nullptr);
  const int children = f.View()->findChildren<CBrowserPage*>().size();
  // The tab after the last allowed one is refused with a null pointer. The page made for it must
  // be gone by then, not just marked for later deletion: it would still be found among the view's
  // children.
  EXPECT_EQ(f.OpenPage("about:blank", true), nullptr);
  EXPECT_EQ(f.View()->findChildren<CBrowserPage*>().size(), children);
}

TEST(Frame, ClosingSavesThePlacement) {
  FrameHarness h("", 900, 700);
  CMainFrame& f = h.frame();
  f.OpenInitialPages();
  f.show();
  // Sets the area inside the window border, whereas the saved numbers describe the outer frame;
  // the expectations therefore start from frameGeometry().
  f.setGeometry(30, 40, 800, 600);
  f.close();
  const std::string bytes = testutil::ReadBytes(h.dir() / "data/gconfig.dat");
  // The file has a fixed size, so any other length means its layout has changed.
  ASSERT_EQ(bytes.size(), 516u);
  const GConfig saved = LoadGConfig(h.dir() / "data/gconfig.dat", 1920, 1080);
  const QRect outer = f.frameGeometry();
  EXPECT_EQ(saved.left, outer.left());
  EXPECT_EQ(saved.top, outer.top());
  // Right and bottom are exclusive, left + width and top + height. QRect::right() is one less and
  // would not match.
  EXPECT_EQ(saved.right, outer.left() + outer.width());
  EXPECT_EQ(saved.bottom, outer.top() + outer.height());
  // Closing removes the pages while the frame object itself lives on in the harness, so it can
  // still be asked.
  EXPECT_EQ(f.TabStrip()->GetTabCount(), 0) << "every page is destroyed";
}

TEST(Frame, KeyboardShortcuts) {
  uitest::ScriptedPrompt prompt;
  FrameHarness h("[DEFAULT_NULL_URL]\r\nabout:new tab\r\n");
  CMainFrame& f = h.frame();
  f.show();
  f.OpenInitialPages();
  f.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
  f.TabStrip()->SetClock([] { return 5000000; });
  // Ctrl+T opens the address configured as DEFAULT_NULL_URL in the foreground.
  QTest::keyClick(&f, Qt::Key_T, Qt::ControlModifier);
  ASSERT_EQ(f.TabStrip()->GetTabCount(), 2);
  EXPECT_EQ(f.TabStrip()->GetCurrentTab(), 1);
  // With two tabs both directions wrap round: forward from 1 to 0, then back from 0 to 1.
  QTest::keyClick(&f, Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(f.TabStrip()->GetCurrentTab(), 0);
  // Qt reports Tab pressed with Shift as Key_Backtab, so that is the key to send, with both
  // modifiers.
  QTest::keyClick(&f, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(f.TabStrip()->GetCurrentTab(), 1);
  QTest::keyClick(&f, Qt::Key_L, Qt::ControlModifier);
  EXPECT_TRUE(f.AddressBox()->hasFocus());
  EXPECT_EQ(f.AddressBox()->selectedText(), f.AddressBox()->text());
  f.AddressBox()->setText(QStringLiteral("about:typed"));
  // Return opens what was typed in a new tab and leaves the current page where it is, so the count
  // goes to 3.
  QTest::keyClick(f.AddressBox(), Qt::Key_Return);
  EXPECT_EQ(f.TabStrip()->GetTabCount(), 3);
  EXPECT_EQ(f.TabStrip()->GetTabText(2), "about:typed");
  // Back to the main page first, so that Ctrl+W meets the one tab that may not be closed. The
  // recorded message is the refusal.
  f.TabStrip()->SetCurrentTab(0);
  QTest::keyClick(&f, Qt::Key_W, Qt::ControlModifier);
  EXPECT_EQ(f.TabStrip()->GetTabCount(), 3) << "Ctrl+W on the main page refuses";
  EXPECT_EQ(prompt.messages.size(), 1u);
}
