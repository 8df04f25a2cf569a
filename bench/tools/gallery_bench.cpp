// Gallery measurements inside the real screens (offscreen or on X):
//   gallery_bench startup           qdmain's start-up (catalogue and favourites
//                                   loaded first), until the main page has loaded
//   gallery_bench search T1 T2 [N]  click on "搜索" → album list painted, N times
//   gallery_bench make-catalogue SOURCES ALBUMS_PER_SOURCE   (writes data/main.htm and the sources)
//   gallery_bench viewer [N]        a cached album of 200 pictures opened →
//                                   first picture painted in the viewer, N times
// DOMIVEX_HOME names a prepared program folder (bench/compare_gallery.sh makes them).
// Each mode prints key=value figures on one line.
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTimer>
#include <QWebEngineView>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <filesystem>

#include "common/AppFolder.h"
#include "common/FileUtil.h"
#include "common/Settings.h"
#include "gallery/PictureList.h"
#include "common/GbkQt.h"
#include "common/SkinButton.h"
#include "gallery/GalleryCatalogue.h"
#include "gallery/GalleryCommands.h"
#include "gallery/GalleryPage.h"
#include "gallery/LinkListCtrl.h"
#include "gallery/PictureViewer.h"
#include "shell/BrowserPage.h"
#include "shell/MainFrame.h"
#include "shell/SimpleWebApp.h"
#include "startup_clock.h"

