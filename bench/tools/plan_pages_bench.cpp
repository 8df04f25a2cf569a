// Times the plan pages on a large program folder: refreshing a list of 5,000
// plans, opening an editor on a plan of 2,000 items, and scrolling the list a
// page at a time. Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
// Usage: plan_pages_bench [PLANS [ITEMS [RUNS]]]
#include <stdlib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/Gbk.h"
#include "common/Prompt.h"
#include "plans/Plan.h"
#include "plans/PlanListCtrl.h"
#include "plans/PlanPages.h"
#include "plans/PlanStore.h"
#include "plans/WorkGuide.h"
#include "shell/BrowserPage.h"
#include "shell/MainFrame.h"
#include "shell/SimpleWebApp.h"

using namespace domivex;

namespace {

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void PrintSeries(const std::string& label, const std::vector<double>& ms) {
  std::printf("%s: median %.1f ms, min %.1f, max %.1f (%zu runs:", label.c_str(), Median(ms),
              *std::min_element(ms.begin(), ms.end()), *std::max_element(ms.begin(), ms.end()), ms.size());
  for (double v : ms) std::printf(" %.1f", v);
  std::printf(")\n");
}

double Ms(const QElapsedTimer& t) { return t.nsecsElapsed() / 1e6; }

// The sample configuration with every web address turned into about:blank, so
// that no page of the run touches the network. The address box's placeholder
// ("http://" followed by Chinese text) is not an address and stays.
std::string OfflineConfig(const std::string& sample) {
  // The sample names the site as {SITE}: an address like any other here.
  std::string text = sample;
  for (size_t at; (at = text.find("{SITE}")) != std::string::npos;) text.replace(at, 6, "http://127.0.0.1:8360");
  auto urlChar = [](unsigned char c) {
    return std::isalnum(c) || std::string_view("-._~:/?#[]@!$&'()+,;=%").find(static_cast<char>(c)) != std::string_view::npos;
  };
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t at = text.find("http", i);
    if (at == std::string::npos) break;
    size_t scheme = at + 4;
    if (scheme < text.size() && text[scheme] == 's') ++scheme;
    const bool address = text.compare(scheme, 3, "://") == 0 && scheme + 3 < text.size() &&
                         std::isalnum(static_cast<unsigned char>(text[scheme + 3]));
    out.append(text, i, at - i);
    if (!address) {
      out.append(text, at, 4);
      i = at + 4;
      continue;
    }
    size_t end = scheme + 3;
    while (end < text.size() && urlChar(static_cast<unsigned char>(text[end]))) ++end;
    out += "about:blank";
    i = end;
  }
  out.append(text, i, std::string::npos);
  return out;
}

// Writes the plans with the core's own plan writer. Plan `bigIndex` gets
// `bigItems` items, the others a dozen each, as a household plan has.
std::string WritePlans(const std::string& folder, const CWorkGuideTable& guide, int plans, int bigIndex,
                       int bigItems) {
  const CPlanStore store(folder);
  const std::vector<std::string> names = guide.Names();
  const std::string material = Gbk::FromUtf8("品牌 型号 说明");
  std::string bigId;
  for (int n = 0; n < plans; ++n) {
    char id[40];
    std::snprintf(id, sizeof id, "task_20260101000000%06d", n + 1);
    CPlan plan;
    plan.id = id;
    plan.path = store.PlanPath(id);
    plan.name = Gbk::FromUtf8("方案 " + std::to_string(n + 1));
    plan.rooms = "3";
    plan.halls = "2";
    plan.kitchens = "1";
    plan.bathrooms = "2";
    const int count = n == bigIndex ? bigItems : 12;
    for (int j = 0; j < count; ++j) {
      PlanItem item;
      item.category = names.empty() ? std::string("item") : names[j % names.size()];
      item.material = material + " " + std::to_string(j + 1);
      item.unitPrice = std::to_string(10 + j % 90) + ".50";
      item.quantity = std::to_string(1 + j % 20) + ".00";
      plan.items.push_back(std::move(item));
      plan.RecalcItemTotal(j);
    }
    if (plan.SavePlan() != 0) {
      std::fprintf(stderr, "cannot write %s\n", plan.path.c_str());
      std::exit(1);
    }
    if (n == bigIndex) bigId = id;
  }
  return bigId;
}

