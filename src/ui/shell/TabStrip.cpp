/*
 * Keeps an ordered row of page tabs, draws it, and turns mouse input into selecting, reordering
 * and closing. Layout gives each tab and button a rectangle; painting and hit tests both read
 * those, so a change in tab count or order needs a new layout before either is right. Mouse
 * handlers change the tab list and the current index first, then tell the host, which reads the
 * result back. Methods that hold the lock call one another and the host, so the lock has to be
 * recursive. InitTabStrip must run before anything is painted.
 */
#include "shell/TabStrip.h"

#include <QCursor>
#include <QPointer>
#include <chrono>
#include <QMenu>
#include <QMouseEvent>
#include <QMutexLocker>
#include <QPainter>

#include "common/GbkQt.h"
#include "common/Skin.h"
#include "common/TextEncode.h"

namespace domivex {

namespace {

// The values index the picture and colour tables in DrawTab, so the order here and there must
// agree.
enum Look { Current, Hovered, Plain };

QRect ToQRect(const TabRect& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

}  // namespace

// Monotonic: a wall clock set back would block closing until it caught up, one set
// forward would let a double click close two tabs.
qint64 CTabStrip::MonotonicMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

CTabStrip::CTabStrip(ITabStripHost* host, QWidget* parent)
    : QWidget(parent), host_(host), clock_(&CTabStrip::MonotonicMillis) {
  // The 800 ms rule counts from construction too: a close asked for sooner than that is ignored.
  lastClose_ = clock_();
  // Without tracking, Qt reports moves only while a button is down, and hover would never show.
  setMouseTracking(true);
  setAttribute(Qt::WA_OpaquePaintEvent);
  hoverTimer_.setInterval(200);
  connect(&hoverTimer_, &QTimer::timeout, this, &CTabStrip::HoverTick);
}

// Restarts the 800 ms wait as well, because times from two clocks with different origins cannot be
// compared.
void CTabStrip::SetClock(std::function<qint64()> clock) {
  clock_ = std::move(clock);
  lastClose_ = clock_();
}

// Pages of tabs dropped here are not deleted. The button rectangles stay empty until the next
// layout.
void CTabStrip::InitTabStrip() {
  newTab_ = TabItem{};
  newTab_.kind = TabItem::NewTab;
  newTab_.title = "new";
  tools_ = TabItem{};
  tools_.kind = TabItem::ToolsMenu;
  tools_.title = "menu";
  tabList_ = TabItem{};
  tabList_.kind = TabItem::TabList;
  tabList_.title = "downlist";
  tabs_.clear();
  tabs_.reserve(kMaxTabs);
  current_ = 0;
  ready_ = true;
}

// Any position outside the existing tabs, such as -1, appends. The host is not told, even when the
// new tab becomes current.
bool CTabStrip::InsertTab(const std::string& title, int position, bool activate, CTabPage* page) {
  QMutexLocker locker(&lock_);
  if (GetTabCount() >= kMaxTabs) return true;
  if (position < 0 || position >= GetTabCount()) position = GetTabCount();
  TabItem tab;
  tab.kind = TabItem::Page;
  tab.title = title;
  tab.page = page;
  tabs_.insert(tabs_.begin() + position, std::move(tab));
  if (activate) current_ = position;
  RecalcTabs();
  return false;
}

// Moves the selection and repaints, no more; a caller that wants the page switched calls the host
// itself, as RunTabListCommand does.
bool CTabStrip::SetCurrentTab(int index) {
  QMutexLocker locker(&lock_);
  if (index < 0 || index >= GetTabCount()) return false;
  current_ = index;
  update();
  return true;
}

CTabPage* CTabStrip::GetTabPage(int index) const {
  QMutexLocker locker(&lock_);
  if (index < 0 || index >= GetTabCount()) return nullptr;
  return tabs_[index].page;
}

std::string CTabStrip::GetTabText(int index) const {
  QMutexLocker locker(&lock_);
  if (index < 0 || index >= GetTabCount()) return {};
  return tabs_[index].title;
}

// A repaint is enough, since tab widths depend on the number of tabs and not on their titles.
void CTabStrip::SetTabText(int index, const std::string& title) {
  QMutexLocker locker(&lock_);
  if (index < 0 || index >= GetTabCount()) return;
  tabs_[index].title = title;
  update();
}

void CTabStrip::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  RecalcTabs();
}

void CTabStrip::RecalcTabs() {
  Layout();
  update();
}

// Tabs are 170 wide until they no longer fit, then shrink evenly, down to 30. In a strip 1000
// wide, E is 871: five tabs take 850 and keep 170, while six would need 1020 and get 145 each,
// ending at 870, where the new-tab button begins.
void CTabStrip::Layout() {
  QMutexLocker locker(&lock_);
  const int L = 0, T = 0, R = width(), B = height();
  tools_.rect = {R - 60, T, R, B};
  tabList_.rect = {R - 88, T, R - 63, B};
  // Leaves room for the 35-pixel new-tab button and a 6-pixel gap before the tab-list button.
  const int E = R - 129;
  const int count = GetTabCount();
  int tabWidth = 170;
  if (count * 170 > E - L) {
    // The lower bound of 1 keeps the scale positive when the strip is narrower than its buttons.
    const double scale = static_cast<double>(std::max(E - L, 1)) / (count * 170.0);
    tabWidth = std::max(static_cast<int>(scale * 170), 30);
  }
  int x = L;
  for (TabItem& tab : tabs_) {
    // At the minimum width tabs can still run past E; those that would cross it become 5-pixel
    // slivers.
    const int w = x + tabWidth > E ? 5 : tabWidth;
    tab.rect = {x, T, x + w, B};
    x += w;
  }
  newTab_.rect = {x, T, x + 35, B};
}

// Allows 7 pixels per byte after 35 for icon and margin, so a two-byte GBK character counts twice.
// Width 170 gives 19 bytes, width 145 gives 15; a long title ending in the mark then has 12 for
// its name and 3 for the mark. Below 56 pixels the limit is under 3 and just the dots remain.
std::string CTabStrip::TabText(const std::string& title, int width) {
  const int limit = (width - 35) / 7;
  // The name is shortened, never the mark that says a plan has unsaved changes.
  static const std::string kModified = "(*)";
  const int marked = static_cast<int>(kModified.size());
  if (static_cast<int>(title.size()) > limit && title.size() > kModified.size() &&
      title.compare(title.size() - kModified.size(), kModified.size(), kModified) == 0 && limit - marked > 2) {
    return TruncateWithDots(title.substr(0, title.size() - kModified.size()), limit - marked) + kModified;
  }
  return limit > 2 ? TruncateWithDots(title, limit) : std::string("...");

}

void CTabStrip::paintEvent(QPaintEvent*) {
  if (!ready_) return;
  // Drawn off-screen and copied in one go, so hover and drag never flicker.
  if (buffer_.size() != size() * devicePixelRatioF()) {
    // Sized in device pixels, so the picture stays sharp on a scaled screen; a changed size or
    // scale makes a new buffer.
    buffer_ = QPixmap(size() * devicePixelRatioF());
    buffer_.setDevicePixelRatio(devicePixelRatioF());
  }
  {
    // The enclosing block ends this painter before the buffer is copied to the widget.
    QPainter off(&buffer_);
    Render(off);
  }
  QPainter p(this);
  p.drawPixmap(0, 0, buffer_);
}

// Order matters: the other tabs first, then the band along the bottom, and the current or dragged
// tab last, so that it lies over both its neighbours and the band.
void CTabStrip::Render(QPainter& p) {
  QMutexLocker locker(&lock_);
  const int T = 0, R = width(), B = height();
  p.fillRect(rect(), skin::TabAccentColour);
  for (int i = 0; i < GetTabCount(); ++i) {
    if (i == current_ || i == dragging_) continue;
    DrawTab(p, tabs_[i], tabs_[i].hover ? Hovered : Plain);
  }
  p.drawPixmap(ToQRect(newTab_.rect).topLeft(), skin::Image(newTab_.hover ? 216 : 217));
  p.drawPixmap(ToQRect(tools_.rect).topLeft(), skin::Image(tools_.hover ? 218 : 219));
  p.drawPixmap(ToQRect(tabList_.rect).topLeft(), skin::Image(tabList_.hover ? 147 : 235));
  // The next fill covers all but the top row of this one, which leaves a one-pixel line at y = 23.
  p.fillRect(QRect(0, T + 23, R, B - T - 23), QColor(112, 136, 158));
  p.fillRect(QRect(0, T + 24, R, B - T - 24), skin::PanelColour);
  if (dragging_ < 0) {
    // With no tabs the current index is still 0, hence the test.
    if (current_ < GetTabCount()) DrawTab(p, tabs_[current_], Current);
  } else {
    DrawTab(p, dragImage_, Current);
  }
}

void CTabStrip::DrawTab(QPainter& p, const TabItem& tab, int look) {
  static const int bodies[] = {189, 207, 215};
  static const int icons[] = {208, 220, 221};
  static const QColor textColours[] = {QColor(33, 33, 33), QColor(32, 32, 32), QColor(0, 0, 0)};
  static const int leftEdges[] = {0, 4, 2};
  TabRect r = tab.rect;
  // The rectangle holds the place at the last swap; the offset is how far the pointer has gone
  // since.
  if (tab.kind == TabItem::DragImage) {
    r.left += tab.dragOffset;
    r.right += tab.dragOffset;
  }
  const int x = r.left, top = r.top, right = r.right, w = r.Width();
  p.drawPixmap(x + 8, top, skin::Image(bodies[look]), 0, 0, std::max(w - 16, 0), 27);
  p.drawPixmap(x, top, skin::TabEdge(leftEdges[look]));
  p.drawPixmap(right - 8, top, skin::TabEdge(leftEdges[look] + 1));
  p.drawPixmap(x + 4, top + 7, skin::Image(icons[look]));
  p.setFont(look == Current ? skin::BoldFont() : skin::NormalFont());
  p.setPen(textColours[look]);
  p.drawText(QRect(x + 24, top + 8, std::max(right - x - 24, 0), 16), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
             Gbk::ToQString(TabText(tab.title, w)));
  if (look == Current && ShowsCloseBox(tab)) {
    const QRect close(right - 24, 5, 19, 18);
    p.drawPixmap(close.topLeft(), skin::Image(tab.closeHover ? 222 : 223));
  }
}

namespace {
// Must match the box DrawTab paints. For a tab ending at 170 it covers x 146 to 164 and y 5 to 22.
bool InCloseBox(const TabRect& r, int x, int y) { return x >= r.right - 24 && x < r.right - 5 && y >= 5 && y < 23; }
}  // namespace

bool CTabStrip::ShowsCloseBox(const TabItem& tab) { return !tab.page || tab.page->HasCloseBox(); }

void CTabStrip::UpdateHover(const QPoint& point) {
  QMutexLocker locker(&lock_);
  const int x = point.x(), y = point.y();
  for (TabItem& tab : tabs_) {
    tab.hover = tab.rect.Contains(x, y);
    tab.closeHover = tab.hover && ShowsCloseBox(tab) && InCloseBox(tab.rect, x, y);
  }
  for (TabItem* button : {&newTab_, &tools_, &tabList_}) button->hover = button->rect.Contains(x, y);
}

// Polls the cursor, because no move event arrives once the pointer has left and the last tab would
// stay lit. The tick that finds it outside has already cleared the hover marks, so the timer can
// stop.
void CTabStrip::HoverTick() {
  const QPoint point = mapFromGlobal(QCursor::pos());
  UpdateHover(point);
  if (!rect().contains(point)) {
    hoverTimer_.stop();
    EndDrag();
  }
  update();
}

// The new order stays, as each swap was already made in the tab list.
void CTabStrip::EndDrag() { dragging_ = -1; }

int CTabStrip::TabAt(const QPoint& point) const {
  for (int i = 0; i < GetTabCount(); ++i) {
    if (tabs_[i].rect.Contains(point.x(), point.y())) return i;
  }
  return -1;
}

// Ignores y, so a drag goes on when the pointer strays above or below the strip.
int CTabStrip::TabAtX(int x) const {
  for (int i = 0; i < GetTabCount(); ++i) {
    if (x >= tabs_[i].rect.left && x < tabs_[i].rect.right) return i;
  }
  return -1;
}

void CTabStrip::mouseMoveEvent(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  if (!(event->buttons() & Qt::LeftButton)) {
    hoverTimer_.stop();
    UpdateHover(point);
    update();
    hoverTimer_.start();
    return;
  }
  QMutexLocker locker(&lock_);
  if (GetTabCount() < 2) return;
  // The first move with the button down starts the drag. It works on a copy of the tab, which can
  // follow the pointer while the real one keeps its slot.
  if (dragging_ < 0) {
    const int index = TabAt(point);
    if (index < 0) {
      EndDrag();
      update();
      return;
    }
    current_ = index;
    dragStart_ = point;
    dragging_ = index;
    dragImage_ = tabs_[index];
    dragImage_.kind = TabItem::DragImage;
    dragImage_.dragOffset = 0;
    update();
    return;
  }
  const int over = TabAtX(point.x());
  const int d = point.x() - dragStart_.x();
  dragImage_.dragOffset = d;
  dragImage_.kind = TabItem::DragImage;
  // Swaps with one neighbour per event, in the direction of travel. With tabs 170 wide, dragging
  // the first from x = 100 to 175 gives d = 75 and lands over the second, so the two change
  // places.
  if (over >= 0 && over != dragging_) {
    int target = -1;
    if (d > 0 && dragging_ + 1 < GetTabCount()) target = dragging_ + 1;
    if (d < 0 && dragging_ > 0) target = dragging_ - 1;
    if (target >= 0) {
      std::swap(tabs_[dragging_], tabs_[target]);
      Layout();
      // Moves the offset into the rectangle and measures from here on, so the picture does not
      // jump: in that example it now spans 75 to 245 with offset 0.
      dragStart_ = point;
      dragImage_.rect.left += dragImage_.dragOffset;
      dragImage_.rect.right += dragImage_.dragOffset;
      dragImage_.dragOffset = 0;
      dragging_ = target;
      current_ = target;
      host_->ActivateSelectedTab();
    }
  }
  update();
}

void CTabStrip::mousePressEvent(QMouseEvent* event) {
  QWidget::mousePressEvent(event);
  if (event->button() != Qt::LeftButton) return;
  QMutexLocker locker(&lock_);
  const QPoint point = event->position().toPoint();
  const int index = TabAt(point);
  if (index < 0) return;
  // The close box works on the tab that is already current; a press there on another tab selects
  // it.
  if (index == current_ && ShowsCloseBox(tabs_[index]) && InCloseBox(tabs_[index].rect, point.x(), point.y())) {
    CloseTab(index);
  } else {
    current_ = index;
    host_->ActivateSelectedTab();
  }
  EndDrag();
  update();
}

void CTabStrip::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  if (dragging_ >= 0) {
    EndDrag();
    update();
  }
  const QPoint point = event->position().toPoint();
  if (newTab_.rect.Contains(point.x(), point.y())) {
    host_->OpenDefaultPage();
    // The button may slide away under a pointer that stays still, so the timer has to refresh the
    // hover marks.
    hoverTimer_.start();
  } else if (tools_.rect.Contains(point.x(), point.y())) {
    host_->ShowToolsMenu();
  } else if (tabList_.rect.Contains(point.x(), point.y())) {
    ShowTabList();
  }
}

