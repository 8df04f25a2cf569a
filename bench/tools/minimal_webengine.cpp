// The least a Qt WebEngine program does at start-up: one window with one web
// view showing about:blank. The start-up probe is compared against it, with the
// same exit rule: leave when the page has loaded.
// Usage: minimal_webengine [--trace]
#include <QApplication>
#include <QMainWindow>
#include <QScreen>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <cstdio>
#include <cstring>

#include "startup_clock.h"

int main(int argc, char** argv) {
  const startupclock::Clock clock;
  const bool trace = argc > 1 && std::strcmp(argv[1], "--trace") == 0;

  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);

  double loadedMs = -1;
  int64_t readyMono = 0;
  bool ok = false;
  int rc = 0;
  {
    QMainWindow window;
    auto* view = new QWebEngineView(&window);
    window.setCentralWidget(view);
    // The size the main program takes on its first run, so both draw the same area.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    window.resize(screen.width() - 10, screen.height() - 40);
    QObject::connect(view, &QWebEngineView::loadFinished, [&](bool success) {
      if (trace) std::fprintf(stderr, "%8.1f ms loadFinished ok=%d\n", clock.SinceStartMs(), success);
      if (loadedMs >= 0) return;
      loadedMs = clock.SinceStartMs();
      readyMono = startupclock::Nanoseconds(CLOCK_MONOTONIC);
      ok = success;
      QCoreApplication::exit(0);
    });
    view->setUrl(QUrl(QStringLiteral("about:blank")));
    window.show();
    window.repaint();
    const double shownMs = clock.SinceStartMs();
    if (trace) {
      std::fprintf(stderr, "%8.1f ms window shown, profile off the record: %d\n", shownMs,
                   view->page()->profile()->isOffTheRecord());
    }
    QTimer::singleShot(60000, [] { QCoreApplication::exit(3); });
    rc = app.exec();
    startupclock::Report("minimal_webengine", clock, shownMs, loadedMs, readyMono, ok && rc == 0);
  }
  return rc;
}
