/*
 * Builds the main window, routes its commands and decides which tab's page is visible. Create has
 * to come first, since the toolbar, tab strip and view exist only after it; OpenInitialPages then
 * fills the main tab and a one-second timer opens the remaining start-up tabs. Toolbar buttons,
 * the tools menu and several shortcuts meet in OnCommand, and new pages enter a tab through
 * InsertPage. A changed tab takes effect on screen in LayoutFrame, which also brings the address
 * box up to date. Shutdown ends it all by deleting the pages and saving the window's placement.
 */
#include "shell/MainFrame.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QShortcut>
#include <QTimer>
#include <QTimerEvent>
#include <QToolButton>
#include <QWebEngineHistory>
#include <QWebEngineView>
#include <QPainter>
#include <QPainterPath>
#include <utility>

#include "common/GbkQt.h"
#include "common/Skin.h"
#include "common/SkinButton.h"
#include "plans/PrintCommands.h"
#include "shell/AboutDialog.h"
#include "shell/BrowserPage.h"
#include "shell/SimpleWebView.h"

namespace domivex {

namespace {

// The id serves twice: as the key in buttons_ and as the value a click sends to OnCommand. The two
// numbers go unchanged to SetCommandSkin.
struct CommandButton {
  int id;
  const char* caption;
  int normal;
  int hover;
  const char* tooltip;
};

// The order here is the order from left to right. LayoutFrame gives each button 40 pixels, so five
// of them fill 200, a width that it also uses as a fixed number; a sixth entry would need that
// changed too.
const CommandButton kCommandButtons[] = {
    {CMainFrame::MainWindow, "主窗", 234, 233, "打开主工作窗口"},
    {CMainFrame::News, "资讯", 153, 154, "装修资讯 装修图库"},
    {CMainFrame::Shop, "网购", 163, 160, "购买装修材料"},
    {CMainFrame::HomePage, "官网", 155, 156, "打开软件官网"},
    {CMainFrame::Suggestion, "建议", 166, 231, "我要提建议或意见"},
};

const QColor kAddressLine(136, 171, 194);

struct NavCommand {
  int id;
  const char* caption;
  const char* tooltip;
};

// Back, forward and reload of the current tab, between the commands and the address box.
const NavCommand kNavigationButtons[] = {
    {CMainFrame::GoBack, "后退", "后退到上一页 (Alt+←)"},
    {CMainFrame::GoForward, "前进", "前进到下一页 (Alt+→)"},
    {CMainFrame::Reload, "刷新", "重新载入本页 (F5)"},
};
constexpr int kNavigationWidth = 40;

// The arrows in the colours of the toolbar's own pictures: an outline of dark
// blue-grey around a mid blue; grey when the command cannot run.
QIcon NavigationIcon(int id) {
  QIcon icon;
  // Both states are drawn here, so enabling or disabling a button later switches the picture
  // without further code.
  for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled}) {
    QPixmap pixmap(24, 24);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const bool on = mode == QIcon::Normal;
    const QColor ink = on ? QColor(0x2c, 0x5a, 0x86) : QColor(150, 160, 170);
    const QColor fill = on ? QColor(0x7a, 0xae, 0xde) : QColor(210, 214, 218);
    QPainterPath path;
    if (id == CMainFrame::Reload) {
      // Qt counts angles counter-clockwise from three o'clock. The arc starts at 60 degrees and
      // sweeps 280 to end at 340, leaving an 80 degree gap at the upper right for the arrow head.
      path.arcMoveTo(4, 4, 16, 16, 60);
      path.arcTo(4, 4, 16, 16, 60, 280);
      // The same arc is stroked twice: 4.5 wide in the dark ink, then 2.2 wide in the fill, which
      // leaves about 1.15 of outline on each side.
      p.setPen(QPen(ink, 4.5, Qt::SolidLine, Qt::FlatCap));
      p.drawPath(path);
      p.setPen(QPen(fill, 2.2, Qt::SolidLine, Qt::FlatCap));
      p.drawPath(path);
      QPainterPath head;
      head.moveTo(21, 2.5);
      head.lineTo(21, 11);
      head.lineTo(12.5, 11);
      head.closeSubpath();
      p.setPen(QPen(ink, 1.2));
      p.setBrush(fill);
      p.drawPath(head);
    } else {
      // A left arrow, mirrored for forward.
      path.moveTo(2, 12);
      path.lineTo(11, 3);
      path.lineTo(11, 8);
      path.lineTo(21, 8);
      path.lineTo(21, 16);
      path.lineTo(11, 16);
      path.lineTo(11, 21);
      path.closeSubpath();
      // The transform maps x to 24 - x within the 24 pixel picture, so the tip at 2 moves to 22
      // and the tail at 21 moves to 3.
      if (id == CMainFrame::GoForward) path = QTransform(-1, 0, 0, 1, 24, 0).map(path);
      p.setPen(QPen(ink, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.setBrush(fill);
      p.drawPath(path);
    }
    p.end();
    icon.addPixmap(pixmap, mode);
  }
  return icon;
}

}  // namespace

// Only stores its arguments; the widgets come with Create. The placement is borrowed and must
// outlive the frame, because Shutdown writes the final rectangle into it. The default factory
// supplies a plain panel until another is set, since MakeMainPage uses the returned panel without
// a null check.
CMainFrame::CMainFrame(std::string appFolder, GConfig* placement, QWebEngineProfile* profile)
    : folder_(std::move(appFolder)), placement_(placement), profile_(profile) {
  setWindowTitle(QStringLiteral("Domivex"));
  mainPanelFactory_ = [](CBrowserPage* page) {
    auto* panel = new CPagePanel(page);
    skin::FillBackground(panel);
    return panel;
  };
}

// Covers a frame destroyed without a close event; after one, Shutdown returns at once.
CMainFrame::~CMainFrame() { Shutdown(); }

// The order matters: the view must exist before the early main page, which is its child, and the
// toolbar and its controls must exist before created_ lets LayoutFrame touch them.
bool CMainFrame::Create(bool startMainPage) {
  setMenuBar(nullptr);
  body_ = new QWidget(this);
  setCentralWidget(body_);
  view_ = new CSimpleWebView(body_);
  if (startMainPage) {
    const CShellConfig config = Config();
    // This page has no tab and is not watched yet, so its loading does not reach the address box.
    // OpenInitialPages makes up for both.
    earlyMainPage_ = new CBrowserPage(this, profile_, view_);
    // Its first address, then the one it keeps as the main page.
    earlyMainPage_->Navigate(config.MainWindowButtonUrl());
    earlyMainPage_->Navigate(config.PanelUrl("[MAIN_URL]"));
  }
  CreateToolbar();
  // Above the toolbar, as when it was made after it.
  view_->raise();
  CreateShortcuts();
  // Resize events that arrive before this point are ignored by LayoutFrame, whose pointers and
  // maps would not be filled yet.
  created_ = 1;
  addressBox_->setText(Gbk::ToQString(Config().AddressBoxText()));
  ApplyPlacement();
  LayoutFrame();
  startupTimer_.start(1000, this);
  return true;
}

// Creates the controls without positions; LayoutFrame places them. Each handler captures its id by
// value, since the loop variable is gone when the click comes.
void CMainFrame::CreateToolbar() {
  toolbar_ = new QWidget(body_);
  skin::FillBackground(toolbar_, skin::ToolbarBackColour);

  for (const CommandButton& b : kCommandButtons) {
    auto* button = new CSkinButton(QString::fromUtf8(b.caption), toolbar_);
    button->SetCommandSkin(31, 31, b.normal, b.hover, 0, QString::fromUtf8(b.tooltip));
    connect(button, &QAbstractButton::clicked, this, [this, id = b.id] { OnCommand(id); });
    buttons_[b.id] = button;
  }
  pieceL_ = new CSkinButton(QStringLiteral("L"), toolbar_);
  pieceL_->SetBitmapSkin(6, 31, 170, 170, 0, QStringLiteral("输入网址,打开网页"));
  pieceT_ = new CSkinButton(QStringLiteral("T"), toolbar_);
  pieceT_->SetLineSkin(CSkinButton::TopLine, kAddressLine);
  pieceB_ = new CSkinButton(QStringLiteral("B"), toolbar_);
  pieceB_->SetLineSkin(CSkinButton::BottomLine, kAddressLine);
  addressBox_ = new QLineEdit(toolbar_);
  addressBox_->setFrame(false);
  addressBox_->setFont(skin::AddressFont());
  connect(addressBox_, &QLineEdit::returnPressed, this, [this] { OnCommand(OpenAddress); });
  auto* open = new CSkinButton(QStringLiteral("打开"), toolbar_);
  open->SetBitmapSkin(21, 31, 230, 229, 0, QStringLiteral("打开网页"));
  connect(open, &QAbstractButton::clicked, this, [this] { OnCommand(OpenAddress); });
  // Kept in the same map as the command buttons, so Button and LayoutFrame find it under
  // OpenAddress.
  buttons_[OpenAddress] = open;

  for (const NavCommand& b : kNavigationButtons) {
    auto* button = new QToolButton(toolbar_);
    button->setText(QString::fromUtf8(b.caption));
    button->setToolTip(QString::fromUtf8(b.tooltip));
    button->setIcon(NavigationIcon(b.id));
    button->setIconSize(QSize(24, 24));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setAutoRaise(true);
    button->setFont(skin::NormalFont());
    // A click leaves the keyboard where it was, in the page or the address box.
    button->setFocusPolicy(Qt::NoFocus);
    // Stays disabled until UpdateNavigation finds a page, and for back and forward a history that
    // allows the move.
    button->setEnabled(false);
    connect(button, &QToolButton::clicked, this, [this, id = b.id] { OnCommand(id); });
    navigation_[b.id] = button;
  }

  tabStrip_ = new CTabStrip(this, toolbar_);
  tabStrip_->InitTabStrip();
}

void CMainFrame::CreateShortcuts() {
  auto add = [this](const QKeySequence& keys, auto&& action) {
    auto* shortcut = new QShortcut(keys, this);
    // Window scope lets the keys work wherever the focus is inside this window, but not in another
    // top-level window.
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, action);
  };
  add(QKeySequence(Qt::CTRL | Qt::Key_T), [this] { OpenDefaultPage(); });
  add(QKeySequence(Qt::CTRL | Qt::Key_W), [this] { tabStrip_->CloseCurrentTab(); });
  auto step = [this](int delta) {
    const int count = tabStrip_->GetTabCount();
    if (count == 0) return;
    // Adding count keeps the left side of the remainder from going negative. With three tabs,
    // stepping back from tab 0 gives (0 - 1 + 3) % 3 = 2, and stepping forward from tab 2 gives 0.
    tabStrip_->SetCurrentTab((tabStrip_->GetCurrentTab() + delta + count) % count);
    ActivateSelectedTab();
  };
  add(QKeySequence(Qt::CTRL | Qt::Key_Tab), [step] { step(1); });
  // Qt can report Shift+Tab as Backtab, so the backward step is bound to both forms of the key.
  add(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), [step] { step(-1); });
  add(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), [step] { step(-1); });
  add(QKeySequence(Qt::CTRL | Qt::Key_L), [this] {
    addressBox_->setFocus(Qt::ShortcutFocusReason);
    // Selecting does not mark the text as modified, so until the user types, an address change in
    // the page can still replace it.
    addressBox_->selectAll();
  });
  add(QKeySequence(Qt::CTRL | Qt::Key_P), [this] { PrintCurrentPage(this); });
  add(QKeySequence(Qt::Key_F5), [this] { OnCommand(Reload); });
  add(QKeySequence(Qt::ALT | Qt::Key_Left), [this] { OnCommand(GoBack); });
  add(QKeySequence(Qt::ALT | Qt::Key_Right), [this] { OnCommand(GoForward); });
}