// Qt delivers an ordinary press before this event. If that press closed a tab, the 800 ms rule in
// CloseTab keeps this one from closing the tab that slid into its place.
void CTabStrip::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const int index = TabAt(event->position().toPoint());
  if (index >= 0) CloseTab(index);
  EndDrag();
  update();
}

// The caller deletes the menu. Tab commands carry the index at the time of building: the third tab
// gets 1126.
QMenu* CTabStrip::BuildTabListMenu(QWidget* parent) {
  EndDrag();
  auto* menu = new QMenu(parent);
  menu->addAction(QStringLiteral("关闭当前页"))->setData(kCloseCurrentCommand);
  menu->addAction(QStringLiteral("关闭所有页"))->setData(kCloseAllCommand);
  menu->addSeparator();
  QMutexLocker locker(&lock_);
  for (int i = 0; i < GetTabCount(); ++i) {
    QAction* action = menu->addAction(Gbk::ToQString(TruncateWithDots(tabs_[i].title, 35)));
    action->setData(kTabListCommandBase + i);
    action->setCheckable(true);
    action->setChecked(i == current_);
  }
  return menu;
}

void CTabStrip::RunTabListCommand(int command) {
  if (command == kCloseCurrentCommand) {
    CloseCurrentTab();
  } else if (command == kCloseAllCommand) {
    CloseAllTabs();
  } else if (command >= kTabListCommandBase && command <= kTabListCommandBase + kMaxTabs) {
    SetCurrentTab(command - kTabListCommandBase);
    host_->ActivateSelectedTab();
  }
}

