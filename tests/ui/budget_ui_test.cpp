// The editor's live total and number hints, the budget sheet tab with its PDF
// and printing, Ctrl+P, and the Excel export, on real pages and real files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPrinter>
#include <QProcess>
#include <QSignalSpy>
#include <QUndoStack>
#include <QWebEngineView>

#include "common/GbkQt.h"
#include "common/HttpRequest.h"
#include "online/LoginDialog.h"
#include "online/PlanSyncCommands.h"
#include "common/SkinButton.h"
#include "core/budget_test_util.h"
#include "core/test_util.h"
#include "plans/BudgetSheetPage.h"
#include "plans/ItemDialog.h"
#include "plans/Money.h"
#include "plans/Rooms.h"

#include "plans/NumberHints.h"
#include "plans/PlanListCtrl.h"
#include "plans/PlanPages.h"
#include "plans/PrintCommands.h"
#include "shell/BrowserPage.h"
#include "shell/MainFrame.h"
#include "ui/ui_test_util.h"

using namespace domivex;
using testutil::G;
using uitest::OnNextDialog;
using uitest::WaitFor;

namespace {

const char kGuideConfig[] =
    "[CLASS_NUM]\r\n50\r\n[CLASS_BEGIN]\r\n水电改造|TEXT,水管选PPR,-\r\n防水\r\n瓷砖\r\n吊顶\r\n[CLASS_END]\r\n";

// Totals 250 + 18,436.5 + 895 + 36 = 19,617.5; the ceiling row is empty.
const char kItems[] =
    "水电改造\tPPR水管\t25\t10\t250.000000\t\r\n"
    "瓷砖\t地砖 800×800\t120.5\t153\t18436.500000\t\r\n"
    "吊顶\t\t\t\t\t\r\n"
    "防水\t柔性防水涂料\t895\t1\t895.000000\t\r\n"
    "水电改造\t开关插座\t12\t3\t36.000000\t\r\n";

// Builds a plan file in GBK with CRLF line ends. The items must end in a line break of their own,
// as the closing marker follows them directly. The counts of 3, 2, 1 and 2 rooms are what the
// editor's tab later shows as "3室2厅1厨2卫".
std::string PlanText(const std::string& name, const std::string& items) {
  return G("[TASK_NAME]\r\n" + name + "\r\n\r\n[TASK_ROOM]\r\n3\r\n\r\n[TASK_HALL]\r\n2\r\n\r\n[TASK_KITCHEN]\r\n1"
           "\r\n\r\n[TASK_WC]\r\n2\r\n\r\n[CLASS_BEGIN]\r\n" + items + "[CLASS_END]\r\n");
}

// Names the plan's file under data/task and, later, the sheet's page under temp.
const std::string kPlanId = "task_20261216093000000001";

// Types text as an input method delivers it: one key event carrying the text.
void TypeText(QWidget* widget, const QString& text) {
  // The event has no key code, just the text, so "１２．５" arrives in one piece and not digit by
  // digit. sendEvent returns once the widget has handled it, so the result can be checked at once,
  // and it does not take over the event on the stack.
  QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text);
  QApplication::sendEvent(widget, &press);
}

QString ShotPath(const char* name) {
  QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
  return QStringLiteral(SCREENSHOT_DIR "/") + QString::fromUtf8(name);
}

