#pragma once
// The main program's life: start-up in its order, the window's run, shutdown.
#include <memory>
#include <string>

#include "shell/GConfig.h"

class QWebEngineProfile;

namespace domivex {

class CMainFrame;

class CSimpleWebApp {
 public:
  CSimpleWebApp();
  ~CSimpleWebApp();

  // true when the main window exists and is shown.
  bool InitInstance();
  // Runs once after the event loop: temp pages removed, launcher refreshed.
  int ExitInstance(int exitCode);

  CMainFrame* Frame() const { return frame_.get(); }
  QWebEngineProfile* Profile() const { return profile_; }
  const std::string& AppFolder() const { return folder_; }
  GConfig& Placement() { return placement_; }

  // The user agent, scripts and storage of every page, kept below the program folder.
  static QWebEngineProfile* CreateProfile(const std::string& appFolder);

 private:
  std::string folder_;
  GConfig placement_;
  QWebEngineProfile* profile_ = nullptr;
  std::unique_ptr<CMainFrame> frame_;
};

// SIGTERM, SIGINT and SIGHUP are caught from here on (before the window exists)
// and held until CloseOnTerminationRequests can act on them.
void CatchTerminationSignals();
// Those signals and the end of the desktop session close the window just as
// the user closing it does (CloseFromOutside).
void CloseOnTerminationRequests(CMainFrame* frame);
// Cancels every open dialog and menu, then closes the window once no nested
// event loop is left, so no command that waited in one finds its page gone.
void CloseFromOutside(CMainFrame* frame);
// Qt's standard texts (buttons, the page context menu) and the web engine in
// simplified Chinese. Call after the application object exists and before any
// web profile.
void UseChineseTexts();

}  // namespace domivex
