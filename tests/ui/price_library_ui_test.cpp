// The price library in the plan editor: its window (search, sort, delete, an
// item added, a quote imported, Excel out) and the price box's offer.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>

#include "common/GbkQt.h"
#include "common/SkinButton.h"
#include "core/test_util.h"
#include "plans/BudgetSheetPage.h"
#include "plans/ImportDialog.h"
#include "plans/ItemDialog.h"
#include "plans/PlanListCtrl.h"
#include "plans/PlanPages.h"
#include "prices/DraftDialog.h"
#include "prices/PriceLibrary.h"
#include "prices/PriceLibraryDialog.h"
#include "prices/PriceOffer.h"
#include "prices/QuoteCheckPage.h"
#include "import/ImportSheet.h"
#include "shell/BrowserPage.h"
#include "shell/MainFrame.h"
#include "shell/TabStrip.h"
#include "ui/ui_test_util.h"

using namespace domivex;
using testutil::G;
using uitest::OnNextDialog;
using uitest::WaitFor;

namespace {

// Names the plan's file in Start, and the draft test reads the same file back.
const std::string kPlanId = "task_20261218093000000001";

// Start must run first in a test: it creates harness, which LibraryFile and the returned editor
// depend on. The editor pointer belongs to the frame's page, so it must not outlive harness.
class PriceLibraryUiTest : public testing::Test {
 protected:
  // prices: the library file's lines (UTF-8), none for no file (the sample).
  CPlanEditorPage* Start(const char* prices) {
    harness = std::make_unique<uitest::FrameHarness>(
        "[CLASS_NUM]\r\n50\r\n[CLASS_BEGIN]\r\n瓷砖\r\n墙面乳胶漆\r\n[CLASS_END]\r\n", 1280, 900);
    ::mkdir((harness->dir() / "data/task").c_str(), 0755);
    // Row 0 is a priced item (95 × 10 = 950); row 1 has an empty price, which leaves the sample to
    // supply one. There is no room section, so the plan opens with an empty roomList, as the draft
    // test asserts.
    testutil::WriteBytes(harness->dir() / ("data/task/" + kPlanId + ".ini"),
                         G("[TASK_NAME]\r\n新房\r\n\r\n[TASK_ROOM]\r\n3\r\n\r\n[TASK_HALL]\r\n2\r\n\r\n"
                           "[TASK_KITCHEN]\r\n1\r\n\r\n[TASK_WC]\r\n2\r\n\r\n[CLASS_BEGIN]\r\n"
                           "瓷砖\t地砖A\t95\t10\t950.000000\tunit=平方米\t\r\n"
                           "瓷砖\t800×800抛光砖\t\t20\t0.000000\tunit=平方米\t\r\n"
                           "[CLASS_END]\r\n"));
    // Written before any page opens, so the library is in place before the editor can ask for it.
    if (prices) testutil::WriteBytes(LibraryFile(), G(prices));
    CMainFrame* f = &harness->frame();
    // The factory has to be set before OpenInitialPages, because the panel on tab 0 is then cast
    // unchecked to CPlanListPage.
    f->SetMainPanelFactory([f](CBrowserPage* page) { return new CPlanListPage(f, page); });
    f->OpenInitialPages();
    auto* list = static_cast<CPlanListPage*>(
        static_cast<CBrowserPage*>(harness->frame().TabStrip()->GetTabPage(0))->Panel());
    // Editing acts on the selected plan, and afterwards the frame's current page is the editor.
    list->List()->SelectRow(0);
    list->OnEditPlan();
    return static_cast<CPlanEditorPage*>(harness->frame().CurrentPage()->Panel());
  }
  std::string LibraryFile() const { return harness->dir() / "data/prices.txt"; }
  // Moving the selection is followed by an explicit ShowSelectedItem, so the edit boxes hold that
  // row before a test reads an offer from them.
  static void Select(CPlanEditorPage* editor, int row) {
    editor->List()->SelectRow(row);
    editor->ShowSelectedItem();
  }

