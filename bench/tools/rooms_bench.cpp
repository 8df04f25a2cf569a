// Rooms on a big plan: 50 rooms and 2,000 items, half of them tied to a room.
// Times changing one room's size until the editor's total is repainted (goal
// under 5 ms), opening and saving such a plan against the same plan without
// rooms, units or ties (goal at most 1.2 times), the statistics view after an
// edit (goal under 16 ms) and undoing a delete of 1,000 items (goal under 50 ms). Offscreen unless
// QT_QPA_PLATFORM says otherwise.
// Usage: rooms_bench [ITEMS [ROOMS [RUNS]]]
#include <stdlib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTableWidget>
#include <QLineEdit>
#include <QUndoStack>
#include <QWebEngineProfile>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/Gbk.h"
#include "common/Prompt.h"
#include "common/SkinButton.h"
#include "plans/Plan.h"
#include "plans/PlanListCtrl.h"
#include "plans/PlanPages.h"
#include "plans/PlanStore.h"
#include "plans/RoomTable.h"
#include "plans/Rooms.h"
#include "plans/StatsDialog.h"
#include "shell/BrowserPage.h"
#include "shell/MainFrame.h"
#include "shell/SimpleWebApp.h"

using namespace domivex;

namespace {

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void Print(const char* label, const std::vector<double>& ms) {
  std::vector<double> s = ms;
  std::sort(s.begin(), s.end());
  std::printf("%s: median %.3f ms, min %.3f, max %.3f (%zu runs)\n", label, Median(ms), s.front(), s.back(), s.size());
}

double Ms(const QElapsedTimer& t) { return t.nsecsElapsed() / 1e6; }

class SilentPrompt : public IPrompt {
 public:
  void Warn(QWidget*, const QString&) override {}
  Answer AskYesNo(QWidget*, const QString&) override { return Answer::No; }
  Answer AskYesNoCancel(QWidget*, const QString&) override { return Answer::No; }
};

CPlan MakePlan(const std::string& folder, const std::string& id, int items, int rooms, bool extras) {
  CPlan plan;
  plan.id = id;
  plan.path = CPlanStore(folder).PlanPath(id);
  plan.name = Gbk::FromUtf8("大户型整装");
  plan.rooms = "4";
  plan.halls = "2";
  plan.kitchens = "1";
  plan.bathrooms = "2";
  if (extras) {
    for (int r = 0; r < rooms; ++r) {
      plan.roomList.push_back({std::to_string(r + 1), Gbk::FromUtf8("房间") + std::to_string(r + 1),
                               std::to_string(3 + r % 5), "3.5", "2.8", "2.4"});
    }
  }
  const char* measures[] = {"floor", "walls", "ceiling", "perimeter"};
  for (int j = 0; j < items; ++j) {
    PlanItem item;
    item.category = Gbk::FromUtf8("瓷砖");
    item.material = Gbk::FromUtf8("品牌 型号 说明 ") + std::to_string(j + 1);
    item.unitPrice = std::to_string(10 + j % 90) + ".50";
    item.quantity = "1";
    if (extras) {
      SetItemExtra(item, "unit", Gbk::FromUtf8("平方米"));
      if (j % 2 == 0) SetTie(item, {std::to_string(1 + j / 2 % rooms), MeasureFromKey(measures[j % 4]), 5});
    }
    plan.items.push_back(std::move(item));
  }
  ApplyRoomTies(plan);
  for (int j = 0; j < items; ++j) plan.RecalcItemTotal(j);
  return plan;
}

}  // namespace

int main(int argc, char** argv) {
  const int items = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  const int rooms = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50;
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 21;

  char pattern[] = "/tmp/rooms_bench.XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  struct RemoveFolder {
    const char* path;
    ~RemoveFolder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } removeFolder{pattern};
  const std::string folder = std::string(pattern) + "/";
  std::filesystem::create_directories(folder + "data/task");

  const std::string withId = "task_20260101000000000001", plainId = "task_20260101000000000002";
  if (MakePlan(folder, withId, items, rooms, true).SavePlan() != 0) return 1;
  if (MakePlan(folder, plainId, items, rooms, false).SavePlan() != 0) return 1;

  // Opening and saving: the plan's file read and parsed, then written back. The
  // two plans take turns, so that neither gets the cold first runs alone.
  {
    std::vector<double> withMs, plainMs;
    for (int r = 0; r < runs; ++r) {
      for (const std::string& id : {withId, plainId}) {
        QElapsedTimer t;
        t.start();
        CPlan plan;
        plan.LoadPlan(id, CPlanStore(folder).PlanPath(id));
        if (plan.SavePlan() != 0) return 1;
        (id == withId ? withMs : plainMs).push_back(Ms(t));
      }
    }
    Print("open+save with rooms", withMs);
    Print("open+save plain", plainMs);
    std::printf("open+save ratio: %.2f (goal at most 1.2)\n", Median(withMs) / Median(plainMs));
  }


  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  SilentPrompt prompt;
  SetPrompt(&prompt);
  QWebEngineProfile* profile = CSimpleWebApp::CreateProfile(folder);
  GConfig placement;
  placement.right = 1280;
  placement.bottom = 800;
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
    QApplication::processEvents();
    std::vector<double> ms;
    for (int r = 0; r < runs; ++r) {
      QElapsedTimer t;
      t.start();
      // One room's length typed in its cell; tied items, rows and the total follow.
      editor->RoomTable()->item(0, CRoomTable::Length)->setText(QString::number(4 + r % 2));
      editor->TotalLabel()->repaint();
      editor->List()->viewport()->repaint();
      ms.push_back(Ms(t));
    }
    Print("room size to repainted total", ms);
    std::printf("total: %s\n", qPrintable(editor->TotalLabel()->text()));

    // The statistics view made anew after one edit (goal under 16 ms).
    ms.clear();
    for (int r = 0; r < runs; ++r) {
      editor->PriceBox()->setText(QString::number(20 + r));
      QElapsedTimer t;
      t.start();
      CStatsDialog stats(editor->Plan(), editor);
      stats.show();
      stats.repaint();
      ms.push_back(Ms(t));
    }
    Print("statistics view after one edit", ms);

    // Half the items ticked and deleted, then the delete undone (goal under 50 ms).
    ms.clear();
    for (int r = 0; r < std::min(runs, 7); ++r) {
      for (int j = 0; j < items; j += 2) editor->Plan().ToggleTick(j);
      editor->Button(CPlanEditorPage::DeleteItems)->click();
      QElapsedTimer t;
      t.start();
      editor->UndoStack()->undo();
      editor->List()->viewport()->repaint();
      ms.push_back(Ms(t));
      for (int j = 0; j < items; j += 2) editor->Plan().ToggleTick(j);
    }
    Print("undo of a delete of half the items", ms);
    editor->Plan().modified = 0;
  }
  return 0;
}