// Answers the print dialog with a PDF printer writing to `path`, and the file dialog with `savePath`.
struct ScriptedChoosers {
  ScriptedChoosers() : oldPrinter(ChoosePrinter()), oldSave(ChooseSavePath()) {
    ChoosePrinter() = [this](QPrinter& printer, QWidget*) {
      // Counted before the answer is given, so cancelled dialogs are included.
      ++printDialogs;
      if (printPath.isEmpty()) return false;
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(printPath);
      return true;
    };
    ChooseSavePath() = [this](QWidget*, const QString& caption, const QString& suggested, const QString&) {
      captions.push_back(caption);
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
  // An empty path plays the user who cancels. Both start empty, so a test that sets nothing
  // cancels.
  QString printPath, savePath;
  int printDialogs = 0;
  std::vector<QString> captions, suggestions;
};

class BudgetUiTest : public testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a fresh frame. The export folder is set here because it is remembered outside
    // the frame and would otherwise still point into the folder of the test before.
    harness = std::make_unique<uitest::FrameHarness>(kGuideConfig, 1280, 800);
    ::mkdir((harness->dir() / "data/task").c_str(), 0755);
    LastExportFolder() = QString::fromStdString(exports.path());
  }
  // The plan file is written and the panel factory set before the first pages open: the list must
  // find the file, and the first tab gets its panel from the factory. A test that needs another
  // configuration has to write it before calling this.
  void Start(const std::string& items = kItems, const std::string& name = "新房") {
    testutil::WriteBytes(harness->dir() / ("data/task/" + kPlanId + ".ini"), PlanText(name, items));
    CMainFrame* f = &frame();
    f->SetMainPanelFactory([f](CBrowserPage* page) { return new CPlanListPage(f, page); });
    f->OpenInitialPages();
  }
  CMainFrame& frame() { return harness->frame(); }
  CPlanListPage* ListPage() {
    // The casts are not checked at run time. They rely on the first tab being the plan list, which
    // holds once Start has run.
    return static_cast<CPlanListPage*>(static_cast<CBrowserPage*>(frame().TabStrip()->GetTabPage(0))->Panel());
  }
  CPlanEditorPage* OpenEditor() {
    // Start writes a single plan, so row 0 is that plan. The editor opens as the current tab,
    // where its panel is picked up.
    ListPage()->List()->SelectRow(0);
    ListPage()->OnEditPlan();
    return static_cast<CPlanEditorPage*>(frame().CurrentPage()->Panel());
  }
  // Opens the sheet of the editor's plan and waits until its page has loaded.
  CBrowserPage* OpenSheet(CPlanEditorPage* editor) {
    const int tabs = frame().TabStrip()->GetTabCount();
    editor->Button(CPlanEditorPage::BudgetSheet)->click();
    EXPECT_EQ(frame().TabStrip()->GetTabCount(), tabs + 1);
    CBrowserPage* page = frame().CurrentPage();
    // The watch is set after the click, so it counts on the page still loading when the click
    // returns; the signal then arrives while WaitFor waits.
    QSignalSpy loaded(page->WebPage(), &QWebEnginePage::loadFinished);
    EXPECT_TRUE(WaitFor([&] { return loaded.count() > 0; }));
    EXPECT_NE(page->BrowserTitle().find(G("装修预算单")), std::string::npos);
    return page;
  }

  // Members are destroyed in reverse order, so the frame goes first, while the scripted prompt and
  // the export folder still exist.
  uitest::ScriptedPrompt prompt;
  testutil::TempDir exports;
  std::unique_ptr<uitest::FrameHarness> harness;
};

}  // namespace

TEST_F(BudgetUiTest, LiveTotalFollowsEveryChange) {
  Start();
  CPlanEditorPage* editor = OpenEditor();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->TotalLabel()->text(), QStringLiteral("合计 ¥19,617.50 · 5 项"));
  EXPECT_EQ(frame().TabStrip()->GetTabText(frame().TabStrip()->GetCurrentTab()), G("新房(3室2厅1厨2卫)"))
      << "opening normalises without marking";

  // Typing: the first item's quantity 10 → 100, then a negative price.
  editor->QuantityBox()->setCursorPosition(editor->QuantityBox()->text().size());
  // One more zero behind the decimals leaves the value at 10. Setting 100 next raises the line
  // from 250 to 2,500 and the total from 19,617.50 to 21,867.50.
  QTest::keyClicks(editor->QuantityBox(), QStringLiteral("0"));  // "10.0000000"
  editor->QuantityBox()->setText(QStringLiteral("100"));
  EXPECT_EQ(editor->TotalLabel()->text(), QStringLiteral("合计 ¥21,867.50 · 5 项"));
  editor->PriceBox()->selectAll();
  // The line becomes -250 × 100 = -25,000 and the other lines come to 19,367.50, which gives
  // -5,632.50. Negative prices are subtracted, not refused.
  QTest::keyClicks(editor->PriceBox(), QStringLiteral("-250"));
  EXPECT_EQ(editor->TotalLabel()->text(), QStringLiteral("合计 ¥-5,632.50 · 5 项"));
  editor->PriceBox()->setText(QStringLiteral("25"));

  // Adding an item (saved at once).
  OnNextDialog<CItemDialog>([](CItemDialog* d) {
    d->Field(2)->setText(QStringLiteral("1000000"));
    d->Field(3)->setText(QStringLiteral("2"));
    d->accept();
  });
  editor->Button(CPlanEditorPage::AddItem)->click();
  EXPECT_EQ(editor->TotalLabel()->text(), QStringLiteral("合计 ¥2,021,867.50 · 6 项"));

  // Moving keeps the total; deleting the ticked items lowers it.
  editor->List()->SelectRow(1);
  editor->Button(CPlanEditorPage::MoveUp)->click();
  EXPECT_EQ(editor->TotalLabel()->text(), QStringLiteral("合计 ¥2,021,867.50 · 6 项"));
  editor->Plan().ToggleTick(5);
  editor->Plan().ToggleTick(0);  // the tiles, moved up
  // The new item and the tiles go: 2,021,867.50 - 2,000,000 - 18,436.50 = 3,431. The ceiling row
  // without figures still counts, so four items are left.
  editor->Button(CPlanEditorPage::DeleteItems)->click();
  EXPECT_EQ(editor->TotalLabel()->text(), QStringLiteral("合计 ¥3,431.00 · 4 项"));
  EXPECT_TRUE(prompt.messages.empty());
}

