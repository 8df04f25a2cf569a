// Times the budget features on a plan of 2,000 items: the editor's live total
// per keystroke in the price box, building the budget sheet, exporting it as a
// PDF through WebEngine, and writing the Excel file. Runs on the offscreen
// platform unless QT_QPA_PLATFORM says otherwise.
// Usage: budget_bench [ITEMS [RUNS]]
#include <stdlib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/Gbk.h"
#include "common/Prompt.h"
#include "plans/BudgetSheet.h"
#include "plans/BudgetSheetPage.h"
#include "plans/Money.h"
#include "plans/Plan.h"
#include "plans/PlanListCtrl.h"
#include "plans/PlanPages.h"
#include "plans/PlanStore.h"
#include "plans/XlsxExport.h"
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
  std::vector<double> sorted = ms;
  std::sort(sorted.begin(), sorted.end());
  std::printf("%s: median %.3f ms, p95 %.3f, min %.3f, max %.3f (%zu runs)\n", label.c_str(), Median(ms),
              sorted[std::min(sorted.size() - 1, sorted.size() * 95 / 100)], sorted.front(), sorted.back(),
              ms.size());
}

double Ms(const QElapsedTimer& t) { return t.nsecsElapsed() / 1e6; }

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

bool WaitUntil(const bool& flag, int ms = 60000) {
  QElapsedTimer t;
  t.start();
  while (!flag && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  return flag;
}

void Type(QWidget* widget, int key, const QString& text) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(widget, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(widget, &release);
}

}  // namespace

int main(int argc, char** argv) {
  const int items = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;

  char pattern[] = "/tmp/budget_bench.XXXXXX";
  if (!::mkdtemp(pattern)) {
    std::perror("mkdtemp");
    return 1;
  }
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
  const char* categories[] = {"水电改造", "防水", "瓷砖", "吊顶", "木工", "油漆", "橱柜", "灯具"};
  const std::string id = "task_20260101000000000001";
  {
    CPlan plan;
    plan.id = id;
    plan.path = CPlanStore(folder).PlanPath(id);
    plan.name = Gbk::FromUtf8("大户型整装");
    plan.rooms = "4";
    plan.halls = "2";
    plan.kitchens = "1";
    plan.bathrooms = "2";
    for (int j = 0; j < items; ++j) {
      PlanItem item;
      item.category = Gbk::FromUtf8(categories[j % 8]);
      item.material = Gbk::FromUtf8("品牌 型号 说明 ") + std::to_string(j + 1);
      item.unitPrice = std::to_string(10 + j % 90) + ".50";
      item.quantity = std::to_string(1 + j % 20) + ".00";
      plan.items.push_back(std::move(item));
      plan.RecalcItemTotal(j);
    }
    if (plan.SavePlan() != 0) return 1;
  }

  CountingPrompt prompt;
  SetPrompt(&prompt);
  QWebEngineProfile* profile = CSimpleWebApp::CreateProfile(folder);
  GConfig placement;
  placement.right = 1280;
  placement.bottom = 800;
  int failures = 0;
  {
    auto frame = std::make_unique<CMainFrame>(folder, &placement, profile);
    CMainFrame* f = frame.get();
    f->Create();
    f->StopStartupTimer();
    f->show();
    f->SetMainPanelFactory([f](CBrowserPage* page) { return new CPlanListPage(f, page); });
    f->OpenInitialPages();
    auto* listPage = static_cast<CPlanListPage*>(static_cast<CBrowserPage*>(f->TabStrip()->GetTabPage(0))->Panel());
    listPage->List()->SelectRow(0);
    listPage->OnEditPlan();
    auto* editor = static_cast<CPlanEditorPage*>(f->CurrentPage()->Panel());
    QCoreApplication::processEvents();
    std::printf("plan of %zu items, %s\n", editor->Plan().items.size(), qPrintable(editor->TotalLabel()->text()));

    // A keystroke in the price box: the item, its total and the live total, and
    // then the label painted; and the total's sum and text alone.
    QLineEdit* price = editor->PriceBox();
    price->setFocus();
    price->end(false);
    std::vector<double> keystroke, painted, sumOnly;
    for (int k = 0; k < 200; ++k) {
      QElapsedTimer t;
      t.start();
      if (k % 2 == 0) {
        Type(price, Qt::Key_5, QStringLiteral("5"));
      } else {
        Type(price, Qt::Key_Backspace, QString());
      }
      keystroke.push_back(Ms(t));
      editor->TotalLabel()->repaint();
      painted.push_back(Ms(t));
      QElapsedTimer s;
      s.start();
      editor->RefreshTotal();
      sumOnly.push_back(Ms(s));
    }
    PrintSeries("keystroke in 单价 with the live total (" + std::to_string(items) + " items)", keystroke);
    PrintSeries("  the same until the total label is painted", painted);
    PrintSeries("  RefreshTotal alone (sum and text)", sumOnly);

    std::vector<double> build, xlsx;
    std::string page;
    for (int r = 0; r < runs; ++r) {
      QElapsedTimer t;
      t.start();
      page = BuildBudgetSheet(editor->Plan(), Gbk::FromUtf8("2026年12月16日"));
      build.push_back(Ms(t));
    }
    PrintSeries("BuildBudgetSheet, " + std::to_string(page.size() / 1024) + " KiB page", build);
    for (int r = 0; r < runs; ++r) {
      QElapsedTimer t;
      t.start();
      if (ExportPlanXlsx(editor->Plan(), folder + "plan.xlsx") != 0) ++failures;
      xlsx.push_back(Ms(t));
    }
    PrintSeries("ExportPlanXlsx, " + std::to_string(std::filesystem::file_size(folder + "plan.xlsx") / 1024) +
                    " KiB file",
                xlsx);

    // The sheet tab until its page has loaded, then PDF exports of it.
    std::vector<double> open, pdf;
    CBrowserPage* sheet = nullptr;
    for (int r = 0; r < runs; ++r) {
      bool loaded = false;
      QElapsedTimer t;
      t.start();
      sheet = OpenBudgetSheet(f, editor->Plan());
      if (!sheet) return 1;
      QObject::connect(sheet->WebPage(), &QWebEnginePage::loadFinished, [&loaded] { loaded = true; });
      if (!WaitUntil(loaded)) ++failures;
      open.push_back(Ms(t));
    }
    PrintSeries("budget sheet tab until loaded", open);
    auto* panel = qobject_cast<CBudgetSheetPanel*>(sheet->Panel());
    for (int r = 0; r < runs; ++r) {
      bool done = false, ok = false;
      const auto c = QObject::connect(panel, &CBudgetSheetPanel::pdfExported, [&](const QString&, bool success) {
        done = true;
        ok = success;
      });
      QElapsedTimer t;
      t.start();
      panel->ExportPdf(QString::fromStdString(folder + "sheet.pdf"));
      if (!WaitUntil(done) || !ok) ++failures;
      pdf.push_back(Ms(t));
      QObject::disconnect(c);
    }
    PrintSeries("PDF export of the sheet (A4, " +
                    std::to_string(std::filesystem::file_size(folder + "sheet.pdf") / 1024) + " KiB)",
                pdf);
    f->Shutdown();
  }
  SetPrompt(nullptr);
  if (failures || prompt.count) {
    std::fprintf(stderr, "%d failures, %d prompts\n", failures, prompt.count);
    return 1;
  }
  return 0;
}