void CMainFrame::ApplyPlacement() {
  const GConfig& g = *placement_;
  // The saved rectangle is the outer one: move() places the frame's corner there
  // (and so keeps the title bar on the screen); the inside is shrunk by the frame
  // once the window manager has framed the window.
  move(g.left, g.top);
  // The right and bottom edges lie just past the window, as Shutdown stores them as position plus
  // size. Left 100 and right 1100 therefore mean a width of 1000, with no one to add.
  resize(g.right - g.left, g.bottom - g.top);
}

void CMainFrame::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Fits the frame on the first show only; a later show must not undo a size or position the user
  // has chosen since.
  if (placed_) return;
  placed_ = true;
  FitFrameToPlacement(0);
}

// Corrects the size once the window's borders can be measured. Equal outer and inner rectangles
// mean there are none yet, so it tries again every 20 ms, up to 100 times or about two seconds.
// With the frame as the timer's context, a pending retry dies with the window.
void CMainFrame::FitFrameToPlacement(int attempt) {
  const QRect outer = frameGeometry();
  const QRect inner = geometry();
  if (outer == inner) {
    // Not framed yet, or never (no window manager): look again for a while.
    if (attempt < 100) QTimer::singleShot(20, this, [this, attempt] { FitFrameToPlacement(attempt + 1); });
    return;
  }
  const GConfig& g = *placement_;
  // For a saved width of 1000 and borders of 8 pixels on each side, the outer width exceeds the
  // inner by 16, so the inside becomes 984 and the whole window 1000.
  resize((g.right - g.left) - (outer.width() - inner.width()), (g.bottom - g.top) - (outer.height() - inner.height()));
  move(g.left, g.top);
}