TEST_F(BudgetUiTest, LiveTotalOfAnEmptyPlan) {
  Start("");
  CPlanEditorPage* editor = OpenEditor();
  EXPECT_EQ(editor->TotalLabel()->text(), QStringLiteral("合计 ¥0.00 · 0 项"));
}

TEST_F(BudgetUiTest, FullWidthNumbersAndHints) {
  Start();
  CPlanEditorPage* editor = OpenEditor();
  QLineEdit* price = editor->PriceBox();
  QLineEdit* quantity = editor->QuantityBox();
  EXPECT_FALSE(ShowsNumberHint(price));

  // What is not a number is never stored: the item keeps the last number typed.
  const struct {
    // What is typed, what the box then shows, what the plan's first item holds afterwards, whether
    // the box is marked as refused, and the text beside the boxes. The rows build on each other:
    // -3 stays held through the three refusals until 1.5 is accepted.
    const char* typed;
    const char* shown;
    const char* held;
    bool refused;
    const char* said;
  } cases[] = {{"１２．５", "12.5", "12.500000", false, ""},
               {"－３", "-3", "-3.000000", false, "负单价表示抵扣,从合计中减去"},  // a credit, said beside it
               {"０.７５元", "0.75元", "-3.000000", true, "不是数字,未采用"},
               {"１，２", "1，2", "-3.000000", true, "不是数字,未采用"},
               {"1e9", "1e9", "-3.000000", true, "不是数字,未采用"},
               {"1.5", "1.5", "1.500000", false, ""}};
  for (const auto& c : cases) {
    // Selecting the old text first makes the typed text replace it.
    price->selectAll();
    TypeText(price, QString::fromUtf8(c.typed));
    EXPECT_EQ(price->text(), QString::fromUtf8(c.shown)) << c.typed;
    EXPECT_EQ(editor->Plan().items[0].unitPrice, c.held) << c.typed;
    EXPECT_EQ(ShowsNumberHint(price), c.refused) << c.typed;
    EXPECT_EQ(editor->NumberHint()->text(), QString::fromUtf8(c.said)) << c.typed;
  }
  quantity->selectAll();
  TypeText(quantity, QStringLiteral("２"));
  EXPECT_EQ(editor->Plan().items[0].quantity, "2.000000");
  // The line total follows at once: 1.5 × 2 = 3, kept with six decimals.
  EXPECT_EQ(editor->Plan().items[0].total, "3.000000");
  TypeText(quantity, QStringLiteral("-"));  // "2-"
  EXPECT_EQ(editor->Plan().items[0].quantity, "2.000000");
  // A minus sign is fine in a price, where it means a credit, but not in a quantity, so this
  // refusal has a message of its own.
  quantity->setText(QStringLiteral("-2"));
  EXPECT_TRUE(ShowsNumberHint(quantity));
  EXPECT_EQ(editor->NumberHint()->text(), QStringLiteral("不能为负数,未采用"));
  EXPECT_EQ(editor->Plan().items[0].quantity, "2.000000") << "a negative quantity means nothing";
  quantity->setText(QStringLiteral("2"));

  // A text that is no number: red outline, tooltip and the reason beside the boxes.
  price->selectAll();
  QTest::keyClicks(price, QStringLiteral("abc"));

  EXPECT_TRUE(ShowsNumberHint(price));
  EXPECT_EQ(price->toolTip(), QStringLiteral("不是数字,未采用"));
  EXPECT_EQ(price->text(), QStringLiteral("abc"));
  EXPECT_EQ(editor->Plan().items[0].unitPrice, "1.500000");

  const QImage outlined = price->grab().toImage();
  // A pixel on the left edge, halfway down, where the outline runs. Strong red with little green
  // means the outline was really painted, not just flagged; further down the two must be close
  // together again.
  const QColor edge = outlined.pixelColor(0, outlined.height() / 2);
  EXPECT_GT(edge.red(), 200);
  EXPECT_LT(edge.green(), 80);

  price->clear();
  EXPECT_FALSE(ShowsNumberHint(price)) << "an empty box is being typed";
  QTest::keyClicks(price, QStringLiteral("12.5"));
  EXPECT_FALSE(ShowsNumberHint(price));
  EXPECT_TRUE(price->toolTip().isEmpty());
  const QImage plain = price->grab().toImage();
  EXPECT_LT(plain.pixelColor(0, plain.height() / 2).red() - plain.pixelColor(0, plain.height() / 2).green(), 60);

  // Showing an item whose file holds words in its quantity brings the hint along.
  editor->Plan().items[1].quantity = G("若干");
  editor->List()->SelectRow(1);
  EXPECT_TRUE(ShowsNumberHint(quantity));

  EXPECT_FALSE(ShowsNumberHint(price));
  editor->List()->SelectRow(0);
  editor->ShowSelectedItem();
  EXPECT_FALSE(ShowsNumberHint(quantity));
}

