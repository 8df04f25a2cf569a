#pragma once
// A native panel that a page shows on its left, beside a strip of web page.
#include <QWidget>
#include <optional>
#include <string>

namespace domivex {

class CPagePanel : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
  // Width of the web strip that the page keeps at its right.
  virtual int StripWidth() const { return stripWidth_; }
  virtual void SetStripWidth(int width) { stripWidth_ = width; }
  // The narrowest the panel can be with every control still visible; the strip yields to it.
  virtual int MinimumPanelWidth() const { return 0; }
  // The page's title while this panel is shown (GBK); empty leaves the browser's.
  virtual std::string PanelTitle() const { return {}; }
  // A panel that decides whether its page may close answers here.
  virtual std::optional<bool> QueryClose(bool /*telling*/) { return std::nullopt; }
  // The main window is closing: keep the user's work without asking.
  virtual void OnFrameClosing() {}

 private:
  int stripWidth_ = 300;
};

}  // namespace domivex