// An unknown id gives null here, whereas NavigationButton throws for one.
CSkinButton* CMainFrame::Button(int id) const {
  auto it = buttons_.find(id);
  return it == buttons_.end() ? nullptr : it->second;
}

// Every letter other than L and T gives the bottom piece.
CSkinButton* CMainFrame::AddressPiece(char which) const {
  return which == 'L' ? pieceL_ : which == 'T' ? pieceT_ : pieceB_;
}

void CMainFrame::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  LayoutFrame();
}

// Places everything and makes the current tab's page the visible one. It can be called repeatedly,
// and has to be called after the current tab changes, because nothing else here hides the old
// page.
void CMainFrame::LayoutFrame() {
  if (created_ != 1) return;
  const int W = body_->width();
  const int H = body_->height();
  toolbar_->setGeometry(0, 0, W, kToolbarHeight);
  view_->setGeometry(0, kToolbarHeight, W, std::max(H - kToolbarHeight, 0));

  int x = 0;
  for (const CommandButton& b : kCommandButtons) {
    buttons_[b.id]->setGeometry(x, 0, 40, 46);
    x += 40;
  }
  // The address group takes the right 200 pixels but never starts left of 200, where the command
  // buttons end. At W = 1000 it starts at 800 and the box is 1000 - 21 - 806 = 173 wide; below W =
  // 400 the start stays at 200.
  const int x0 = std::max(W - 200, 200);
  const int w = W - 21 - (x0 + 6);
  pieceL_->setGeometry(x0, 0, 6, 46);
  pieceT_->setGeometry(x0 + 6, 0, w, 13);
  addressBox_->setGeometry(x0 + 6, 13, w, 22);
  pieceB_->setGeometry(x0 + 6, 35, w, 11);
  buttons_[OpenAddress]->setGeometry(W - 21, 0, 21, 46);
  // Right before the address group where there is room beside the commands.
  const int navX = x0 - 4 - kNavigationWidth * static_cast<int>(std::size(kNavigationButtons));
  for (size_t i = 0; i < std::size(kNavigationButtons); ++i) {
    QToolButton* button = navigation_[kNavigationButtons[i].id];
    button->setGeometry(navX + kNavigationWidth * static_cast<int>(i), 0, kNavigationWidth, 46);
    // The buttons need 120 pixels plus a gap of 4 on both sides. That works out to a window at
    // least 528 wide: 528 - 200 - 4 - 120 = 204. In a narrower one they hide, and only the
    // shortcuts remain.
    button->setVisible(navX >= 200 + 4);
  }

  tabStrip_->setGeometry(0, 46, W, kToolbarHeight - 46);
  tabStrip_->RecalcTabs();

  CBrowserPage* current = CurrentPage();
  // Catches a tab change however it came about. The update is forced, since half-typed text
  // belonged to the page just left.
  if (current != addressPage_) UpdateAddressBox(true);
  if (!current) return;
  // The page reaches 2 pixels past the view on each side, so its outermost edge is clipped: a view
  // of 800 by 600 gets a page of 804 by 604.
  const QRect area = view_->rect().adjusted(-2, -2, 2, 2);
  current->setGeometry(area);
  // Called directly because setting an unchanged geometry sends no resize event, while the panel
  // or its strip width may have changed.
  current->LayoutPage();
  current->show();
  // The keyboard goes with the page the user left to the page now shown;
  // hiding its page would otherwise hand it to the address box.
  QWidget* focus = QApplication::focusWidget();
  bool focusLeaves = false;
  for (int i = 0; i < tabStrip_->GetTabCount(); ++i) {
    CTabPage* page = tabStrip_->GetTabPage(i);
    // Looked up before any page is hidden, while the focus widget is still the one the user was
    // in. Focus in the toolbar or in the current page is left alone.
    if (page && page != current && focus && page->isAncestorOf(focus)) focusLeaves = true;
  }
  if (focusLeaves) {
    if (current->Panel()) {
      current->Panel()->setFocus(Qt::OtherFocusReason);
    } else {
      current->Browser()->setFocus(Qt::OtherFocusReason);
    }
  }
  for (int i = 0; i < tabStrip_->GetTabCount(); ++i) {
    CTabPage* page = tabStrip_->GetTabPage(i);
    if (!page || page == current) continue;
    page->setGeometry(0, 0, 1, 1);
    page->hide();
  }
}