namespace {

void PrepareCachedAlbum(const std::string& home, const std::string& album, const std::string& picture);

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int Startup(const startupclock::Clock& clock, QApplication& app) {
  domivex::CSimpleWebApp theApp;
  domivex::LoadGallery(domivex::GetAppFolder());
  const double catalogueMs = clock.SinceStartMs();  // the load itself goes on beside start-up
  if (!theApp.InitInstance()) return theApp.ExitInstance(1);
  domivex::InstallGallery(theApp.Frame());
  auto* mainPage = static_cast<domivex::CBrowserPage*>(theApp.Frame()->TabStrip()->GetTabPage(0));
  QWebEnginePage* web = mainPage->Browser()->page();
  const QUrl wanted = web->requestedUrl();
  double loadedMs = -1;
  QObject::connect(web, &QWebEnginePage::loadFinished, [&](bool success) {
    if (loadedMs >= 0 || (!success && web->url() != wanted)) return;
    loadedMs = clock.SinceStartMs();
    QCoreApplication::exit(0);
  });
  QTimer::singleShot(60000, [] { QCoreApplication::exit(3); });
  const int rc = app.exec();
  theApp.ExitInstance(rc);
  std::printf("albums=%zu load_started_ms=%.1f main_page_loaded_ms=%.1f ok=%d\n",
              domivex::GalleryCatalogue().AlbumCount(), catalogueMs, loadedMs, rc == 0);
  return rc;
}

int Search(const std::string& t1, const std::string& t2, int runs, QApplication& app) {
  QElapsedTimer load;
  load.start();
  domivex::LoadGallery(domivex::GetAppFolder());
  domivex::GalleryCatalogue();
  std::printf("catalogue_load_ms=%.1f\n", static_cast<double>(load.nsecsElapsed()) / 1e6);
  domivex::CSimpleWebApp theApp;
  if (!theApp.InitInstance()) return theApp.ExitInstance(1);
  domivex::CMainFrame* frame = theApp.Frame();
  frame->StopStartupTimer();
  domivex::InstallGallery(frame);
  domivex::CBrowserPage* page = frame->OpenGalleryPage();
  auto* gallery = qobject_cast<domivex::CGalleryPage*>(page->Panel());
  QCoreApplication::processEvents();
  const QString text = QString::fromStdString(t1 + "  " + t2);
  std::vector<double> times;
  int rows = 0;
  for (int i = 0; i < runs; ++i) {
    gallery->SearchBox()->setText(QStringLiteral("x"));
    gallery->SearchButton()->click();  // an empty list between runs
    gallery->Albums()->viewport()->repaint();
    gallery->SearchBox()->setText(text);
    QElapsedTimer timer;
    timer.start();
    gallery->SearchButton()->click();
    gallery->Albums()->viewport()->repaint();  // painted before the clock stops
    times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    rows = gallery->Albums()->Model()->RowCount();
  }
  std::printf("albums=%zu rows=%d runs=%d click_to_painted_median_ms=%.2f min_ms=%.2f max_ms=%.2f\n",
              domivex::GalleryCatalogue().AlbumCount(), rows, runs, Median(times),
              *std::min_element(times.begin(), times.end()), *std::max_element(times.begin(), times.end()));
  QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
  app.exec();
  return theApp.ExitInstance(0);
}

int Viewer(int runs, QApplication& app) {
  domivex::LoadGallery(domivex::GetAppFolder());
  domivex::CSimpleWebApp theApp;
  if (!theApp.InitInstance()) return theApp.ExitInstance(1);
  domivex::CMainFrame* frame = theApp.Frame();
  frame->StopStartupTimer();
  const std::string album = "http://127.0.0.1:9/bench/album.html";
  const char* picture = std::getenv("GALLERY_BENCH_PICTURE");
  PrepareCachedAlbum(domivex::GetAppFolder(), album, picture ? picture : "");
  const std::string line = "bench album\t" + album + "\tv2\t";
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    QElapsedTimer timer;
    timer.start();
    domivex::CPictureViewer* viewer = domivex::OpenViewer(frame, line);
    bool painted = false;
    // The first picture's page has loaded and its picture is decoded and laid out.
    QObject::connect(viewer->View()->page(), &QWebEnginePage::loadFinished, viewer, [&, viewer](bool) {
      if (viewer->LastPagePath().empty()) return;
      viewer->View()->page()->runJavaScript(
          QStringLiteral("(function(){var i=document.getElementById('img1');return i&&i.complete&&i.naturalWidth>0;})()"),
          [&](const QVariant& v) {
            if (v.toBool()) painted = true;
          });
    });
    while (!painted && timer.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    while (viewer->WorkerRunning()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    std::fprintf(stderr, "run %d: %.1f ms, %zu pictures listed\n", i + 1, times.back(), viewer->Addresses().size());
    frame->TabStrip()->CloseCurrentTab();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QElapsedTimer pause;
    pause.start();
    while (pause.elapsed() < 900) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  std::printf("runs=%d open_to_first_picture_painted_median_ms=%.1f min_ms=%.1f max_ms=%.1f\n", runs, Median(times),
              *std::min_element(times.begin(), times.end()), *std::max_element(times.begin(), times.end()));
  QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
  app.exec();
  return theApp.ExitInstance(0);
}

// Writes data/main.htm naming `sources` source files of `perSource` albums each
// (GBK titles from a small vocabulary, deterministic), or none when sources is 0.
int MakeCatalogue(const std::string& home, int sources, int perSource) {
  const char* rooms[] = {"客厅", "卧室", "厨房", "卫生间", "餐厅", "书房", "阳台", "玄关", "儿童房", "衣帽间"};
  const char* styles[] = {"现代", "北欧", "新中式", "欧式", "美式", "日式", "地中海", "工业风", "田园", "轻奢", "简约",
                          "复古", "混搭"};
  const char* kinds[] = {"装修效果图", "设计效果图", "实景图", "装修图片", "案例"};
  std::filesystem::create_directories(home + "/data/xgt");
  std::string config = "[x2_begin]\r\n";
  unsigned seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7fff;
  };
  for (int s = 0; s < sources; ++s) {
    const std::string name = "data/xgt/bench_" + std::to_string(s) + (s % 2 ? "_p.txt" : ".txt");
    config += "v2," + name + "\r\n";
    std::string text;
    for (int i = 0; i < perSource; ++i) {
      const char* room = rooms[next() % 10];
      const char* style = styles[next() % 13];
      text += std::string(style) + room + kinds[next() % 5] + std::to_string(s * perSource + i) + "\thttp://127.0.0.1:8360/tuku/case/" +
              std::to_string(1 + next() % 3) + ".html\t" + room + " " + style + "\r\n";
    }
    text = domivex::Gbk::FromUtf8(text);
    if (s % 2) {
      const std::string_view key = domivex::settings::CatalogueFileKey;
      for (size_t k = 0; k < text.size(); ++k) text[k] = static_cast<char>(text[k] ^ key[k % key.size()]);
    }
    domivex::WriteFileReplace(home + "/" + name, text);
  }
  config += "[x2_end]\r\n[qd_c_begin]\r\n客厅\r\n[qd_c_end]\r\n[MAIN_URL]\r\nabout:blank\r\n[XGT_URL]\r\nabout:blank\r\n";
  if (sources == 0) config = "[MAIN_URL]\r\nabout:blank\r\n[XGT_URL]\r\nabout:blank\r\n";
  domivex::WriteFileReplace(home + "/data/main.htm", domivex::Gbk::FromUtf8(config));
  return 0;
}

// A cached album of 200 pictures: the list cache and every picture on disk.
void PrepareCachedAlbum(const std::string& home, const std::string& album, const std::string& picture) {
  std::string bytes;
  domivex::ReadWholeFile(picture, bytes);
  std::vector<std::string> addresses;
  for (int i = 0; i < 200; ++i) {
    addresses.push_back("http://127.0.0.1:9/bench/" + std::to_string(i) + ".jpg");
    domivex::WriteFileReplace(domivex::LocalPicturePath(home, addresses.back()), bytes);
  }
  domivex::WriteListCache(home, album, addresses);
}

}  // namespace

int main(int argc, char** argv) {
  const startupclock::Clock clock;
  if (argc < 2 || !std::getenv("DOMIVEX_HOME")) {
    std::fprintf(stderr, "usage: DOMIVEX_HOME=DIR gallery_bench startup | search T1 T2 [N] | viewer [N]\n");
    return 2;
  }
  const std::string mode = argv[1];
  if (mode == "make-catalogue" && argc >= 4) {
    return MakeCatalogue(std::getenv("DOMIVEX_HOME"), std::atoi(argv[2]), std::atoi(argv[3]));
  }
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  QApplication::setApplicationName(QStringLiteral("Domivex"));
  if (mode == "startup") return Startup(clock, app);
  if (mode == "search" && argc >= 4) {
    return Search(argv[2], argv[3], argc > 4 ? std::atoi(argv[4]) : 20, app);
  }
  if (mode == "viewer") return Viewer(argc > 2 ? std::atoi(argv[2]) : 5, app);
  std::fprintf(stderr, "unknown mode\n");
  return 2;
}