// The boxes show the current row whatever moved it, and what is typed goes to
// the row they show: never to a row the user cannot see.
TEST_F(BudgetUiTest, BoxesFollowTheCurrentRow) {
  Start();
  CPlanEditorPage* editor = OpenEditor();
  CPlanListCtrl* list = editor->List();
  // True if the boxes belong to this row and show its material and total. The row is used as an
  // index without a check, so it has to be a row that exists.
  auto shows = [&](int row) {
    const PlanItem& item = editor->Plan().items[row];
    return editor->EditRow() == row && editor->MaterialBox()->text() == Gbk::ToQString(item.material) &&
           editor->TotalBox()->text() == Gbk::ToQString(DisplayLineTotal(item));
  };
  // A click on the tiles, then the arrow keys, Home and End, as a user moves.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->Rows()->index(1, 4)).center());
  ASSERT_TRUE(shows(1));
  list->setFocus();
  const struct {
    Qt::Key key;
    int row;
  } moves[] = {{Qt::Key_Down, 2}, {Qt::Key_Down, 3}, {Qt::Key_Up, 2}, {Qt::Key_End, 4},
               {Qt::Key_Home, 0}, {Qt::Key_PageDown, 4}, {Qt::Key_Down, 4}};
  for (const auto& m : moves) {
    QTest::keyClick(list, m.key);
    EXPECT_EQ(list->SelectedRow(), m.row) << m.key;
    EXPECT_TRUE(shows(m.row)) << m.key;
  }
  // Two steps up from row 4 lead to row 2, the ceiling row, which has neither price nor quantity.
  QTest::keyClick(list, Qt::Key_Up);
  QTest::keyClick(list, Qt::Key_Up);  // 防水
  ASSERT_TRUE(shows(2));
  editor->PriceBox()->selectAll();
  QTest::keyClicks(editor->PriceBox(), QStringLiteral("30"));
  EXPECT_EQ(editor->Plan().items[2].unitPrice, "30.000000");
  EXPECT_EQ(editor->Plan().items[1].total, "18436.500000") << "the tiles were not touched";
  // The quantity is still empty and counts as one, so a price of 30 gives a line of 30.00.
  EXPECT_EQ(editor->TotalBox()->text(), QStringLiteral("30.00")) << "吊顶: 30 × 1";

  // A new item and a copy become the current row, shown whole.
  OnNextDialog<CItemDialog>([](CItemDialog* d) {
    d->CategoryBox()->setEditText(QStringLiteral("油漆"));
    d->Field(1)->setText(QStringLiteral("乳胶漆"));
    d->Field(2)->setText(QStringLiteral("32.5"));
    d->Field(3)->setText(QStringLiteral("48.48"));
    d->accept();
  });
  editor->Button(CPlanEditorPage::AddItem)->click();
  ASSERT_EQ(editor->Plan().items.size(), 6u);
  EXPECT_EQ(list->SelectedRow(), 5);
  EXPECT_TRUE(shows(5));
  EXPECT_EQ(editor->PriceBox()->text(), QStringLiteral("32.50"));
  // 32.5 × 48.48 = 1,575.60.
  EXPECT_EQ(editor->TotalBox()->text(), QStringLiteral("1575.60"));
  // The copy is made from the current row, so the pipes are clicked first. It goes to the end as
  // item 6 and not next to its original.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->Rows()->index(0, 4)).center());
  OnNextDialog<CItemDialog>([](CItemDialog* d) { d->accept(); });
  editor->Button(CPlanEditorPage::CopyItem)->click();
  ASSERT_EQ(editor->Plan().items.size(), 7u);
  EXPECT_TRUE(shows(6));
  EXPECT_EQ(editor->Plan().items[6].material, G("PPR水管"));

  // Undo of the copy takes the boxes back to a row that exists, showing it.
  editor->UndoStack()->undo();
  ASSERT_EQ(editor->Plan().items.size(), 6u);
  // The row shown before the undo, number 6, no longer exists. The test does not ask which row
  // comes next, just that the list and the boxes agree on it.
  EXPECT_TRUE(shows(list->SelectedRow()));
}