// Null before the tab strip exists and while it is empty. The cast relies on tabs holding browser
// pages only, which InsertPage ensures by its parameter type.
CBrowserPage* CMainFrame::CurrentPage() const {
  if (!tabStrip_ || tabStrip_->GetTabCount() == 0) return nullptr;
  return static_cast<CBrowserPage*>(tabStrip_->GetTabPage(tabStrip_->GetCurrentTab()));
}

void CMainFrame::WatchPage(CBrowserPage* page) {
  auto changed = [this, page] {
    // Compared when the signal arrives, not when connecting, so a page loading in a background tab
    // leaves the address box alone.
    if (page == CurrentPage()) UpdateAddressBox(false);
  };
  connect(page->WebPage(), &QWebEnginePage::urlChanged, this, changed);
  connect(page->WebPage(), &QWebEnginePage::loadFinished, this, changed);
}

void CMainFrame::UpdateAddressBox(bool evenWhileTyping) {
  CBrowserPage* page = CurrentPage();
  addressPage_ = page;
  // Runs before the early return below, so back and forward stay correct even while the user is
  // typing.
  UpdateNavigation();
  // What the user is typing stays until a tab change.
  if (!evenWhileTyping && addressBox_->hasFocus() && addressBox_->isModified()) return;
  const QString address = page ? page->Address() : QString();
  const QString text = address.isEmpty() ? Gbk::ToQString(Config().AddressBoxText()) : address;
  // Unchanged text is not set again, which would drop the cursor position and selection. New text
  // is shown from its beginning, where the host name is.
  if (addressBox_->text() != text) {
    addressBox_->setText(text);
    addressBox_->setCursorPosition(0);
  }
  // Needed when the text was equal and setText was skipped; otherwise the box would still count as
  // being typed in.
  addressBox_->setModified(false);
}