  // Declared before harness, so it is destroyed after it and still exists while the frame is torn
  // down.
  uitest::ScriptedPrompt prompt;
  std::unique_ptr<uitest::FrameHarness> harness;
};

// Fields are class, material, unit, price, date and source. Among the 平方米 lines the latest is 120
// (March) and the median of 80, 90, 120 is 90; the latest is deliberately not the last line. The 块
// line has the newest date of the four, so mixing units would show up as a wrong latest price.
const char kThreePrices[] =
    "//价格库\t1\n"
    "瓷砖\t地砖A\t平方米\t80\t2026-01-01\t甲店\n"
    "瓷砖\t地砖A\t平方米\t120\t2026-03-01\t乙店\n"
    "瓷砖\t地砖A\t平方米\t90\t2026-02-01\t丙店\n"
    "瓷砖\t地砖A\t块\t9\t2026-04-01\t丙店\n";

}  // namespace

TEST_F(PriceLibraryUiTest, ThePriceBoxOffersLatestAndMedianAndTakesTheChoice) {
  CPlanEditorPage* editor = Start(kThreePrices);
  ASSERT_NE(editor, nullptr);
  Select(editor, 0);
  auto* offer = editor->PriceBox()->findChild<CPriceOffer*>();
  ASSERT_NE(offer, nullptr);
  editor->PriceBox()->setFocus();
  // Focus alone must open the popup, and it may take some turns of the event loop, hence the wait.
  ASSERT_TRUE(WaitFor([&] { return offer->Completer()->popup()->isVisible(); }));
  EXPECT_EQ(offer->Prices(), (QStringList{"120.00", "90.00"}));
  ASSERT_EQ(offer->Entries().size(), 2);
  EXPECT_TRUE(offer->Entries()[0].startsWith(QStringLiteral("最近 120.00/平方米 (2026-03-01 乙店)")))
      << offer->Entries()[0].toStdString();
  EXPECT_TRUE(offer->Entries()[1].startsWith(QStringLiteral("中位 90.00/平方米 (3 个价格)")));
  // Choosing the median puts it in the box, and the item takes it as typed.
  QAbstractItemView* popup = offer->Completer()->popup();
  // The index comes from the completion model, which is what the popup displays, not from the
  // source model. Row 1 is the median, after the latest in row 0.
  popup->setCurrentIndex(offer->Completer()->completionModel()->index(1, 0));
  QTest::keyClick(popup, Qt::Key_Return);
  EXPECT_EQ(editor->PriceBox()->text(), "90.00");
  EXPECT_EQ(editor->Plan().items[0].unitPrice, "90.000000");  // as the editor stores a typed price

  // Another unit, another offer; a material the library does not know, none.
  editor->UnitBox()->setEditText(QStringLiteral("块"));
  ASSERT_TRUE(offer->Refresh());
  // With a single price, 9, latest and median coincide and both entries are still offered.
  EXPECT_EQ(offer->Prices(), (QStringList{"9.00", "9.00"}));
  editor->MaterialBox()->setText(QStringLiteral("没有的砖"));
  EXPECT_FALSE(offer->Refresh());
  EXPECT_TRUE(offer->Entries().isEmpty());
}

TEST_F(PriceLibraryUiTest, WithoutALibraryTheSampleIsOfferedAndShownAsExamples) {
  CPlanEditorPage* editor = Start(nullptr);
  Select(editor, 1);
  auto* offer = editor->PriceBox()->findChild<CPriceOffer*>();
  ASSERT_TRUE(offer->Refresh());
  EXPECT_EQ(offer->Prices(), (QStringList{"95.00", "95.00"}));
  EXPECT_TRUE(offer->Entries()[0].contains(QStringLiteral("示例")));
  bool checked = false;
  // The handler is set before the click that opens the window. The checked flag catches a window
  // that never appeared, or a handler that left early on a failed ASSERT, which returns from the
  // lambda but not from the test.
  OnNextDialog<CPriceLibraryDialog>([&](CPriceLibraryDialog* dialog) {
    EXPECT_TRUE(dialog->SampleLabel()->isVisible());
    EXPECT_TRUE(dialog->SampleLabel()->text().contains("2026-06-01"));
    EXPECT_GE(dialog->List()->topLevelItemCount(), 30);
    checked = true;
    dialog->accept();
  });
  editor->Button(CPlanEditorPage::PriceLibrary)->click();
  EXPECT_TRUE(checked);
  EXPECT_FALSE(testutil::Exists(LibraryFile())) << "looking at the sample writes nothing";
}

