#pragma once
// One tab's page: an embedded browser and, for the program's own pages, a
// native panel laid out on its left.
#include <QWebEnginePage>
#include <memory>
#include <string>

#include "shell/PagePanel.h"
#include "shell/TabStrip.h"

class QWebEngineView;
class QWebEngineProfile;

namespace domivex {

class CMainFrame;
class CBrowserPage;

// The page's web engine side: new windows become tabs, errors stay silent.
class CWebPage : public QWebEnginePage {
  Q_OBJECT
 public:
  CWebPage(QWebEngineProfile* profile, CBrowserPage* owner);

 protected:
  QWebEnginePage* createWindow(WebWindowType type) override;
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}

 private:
  CBrowserPage* owner_;
};

class CBrowserPage : public CTabPage {
  Q_OBJECT

 public:
  CBrowserPage(CMainFrame* frame, QWebEngineProfile* profile, QWidget* parent);
  ~CBrowserPage() override;

  // Shows the address: web addresses as typed, "about:" text as HTML, rooted
  // paths as local files.
  void Navigate(const std::string& url);
  static QUrl AddressToUrl(const QString& address);
  void LayoutPage();
  std::string GetPageTitle() const;
  // The page becomes the main page: it keeps its tab, goes to the work page's
  // address (unless already sent there: addressSent) and gets the main panel.
  void MakeMainPage(bool addressSent = false);

  // Gives the page its panel (owned by the page) and lays it out.
  void SetPanel(CPagePanel* panel);
  CPagePanel* Panel() const { return panel_; }
  bool CanClose(bool telling) override;
  bool HasCloseBox() const override { return main_ == 0; }
  void OnFrameClosing();
  // What the address box shows for this page: the browser's address, or the
  // address it was opened with while that is HTML text or nothing yet; empty
  // for the program's own screens (a page with a panel).
  QString Address() const;

  bool IsMainPage() const { return main_ == 1; }
  void SetTitleOverride(const std::string& title) { titleOverride_ = title; }
  const std::string& BrowserTitle() const { return browserTitle_; }
  QWebEngineView* Browser() const { return browser_; }
  CWebPage* WebPage() const { return webPage_; }
  CMainFrame* Frame() const { return frame_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void OnTitleChanged(const QString& title);

  CMainFrame* frame_;
  QWebEngineView* browser_;
  CWebPage* webPage_;
  CPagePanel* panel_ = nullptr;
  int closable_ = 1;
  int main_ = 0;
  std::string titleOverride_;
  std::string browserTitle_ = "about:blank";
  QString openedAddress_ = QStringLiteral("about:blank");
};

}  // namespace domivex