// A refused number in the item dialog keeps the dialog open; nothing is added.
TEST_F(BudgetUiTest, ItemDialogRefusesWhatIsNoNumber) {
  Start();
  CPlanEditorPage* editor = OpenEditor();
  int tries = 0;
  // The three accepts happen inside one dialog: the first fails on the price "abc", the second on
  // the quantity -1, the third goes through. The first two return with the dialog still open,
  // which is what lets the following lines go on using it.
  OnNextDialog<CItemDialog>([&](CItemDialog* d) {
    d->Field(2)->setText(QStringLiteral("abc"));
    d->accept();
    ++tries;
    EXPECT_NE(d->result(), QDialog::Accepted);
    EXPECT_EQ(d->Hint()->text(), QStringLiteral("不是数字,未采用"));
    d->Field(2)->setText(QStringLiteral("-3"));
    EXPECT_EQ(d->Hint()->text(), QStringLiteral("负单价表示抵扣,从合计中减去"));
    d->Field(3)->setText(QStringLiteral("-1"));
    d->accept();
    ++tries;
    d->Field(3)->setText(QStringLiteral("2"));
    d->accept();
  });
  editor->Button(CPlanEditorPage::AddItem)->click();
  // Shows that the script got past both refusals. The dialog then added one item, not three, with
  // a total of -3 × 2 = -6.
  EXPECT_EQ(tries, 2);
  ASSERT_EQ(editor->Plan().items.size(), 6u);
  EXPECT_EQ(editor->Plan().items[5].unitPrice, "-3.000000");
  EXPECT_EQ(editor->Plan().items[5].total, "-6.000000");
}

// Actual amounts go through the same check: a refusal changes nothing.
TEST_F(BudgetUiTest, ActualAmountRefusesWhatMeansNothing) {
  Start();
  CPlanEditorPage* editor = OpenEditor();
  QLineEdit* actual = editor->ActualBox();
  actual->clear();
  // The keys arrive one at a time, so "-", "-5" and so on are checked on the way, and none of them
  // may reach the plan.
  QTest::keyClicks(actual, QStringLiteral("-500"));
  EXPECT_TRUE(ShowsNumberHint(actual));
  EXPECT_EQ(ItemExtra(editor->Plan().items[0], "actual"), "") << "a negative spending is no spending";
  actual->clear();
  QTest::keyClicks(actual, QStringLiteral("abc"));
  EXPECT_EQ(ItemExtra(editor->Plan().items[0], "actual"), "");
  actual->clear();
  QTest::keyClicks(actual, QStringLiteral("1,200.50"));
  EXPECT_FALSE(ShowsNumberHint(actual));
  // The amount is kept as it was typed, with its comma, unlike prices and quantities, which are
  // stored with six decimals.
  EXPECT_EQ(ItemExtra(editor->Plan().items[0], "actual"), "1,200.50");
  EXPECT_NE(editor->SettlementLabel()->text().indexOf(QStringLiteral("1,200.50")), -1);
}

// An open sheet never shows or exports the figures of when it was opened: it is
// written anew when its tab comes back and before every export.
TEST_F(BudgetUiTest, OpenPagesFollowThePlan) {
  Start();
  CPlanEditorPage* editor = OpenEditor();
  CBrowserPage* sheet = OpenSheet(editor);
  editor->Button(CPlanEditorPage::Settlement)->click();
  CBrowserPage* settlement = frame().CurrentPage();
  ASSERT_NE(settlement, sheet);
  // The settlement has to finish its first load here. Otherwise the export further down might be
  // working with a page that was never complete.
  QSignalSpy settlementLoaded(settlement->WebPage(), &QWebEnginePage::loadFinished);
  ASSERT_TRUE(WaitFor([&] { return settlementLoaded.count() > 0; }));

  ShowPlanEditor(&frame(), editor);
  editor->List()->SelectRow(0);
  editor->PriceBox()->setText(QStringLiteral("125"));  // 250 → 1,250: 20,617.50 in all
  EXPECT_EQ(editor->TotalLabel()->text(), QStringLiteral("合计 ¥20,617.50 · 5 项"));

  // Back on the sheet's tab: the page is written and loaded anew.
  QSignalSpy sheetLoaded(sheet->WebPage(), &QWebEnginePage::loadFinished);
  // The tab is found by its page because its position in the strip is not known here. Activating
  // it afterwards is the step that brings the page up to date.
  for (int i = 0; i < frame().TabStrip()->GetTabCount(); ++i) {
    if (frame().TabStrip()->GetTabPage(i) == sheet) frame().TabStrip()->SetCurrentTab(i);
  }
  frame().ActivateSelectedTab();
  ASSERT_TRUE(WaitFor([&] { return sheetLoaded.count() > 0; }));
  // The page is written to a file named after the plan, so the new total can be read from disk
  // without asking the browser.
  const std::string written = testutil::ReadBytes(harness->dir() / ("temp/budget_" + kPlanId + ".html"));
  EXPECT_NE(written.find("20,617.50"), std::string::npos);

  // The settlement, never shown again, is brought up to date before it is exported.
  auto* panel = qobject_cast<CBudgetSheetPanel*>(settlement->Panel());
  ASSERT_NE(panel, nullptr);
  QSignalSpy exported(panel, &CBudgetSheetPanel::pdfExported);
  // The tab stays in the background, and the export has to rewrite and reload the page by itself
  // before printing it. That takes time, so the test waits for the signal. The old total must be
  // gone, not merely joined by the new one.
  panel->ExportPdf(QString::fromStdString(exports / "settlement.pdf"));
  ASSERT_TRUE(WaitFor([&] { return exported.count() == 1; }, 30000));
  const std::string text = budgettest::PdfText(exports / "settlement.pdf");
  EXPECT_NE(text.find("20,617.50"), std::string::npos) << text;
  EXPECT_EQ(text.find("19,617.50"), std::string::npos) << text;
}