TEST_F(PriceLibraryUiTest, TheWindowSearchesSortsDeletesAddsAndImports) {
  CPlanEditorPage* editor = Start(kThreePrices);
  Select(editor, 0);
  testutil::TempDir files;
  testutil::WriteBytes(files / "quote.csv", G("项目名称,单位,单价,数量,合价\n墙面乳胶漆,平方米,28,40,1120\n"));
  bool checked = false;
  OnNextDialog<CPriceLibraryDialog>([&](CPriceLibraryDialog* dialog) {
    QTreeWidget* list = dialog->List();
    EXPECT_FALSE(dialog->SampleLabel()->isVisible());
    EXPECT_EQ(list->topLevelItemCount(), 4);
    // Prices sort by value: 9 before 80 before 120.
    list->sortByColumn(CPriceLibraryDialog::PriceColumn, Qt::AscendingOrder);
    QStringList order;
    for (int i = 0; i < list->topLevelItemCount(); ++i) order << list->topLevelItem(i)->text(CPriceLibraryDialog::PriceColumn);
    // Sorted as text, 120.00 would come first.
    EXPECT_EQ(order, (QStringList{"9.00", "80.00", "90.00", "120.00"}));
    // The search also matches the source column, leaving the 120 price as the single row to
    // delete.
    dialog->SearchBox()->setText(QStringLiteral("乙店"));
    ASSERT_EQ(list->topLevelItemCount(), 1);
    list->topLevelItem(0)->setSelected(true);
    dialog->DeleteButton()->click();
    EXPECT_EQ(list->topLevelItemCount(), 0);
    dialog->SearchBox()->clear();
    // Clearing the search brings back the other rows: 4 - 1 = 3, so the delete took the selected
    // row and not the hidden ones.
    EXPECT_EQ(list->topLevelItemCount(), 3);
    EXPECT_EQ(testutil::ReadBytes(LibraryFile()).find(G("乙店")), std::string::npos) << "saved at once";

    ASSERT_TRUE(dialog->AddItemButton()->isEnabled());
    // Adds the item selected in the editor, row 0 at 95, with the plan's name as its source.
    dialog->AddItemButton()->click();
    EXPECT_EQ(list->topLevelItemCount(), 4);
    EXPECT_NE(testutil::ReadBytes(LibraryFile()).find(G("瓷砖\t地砖A\t平方米\t95.00\t")), std::string::npos);
    EXPECT_NE(testutil::ReadBytes(LibraryFile()).find(G("方案:新房")), std::string::npos);

    dialog->ImportFile(files / "quote.csv");
    EXPECT_EQ(list->topLevelItemCount(), 5);
    EXPECT_TRUE(dialog->Status()->text().contains(QStringLiteral("导入报价单"))) << dialog->Status()->text().toStdString();
    // The imported price is found by its file name, so the import records where it came from.
    dialog->SearchBox()->setText(QStringLiteral("quote.csv"));
    EXPECT_EQ(list->topLevelItemCount(), 1);

    dialog->ExportFile(files / "out.xlsx");
    EXPECT_TRUE(testutil::Exists(files / "out.xlsx"));
    CPriceLibrary back;
    // The search still shows one row here, yet five prices come back: the export writes the whole
    // library, not the filtered view.
    EXPECT_EQ(ImportPricesFile(back, files / "out.xlsx", "2000-01-01").added, 5);
    checked = true;
    dialog->accept();
  });
  editor->Button(CPlanEditorPage::PriceLibrary)->click();
  EXPECT_TRUE(checked);
  // The offer follows what the window changed.
  auto* offer = editor->PriceBox()->findChild<CPriceOffer*>();
  ASSERT_TRUE(offer->Refresh());
  EXPECT_EQ(offer->Prices()[1], "90.00");  // 80, 90, 95
}