void CMainFrame::UpdateNavigation() {
  CBrowserPage* page = CurrentPage();
  QWebEngineHistory* history = page ? page->WebPage()->history() : nullptr;
  navigation_[GoBack]->setEnabled(history && history->canGoBack());
  navigation_[GoForward]->setEnabled(history && history->canGoForward());
  navigation_[Reload]->setEnabled(page != nullptr);
}

// Gives null before Create, after Shutdown has begun and when no tab is free, so callers must
// check. Loading starts before the page has its tab.
CBrowserPage* CMainFrame::OpenPage(const std::string& url, bool activate) {
  if (!view_ || shutDown_) return nullptr;
  auto* page = new CBrowserPage(this, profile_, view_);
  WatchPage(page);
  page->show();
  page->Navigate(url);
  return InsertPage(page, url, activate);
}

// Serves windows that a web page opens itself: no address is loaded here, because the web engine
// sends its own content to the page returned by createWindow.
CBrowserPage* CMainFrame::OpenBlankPage() {
  if (!view_ || shutDown_) return nullptr;
  auto* page = new CBrowserPage(this, profile_, view_);
  WatchPage(page);
  page->show();
  return InsertPage(page, "about:blank", true);
}

// Takes over the page: it either ends up in a tab or is deleted, so the caller may go on only with
// the returned pointer.
CBrowserPage* CMainFrame::InsertPage(CBrowserPage* page, const std::string& url, bool activate) {
  const int position = tabStrip_->GetTabCount() == 0 ? 0 : tabStrip_->GetCurrentTab() + 1;
  // A nonzero result means the tab was refused.
  if (tabStrip_->InsertTab(url, position, activate, page)) {
    // No room for another tab: the page never shows.
    delete page;
    return nullptr;
  }
  LayoutFrame();
  return page;
}

void CMainFrame::OpenDefaultPage() { OpenPage(Config().DefaultPageUrl(), true); }