// Nothing in these runs should ask the user anything; if something does, the
// answer is Cancel and the run says so.
class CountingPrompt : public IPrompt {
 public:
  void Warn(QWidget*, const QString& text) override { Note(text); }
  Answer AskYesNo(QWidget*, const QString& text) override { return Note(text); }
  Answer AskYesNoCancel(QWidget*, const QString& text) override { return Note(text); }
  int count = 0;

 private:
  Answer Note(const QString& text) {
    ++count;
    std::fprintf(stderr, "unexpected prompt: %s\n", qPrintable(text));
    return Answer::Cancel;
  }
};

// Lets the event loop run until the page has loaded (or 15 s went by).
bool WaitForLoad(const bool& loaded) {
  QElapsedTimer t;
  t.start();
  while (!loaded && t.elapsed() < 15000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  return loaded;
}

}  // namespace

int main(int argc, char** argv) {
  const int plans = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5000;
  const int items = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2000;
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 7;

  char pattern[] = "/tmp/plan_pages_bench.XXXXXX";
  if (!::mkdtemp(pattern)) {
    std::perror("mkdtemp");
    return 1;
  }
  // WebEngine still writes its profile files while the application object is
  // destroyed, so the folder goes after it: this guard is made before it.
  struct RemoveFolder {
    const char* path;
    ~RemoveFolder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } removeFolder{pattern};
  const std::string folder = std::string(pattern) + "/";

  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);

  std::filesystem::create_directories(folder + "data/task");
  {
    std::ifstream in(DOMIVEX_SAMPLE_CONFIG, std::ios::binary);
    const std::string sample((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (sample.empty()) {
      std::fprintf(stderr, "cannot read %s\n", DOMIVEX_SAMPLE_CONFIG);
      return 1;
    }
    std::ofstream(folder + "data/main.htm", std::ios::binary) << OfflineConfig(sample);
  }
  CWorkGuideTable guide;
  guide.LoadGuide(folder + "data/main.htm");
  QElapsedTimer writing;
  writing.start();
  const std::string bigId = WritePlans(folder, guide, plans, plans / 2, items);
  std::printf("program folder %s: %d plans (one of %d items), written in %.0f ms; %zu guide categories\n",
              folder.c_str(), plans, items, Ms(writing), guide.Rows().size());

  CountingPrompt prompt;
  SetPrompt(&prompt);
  QWebEngineProfile* profile = CSimpleWebApp::CreateProfile(folder);
  GConfig placement;
  placement.right = 1280;
  placement.bottom = 800;
  int failures = 0;
  {
    // Built as the start-up builds it, without the start-up timer's extra tabs.
    auto frame = std::make_unique<CMainFrame>(folder, &placement, profile);
    CMainFrame* f = frame.get();
    f->Create();
    f->StopStartupTimer();
    f->show();
    f->SetMainPanelFactory([f](CBrowserPage* page) { return new CPlanListPage(f, page); });
    QElapsedTimer first;
    first.start();
    f->OpenInitialPages();
    std::printf("OpenInitialPages with the first list fill: %.1f ms\n", Ms(first));
    qint64 fakeNow = 0;
    // Each close comes a second after the last, past the strip's 800 ms rule.
    f->TabStrip()->SetClock([&fakeNow] { return fakeNow += 1000; });

    auto* mainPage = static_cast<CBrowserPage*>(f->TabStrip()->GetTabPage(0));
    auto* listPage = static_cast<CPlanListPage*>(mainPage->Panel());
    {
      bool loaded = false;
      const auto done = QObject::connect(mainPage->Browser()->page(), &QWebEnginePage::loadFinished,
                                         [&loaded] { loaded = true; });
      WaitForLoad(loaded);
      QObject::disconnect(done);
    }
    QCoreApplication::processEvents();
    if (listPage->RowCount() != plans) {
      std::fprintf(stderr, "list shows %d plans, expected %d\n", listPage->RowCount(), plans);
      ++failures;
    }
    CPlanListCtrl* list = listPage->List();
    std::printf("list viewport %dx%d, %d rows a page\n", list->viewport()->width(), list->viewport()->height(),
                list->verticalScrollBar()->pageStep());

    // RefreshPlanList alone, and until the list has been painted with it.
    std::vector<double> refresh, refreshPainted;
    for (int r = 0; r < runs; ++r) {
      QCoreApplication::processEvents();
      QElapsedTimer t;
      t.start();
      listPage->RefreshPlanList();
      const double a = Ms(t);
      QCoreApplication::processEvents();
      list->viewport()->repaint();
      refresh.push_back(a);
      refreshPainted.push_back(Ms(t));
      if (listPage->RowCount() != plans) ++failures;
    }
    PrintSeries("RefreshPlanList, " + std::to_string(plans) + " plans", refresh);
    PrintSeries("RefreshPlanList then events and a repaint", refreshPainted);

    // Opening the editor: OpenPlanEditor until it returns and the queued events have run once.
    std::vector<double> open, openPainted, close;
    for (int r = 0; r < runs; ++r) {
      QCoreApplication::processEvents();
      const int tabsBefore = f->TabStrip()->GetTabCount();
      QElapsedTimer t;
      t.start();
      CPlanEditorPage* editor = OpenPlanEditor(f, bigId, listPage);
      bool loaded = false;
      CBrowserPage* page = f->CurrentPage();
      QMetaObject::Connection done;
      if (page) done = QObject::connect(page->Browser()->page(), &QWebEnginePage::loadFinished, [&loaded] { loaded = true; });
      QCoreApplication::processEvents();
      open.push_back(Ms(t));
      f->repaint();
      openPainted.push_back(Ms(t));
      if (!editor || editor->Plan().items.size() != static_cast<size_t>(items) ||
          editor->List()->Rows()->rowCount() != items || f->TabStrip()->GetTabCount() != tabsBefore + 1) {
        std::fprintf(stderr, "editor run %d did not open the plan\n", r);
        QObject::disconnect(done);
        ++failures;
        break;
      }
      // Its web strip finishes loading before the tab goes, so one run's
      // renderer work does not land in the next run's figure.
      if (page && !WaitForLoad(loaded)) std::fprintf(stderr, "editor page did not load\n");
      QObject::disconnect(done);
      t.restart();
      f->TabStrip()->CloseTab(f->TabStrip()->GetCurrentTab());
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QCoreApplication::processEvents();
      close.push_back(Ms(t));
      if (f->TabStrip()->GetTabCount() != tabsBefore) {
        std::fprintf(stderr, "editor tab did not close\n");
        ++failures;
        break;
      }
    }
    if (!open.empty()) PrintSeries("OpenPlanEditor, " + std::to_string(items) + " items, with one event pass", open);
    if (!openPainted.empty()) PrintSeries("OpenPlanEditor, then the whole window repainted", openPainted);
    if (!close.empty()) PrintSeries("closing the editor tab (not a goal, for reference)", close);

    // Scrolling the list from top to bottom a page at a time, each step painted.
    listPage->RefreshPlanList();
    QCoreApplication::processEvents();
    QScrollBar* bar = list->verticalScrollBar();
    std::vector<double> steps, firstPass, passes;
    for (int pass = 0; pass < 3; ++pass) {
      bar->setValue(0);
      list->viewport()->repaint();
      QCoreApplication::processEvents();
      QElapsedTimer whole;
      whole.start();
      for (int v = bar->pageStep();; v += bar->pageStep()) {
        QElapsedTimer t;
        t.start();
        bar->setValue(std::min(v, bar->maximum()));
        list->viewport()->repaint();
        steps.push_back(Ms(t));
        if (pass == 0) firstPass.push_back(Ms(t));
        if (v >= bar->maximum()) break;
      }
      passes.push_back(Ms(whole));
      QCoreApplication::processEvents();
    }
    std::printf("scrolling %d rows a page at a time: %zu steps a pass; step median %.2f ms, worst %.2f ms "
                "(first pass worst %.2f ms); whole pass median %.1f ms\n",
                bar->pageStep(), firstPass.size(), Median(steps), *std::max_element(steps.begin(), steps.end()),
                *std::max_element(firstPass.begin(), firstPass.end()), Median(passes));

    frame.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  delete profile;
  SetPrompt(nullptr);
  if (prompt.count) ++failures;
  std::printf("%s\n", failures ? "FAILED: see the messages above" : "all runs completed");
  return failures ? 1 : 0;
}