TEST_F(PriceLibraryUiTest, AQuoteIsCheckedIntoAPrintablePage) {
  CPlanEditorPage* editor = Start(kThreePrices);
  // Wall area is 2 × (5 + 4) × 2.8 = 50.4, less the last field's 4, giving 46.4 m².
  editor->Plan().roomList = {{"1", G("客厅"), "5", "4", "2.8", "4"}};
  testutil::TempDir files;
  // 60 m² of wall paint where the walls measure 46.4 m², and a tile price far above the library's.
  testutil::WriteBytes(files / "quote.csv", G("项目名称,材料,单位,单价,数量,合价\n"
                                              "一、客厅,,,,,\n"
                                              "墙面乳胶漆,,平方米,28,60,1680\n"
                                              "瓷砖,地砖A,平方米,200,20,4000\n"
                                              "水电改造,,平方米,100,20,2000\n"));
  // The chooser is shared state, so it is put back right after the click. The replacement also
  // captures files by reference and must not outlast it.
  const OpenPathChooser saved = ChooseOpenPath();
  ChooseOpenPath() = [&](QWidget*, const QString&, const QString&, const QString&) {
    return QString::fromStdString(files / "quote.csv");
  };
  const int tabs = harness->frame().TabStrip()->GetTabCount();
  editor->Button(CPlanEditorPage::CheckQuote)->click();
  ChooseOpenPath() = saved;
  ASSERT_EQ(harness->frame().TabStrip()->GetTabCount(), tabs + 1);
  // The page is stored in GBK and converted so that it can be compared with UTF-8 literals.
  const std::string page = Gbk::ToUtf8(testutil::ReadBytes(harness->dir() / "temp/quote_check.html"));
  EXPECT_NE(page.find("发现 2 处问题"), std::string::npos) << page;
  // Rows count from 1 with the header included: header 1, room heading 2, wall paint 3.
  EXPECT_NE(page.find("墙面乳胶漆(第3行)"), std::string::npos);
  EXPECT_NE(page.find("价格库中位价 90"), std::string::npos);
  auto* panel = qobject_cast<CQuoteCheckPanel*>(harness->frame().CurrentPage()->Panel());
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->ExcelButton()->isVisible());
  ASSERT_TRUE(panel->ExportExcel(files / "checked.xlsx"));
  const ImportBook book = ReadImportFile(files / "checked.xlsx");
  ASSERT_EQ(book.sheets.size(), 2u);
  // The quote has six columns, 0 to 5, so the check's remarks go in a new column 6. Row 2, counted
  // from 0, is the wall paint line.
  EXPECT_EQ(book.sheets[0]->Text(0, 6), "审核");
  EXPECT_NE(std::string(book.sheets[0]->Text(2, 6)).find("墙面乳胶漆"), std::string::npos);
}

TEST_F(PriceLibraryUiTest, ADraftFromTheAreaWithTheWorksTicked) {
  CPlanEditorPage* editor = Start(nullptr);  // the sample prices it
  ASSERT_TRUE(editor->Plan().roomList.empty());
  const size_t before = editor->Plan().items.size();
  size_t ticked = 0;
  bool checked = false;
  OnNextDialog<CDraftDialog>([&](CDraftDialog* dialog) {
    // The plan's 户型 (3室2厅1厨2卫) is filled in.
    EXPECT_EQ(dialog->CountBox(0)->value(), 3);
    EXPECT_EQ(dialog->CountBox(3)->value(), 2);
    // No draft can be made until the area has been split into rooms.
    EXPECT_FALSE(dialog->MakeButton()->isEnabled());
    dialog->AreaBox()->setText("110");
    dialog->SplitButton()->click();
    // One room for each count: 3 + 2 + 1 + 2 = 8.
    ASSERT_EQ(dialog->NewRooms().size(), 8u);
    QTreeWidget* list = dialog->List();
    ASSERT_GE(list->topLevelItemCount(), 20);
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      // Every listed work must find a price in the sample library.
      EXPECT_NE(list->topLevelItem(i)->text(5), QStringLiteral("(价格库无)")) << i;
    }
    list->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    // The works start ticked, so unticking the first leaves the count less one; with 20 rows, 19.
    ticked = static_cast<size_t>(list->topLevelItemCount()) - 1;
    EXPECT_TRUE(dialog->TotalLabel()->text().startsWith(QStringLiteral("选中 %1 项").arg(ticked)));
    checked = true;
    dialog->MakeButton()->click();
  });
  editor->Button(CPlanEditorPage::Draft)->click();
  ASSERT_TRUE(checked);
  EXPECT_EQ(editor->Plan().roomList.size(), 8u);
  // The draft adds to the plan's own items and replaces none: 2 before and 19 ticked would give
  // 21.
  EXPECT_EQ(editor->Plan().items.size(), before + ticked);
  EXPECT_TRUE(editor->RoomsShown());
  // Saved with its rooms, and the tied quantities follow them.
  const std::string file = testutil::ReadBytes(harness->dir() / ("data/task/" + kPlanId + ".ini"));
  EXPECT_NE(file.find("[ROOM_BEGIN]"), std::string::npos);
  EXPECT_NE(file.find("measure=floor"), std::string::npos);
  // Making the draft has already saved the plan, with no save call from the test, so nothing is
  // left marked as modified.
  EXPECT_EQ(editor->Plan().modified, 0);
}