// Does nothing when no tab holds the main page.
void CMainFrame::SelectMainPage() {
  for (int i = 0; i < tabStrip_->GetTabCount(); ++i) {
    auto* page = static_cast<CBrowserPage*>(tabStrip_->GetTabPage(i));
    if (page && page->IsMainPage()) {
      tabStrip_->SetCurrentTab(i);
      LayoutFrame();
      UpdateFrameTitle();
      return;
    }
  }
}

void CMainFrame::ActivateSelectedTab() {
  LayoutFrame();
  UpdateFrameTitle();
}

void CMainFrame::UpdateFrameTitle() {
  CBrowserPage* page = CurrentPage();
  if (!page) return;
  const std::string title = page->GetPageTitle();
  tabStrip_->SetTabText(tabStrip_->GetCurrentTab(), title);
  // Decided by the title text, not by IsMainPage; the main page matches because MakeMainPage sets
  // this very title as its override.
  if (title == shelltext::MainPageTitle()) {
    setWindowTitle(QStringLiteral("Domivex(主窗口)"));
  } else {
    setWindowTitle(Gbk::ToQString(title) + QStringLiteral(" - Domivex"));
  }
}

// A page that is not in a tab is passed over silently.
void CMainFrame::RefreshPageTitle(CBrowserPage* page) {
  for (int i = 0; i < tabStrip_->GetTabCount(); ++i) {
    if (tabStrip_->GetTabPage(i) != page) continue;
    if (i == tabStrip_->GetCurrentTab()) {
      UpdateFrameTitle();
    } else {
      tabStrip_->SetTabText(i, page->GetPageTitle());
    }
    return;
  }
}

CBrowserPage* CMainFrame::OpenGalleryPage() {
  CBrowserPage* page = OpenPage("about:blank", true);
  // Without an attacher the tab simply stays blank.
  if (page && attachGallery_) attachGallery_(page);
  return page;
}

QMenu* CMainFrame::BuildToolsMenu(QWidget* parent) {
  auto* menu = new QMenu(QStringLiteral("工具"), parent);
  // A null text stands for a separator. The other entries carry their command id in the action's
  // data, where ShowToolsMenu reads it back.
  const std::pair<const char*, int> items[] = {
      {"主窗口", MainWindow}, {"装修资讯", News}, {"购买建材", Shop}, {"软件官网", HomePage}, {nullptr, 0},
      {"提建议", Suggestion}, {"清理图片缓存", CleanPictureCache}, {"关于软件", About},
  };
  for (const auto& [text, id] : items) {
    if (!text) {
      menu->addSeparator();
      continue;
    }
    menu->addAction(QString::fromUtf8(text))->setData(id);
  }
  return menu;
}

void CMainFrame::ShowToolsMenu() {
  QMenu* menu = BuildToolsMenu(this);
  const TabRect& r = tabStrip_->ToolsButton().rect;
  const QPoint bottomRight = tabStrip_->mapToGlobal(QPoint(r.right, r.bottom));
  // Lines up the menu's right edge with the button's: a right edge at 900 and a menu 150 wide put
  // its left edge at 750.
  QAction* chosen = menu->exec(QPoint(bottomRight.x() - menu->sizeHint().width(), bottomRight.y()));
  // The id is copied first because the action belongs to the menu and goes with it. Zero means the
  // menu was dismissed without a choice.
  const int id = chosen ? chosen->data().toInt() : 0;
  delete menu;
  if (id) OnCommand(id);
}

void CMainFrame::OnCommand(int id) {
  const CShellConfig config = Config();
  switch (id) {
    case MainWindow:
      SelectMainPage();
      break;
    case News:
      OpenPage(config.CommandUrl(ShellCommand::News), true);
      break;
    case Shop:
      OpenPage(config.CommandUrl(ShellCommand::Shop), true);
      break;
    case HomePage:
      OpenPage(config.CommandUrl(ShellCommand::HomePage), true);
      break;
    case Suggestion:
      OpenPage(config.CommandUrl(ShellCommand::Suggestion), true);
      break;
    case CleanPictureCache:
      if (cleanPictureCache_) cleanPictureCache_();
      break;
    case About: {
      CAboutDialog dialog(this);
      dialog.exec();
      break;
    }
    case OpenAddress:
      // The typed address opens in a new tab; the current page keeps its own.
      OpenPage(Gbk::FromQString(addressBox_->text()), true);
      break;
    case GoBack:
    case GoForward:
    case Reload:
      // Shortcuts arrive here even when the matching button is disabled or hidden, so the page is
      // checked again.
      if (CBrowserPage* page = CurrentPage()) {
        page->WebPage()->triggerAction(id == GoBack      ? QWebEnginePage::Back
                                       : id == GoForward ? QWebEnginePage::Forward
                                                         : QWebEnginePage::Reload);
      }
      break;
    default:
      // Ids not handled above, such as those of the tab list, go to the tab strip.
      tabStrip_->RunTabListCommand(id);
      break;
  }
}

