#pragma once
// The row of page tabs under the toolbar: draws itself, selects, reorders by
// dragging, closes, and carries the new-tab, tab-list and tools-menu buttons.
#include <QElapsedTimer>
#include <QPixmap>
#include <QRecursiveMutex>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class QMenu;

namespace domivex {

// A page that a tab shows; the tab strip only refers to it.
class CTabPage : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
  // Whether the page may close; `telling` lets it explain a refusal.
  virtual bool CanClose(bool telling) = 0;
  // Whether its tab offers the close box; a page that can never close shows none.
  virtual bool HasCloseBox() const { return true; }
};

// What the strip asks of the window that owns it.
class ITabStripHost {
 public:
  virtual ~ITabStripHost() = default;
  virtual void ActivateSelectedTab() = 0;
  virtual void OpenDefaultPage() = 0;
  virtual void ShowToolsMenu() = 0;
};

struct TabRect {
  int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
  bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  int Width() const { return right - left; }
};

struct TabItem {
  enum Kind { NewTab = 1, ToolsMenu = 2, TabList = 3, Page = 4, DragImage = 5 };
  int kind = Page;
  int hover = 0;
  int closeHover = 0;
  int dragOffset = 0;
  TabRect rect;
  std::string title;  // GBK
  CTabPage* page = nullptr;
};

class CTabStrip : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxTabs = 200;
  static constexpr int kTabListCommandBase = 1124;
  static constexpr int kCloseCurrentCommand = 32789;
  static constexpr int kCloseAllCommand = 32790;

  CTabStrip(ITabStripHost* host, QWidget* parent);

  void InitTabStrip();
  // true when it failed (200 tabs exist); nothing changes then.
  bool InsertTab(const std::string& title, int position, bool activate, CTabPage* page);
  bool SetCurrentTab(int index);
  int GetCurrentTab() const { return current_; }
  int GetTabCount() const { return static_cast<int>(tabs_.size()); }
  CTabPage* GetTabPage(int index) const;
  std::string GetTabText(int index) const;
  void SetTabText(int index, const std::string& title);
  void RecalcTabs();
  void CloseTab(int index);
  void CloseCurrentTab() { CloseTab(current_); }
  void CloseAllTabs();
  // Removes every tab without asking the pages (the window is going away).
  std::vector<CTabPage*> TakeAllPages();

  // The tab-list menu as ShowTabList pops it up; its actions carry their command in data().
  QMenu* BuildTabListMenu(QWidget* parent);
  void RunTabListCommand(int command);
  void ShowTabList();

  const TabItem& Tab(int index) const { return tabs_.at(index); }
  const TabItem& NewTabButton() const { return newTab_; }
  const TabItem& ToolsButton() const { return tools_; }
  const TabItem& TabListButton() const { return tabList_; }
  int Dragging() const { return dragging_; }
  bool HoverTimerActive() const { return hoverTimer_.isActive(); }
  // The clock of the 800 ms close rule (monotonic milliseconds); tests set their own.
  void SetClock(std::function<qint64()> clock);
  static qint64 MonotonicMillis();
  qint64 ClockNow() const { return clock_(); }
  // Text shown for a tab of the given width: the title shortened to fit, or "...".
  static std::string TabText(const std::string& title, int width);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void Layout();
  void Render(QPainter& p);
  void DrawTab(QPainter& p, const TabItem& tab, int look);
  void UpdateHover(const QPoint& point);
  void HoverTick();
  void EndDrag();
  int TabAt(const QPoint& point) const;
  int TabAtX(int x) const;
  static bool ShowsCloseBox(const TabItem& tab);
  int IndexOf(const CTabPage* page) const;
  void DestroyPage(CTabPage* page);

  ITabStripHost* host_;
  std::vector<TabItem> tabs_;
  int current_ = 0;
  int dragging_ = -1;
  QPoint dragStart_;
  TabItem newTab_, tools_, tabList_, dragImage_;
  bool ready_ = false;
  qint64 lastClose_ = 0;
  std::function<qint64()> clock_;
  QTimer hoverTimer_;
  QPixmap buffer_;
  mutable QRecursiveMutex lock_;
};

}  // namespace domivex
