#pragma once
// The program's one window: the toolbar with its command buttons, the address
// box and the tab strip, and below it the view in which every tab page lives.
#include <QBasicTimer>
#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <map>
#include <string>

#include "shell/GConfig.h"
#include "shell/ShellConfig.h"
#include "shell/TabStrip.h"

class QLineEdit;
class QMenu;
class QToolButton;
class QWebEngineProfile;

namespace domivex {

class CBrowserPage;
class CPagePanel;
class CSimpleWebView;
class CSkinButton;

class CMainFrame : public QMainWindow, public ITabStripHost {
  Q_OBJECT

 public:
  enum Command {
    MainWindow = 32771,
    News = 32785,
    Shop = 32786,
    HomePage = 32787,
    Suggestion = 32784,
    About = 32775,
    OpenAddress = 1003,
    CleanPictureCache = 32796,
    GoBack = 32811,
    GoForward = 32812,
    Reload = 32813,
  };
  static constexpr int kToolbarHeight = 75;

  CMainFrame(std::string appFolder, GConfig* placement, QWebEngineProfile* profile);
  ~CMainFrame() override;

  // Builds the toolbar, its children and the tab strip, places the window and
  // starts the start-up timer; false when the window cannot be made.
  // With startMainPage the main page is made and sent to its address first, so
  // that WebEngine starts the page's process while the rest is built;
  // OpenInitialPages then puts that page in its tab.
  bool Create(bool startMainPage = false);

  CBrowserPage* OpenPage(const std::string& url, bool activate);
  CBrowserPage* OpenBlankPage();
  void OpenDefaultPage() override;
  void SelectMainPage();
  void ActivateSelectedTab() override;
  void LayoutFrame();
  void UpdateFrameTitle();
  // A page's title changed: its tab shows it now, the caption too when it is current.
  void RefreshPageTitle(CBrowserPage* page);
  // A new active tab with the gallery.
  CBrowserPage* OpenGalleryPage();
  void ShowToolsMenu() override;
  QMenu* BuildToolsMenu(QWidget* parent);
  void OpenInitialPages();
  void OpenStartupPages();
  void OnCommand(int id);
  // Destroys every page (panels keep their work) and saves the placement; once.
  void Shutdown();

  CShellConfig Config() const { return CShellConfig(folder_); }
  const std::string& AppFolder() const { return folder_; }
  CPagePanel* CreateMainPanel(CBrowserPage* page);
  // Later features give the main page its panel and the gallery tab its content.
  void SetMainPanelFactory(std::function<CPagePanel*(CBrowserPage*)> factory) { mainPanelFactory_ = std::move(factory); }
  void SetGalleryAttacher(std::function<void(CBrowserPage*)> attach) { attachGallery_ = std::move(attach); }
  void SetPictureCacheCleaner(std::function<void()> clean) { cleanPictureCache_ = std::move(clean); }

  CTabStrip* TabStrip() const { return tabStrip_; }
  QLineEdit* AddressBox() const { return addressBox_; }
  QWidget* Toolbar() const { return toolbar_; }
  CSimpleWebView* View() const { return view_; }
  CSkinButton* Button(int id) const;
  CSkinButton* AddressPiece(char which) const;
  QToolButton* NavigationButton(int id) const { return navigation_.at(id); }
  CBrowserPage* CurrentPage() const;
  // The current page's address (or the start text on the program's own screens)
  // into the address box, unless the user is typing there; back and forward
  // enabled as its history allows.
  void UpdateAddressBox(bool evenWhileTyping);
  bool StartupTimerActive() const { return startupTimer_.isActive(); }
  // For hosts that open the start-up pages themselves (tests, embedding).
  void StopStartupTimer() { startupTimer_.stop(); }

 signals:
  void startupPagesOpened();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void CreateToolbar();
  void CreateShortcuts();
  void ApplyPlacement();
  void WatchPage(CBrowserPage* page);
  // Puts a new page in a tab after the current one; null (the page deleted) when no tab is left.
  CBrowserPage* InsertPage(CBrowserPage* page, const std::string& url, bool activate);
  void UpdateNavigation();
  void FitFrameToPlacement(int attempt);

  std::string folder_;
  GConfig* placement_;
  QWebEngineProfile* profile_;
  QWidget* body_ = nullptr;
  QWidget* toolbar_ = nullptr;
  CSimpleWebView* view_ = nullptr;
  CBrowserPage* earlyMainPage_ = nullptr;  // made by Create, not yet in a tab

  CTabStrip* tabStrip_ = nullptr;
  QLineEdit* addressBox_ = nullptr;
  std::map<int, CSkinButton*> buttons_;
  std::map<int, QToolButton*> navigation_;
  CSkinButton* pieceL_ = nullptr;
  CSkinButton* pieceT_ = nullptr;
  CSkinButton* pieceB_ = nullptr;
  QPointer<CBrowserPage> addressPage_;  // the page the address box shows
  int created_ = 0;
  bool shutDown_ = false;
  bool placed_ = false;
  QBasicTimer startupTimer_;
  std::function<CPagePanel*(CBrowserPage*)> mainPanelFactory_;
  std::function<void(CBrowserPage*)> attachGallery_;
  std::function<void()> cleanPictureCache_;
};

}  // namespace domivex
