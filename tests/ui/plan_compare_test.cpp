// "比较方案" on the plan list: two ticked plans side by side in a tab of
// their own, printed and exported to PDF, on real files and real pages.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPrinter>
#include <QSignalSpy>
#include <QWebEngineView>
#include <filesystem>

#include "common/GbkQt.h"
#include "common/SkinButton.h"
#include "core/budget_test_util.h"
#include "core/test_util.h"
#include "plans/PlanComparePage.h"
#include "plans/PlanListCtrl.h"
#include "plans/PlanPages.h"
#include "plans/PrintCommands.h"
#include "shell/BrowserPage.h"
#include "shell/MainFrame.h"
#include "ui/ui_test_util.h"

using namespace domivex;
using testutil::G;
using uitest::WaitFor;

namespace {

const char kGuideConfig[] = "[CLASS_NUM]\r\n50\r\n[CLASS_BEGIN]\r\n水电改造\r\n瓷砖\r\n防水\r\n[CLASS_END]\r\n";

// Items of 22,817.50 against 24,260.00 (worked out in the core tests of the comparison).
const char kOld[] =
    "水电改造\tPPR水管\t25\t10\t250.000000\tunit=米\t\r\n"
    "水电改造\t开关插座\t12\t3\t36.000000\t\r\n"
    "瓷砖\t地砖 800×800\t120.5\t153\t18436.500000\tunit=平方米\t\r\n"
    "防水\t柔性防水涂料\t895\t1\t895.000000\t\r\n"
    "瓷砖\t墙砖 300×600\t80\t40\t3200.000000\t\r\n"
    "油漆\t乳胶漆\t35\t0\t0.000000\t\r\n";
const char kNew[] =
    "瓷砖\t地砖 800×800\t98\t153\t14994.000000\tunit=平方米\t\r\n"
    "水电改造\t开关插座\t12\t3\t36.000000\t\r\n"
    "水电改造\tPPR水管\t28\t10\t280.000000\tunit=米\t\r\n"
    "瓷砖\t墙砖 300×450\t70\t40\t2800.000000\t\r\n"
    "油漆\t乳胶漆\t35\t20\t700.000000\t\r\n"
    "门窗\t实木门\t1800\t3\t5400.000000\t\r\n"
    "水电改造\t水管保温\t5\t10\t50.000000\t\r\n";

std::string PlanText(const std::string& name, const std::string& items, const std::string& tail = "") {
  return G("[TASK_NAME]\r\n" + name + "\r\n\r\n[TASK_ROOM]\r\n3\r\n\r\n[TASK_HALL]\r\n2\r\n\r\n[TASK_KITCHEN]\r\n1"
           "\r\n\r\n[TASK_WC]\r\n2\r\n\r\n[CLASS_BEGIN]\r\n" + items + "[CLASS_END]\r\n" + tail);
}

// Rows in id order: the old flat, a third plan, the new flat.
const std::string kOldId = "task_20261216090000000001";
const std::string kOtherId = "task_20261216090000000002";
const std::string kNewId = "task_20261216090000000003";

void ClickCell(CPlanListCtrl* list, int row, int column) {
  const QRect cell = list->visualRect(list->Rows()->index(row, column));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
}

QString ShotPath(const char* name) {
  QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
  return QStringLiteral(SCREENSHOT_DIR "/") + QString::fromUtf8(name);
}

// The text the page shows, as the engine lays it out.
QString PageText(CBrowserPage* page) {
  QString text;
  bool done = false;
  page->WebPage()->toPlainText([&](const QString& t) {
    text = t;
    done = true;
  });
  EXPECT_TRUE(WaitFor([&] { return done; }));
  return text;
}

// Answers the print dialog with a PDF printer and the file dialog with a path.
struct ScriptedChoosers {
  ScriptedChoosers() : oldPrinter(ChoosePrinter()), oldSave(ChooseSavePath()) {
    ChoosePrinter() = [this](QPrinter& printer, QWidget*) {
      ++printDialogs;
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(printPath);
      return !printPath.isEmpty();
    };
    ChooseSavePath() = [this](QWidget*, const QString&, const QString& suggested, const QString&) {
      suggestions.push_back(suggested);
      return savePath;
    };
  }
  ~ScriptedChoosers() {
    ChoosePrinter() = oldPrinter;
    ChooseSavePath() = oldSave;
  }
  PrinterChooser oldPrinter;
  SavePathChooser oldSave;
  QString printPath, savePath;
  int printDialogs = 0;
  std::vector<QString> suggestions;
};

class PlanCompareUiTest : public testing::Test {
 protected:
  void SetUp() override {
    harness = std::make_unique<uitest::FrameHarness>(kGuideConfig, 1280, 860);
    ::mkdir((harness->dir() / "data/task").c_str(), 0755);
    WritePlan(kOldId, PlanText("旧房", kOld));
    WritePlan(kOtherId, PlanText("别墅", "防水\t涂料\t100\t1\t100.000000\t\r\n"));
    // The new flat with a discount of 500: 23,760.00 in all.
    WritePlan(kNewId, PlanText("新房", kNew, "[FEE_BEGIN]\r\ndiscount=500\r\n[FEE_END]\r\n"));
    LastExportFolder() = QString::fromStdString(exports.path());
    CMainFrame* f = &frame();
    f->SetMainPanelFactory([f](CBrowserPage* page) { return new CPlanListPage(f, page); });
    f->OpenInitialPages();
  }
  void WritePlan(const std::string& id, const std::string& text) {
    testutil::WriteBytes(harness->dir() / ("data/task/" + id + ".ini"), text);
  }
  CMainFrame& frame() { return harness->frame(); }
  CPlanListPage* ListPage() {
    return static_cast<CPlanListPage*>(static_cast<CBrowserPage*>(frame().TabStrip()->GetTabPage(0))->Panel());
  }
  // Presses the button and waits for the comparison's page; null when no tab opened.
  CBrowserPage* Compare() {
    const int tabs = frame().TabStrip()->GetTabCount();
    ListPage()->Button(CPlanListPage::ComparePlans)->click();
    if (frame().TabStrip()->GetTabCount() != tabs + 1) return nullptr;
    CBrowserPage* page = frame().CurrentPage();
    QSignalSpy loaded(page->WebPage(), &QWebEnginePage::loadFinished);
    // Generous: an engine still closing many pages of an earlier test is slow to start.
    EXPECT_TRUE(WaitFor([&] { return loaded.count() > 0; }, 120000));
    EXPECT_NE(page->BrowserTitle().find(G("方案比较")), std::string::npos);
    return page;
  }