void CTabStrip::ShowTabList() {
  QMenu* menu = BuildTabListMenu(this);
  const QRect button = ToQRect(tabList_.rect);
  const QPoint bottomRight = mapToGlobal(QPoint(button.right() + 1, button.bottom() + 1));
  const QSize size = menu->sizeHint();
  QAction* chosen = menu->exec(QPoint(bottomRight.x() - size.width(), bottomRight.y()));
  // Read before the menu is deleted, since its actions go with it. 0 stands for a dismissed menu
  // and matches no command.
  const int command = chosen ? chosen->data().toInt() : 0;
  delete menu;
  if (command) RunTabListCommand(command);
}

void CTabStrip::DestroyPage(CTabPage* page) {
  if (!page) return;
  // Later: the page may be the sender of the event that closes it.
  page->hide();
  page->deleteLater();
}

// A null page gives -1 rather than matching a tab that has no page.
int CTabStrip::IndexOf(const CTabPage* page) const {
  if (!page) return -1;
  for (int i = 0; i < GetTabCount(); ++i) {
    if (tabs_[i].page == page) return i;
  }
  return -1;
}

void CTabStrip::CloseTab(int index) {
  QMutexLocker locker(&lock_);
  if (index < 0 || index >= GetTabCount()) return;
  // Becomes null if the page is deleted while it is being asked; IndexOf then gives -1 and nothing
  // is closed.
  QPointer<CTabPage> page = tabs_[index].page;
  if (page) {
    if (!page->CanClose(true)) return;
    // CanClose may have run a question's event loop in which tabs came, went or moved.
    index = IndexOf(page);
    if (index < 0) return;
  }
  const qint64 now = clock_();
  // After a close at 5000, one at 5500 is dropped and one at 5800 goes through. A dropped or
  // refused close does not restart the wait.
  if (now - lastClose_ < 800) return;
  lastClose_ = now;
  tabs_.erase(tabs_.begin() + index);
  if (tabs_.empty()) {
    current_ = 0;
    host_->OpenDefaultPage();
  }
  // Closing the last of three tabs moves the selection from 2 to 1. The next line covers a strip
  // left empty, where this gives -1.
  if (current_ >= GetTabCount()) current_ = GetTabCount() - 1;
  if (current_ < 0) current_ = 0;
  RecalcTabs();
  DestroyPage(page);
  host_->ActivateSelectedTab();
}

// Pages that refuse keep their tabs, in the same order. The 800 ms rule does not apply here.
void CTabStrip::CloseAllTabs() {
  QMutexLocker locker(&lock_);
  std::vector<TabItem> kept;
  std::vector<CTabPage*> closing;
  for (TabItem& tab : tabs_) {
    if (!tab.page || tab.page->CanClose(false)) {
      closing.push_back(tab.page);
    } else {
      kept.push_back(tab);
    }
  }
  tabs_ = std::move(kept);
  for (CTabPage* page : closing) DestroyPage(page);
  current_ = 0;
  if (tabs_.empty()) host_->OpenDefaultPage();
  // Set again because opening the default page may have moved the selection.
  current_ = 0;
  RecalcTabs();
  host_->ActivateSelectedTab();
}

// Hands the pages over neither hidden nor deleted, so their fate is up to the caller. Tabs without
// a page give null entries, and the host is not told.
std::vector<CTabPage*> CTabStrip::TakeAllPages() {
  QMutexLocker locker(&lock_);
  std::vector<CTabPage*> pages;
  for (const TabItem& tab : tabs_) pages.push_back(tab.page);
  tabs_.clear();
  current_ = 0;
  dragging_ = -1;
  return pages;
}

}  // namespace domivex
