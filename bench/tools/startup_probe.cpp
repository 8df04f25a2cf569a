// Runs the main program's own start-up (CSimpleWebApp, as qdmain does) and
// leaves as soon as the main work page has loaded, printing how long that took
// from process creation and the peak resident memory.
// DOMIVEX_HOME must name a prepared program folder: this tool never falls back
// to its own folder, where the web profile would write into the build tree.
// Usage: DOMIVEX_HOME=DIR startup_probe [--trace]
#include <sys/stat.h>

#include <QApplication>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEngineView>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shell/BrowserPage.h"
#include "shell/MainFrame.h"
#include "shell/SimpleWebApp.h"
#include "startup_clock.h"

int main(int argc, char** argv) {
  const startupclock::Clock clock;
  const bool trace = argc > 1 && std::strcmp(argv[1], "--trace") == 0;

  const char* home = std::getenv("DOMIVEX_HOME");
  struct stat st {};
  if (!home || !*home || ::stat((std::string(home) + "/data/main.htm").c_str(), &st) != 0) {
    std::fprintf(stderr, "startup_probe: DOMIVEX_HOME must name a folder holding data/main.htm\n");
    return 2;
  }

  // The same application set-up as qdmain's main().
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Domivex"));
  QApplication::setQuitOnLastWindowClosed(true);

  domivex::CSimpleWebApp theApp;
  if (!theApp.InitInstance()) return theApp.ExitInstance(1);
  const double shownMs = clock.SinceStartMs();
  domivex::CMainFrame* frame = theApp.Frame();
  if (trace) std::fprintf(stderr, "%8.1f ms window shown, visible=%d\n", shownMs, frame->isVisible());

  auto* mainPage = static_cast<domivex::CBrowserPage*>(frame->TabStrip()->GetTabPage(0));
  QWebEnginePage* web = mainPage->Browser()->page();
  // Start-up asks the main page for two addresses in a row (the main-window
  // button's, then the work page's); only the last navigation is the page's.
  const QUrl wanted = web->requestedUrl();
  double loadedMs = -1;
  int64_t readyMono = 0;
  bool ok = false;
  if (trace) {
    QObject::connect(web, &QWebEnginePage::loadStarted, [&] {
      std::fprintf(stderr, "%8.1f ms loadStarted %s\n", clock.SinceStartMs(), qPrintable(web->url().toString()));
    });
    QObject::connect(web, &QWebEnginePage::loadingChanged, [&](const QWebEngineLoadingInfo& info) {
      std::fprintf(stderr, "%8.1f ms loadingChanged status=%d %s\n", clock.SinceStartMs(), int(info.status()),
                   qPrintable(info.url().toString()));
    });
  }
  QObject::connect(web, &QWebEnginePage::loadFinished, [&](bool success) {
    if (trace) {
      std::fprintf(stderr, "%8.1f ms loadFinished ok=%d %s\n", clock.SinceStartMs(), success,
                   qPrintable(web->url().toString()));
    }
    // A failed load of another address is the first navigation giving way to the second.
    if (loadedMs >= 0 || (!success && web->url() != wanted)) return;
    loadedMs = clock.SinceStartMs();
    readyMono = startupclock::Nanoseconds(CLOCK_MONOTONIC);
    ok = success;
    QCoreApplication::exit(0);
  });
  if (trace) std::fprintf(stderr, "main page asked for %s\n", qPrintable(wanted.toString()));
  // A page that never loads must not hang the comparison.
  QTimer::singleShot(60000, [] { QCoreApplication::exit(3); });

  const int rc = app.exec();
  const int exitCode = theApp.ExitInstance(rc);
  startupclock::Report("startup_probe", clock, shownMs, loadedMs, readyMono, ok && rc == 0);
  return exitCode;
}