  uitest::ScriptedPrompt prompt;
  testutil::TempDir exports;
  std::unique_ptr<uitest::FrameHarness> harness;
};

}  // namespace

TEST_F(PlanCompareUiTest, AsksForExactlyTwoTickedPlans) {
  CPlanListPage* list = ListPage();
  ASSERT_EQ(list->RowCount(), 3);
  CSkinButton* button = list->Button(CPlanListPage::ComparePlans);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), QStringLiteral("比较方案"));
  EXPECT_TRUE(button->isVisible());
  EXPECT_FALSE(button->geometry().intersects(list->Button(CPlanListPage::RestorePlans)->geometry()));
  EXPECT_FALSE(button->geometry().intersects(list->List()->geometry()));

  const int tabs = frame().TabStrip()->GetTabCount();
  const struct {
    std::vector<int> clicks;  // rows whose tick box is clicked before pressing
    const char* message;
  } cases[] = {
      {{}, "请选中两个要比较的方案(现在选中了0个)"},
      {{0}, "请选中两个要比较的方案(现在选中了1个)"},
      {{1, 2}, "请选中两个要比较的方案(现在选中了3个)"},
      {{1, 2, 0}, "请选中两个要比较的方案(现在选中了0个)"},  // all unticked again
  };
  for (const auto& c : cases) {
    prompt.messages.clear();
    for (int row : c.clicks) ClickCell(list->List(), row, 0);
    list->List()->SelectRow(1);  // a selected row alone is no choice
    button->click();
    ASSERT_EQ(prompt.messages.size(), 1u) << c.message;
    EXPECT_EQ(prompt.messages[0], QString::fromUtf8(c.message));
    EXPECT_EQ(frame().TabStrip()->GetTabCount(), tabs);
  }
}