TEST_F(BudgetUiTest, BudgetSheetTabPdfAndPrint) {
  Start
(kItems, "新房/二期");
  CPlanEditorPage* editor = OpenEditor();
  // "none" stands for a missing file, so the comparison below also notices a report that was
  // created, not just one that was changed.
  const std::string report = testutil::Exists(harness->dir() / "data/report.html")
                                 ? testutil::ReadBytes(harness->dir() / "data/report.html")
                                 : std::string("none");
  CBrowserPage* sheet = OpenSheet(editor);
  ASSERT_NE(sheet, nullptr);
  auto* panel = qobject_cast<CBudgetSheetPanel*>(sheet->Panel());
  ASSERT_NE(panel, nullptr);
  // The panel takes a strip of fixed width on the left and the browser gets the rest of the page.
  EXPECT_EQ(sheet->Browser()->geometry().left(), CBudgetSheetPanel::kPanelWidth);
  EXPECT_EQ(sheet->Browser()->width(), sheet->width() - CBudgetSheetPanel::kPanelWidth);
  EXPECT_EQ(testutil::Exists(harness->dir() / "data/report.html")
                ? testutil::ReadBytes(harness->dir() / "data/report.html")
                : std::string("none"),
            report)
      << "the report is not touched";

  // 导出PDF: the plan name as the file name in the last folder.
  ScriptedChoosers choosers;
  const QString pdf = QString::fromStdString(exports / "out/budget");  // the suffix is added
  // The folder must exist before the export; the chosen path has no suffix, and the file is looked
  // for below as budget.pdf.
  QDir().mkpath(QString::fromStdString(exports / "out"));
  choosers.savePath = pdf;
  QSignalSpy exported(panel, &CBudgetSheetPanel::pdfExported);
  // With this mask a file asked for as 0666 ends up as 0640. It stays in force until the export
  // has finished, because the file is written some time after the click.
  const mode_t oldMask = ::umask(027);
  panel->PdfButton()->click();
  ASSERT_EQ(choosers.suggestions.size(), 1u);
  EXPECT_EQ(choosers.captions[0], QStringLiteral("导出PDF"));
  // The slash in the plan's name would read as a folder in a path, so the suggested name has an
  // underscore in its place.
  EXPECT_EQ(choosers.suggestions[0], QString::fromStdString(exports.path()) + QStringLiteral("新房_二期.pdf"));
  ASSERT_TRUE(WaitFor([&] { return exported.count() == 1; }, 30000));
  EXPECT_TRUE(exported[0][1].toBool());
  ::umask(oldMask);
  struct stat st {};
  ASSERT_EQ(::stat((exports / "out/budget.pdf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the export honours the umask like every other file";
  EXPECT_EQ(LastExportFolder(), QString::fromStdString(exports / "out"));
  std::string text = budgettest::PdfText(exports / "out/budget.pdf");
  EXPECT_NE(text.find("19,617.50"), std::string::npos) << text;
  EXPECT_NE(text.find("柔性防水涂料"), std::string::npos) << text;
  // The total is also written out in the formal Chinese numerals used for amounts: 19,617 yuan and
  // 5 jiao.
  EXPECT_NE(text.find("壹万玖仟陆佰壹拾柒元伍角整"), std::string::npos) << text;
  EXPECT_EQ(text.find("吊顶"), std::string::npos) << "the empty row is left out";

  // A second export starts in the folder of the first; cancelling writes nothing.
  choosers.savePath.clear();
  panel->PdfButton()->click();
  ASSERT_EQ(choosers.suggestions.size(), 2u);
  EXPECT_EQ(choosers.suggestions[1], QString::fromStdString(exports / "out/新房_二期.pdf"));

  // 打印 and Ctrl+P print the sheet.
  QSignalSpy finished(sheet->Browser(), &QWebEngineView::printFinished);
  for (int way = 0; way < 2; ++way) {
    const std::string printed = exports / ("printed" + std::to_string(way) + ".pdf");
    choosers.printPath = QString::fromStdString(printed);
    if (way == 0) {
      panel->PrintButton()->click();
    } else {
      frame().activateWindow();
      // The shortcut reaches the frame only when its window is active, so the test waits for that
      // before pressing the keys.
      ASSERT_TRUE(QTest::qWaitForWindowActive(&frame()));
      QTest::keyClick(&frame(), Qt::Key_P, Qt::ControlModifier);
    }
    EXPECT_EQ(choosers.printDialogs, way + 1);
    ASSERT_TRUE(WaitFor([&] { return finished.count() == way + 1; }, 30000)) << way;
    EXPECT_TRUE(finished.last()[0].toBool());
    // A file alone would not prove much, as a blank page makes a PDF too; the page has to have
    // something drawn on it.
    EXPECT_GT(budgettest::PdfInk(printed), 0.005) << way;
  }
  EXPECT_TRUE(prompt.messages.empty());
}

TEST_F(BudgetUiTest, CtrlPPrintsTheEditorAndCancelPrintsNothing) {
  Start();
  CPlanEditorPage* editor = OpenEditor();
  ScriptedChoosers choosers;
  frame().activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&frame()));
  // No print path is set yet, so the chooser says no. The dialog is counted all the same.
  QTest::keyClick(&frame(), Qt::Key_P, Qt::ControlModifier);  // cancelled
  EXPECT_EQ(choosers.printDialogs, 1);
  const std::string printed = exports / "editor.pdf";
  choosers.printPath = QString::fromStdString(printed);
  QTest::keyClick(&frame(), Qt::Key_P, Qt::ControlModifier);
  EXPECT_EQ(choosers.printDialogs, 2);
  // The editor as it looks, its rows and buttons: a page with ink on it.
  EXPECT_GT(budgettest::PdfInk(printed), 0.01);
  EXPECT_NE(editor, nullptr);
}

TEST_F(BudgetUiTest, ExcelExport) {
  Start();
  CPlanEditorPage* editor = OpenEditor();
  ScriptedChoosers choosers;
  choosers.savePath = QString::fromStdString(exports / "新房.xlsx");
  editor->Button(CPlanEditorPage::ExportExcel)->click();
  ASSERT_EQ(choosers.suggestions.size(), 1u);
  EXPECT_EQ(choosers.captions[0], QStringLiteral("导出Excel"));
  EXPECT_EQ(choosers.suggestions[0], QString::fromStdString(exports / "新房.xlsx"));
  const std::string sheet = budgettest::ReadZipEntry(exports / "新房.xlsx", "xl/worksheets/sheet1.xml");
  // The cell holds a formula over rows 5 to 9, one row for each of the five items including the
  // empty one, along with the computed value, so a reader that does not calculate shows the total
  // too.
  EXPECT_NE(sheet.find("<f>SUM(G5:G9)</f><v>19617.5</v>"), std::string::npos) << sheet;
  EXPECT_TRUE(prompt.messages.empty());

  // A folder that is not there: the user is told.
  choosers.savePath = QString::fromStdString(exports / "missing/x.xlsx");
  editor->Button(CPlanEditorPage::ExportExcel)->click();
  ASSERT_EQ(prompt.messages.size(), 1u);
  EXPECT_EQ(prompt.messages[0], QStringLiteral("导出Excel失败,请检查文件夹是否可写"));
}

// A plan uploaded from one installation and downloaded into another, through a
// real qdserver, shows its total when opened there.
TEST_F(BudgetUiTest, LiveTotalOfADownloadedPlan) {
  testutil::TempDir serverData;
  QProcess server;
  server.setProgram(QStringLiteral(QDSERVER_PATH));
  // Port 0 lets the system pick a free one, so test runs do not get in each other's way. The
  // server prints its address as its first line, and the part after the last colon is the port.
  server.setArguments({"--listen", "127.0.0.1:0", "--data", QString::fromStdString(serverData.path()),
                       "--cheap-passwords"});
  server.start();
  ASSERT_TRUE(server.waitForStarted(10000));
  ASSERT_TRUE(WaitFor([&] { return server.canReadLine(); }, 10000));
  const std::string site = "http://127.0.0.1:" + QString::fromUtf8(server.readLine()).trimmed().section(u':', -1).toStdString();
  std::string reply;
  // The account is made through the sign-up form before a frame tries to use it. PostForm returns
  // 0 on success.
  ASSERT_EQ(CHttpRequest(20, 20).PostForm(site + "/mynet/?reg", "account=ab%40example.com&password=secret1", reply), 0);
  // Prepares the answer to the next sign-in dialog and returns; it has to be called before the
  // step that opens the dialog.
  auto signIn = [] {
    OnNextDialog<CLoginDialog>([](CLoginDialog* d) {
      d->AccountBox()->setText(QStringLiteral("ab@example.com"));
      d->PasswordBox()->setText(QStringLiteral("secret1"));
      d->accept();
    });
  };
  const std::string config = std::string(kGuideConfig) + "[QD_SI_URL]\r\n" + site + "/vantle/qd_si.asp\r\n";
  // The script's address has to be in the configuration before Start opens the pages.
  harness->WriteConfig(config);
  Start();
  signIn();
  UploadPlan(ListPage());

  // The other installation.
  harness.reset();
  harness = std::make_unique<uitest::FrameHarness>(config, 1280, 800);
  ::mkdir((harness->dir() / "data/task").c_str(), 0755);
  // Start is not used here because it would write the plan file, and the list must be empty until
  // the download.
  CMainFrame* f = &frame();
  f->SetMainPanelFactory([f](CBrowserPage* page) { return new CPlanListPage(f, page); });
  f->OpenInitialPages();
  ASSERT_EQ(ListPage()->RowCount(), 0);
  signIn();
  // Set up next to the sign-in answer; the answers are matched to their dialogs by type. The
  // dialog stays open after the download, so the script closes it itself.
  OnNextDialog<CServerPlanDialog>([&](CServerPlanDialog* d) {
    d->List()->setCurrentRow(0);
    d->DownloadServerPlan();
    d->reject();
  });
  BrowseServerPlans(ListPage());
  ASSERT_EQ(ListPage()->RowCount(), 1);
  CPlanEditorPage* editor = OpenEditor();
  EXPECT_EQ(editor->TotalLabel()->text(), QStringLiteral("合计 ¥19,617.50 · 5 项"));
  // One message for each direction, in this order, and none besides.
  EXPECT_EQ(prompt.messages, (std::vector<QString>{QStringLiteral("上传方案成功"), QStringLiteral("下载方案成功")}));
  // The account and password are kept outside the frame and would still be there for the next
  // test.
  CLoginDialog::CurrentAccount().clear();
  CLoginDialog::CurrentPassword().clear();
  server.terminate();
  server.waitForFinished(5000);
}

TEST_F(BudgetUiTest, Screenshots) {
  Start();
  frame().resize(1280, 800);
  CPlanEditorPage* editor = OpenEditor();
  editor->List()->SelectRow(1);
  editor->ShowSelectedItem();
  // Typed on the tiles, row 1. The box shows it, but the total still counts the price of 120.5.
  editor->PriceBox()->setText(QStringLiteral("abc"));
  QTest::qWait(800);
  const QImage editorShot = frame().grab().toImage();
  EXPECT_TRUE(editorShot.save(ShotPath("budget_editor_total.png")));
  // The total is drawn: dark text in its label's place.
  const QImage label = editor->TotalLabel()->grab().toImage();
  // Counts the dark pixels, since a label can hold the right text and still not be painted.
  int dark = 0;
  for (int y = 0; y < label.height(); ++y) {
    for (int x = 0; x < label.width(); ++x) dark += qGray(label.pixel(x, y)) < 100;
  }
  EXPECT_GT(dark, 100);
  EXPECT_EQ(editor->TotalLabel()->text(), QStringLiteral("合计 ¥19,617.50 · 5 项")) << "abc is not taken";

  // Puts a valid price back, so the sheet is opened from boxes without a refused text in them.
  editor->PriceBox()->setText(QStringLiteral("120.5"));
  CBrowserPage* sheet = OpenSheet(editor);
  // The page has loaded by now, but a browser draws some time after that, so the picture is taken
  // later.
  QTest::qWait(1500);
  const QImage sheetShot = frame().grab().toImage();
  EXPECT_TRUE(sheetShot.save(ShotPath("budget_sheet.png")));
  // The sheet's page is drawn, not a blank browser: its table lines and text.
  const QImage page = sheet->Browser()->grab().toImage();
  dark = 0;
  // Looks at one pixel in four, every second one in both directions. The upper bound divides by 4
  // for that and by 3 for the share: a view of 1000 by 600 gives 150,000 samples, of which fewer
  // than 50,000 may be dark.
  for (int y = 0; y < page.height(); y += 2) {
    for (int x = 0; x < page.width(); x += 2) dark += qGray(page.pixel(x, y)) < 128;
  }
  EXPECT_GT(dark, 500);
  EXPECT_LT(dark, page.width() * page.height() / 4 / 3) << "a page, not a black square";
}