CPagePanel* CMainFrame::CreateMainPanel(CBrowserPage* page) { return mainPanelFactory_(page); }

// Puts the main page in its tab, using the early one from Create if there is one and opening a new
// page otherwise.
void CMainFrame::OpenInitialPages() {
  const CShellConfig config = Config();
  CBrowserPage* page = nullptr;
  const bool early = earlyMainPage_ && !shutDown_;
  if (early) {
    // The member is cleared before InsertPage, which deletes the page on failure and would leave
    // it dangling.
    page = std::exchange(earlyMainPage_, nullptr);
    WatchPage(page);
    page->show();
    page = InsertPage(page, config.MainWindowButtonUrl(), true);
  } else {
    page = OpenPage(config.MainWindowButtonUrl(), true);
  }
  if (!page) return;
  // Passing true keeps MakeMainPage from loading the main address a second time, as Create has
  // already sent the early page there.
  page->MakeMainPage(early);
  // Replaces the strip width that MakeMainPage has just set, so the page must be laid out again
  // for it to show.
  page->Panel()->SetStripWidth(config.MainStripWidth());
  page->LayoutPage();
  UpdateFrameTitle();
}

void CMainFrame::timerEvent(QTimerEvent* event) {
  if (event->timerId() != startupTimer_.timerId()) {
    QMainWindow::timerEvent(event);
    return;
  }
  // A basic timer repeats, so it is stopped before the pages are opened; otherwise they would open
  // again a second later.
  startupTimer_.stop();
  OpenStartupPages();
}

// Opens the gallery and the configured tabs in the background. InsertPage puts each one right
// after the current tab, so while that tab stays the same, a later entry lands to the left of an
// earlier one.
void CMainFrame::OpenStartupPages() {
  if (CBrowserPage* gallery = OpenPage("about:blank", false)) {
    if (attachGallery_) attachGallery_(gallery);
  }
  const CShellConfig config = Config();
  for (const StartupTab& tab : ParseStartupTabs(config.Block("[NEW_URL_BEGIN]", "[NEW_URL_END]", 100))) {
    CBrowserPage* page = OpenPage(tab.url, false);
    // The title NONE leaves the tab with the page's own title. A failed page is skipped, and the
    // remaining entries are still tried.
    if (!page || tab.title == "NONE") continue;
    page->SetTitleOverride(tab.title);
    for (int i = 0; i < tabStrip_->GetTabCount(); ++i) {
      if (tabStrip_->GetTabPage(i) == page) tabStrip_->SetTabText(i, tab.title);
    }
  }
  UpdateFrameTitle();
  emit startupPagesOpened();
}

// The close is always accepted: panels are told through OnFrameClosing, but CanClose is not
// consulted.
void CMainFrame::closeEvent(QCloseEvent* event) {
  Shutdown();
  event->accept();
}

void CMainFrame::Shutdown() {
  if (shutDown_ || created_ != 1) return;
  // Set before the pages go, so anything that asks for a new page during the teardown gets null.
  shutDown_ = true;
  startupTimer_.stop();
  for (CTabPage* tabPage : tabStrip_->TakeAllPages()) {
    auto* page = static_cast<CBrowserPage*>(tabPage);
    if (!page) continue;
    // Told before deletion, while the panel and its page are still whole.
    page->OnFrameClosing();
    delete page;
  }
  // Stores the outer rectangle with its borders, the same measure that ApplyPlacement and
  // FitFrameToPlacement restore, so the window does not grow or drift from one run to the next.
  const QRect outer = frameGeometry();
  placement_->left = outer.x();
  placement_->top = outer.y();
  placement_->right = outer.x() + outer.width();
  placement_->bottom = outer.y() + outer.height();
  SaveGConfig(*placement_, folder_ + "data/gconfig.dat");
}

}  // namespace domivex