TEST_F(PlanCompareUiTest, TabShowsBothPlansPrintsAndExports) {
  CPlanListPage* list = ListPage();
  ClickCell(list->List(), 0, 0);
  ClickCell(list->List(), 2, 0);
  CBrowserPage* page = Compare();
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(prompt.messages.empty());
  EXPECT_EQ(page->BrowserTitle(), G("旧房 与 新房 方案比较"));
  EXPECT_TRUE(testutil::Exists(harness->dir() / ("temp/compare_" + kOldId + "_" + kNewId + ".html")));
  auto* panel = qobject_cast<CPlanComparePanel*>(page->Panel());
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->PrintButton()->text(), QStringLiteral("打印"));
  EXPECT_EQ(panel->PdfButton()->text(), QStringLiteral("导出PDF"));
  EXPECT_EQ(page->Browser()->geometry().left(), CPlanComparePanel::kPanelWidth);
  EXPECT_EQ(page->Browser()->width(), page->width() - CPlanComparePanel::kPanelWidth);

  const QString text = PageText(page);
  for (const char* part : {"方案一:旧房(3室2厅1厨2卫)", "方案二:新房(3室2厅1厨2卫)", "合计 ¥22,817.50", "合计 ¥23,760.00",
                           "按装修内容", "按项目", "直接费", "+1,442.50", "+6.3%", "优惠", "-500.00", "+942.50", "+4.1%", "-3,842.50", "-17.8%", "新增", "水管保温",
                           "删除", "柔性防水涂料", "墙砖 300×600 → 墙砖 300×450", "120.50 × 153 平方米", "98.00 × 153 平方米"}) {
    EXPECT_TRUE(text.contains(QString::fromUtf8(part))) << part << "\n" << text.toStdString();
  }
  EXPECT_FALSE(text.contains(QStringLiteral("别墅"))) << "the unticked plan takes no part";

  // As a person sees it: the page drawn beside the buttons, increases in red and savings in green.
  QTest::qWait(300);
  const QImage shot = frame().grab().toImage();
  EXPECT_TRUE(shot.save(ShotPath("plan_compare.png")));
  const QImage view = page->Browser()->grab().toImage();
  int dark = 0, red = 0, green = 0;
  for (int y = 0; y < view.height(); ++y) {
    for (int x = 0; x < view.width(); ++x) {
      const QColor c = view.pixelColor(x, y);
      dark += qGray(c.rgb()) < 128;
      red += c.red() > 140 && c.green() < 80 && c.blue() < 80;
      green += c.green() > 70 && c.red() < 60 && c.blue() < 60;
    }
  }
  EXPECT_GT(dark, 2000);
  EXPECT_LT(dark, view.width() * view.height() / 3) << "a page, not a black square";
  EXPECT_GT(red, 30);
  EXPECT_GT(green, 30);

  // 导出PDF: named after both plans, in the last folder; the text reads back.
  ScriptedChoosers choosers;
  choosers.savePath = QString::fromStdString(exports / "compare.pdf");
  QSignalSpy exported(panel, &CPlanComparePanel::pdfExported);
  const mode_t oldMask = ::umask(022);
  panel->PdfButton()->click();
  ASSERT_EQ(choosers.suggestions.size(), 1u);
  EXPECT_EQ(choosers.suggestions[0], QString::fromStdString(exports.path()) + QStringLiteral("旧房与新房比较.pdf"));
  ASSERT_TRUE(WaitFor([&] { return exported.count() == 1; }, 30000));
  ::umask(oldMask);
  EXPECT_TRUE(exported[0][1].toBool());
  struct stat st {};
  ASSERT_EQ(::stat((exports / "compare.pdf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  const std::string pdf = budgettest::PdfText(exports / "compare.pdf");
  for (const char* part : {"方案比较", "旧房", "新房", "22,817.50", "24,260.00", "23,760.00", "+942.50", "+6.3%", "实木门",
                           "+5,400.00", "-100.0%", "柔性防水涂料"}) {
    EXPECT_NE(pdf.find(part), std::string::npos) << part << "\n" << pdf;
  }

  // 打印 and Ctrl+P print the page, not the button column.
  QSignalSpy printed(page->Browser(), &QWebEngineView::printFinished);
  for (int way = 0; way < 2; ++way) {
    const std::string out = exports / ("printed" + std::to_string(way) + ".pdf");
    choosers.printPath = QString::fromStdString(out);
    if (way == 0) {
      panel->PrintButton()->click();
    } else {
      frame().activateWindow();
      ASSERT_TRUE(QTest::qWaitForWindowActive(&frame()));
      QTest::keyClick(&frame(), Qt::Key_P, Qt::ControlModifier);
    }
    EXPECT_EQ(choosers.printDialogs, way + 1);
    ASSERT_TRUE(WaitFor([&] { return printed.count() == way + 1; }, 30000)) << way;
    EXPECT_TRUE(printed.last()[0].toBool());
    EXPECT_GT(budgettest::PdfInk(out), 0.005) << way;
  }
  EXPECT_TRUE(prompt.messages.empty());
}

TEST_F(PlanCompareUiTest, OpenEditorsChangesAreCompared) {
  CPlanListPage* list = ListPage();
  // The old flat open in its editor with 20 m of pipe typed but not saved.
  list->List()->SelectRow(0);
  list->OnEditPlan();
  auto* editor = qobject_cast<CPlanEditorPage*>(frame().CurrentPage()->Panel());
  ASSERT_NE(editor, nullptr);
  editor->List()->SelectRow(0);
  editor->ShowSelectedItem();
  editor->QuantityBox()->setText(QStringLiteral("20"));
  ASSERT_EQ(editor->Plan().modified, 1);
  const std::string file = testutil::ReadBytes(harness->dir() / ("data/task/" + kOldId + ".ini"));

  frame().TabStrip()->SetCurrentTab(0);
  frame().ActivateSelectedTab();
  ClickCell(list->List(), 0, 0);
  ClickCell(list->List(), 2, 0);
  CBrowserPage* page = Compare();
  ASSERT_NE(page, nullptr);
  const QString text = PageText(page);
  // 500 - 280 for the pipes; 23,067.50 in all.
  EXPECT_TRUE(text.contains(QStringLiteral("合计 ¥23,067.50"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("-220.00"))) << text.toStdString();
  EXPECT_EQ(testutil::ReadBytes(harness->dir() / ("data/task/" + kOldId + ".ini")), file) << "nothing saved";
  EXPECT_EQ(editor->Plan().modified, 1);
}

TEST_F(PlanCompareUiTest, PlanGoneOrPageUnwritable) {
  CPlanListPage* list = ListPage();
  ClickCell(list->List(), 0, 0);
  ClickCell(list->List(), 1, 0);
  const int tabs = frame().TabStrip()->GetTabCount();

  // The temp folder is a file: the page cannot be written, and the user is told.
  std::filesystem::remove_all(harness->dir() / "temp");
  testutil::WriteBytes(harness->dir() / "temp", "x");
  list->Button(CPlanListPage::ComparePlans)->click();
  ASSERT_EQ(prompt.messages.size(), 1u);
  EXPECT_EQ(prompt.messages[0], QStringLiteral("比较结果无法写入,请检查程序文件夹是否可写"));
  EXPECT_EQ(frame().TabStrip()->GetTabCount(), tabs);

  // A ticked plan deleted behind the list's back: said so, and the list shows what is there.
  std::filesystem::remove(harness->dir() / ("data/task/" + kOtherId + ".ini"));
  list->Button(CPlanListPage::ComparePlans)->click();
  ASSERT_EQ(prompt.messages.size(), 2u);
  EXPECT_EQ(prompt.messages[1], QStringLiteral("方案“别墅”已不在方案文件夹中"));
  EXPECT_EQ(list->RowCount(), 2);
  EXPECT_EQ(frame().TabStrip()->GetTabCount(), tabs);
}
