// Rooms in the plan editor: typed with the keyboard, measured beside, items
// whose quantities follow them, units; kept on disk and on the plan server.
// And the fees below the items.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFontMetrics>
#include <QScrollBar>
#include <QValueAxis>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <memory>
#include <QPushButton>
#include <QBarSeries>
#include <QBarSet>
#include <QPieSeries>
#include <QPieSlice>
#include <QTableWidget>
#include <QSignalSpy>
#include <QUndoStack>
#include <QWebEnginePage>

#include "common/GbkQt.h"
#include "common/HttpRequest.h"
#include "common/Numbers.h"
#include "common/SkinButton.h"
#include "common/TextEncode.h"
#include "core/budget_test_util.h"
#include "core/test_util.h"
#include "online/LoginDialog.h"
#include "online/PlanSyncCommands.h"
#include "plans/BudgetSheetPage.h"
#include "plans/CalculatorDialog.h"
#include "plans/FeeDialog.h"
#include "plans/StatsDialog.h"
#include "plans/TieRoomsDialog.h"
#include "plans/ImportDialog.h"
#include "plans/XlsxExport.h"
#include "plans/Money.h"
#include "plans/PaymentsDialog.h"
#include "plans/PlanListCtrl.h"
#include "plans/PlanPages.h"
#include "plans/RoomTable.h"
#include "plans/Rooms.h"
#include "shell/BrowserPage.h"
#include "shell/MainFrame.h"
#include "shell/TabStrip.h"
#include "ui/server_process.h"
#include "ui/ui_test_util.h"

using namespace domivex;
using testutil::G;
using uitest::OnNextDialog;
using uitest::WaitFor;

namespace {

// Names the plan file under data/task and the sheets written under temp (budget_ and settlement_
// plus this id), so the paths the tests read back all depend on this one value.
const std::string kPlanId = "task_20261216093000000001";

// Puts the items between a fixed header and CLASS_END, with later blocks such as rooms or fees in
// after. G is applied to the whole text here, so callers pass plain literals and not text that has
// already been through G. An item line is category, material, price, quantity and total, then
// key=value extras that each end with a tab.
std::string PlanText(const std::string& items, const std::string& after = "") {
  return G("[TASK_NAME]\r\n新房\r\n\r\n[TASK_ROOM]\r\n3\r\n\r\n[TASK_HALL]\r\n2\r\n\r\n[TASK_KITCHEN]\r\n1"
           "\r\n\r\n[TASK_WC]\r\n2\r\n\r\n[CLASS_BEGIN]\r\n" + items + "[CLASS_END]\r\n" + after);
}

// The fields are id, name, length, width, height and openings. Many expected figures come from
// this room: floor 5 × 3 = 15, perimeter (5 + 3) × 2 = 16, walls 16 × 2.9 − 3.2 = 43.2. It is not
// yet put through G, because PlanText does that.
const char kRoomBlock[] = "[ROOM_BEGIN]\r\n1\t客厅\t5\t3\t2.9\t3.2\t\r\n[ROOM_END]\r\n";

// Sends the whole string as one key press with key code 0, so text without a key of its own, such
// as 客厅 or full-width digits, still arrives as typing. Unlike setText this makes a line box emit
// textEdited. It inserts at the cursor or over the selection, so a box that already holds text has
// to be selected first if the text is to be replaced.
void TypeText(QWidget* widget, const QString& text) {
  QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text);
  QApplication::sendEvent(widget, &press);
}

// Each test calls Start first, since the helpers below all reach through harness. The pages they
// return belong to the frame inside it and are gone after harness.reset().
class RoomsUiTest : public testing::Test {
 protected:
  // Also serves as a restart when a test calls it a second time. The config sections go in front
  // of the list of works, and an empty planText leaves the plan file unwritten.
  void Start(const std::string& planText, const std::string& config = "") {
    harness = std::make_unique<uitest::FrameHarness>(
        config + "[CLASS_NUM]\r\n50\r\n[CLASS_BEGIN]\r\n瓷砖\r\n墙面乳胶漆\r\n踢脚线\r\n[CLASS_END]\r\n", 1280, 900);
    ::mkdir((harness->dir() / "data/task").c_str(), 0755);
    // The plan has to be on disk before OpenInitialPages brings up the list from which OpenEditor
    // picks it.
    if (!planText.empty()) testutil::WriteBytes(PlanFile(), planText);
    CMainFrame* f = &harness->frame();
    // Set before OpenInitialPages so that the first tab gets a CPlanListPage as its panel; the
    // unchecked casts in ListPage rely on that.
    f->SetMainPanelFactory([f](CBrowserPage* page) { return new CPlanListPage(f, page); });
    f->OpenInitialPages();
  }
  // Needs a live harness. A test that restarts has to read the file before harness.reset() and
  // hand the bytes to Start.
  std::string PlanFile() const { return harness->dir() / ("data/task/" + kPlanId + ".ini"); }
  // Both casts are unchecked: tab 0 must be a browser page whose panel is the one made by the
  // factory in Start.
  CPlanListPage* ListPage() {
    return static_cast<CPlanListPage*>(
        static_cast<CBrowserPage*>(harness->frame().TabStrip()->GetTabPage(0))->Panel());
  }
  // Takes the plan in row 0, so a test has to have written one. The editor is found as the panel
  // of whatever page is current after OnEditPlan, which means nothing may switch tabs in between.
  CPlanEditorPage* OpenEditor() {
    ListPage()->List()->SelectRow(0);
    ListPage()->OnEditPlan();
    return static_cast<CPlanEditorPage*>(harness->frame().CurrentPage()->Panel());
  }
  // Reads what the list displays, which can differ from the stored text: a quantity kept as
  // 47.520000 in the plan is a formatted figure in its cell.
  static QString Shown(CPlanEditorPage* editor, int row, int column) {
    return editor->List()->Rows()->data(editor->List()->Rows()->index(row, column), Qt::DisplayRole).toString();
  }
  // Fills the edit boxes explicitly after selecting, so the boxes read next belong to this row.
  static void Select(CPlanEditorPage* editor, int row) {
    editor->List()->SelectRow(row);
    editor->ShowSelectedItem();
  }
  // Qt emits activated only when a person picks an entry, not on setCurrentIndex, so it is emitted
  // by hand to reach code that listens for a person's choice.
  static void Choose(QComboBox* box, int index) {
    box->setCurrentIndex(index);
    emit box->activated(index);
  }

  // Holds the scripted answers to questions and the messages that were shown. Declared before
  // harness, it is destroyed after it and so outlives the frame.
  uitest::ScriptedPrompt prompt;
  std::unique_ptr<uitest::FrameHarness> harness;
};

}  // namespace

// A person enters a room without the mouse: Insert, the name, Tab, the sizes, Enter.
TEST_F(RoomsUiTest, RoomsTypedWithTheKeyboard) {
  // One untied item of 120 yuan. Once the room below has its 15 ㎡, the total label can add 120 ÷
  // 15 = 8 元/㎡.
  Start(PlanText("瓷砖\t\t120\t1\t120.000000\t\r\n"));
  CPlanEditorPage* editor = OpenEditor();
  ASSERT_NE(editor, nullptr);
  EXPECT_FALSE(editor->RoomsShown()) << "a plan without rooms starts with the items alone";
  editor->Button(CPlanEditorPage::Rooms)->click();
  ASSERT_TRUE(editor->RoomsShown());
  CRoomTable* table = editor->RoomTable();
  ASSERT_TRUE(table->isVisible());
  table->setFocus();
  QTest::keyClick(table, Qt::Key_Insert);
  ASSERT_EQ(editor->Plan().roomList.size(), 1u);
  // The new room's name is being edited: type over it and walk on with Tab.
  // The cell being edited: its editor is the table's one visible line box.
  auto openEditor = [&]() -> QLineEdit* {
    // A closed cell editor is deleted later by Qt and can still be among the children, so only the
    // visible one counts.
    for (QLineEdit* edit : table->viewport()->findChildren<QLineEdit*>()) {
      if (edit->isVisible()) return edit;
    }
    return nullptr;
  };
  // Replaces the open cell's text and leaves it with the given key. The ASSERT only returns from
  // this lambda, not from the test. Events are processed at the end so that the next cell's editor
  // is open before the following call looks for it.
  auto typeCell = [&](const QString& text, Qt::Key then) {
    QLineEdit* edit = openEditor();
    ASSERT_NE(edit, nullptr) << text.toStdString();
    edit->selectAll();
    TypeText(edit, text);
    QTest::keyClick(edit, then);
    QApplication::processEvents();
  };
  // Tab walks on and opens the next cell, as in a spreadsheet.
  typeCell(QStringLiteral("客厅"), Qt::Key_Tab);
  // Length, width and height in column order. The Tab after the height opens the openings cell,
  // which is then closed with Return. The middle size is a full-width 3.
  for (const QString& size : {QStringLiteral("5"), QStringLiteral("３"), QStringLiteral("2.9")}) typeCell(size, Qt::Key_Tab);
  typeCell(QStringLiteral("3.2"), Qt::Key_Return);
  const PlanRoom& room = editor->Plan().roomList[0];
  EXPECT_EQ(room.name, G("客厅"));
  EXPECT_EQ(room.length, "5");
  EXPECT_EQ(room.width, "3") << "full-width digits become ASCII";
  EXPECT_EQ(room.height, "2.9");
  EXPECT_EQ(room.openings, "3.2");
  EXPECT_EQ(table->item(0, CRoomTable::Floor)->text(), QStringLiteral("15"));
  // (5 + 3) × 2 × 2.9 = 46.4 ㎡ of wall, less 3.2 ㎡ of openings, gives 43.2.
  EXPECT_EQ(table->item(0, CRoomTable::Walls)->text(), QStringLiteral("43.2"));
  EXPECT_EQ(table->item(0, CRoomTable::Perimeter)->text(), QStringLiteral("16"));
  EXPECT_EQ(editor->RoomSummary()->text(), QStringLiteral("共 1 间 · 地面 15 ㎡"));
  EXPECT_EQ(editor->TotalLabel()->text(), QStringLiteral("合计 ¥120.00 · 1 项 · 8 元/㎡"));
  EXPECT_EQ(editor->Plan().modified, 1);

  // A refused size, then the size that was there typed again: it is valid, so the hint goes.
  table->setCurrentCell(0, CRoomTable::Length);
  QTest::keyClick(table, Qt::Key_F2);
  typeCell(QStringLiteral("abc"), Qt::Key_Return);
  EXPECT_FALSE(editor->RoomHint()->text().isEmpty());
  table->setCurrentCell(0, CRoomTable::Length);
  QTest::keyClick(table, Qt::Key_F2);
  typeCell(QStringLiteral("5"), Qt::Key_Return);
  EXPECT_TRUE(editor->RoomHint()->text().isEmpty());

  // Eight rooms fit before the table scrolls.
  for (int i = 0; i < 7; ++i) editor->Button(CPlanEditorPage::AddRoom)->click();


  ASSERT_EQ(table->rowCount(), 8);
  // The scroll bar's range is only right after the pending layout has run. A maximum of 0 means
  // there is nothing to scroll.
  QApplication::processEvents();
  EXPECT_EQ(table->verticalScrollBar()->maximum(), 0);
}


// Sizes that are no sizes are refused with a hint and change nothing.
TEST_F(RoomsUiTest, BadSizesChangeNothing) {
  // The item is tied to the floor, so a bad size that slipped through would also show in its
  // quantity, which has to stay at 5 × 3 = 15.
  Start(PlanText("瓷砖\t\t120\t15\t1800.000000\troom=1\tmeasure=floor\t\r\n", kRoomBlock));
  CPlanEditorPage* editor = OpenEditor();
  ASSERT_TRUE(editor->RoomsShown()) << "a plan with rooms shows them";
  CRoomTable* table = editor->RoomTable();
  // A negative number, a word, an exponent, nothing at all, and a number with its unit written
  // behind it.
  for (const char* bad : {"-5", "abc", "1e9", "", "5米"}) {
    // Setting a cell's text emits the same change signal as committing an edit, so no key events
    // are needed. The table has to put the old size back into the cell, which the check of its
    // text below relies on.
    table->item(0, CRoomTable::Length)->setText(QString::fromUtf8(bad));
    EXPECT_EQ(editor->Plan().roomList[0].length, "5") << bad;
    EXPECT_EQ(table->item(0, CRoomTable::Length)->text(), QStringLiteral("5")) << bad;
    EXPECT_FALSE(editor->RoomHint()->text().isEmpty()) << bad;
    EXPECT_EQ(editor->Plan().items[0].quantity, "15.000000") << bad;
  }
  // An empty name is refused as well, and the room keeps the name it had.
  table->item(0, CRoomTable::Name)->setText(QString());
  EXPECT_EQ(editor->Plan().roomList[0].name, G("客厅"));
  // A valid size after the refused ones clears the hint, and the tied quantity follows: 6 × 3 =
  // 18.
  table->item(0, CRoomTable::Length)->setText(QStringLiteral("６"));
  EXPECT_TRUE(editor->RoomHint()->text().isEmpty());
  EXPECT_EQ(editor->Plan().roomList[0].length, "6");
  EXPECT_EQ(editor->Plan().items[0].quantity, "18.000000");
}

// A tied item follows its room at once; untied, it keeps its quantity and takes typing again.
TEST_F(RoomsUiTest, TiedQuantitiesFollowTheRoom) {
  // Two items without ties and one room. The second already has a unit, the first gets one typed
  // in below.
  Start(PlanText("瓷砖\t地砖\t120\t1\t120.000000\t\r\n墙面乳胶漆\t\t30\t1\t30.000000\tunit=平方米\t\r\n", kRoomBlock));
  CPlanEditorPage* editor = OpenEditor();
  Select(editor, 1);
  EXPECT_EQ(editor->UnitBox()->currentText(), QStringLiteral("平方米"));
  // With a single room there is no entry for several rooms, so the room itself is index 2 in the
  // choices below.
  ASSERT_EQ(editor->TieRoomBox()->count(), 3) << "不关联, 全屋 and the one room";
  EXPECT_EQ(editor->TieRoomBox()->currentText(), QStringLiteral("不关联"));
  EXPECT_FALSE(editor->QuantityBox()->isReadOnly());
  Choose(editor->TieRoomBox(), 2);
  // Looked up by its text, so the test doesn't depend on the order of the measures.
  Choose(editor->TieMeasureBox(), editor->TieMeasureBox()->findText(QStringLiteral("墙面")));
  EXPECT_TRUE(editor->QuantityBox()->isReadOnly());
  EXPECT_EQ(editor->QuantityBox()->text(), QStringLiteral("43.2"));
  // 43.2 ㎡ at 30 yuan.
  EXPECT_EQ(editor->TotalBox()->text(), QStringLiteral("1296.00"));
  EXPECT_EQ(Shown(editor, 1, CPlanEditorPage::TieColumn), QStringLiteral("客厅 墙面"));
  editor->WasteBox()->setFocus();
  // The waste is a percentage on top of the measure: 43.2 × 1.1 = 47.52. Full-width digits are
  // accepted here too.
  TypeText(editor->WasteBox(), QStringLiteral("１０"));
  EXPECT_EQ(editor->QuantityBox()->text(), QStringLiteral("47.52"));
  EXPECT_EQ(Shown(editor, 1, CPlanEditorPage::TieColumn), QStringLiteral("客厅 墙面 +10%"));

  // The first item, tied to the floor in 块: whole pieces, rounded up.
  Select(editor, 0);
  // The unit box is an editable combo box, so the typing goes to the line edit inside it.
  editor->UnitBox()->lineEdit()->selectAll();
  TypeText(editor->UnitBox()->lineEdit(), QStringLiteral("块"));
  Choose(editor->TieRoomBox(), 2);
  ASSERT_EQ(editor->CoverBox()->text(), QStringLiteral("0.36")) << "a 块 of tiles is usually 600×600";
  // clear() doesn't emit textEdited, which Qt keeps for a person's edits, so the next line emits
  // it by hand. Without a coverage each piece counts as 1 ㎡, and 15 ㎡ become 15 pieces.
  editor->CoverBox()->clear();
  emit editor->CoverBox()->textEdited(QString());
  EXPECT_EQ(editor->TieWarningLabel()->text(), QStringLiteral("未填每块的面积,按 1㎡/块计"));
  EXPECT_EQ(editor->Plan().items[0].quantity, "15.000000");

  // The room grows: both items and the total follow, without another click.
  editor->RoomTable()->item(0, CRoomTable::Width)->setText(QStringLiteral("3.3"));
  EXPECT_EQ(editor->Plan().items[0].quantity, "17.000000") << "16.5 pieces are 17";
  EXPECT_EQ(Shown(editor, 1, CPlanEditorPage::QuantityColumn), QStringLiteral("49.43"));  // (8.3×2×2.9−3.2)×1.1
  EXPECT_EQ(editor->QuantityBox()->text(), QStringLiteral("17"));
  // The total uses the rounded quantities: 17 × 120 = 2,040 and 49.43 × 30 = 1,482.90, together
  // 3,522.90. Over 16.5 ㎡ that is 213.5, shown as 214. With the unrounded 49.434 the sum would be
  // 3,523.02.
  EXPECT_EQ(editor->TotalLabel()->text(), QStringLiteral("合计 ¥3,522.90 · 2 项 · 214 元/㎡"));

  // Untied: the quantity stays and can be typed again.
  Choose(editor->TieRoomBox(), 0);
  EXPECT_FALSE(editor->QuantityBox()->isReadOnly());
  EXPECT_EQ(Shown(editor, 0, CPlanEditorPage::TieColumn), QString());
  // Only the second item is still tied, so it goes back to 47.52 while the first stays at 17. That
  // 47.52 is what it keeps once the room is deleted below.
  editor->RoomTable()->item(0, CRoomTable::Width)->setText(QStringLiteral("3"));
  EXPECT_EQ(editor->Plan().items[0].quantity, "17.000000");
  editor->QuantityBox()->setText(QStringLiteral("20"));
  EXPECT_EQ(editor->Plan().items[0].quantity, "20.000000");

  // Deleting the room asks, then unties what was tied to it.
  prompt.answers = {Answer::No};
  // The remove button works on the current row, so the row is chosen first.
  editor->RoomTable()->setCurrentCell(0, 0);
  editor->Button(CPlanEditorPage::RemoveRoom)->click();
  EXPECT_EQ(editor->Plan().roomList.size(), 1u);
  prompt.answers = {Answer::Yes};
  editor->Button(CPlanEditorPage::RemoveRoom)->click();
  EXPECT_TRUE(editor->Plan().roomList.empty());
  EXPECT_EQ(Shown(editor, 1, CPlanEditorPage::TieColumn), QString());
  EXPECT_EQ(editor->Plan().items[1].quantity, "47.520000") << "the quantity it had stays";
}

// Units of new items, and rooms and ties that survive a save and a restart.
TEST_F(RoomsUiTest, SavedAndBackAfterARestart) {
  Start(PlanText("瓷砖\t地砖\t120\t15\t1800.000000\tunit=平方米\troom=1\tmeasure=floor\twaste=5\t\r\n", kRoomBlock));
  CPlanEditorPage* editor = OpenEditor();
  // The callback is set up before the click, because the dialog is opened, filled in and closed
  // before click() returns.
  OnNextDialog<QDialog>([](QDialog* d) {
    auto* category = d->findChild<QComboBox*>();
    // This work is in the list that Start writes to the config, and its unit is expected to come
    // out as 米 although the dialog is given none.
    category->setEditText(QStringLiteral("踢脚线"));
    d->accept();
  });
  editor->Button(CPlanEditorPage::AddItem)->click();
  ASSERT_EQ(editor->Plan().items.size(), 2u);
  EXPECT_EQ(ItemExtra(editor->Plan().items[1], "unit"), G("米")) << "a new item takes its work's unit";
  EXPECT_EQ(Shown(editor, 1, CPlanEditorPage::UnitColumn), QStringLiteral("米"));
  editor->RoomTable()->item(0, CRoomTable::Name)->setText(QStringLiteral("大客厅"));
  editor->Button(CPlanEditorPage::Save)->click();
  // Kept in a local string because PlanFile needs the harness, which is about to go.
  const std::string saved = testutil::ReadBytes(PlanFile());
  // The rename changes only the name. The id stays 1, and that is what the item's room=1 refers
  // to.
  EXPECT_NE(saved.find(G("[ROOM_BEGIN]\r\n1\t大客厅\t5\t3\t2.9\t3.2\t\r\n[ROOM_END]\r\n")), std::string::npos) << saved;

  // A restart reads the file as it was saved.
  harness.reset();
  Start(saved);
  editor = OpenEditor();
  ASSERT_EQ(editor->Plan().roomList.size(), 1u);
  EXPECT_EQ(editor->RoomTable()->item(0, CRoomTable::Name)->text(), QStringLiteral("大客厅"));
  EXPECT_EQ(Shown(editor, 0, CPlanEditorPage::TieColumn), QStringLiteral("大客厅 地面 +5%"));
  EXPECT_EQ(Shown(editor, 1, CPlanEditorPage::UnitColumn), QStringLiteral("米"));
  // Compared after the editor has been opened, so it covers the restart, the list and the editor
  // together.
  EXPECT_EQ(testutil::ReadBytes(PlanFile()), saved) << "opening writes nothing";
}

// A plan with rooms and units goes to the plan server and comes back byte for byte.
TEST_F(RoomsUiTest, ThroughThePlanServerByteForByte) {
  // A server process of the test's own. A port of 0 means it did not come up.
  uitest::ServerProcess server;
  ASSERT_GT(server.Port(), 0);
  // A fresh account has no plans of its own, so the plan uploaded below is the one at row 0 of the
  // server's list.
  const std::string account = uitest::FreshAccount("rooms");
  std::string reply;
  ASSERT_EQ(CHttpRequest(20, 20).PostForm(server.Url("/mynet/?reg"),
                                          "account=" + PercentEncode(account) + "&password=secret1", reply),
            0);
  // The signed-in account is shared state that outlives a harness, so it is cleared here and again
  // at the end to keep other tests from starting signed in.
  CLoginDialog::CurrentAccount().clear();
  CLoginDialog::CurrentPassword().clear();
  // Points the program at the test server. It is used for both starts, so the upload and the
  // download talk to the same one.
  const std::string config =
      "[QD_SI_URL]\r\n" + server.Url("/vantle/qd_si.asp") + "\r\n[MYNET_REG_URL]\r\nabout:signup\r\n";
  // The fee line is not in the form the fee dialog saves, which is management=5 without a tab. The
  // comparison at the end is therefore about the bytes themselves and not about plans of equal
  // meaning.
  const std::string bytes =
      PlanText("瓷砖\t地砖\t120\t15.75\t1890.000000\tunit=平方米\troom=1\tmeasure=floor\twaste=5\t\r\n",
               std::string(kRoomBlock) + "[FEE_BEGIN]\r\nmgmt=5\t\r\n[FEE_END]\r\n");
  Start(bytes, config);
  uitest::SignInWith(account.c_str(), "secret1");
  UploadPlan(ListPage());
  ASSERT_FALSE(prompt.messages.empty());
  // The last message is the one that tells how the upload ended; others may have come before it.
  EXPECT_EQ(prompt.messages.back(), QStringLiteral("上传方案成功"));

  harness.reset();
  // No plan file is written this time, so the download has to bring it.
  Start("", config);
  uitest::SignInWith(account.c_str(), "secret1");
  // Row 0 is the plan uploaded above. reject() closes the dialog after the download, so that
  // BrowseServerPlans can return.
  OnNextDialog<CServerPlanDialog>([&](CServerPlanDialog* d) {
    d->List()->setCurrentRow(0);
    d->DownloadServerPlan();
    d->reject();
  });
  BrowseServerPlans(ListPage());
  EXPECT_EQ(testutil::ReadBytes(PlanFile()), bytes);
  CLoginDialog::CurrentAccount().clear();
  CLoginDialog::CurrentPassword().clear();
}

// The sheet of a plan with rooms prints them and can group its items by room.
TEST_F(RoomsUiTest, SheetGroupsByRoom) {
  // One item with a room and one without, so that grouping by room gives a group for the room and
  // one for what has none.
  Start(PlanText("瓷砖\t地砖\t120\t15\t1800.000000\tunit=平方米\troom=1\tmeasure=floor\t\r\n拆除\t\t500\t1\t500.000000\t\r\n",
                 kRoomBlock));
  CPlanEditorPage* editor = OpenEditor();
  editor->Button(CPlanEditorPage::BudgetSheet)->click();
  CBrowserPage* sheet = harness->frame().CurrentPage();
  auto* panel = qobject_cast<CBudgetSheetPanel*>(sheet->Panel());
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(panel->GroupingButton()->isVisible());
  // The sheet is read from the file the program writes for the browser page. Its text is in the
  // same encoding as the plan file, so Chinese search words go through G.
  const std::string path = harness->dir() / ("temp/budget_" + kPlanId + ".html");
  std::string page = testutil::ReadBytes(path);
  EXPECT_NE(page.find("<table class=\"rooms\">"), std::string::npos);
  // A new sheet is grouped by item, so the heading for items without a room must not be there yet.
  EXPECT_EQ(page.find(G("未关联房间")), std::string::npos);
  panel->GroupingButton()->click();
  // The button names the grouping that the next click would give, not the one on show.
  EXPECT_EQ(panel->GroupingButton()->text(), QStringLiteral("按项目分组"));
  page = testutil::ReadBytes(path);
  // Compares positions in the file: the room's group has to come before the items without a room.
  EXPECT_LT(page.find(G(">客厅</td></tr>")), page.find(G(">未关联房间</td></tr>")));
  // The page shows the regrouped sheet once it has loaded it.
  auto text = std::make_shared<QString>();
  ASSERT_TRUE(WaitFor([&] {
    // Each round asks anew and then looks at the latest answer that has arrived, which may belong
    // to an earlier round.
    sheet->WebPage()->toPlainText([text](const QString& t) { *text = t; });
    QApplication::processEvents();
    return text->contains(QStringLiteral("未关联房间"));
  }, 30000)) << text->toStdString();
  EXPECT_TRUE(text->contains(QStringLiteral("平方米")));
}

// The calculators insert an item with its quantity and unit; the price is typed next.
TEST_F(RoomsUiTest, CalculatorInsertsAnItem) {
  Start(PlanText("瓷砖\t\t120\t1\t120.000000\t\r\n", kRoomBlock));
  CPlanEditorPage* editor = OpenEditor();
  // Proves that the callback ran. If the dialog did not open, the checks inside it would be
  // skipped silently.
  bool shown = false;
  OnNextDialog<CCalculatorDialog>([&](CCalculatorDialog* d) {
    shown = true;
    d->SetCurrentKind(CCalculatorDialog::Paint);
    // Entry 1 is the plan's only room.
    d->RoomBox()->setCurrentIndex(1);
    ASSERT_TRUE(d->Result().ok);
    d->InsertButton()->click();
  });
  editor->Button(CPlanEditorPage::Calculator)->click();
  ASSERT_TRUE(shown);
  ASSERT_EQ(editor->Plan().items.size(), 2u);
  // A reference into the plan's item vector, good only as long as no item is added or removed.
  const PlanItem& item = editor->Plan().items[1];
  EXPECT_EQ(ItemExtra(item, "unit"), G("桶"));
  // Only the sign is checked here; exact quantities per calculator are in the next test.
  EXPECT_GT(NumberValue(item.quantity), 0);
  EXPECT_EQ(editor->List()->SelectedRow(), 1);
  EXPECT_EQ(Shown(editor, 1, CPlanEditorPage::UnitColumn), QStringLiteral("桶"));
  // Read without a click on Save, so the insertion itself must have written the file.
  const std::string onDisk = testutil::ReadBytes(PlanFile());
  EXPECT_NE(onDisk.find(G("unit=桶\t")), std::string::npos) << "inserting saves, as adding does";
}

// An item worked out for a room is tied to that room's measure, with the
// quantity the calculator showed, and follows the room's later sizes.
TEST_F(RoomsUiTest, CalculatorKeepsTheRoom) {
  // This untied item stays at index 0, so the item inserted by case i is items[i + 1].
  Start(PlanText("拆除\t\t500\t1\t500.000000\t\r\n", kRoomBlock));
  CPlanEditorPage* editor = OpenEditor();
  const struct {
    CCalculatorDialog::Kind kind;
    const char* label;     // the row's tie
    const char* quantity;  // after the room is 10 m long
  } cases[] = {
      // (5 + 3) × 2 × 2.9 − 3.2 + 15 = 58.2 ㎡ × 2 coats ÷ 35 → 4; 10 m long: 72.2 + 30 = 102.2 → 6.
      {CCalculatorDialog::Paint, "客厅 墙顶面 ÷ 17.5㎡/桶", "6.000000"},
      // 15 ㎡ ÷ 0.36 × 1.05 → 44 片; 30 ㎡ → 88.
      {CCalculatorDialog::FloorTiles, "客厅 地面 +5% ÷ 0.36㎡/片", "88.000000"},
      // 16 m ÷ 0.53 → 31 strips, 3 a roll → 11 rolls, as 16 ÷ 1.59 → 11; 26 m → 17.
      {CCalculatorDialog::Wallpaper, "客厅 周长 ÷ 1.59米/卷", "17.000000"},
      // 16 m × 1.05 = 16.8 m; 26 m → 27.3.
      {CCalculatorDialog::Skirting, "客厅 周长 +5%", "27.300000"},
  };
  for (const auto& c : cases) {
    // Filled inside the callback, because the dialog can't be asked after the click has returned.
    QString note, shownQuantity;
    OnNextDialog<CCalculatorDialog>([&](CCalculatorDialog* d) {
      d->SetCurrentKind(c.kind);
      d->RoomBox()->setCurrentIndex(1);
      ASSERT_TRUE(d->Result().ok) << d->ResultLabel()->text().toStdString();
      note = d->TieNote()->text();
      shownQuantity = QString::fromStdString(FormatQuantity(d->Result().quantity));
      d->InsertButton()->click();
    });
    editor->Button(CPlanEditorPage::Calculator)->click();
    const int row = static_cast<int>(editor->Plan().items.size()) - 1;
    EXPECT_EQ(note, QStringLiteral("插入后数量随“客厅”的尺寸变化")) << c.label;
    EXPECT_EQ(Shown(editor, row, CPlanEditorPage::TieColumn), QString::fromUtf8(c.label));
    // Compares the row with the figure from the dialog, so the tie's own calculation and the
    // calculator's have to round to the same quantity.
    EXPECT_EQ(Shown(editor, row, CPlanEditorPage::QuantityColumn), shownQuantity) << "the calculator's own figure";
    EXPECT_TRUE(editor->QuantityBox()->isReadOnly());
  }
  // One change of the length moves all four items. The room is now 10 × 3 with a perimeter of 26
  // m.
  editor->RoomTable()->item(0, CRoomTable::Length)->setText(QStringLiteral("10"));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(editor->Plan().items[i + 1].quantity, cases[i].quantity) << cases[i].label;
  }
  // Two coats from a bucket that covers 35 ㎡ once make a coverage of 17.5 ㎡. No Save was clicked,
  // so this comes from the saves made by inserting.
  EXPECT_NE(testutil::ReadBytes(PlanFile()).find("room=1\tmeasure=walls+ceiling\tcover=17.5\t"), std::string::npos);

  // Figures the room cannot give stay the user's: the item comes untied, and the dialog says why.
  const struct {
    CCalculatorDialog::Kind kind;
    CCalculatorDialog::Field field;
    const char* typed;
    const char* note;
  } untied[] = {
      {CCalculatorDialog::Skirting, CCalculatorDialog::DoorWidths, "0.9", "扣除了门洞宽度,插入后数量不随房间变化"},
      {CCalculatorDialog::FloorTiles, CCalculatorDialog::Area, "20", "尺寸已改动,插入后数量不随房间变化"},
  };
  for (const auto& u : untied) {
    QString note;
    OnNextDialog<CCalculatorDialog>([&](CCalculatorDialog* d) {
      d->SetCurrentKind(u.kind);
      d->RoomBox()->setCurrentIndex(1);
      // Typed after the room is chosen, because it is the departure from the room's figures that
      // leaves the item untied.
      d->Box(u.kind, u.field)->setText(QString::fromUtf8(u.typed));
      note = d->TieNote()->text();
      d->InsertButton()->click();
    });
    editor->Button(CPlanEditorPage::Calculator)->click();
    EXPECT_EQ(note, QString::fromUtf8(u.note));
    // ItemExtra gives an empty string for a key the item does not have, so this means there is no
    // tie.
    EXPECT_EQ(ItemExtra(editor->Plan().items.back(), "room"), "");
    EXPECT_FALSE(editor->QuantityBox()->isReadOnly());
  }
}

// Pieces from areas: 防水 in 桶 tied to the bathroom's walls takes what a
// bucket covers from our table, shows it on the row, and a unit that cannot
// come from its measure is warned about beside the tie.
TEST_F(RoomsUiTest, PiecesFollowTheirCoverage) {
  // The bathroom has no openings entered, which counts as nothing to subtract from its walls.
  Start(PlanText("防水\t\t300\t1\t300.000000\tunit=桶\t\r\n",
                 "[ROOM_BEGIN]\r\n1\t客厅\t5\t3\t2.9\t3.2\t\r\n2\t卫生间\t2\t1.5\t2.8\t\t\r\n[ROOM_END]\r\n"));
  CPlanEditorPage* editor = OpenEditor();
  Select(editor, 0);
  EXPECT_FALSE(editor->CoverBox()->isEnabled()) << "untied, nothing is covered";
  // The room is looked up by name, since the fixed entries before the rooms shift the indices.
  Choose(editor->TieRoomBox(), editor->TieRoomBox()->findText(QStringLiteral("卫生间")));
  Choose(editor->TieMeasureBox(), editor->TieMeasureBox()->findText(QStringLiteral("墙面")));
  editor->WasteBox()->setFocus();
  TypeText(editor->WasteBox(), QStringLiteral("10"));
  // (2 + 1.5) × 2 × 2.8 = 19.6 ㎡ × 1.1 = 21.56 ÷ 6 → 4 buckets, not 22.
  EXPECT_TRUE(editor->CoverBox()->isEnabled());
  // The coverage is filled in from the unit and the work as soon as the item is tied; nobody has
  // typed it.
  EXPECT_EQ(editor->CoverBox()->text(), QStringLiteral("6"));
  EXPECT_EQ(editor->CoverLabel()->text(), QStringLiteral("每桶"));
  EXPECT_EQ(editor->QuantityBox()->text(), QStringLiteral("4"));
  EXPECT_EQ(editor->TotalBox()->text(), QStringLiteral("1200.00"));
  EXPECT_EQ(Shown(editor, 0, CPlanEditorPage::TieColumn), QStringLiteral("卫生间 墙面 +10% ÷ 6㎡/桶"));
  EXPECT_EQ(editor->TieWarningLabel()->text(), QString());

  // The user's own coverage, typed as it goes.
  editor->CoverBox()->setFocus();
  editor->CoverBox()->selectAll();
  // 21.56 ÷ 5 = 4.3, so five buckets. The full-width digit is shown as ASCII in the box.
  TypeText(editor->CoverBox(), QStringLiteral("５"));
  EXPECT_EQ(editor->CoverBox()->text(), QStringLiteral("5"));
  EXPECT_EQ(editor->QuantityBox()->text(), QStringLiteral("5"));
  EXPECT_EQ(Shown(editor, 0, CPlanEditorPage::TieColumn), QStringLiteral("卫生间 墙面 +10% ÷ 5㎡/桶"));
  EXPECT_EQ(ItemExtra(editor->Plan().items[0], "cover"), "5");

  // No coverage: one bucket a square metre, and the tie says so.
  editor->CoverBox()->selectAll();
  // Backspace over a full selection empties the box as a person would, with textEdited emitted.
  // The quantity then counts 21.56 ÷ 1, rounded up to 22.
  QKeyEvent erase(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
  QApplication::sendEvent(editor->CoverBox(), &erase);
  EXPECT_EQ(editor->CoverBox()->text(), QString()) << "the box is not refilled while it is being typed in";
  EXPECT_EQ(editor->QuantityBox()->text(), QStringLiteral("22"));
  EXPECT_EQ(editor->TieWarningLabel()->text(), QStringLiteral("未填每桶的面积,按 1㎡/桶计"));

  // Metres from an area cannot be: the warning names both.
  editor->UnitBox()->lineEdit()->selectAll();
  // A unit that isn't counted in pieces also drops the stored coverage, so no stale cover is saved
  // with the item.
  TypeText(editor->UnitBox()->lineEdit(), QStringLiteral("米"));
  EXPECT_EQ(editor->UnitBox()->currentText(), QStringLiteral("米"));
  EXPECT_EQ(editor->TieWarningLabel()->text(), QStringLiteral("单位“米”与“墙面”不符"));
  EXPECT_FALSE(editor->CoverBox()->isEnabled()) << "metres are not counted in pieces";
  EXPECT_EQ(ItemExtra(editor->Plan().items[0], "cover"), "");

  // Back to 桶: the usual coverage again, for the new unit.
  editor->UnitBox()->lineEdit()->selectAll();
  TypeText(editor->UnitBox()->lineEdit(), QStringLiteral("桶"));
  // The 5 typed earlier is gone with the unit change, and the table's 6 comes back: 21.56 ÷ 6
  // rounds up to 4.
  EXPECT_EQ(editor->CoverBox()->text(), QStringLiteral("6"));
  EXPECT_EQ(editor->TieWarningLabel()->text(), QString());
  EXPECT_EQ(editor->QuantityBox()->text(), QStringLiteral("4"));

  // The warning as a person sees it: red, beside the tie, whole on a narrow page.
  editor->UnitBox()->lineEdit()->selectAll();
  // Brings the warning back for the picture, and leaves 米 as the unit that is saved at the end.
  TypeText(editor->UnitBox()->lineEdit(), QStringLiteral("米"));
  harness->frame().resize(800, 700);
  // Lets the layout settle at the new size before the page is drawn and geometries are read.
  QApplication::processEvents();
  const QImage shot = editor->grab().toImage();
  QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
  EXPECT_TRUE(shot.save(QStringLiteral(SCREENSHOT_DIR "/plan_editor_tie_warning.png")));
  // A geometry is relative to the widget's parent, so comparing it with the editor's rect and
  // using it as a position in the picture both take the label to be a direct child of the editor.
  const QRect warning = editor->TieWarningLabel()->geometry();
  EXPECT_TRUE(editor->rect().contains(warning));
  // The text has to fit the label in one line; being inside the page alone would not show that it
  // isn't cut off.
  EXPECT_LE(QFontMetrics(editor->TieWarningLabel()->font()).horizontalAdvance(editor->TieWarningLabel()->text()),
            warning.width());
  int red = 0;
  for (int y = warning.top(); y <= warning.bottom(); ++y) {
    for (int x = warning.left(); x <= warning.right(); ++x) {
      const QColor c = shot.pixelColor(x, y);
      // The comparison adds 1 for each reddish pixel. The wide limits let the smoothed edges of
      // the letters count too. Widget coordinates match picture pixels only at a device pixel
      // ratio of 1.
      red += c.red() > 150 && c.green() < 110 && c.blue() < 110;
    }
  }
  EXPECT_GT(red, 20) << "the warning is drawn in red";
  for (QWidget* w : std::initializer_list<QWidget*>{editor->CoverBox(), editor->TieHeightBox(), editor->WasteBox(),
                                                     editor->TieMeasureBox()}) {
    EXPECT_TRUE(editor->rect().contains(w->geometry()));
  }

  editor->Button(CPlanEditorPage::Save)->click();
  // No cover is written for metres, and room=2 is the bathroom's id from the file, not its row.
  EXPECT_NE(testutil::ReadBytes(PlanFile()).find(G("\tunit=米\troom=2\tmeasure=walls\twaste=10\t\r\n")), std::string::npos);
}

// An item tied to several rooms or the whole flat, and walls measured to a height.
TEST_F(RoomsUiTest, TiesBeyondOneRoom) {
  // The floors are 15, 14 and 3 ㎡, so the whole flat is 32 and the first two rooms are 29. The
  // second item is for the height test further down.
  Start(PlanText("瓷砖\t\t100\t1\t100.000000\tunit=平方米\t\r\n防水\t\t50\t1\t50.000000\tunit=平方米\t\r\n",
                 "[ROOM_BEGIN]\r\n1\t客厅\t5\t3\t2.9\t3.2\t\r\n2\t主卧\t4\t3.5\t2.8\t3.6\t\r\n3\t卫生间\t2\t1.5\t2.8\t\t\r\n"
                 "[ROOM_END]\r\n"));
  CPlanEditorPage* editor = OpenEditor();
  Select(editor, 0);
  QStringList entries;
  // All entries are compared in order. With more than one room the list ends with the entry that
  // opens the dialog for several.
  for (int i = 0; i < editor->TieRoomBox()->count(); ++i) entries << editor->TieRoomBox()->itemText(i);
  EXPECT_EQ(entries, (QStringList{QStringLiteral("不关联"), QStringLiteral("全屋"), QStringLiteral("客厅"),
                                  QStringLiteral("主卧"), QStringLiteral("卫生间"), QStringLiteral("多个房间…")}));
  Choose(editor->TieRoomBox(), 1);
  EXPECT_EQ(editor->QuantityBox()->text(), QStringLiteral("32"));
  EXPECT_EQ(Shown(editor, 0, CPlanEditorPage::TieColumn), QStringLiteral("全屋 地面"));

  // Several rooms, ticked in a list that opens with the tie's rooms.
  bool listed = false;
  OnNextDialog<CTieRoomsDialog>([&](CTieRoomsDialog* d) {
    listed = true;
    ASSERT_EQ(d->Rooms()->count(), 3);
    EXPECT_FALSE(d->OkButton()->isEnabled()) << "nothing ticked yet";
    // The rows follow the plan's rooms, so ticking rows 0 and 1 gives the ids 1 and 2.
    d->Rooms()->item(0)->setCheckState(Qt::Checked);
    d->Rooms()->item(1)->setCheckState(Qt::Checked);
    d->OkButton()->click();
  });
  // The index is looked up again for each use, since the box's entries can change with the tie.
  Choose(editor->TieRoomBox(), editor->TieRoomBox()->findText(QStringLiteral("多个房间…")));
  ASSERT_TRUE(listed);
  EXPECT_EQ(ItemExtra(editor->Plan().items[0], "room"), "1,2");
  EXPECT_EQ(editor->QuantityBox()->text(), QStringLiteral("29"));
  EXPECT_EQ(editor->TieRoomBox()->currentText(), QStringLiteral("客厅、主卧"));
  EXPECT_EQ(Shown(editor, 0, CPlanEditorPage::TieColumn), QStringLiteral("客厅、主卧 地面"));
  // Cancelled, the tie stays as it was.
  OnNextDialog<CTieRoomsDialog>([&](CTieRoomsDialog* d) {
    // The dialog opens with the present tie ticked. Rejecting it must also put the box back from
    // the entry just chosen to the rooms' names.
    EXPECT_EQ(d->Rooms()->item(0)->checkState(), Qt::Checked);
    EXPECT_EQ(d->Rooms()->item(2)->checkState(), Qt::Unchecked);
    d->reject();
  });
  Choose(editor->TieRoomBox(), editor->TieRoomBox()->findText(QStringLiteral("多个房间…")));
  EXPECT_EQ(ItemExtra(editor->Plan().items[0], "room"), "1,2");
  EXPECT_EQ(editor->TieRoomBox()->currentText(), QStringLiteral("客厅、主卧"));

  // Waterproofing to 1.8 m in the 2.8 m bathroom.
  Select(editor, 1);
  Choose(editor->TieRoomBox(), editor->TieRoomBox()->findText(QStringLiteral("卫生间")));
  // A new tie measures the floor, which has no height to limit.
  EXPECT_FALSE(editor->TieHeightBox()->isEnabled()) << "a height is for walls";
  Choose(editor->TieMeasureBox(), editor->TieMeasureBox()->findText(QStringLiteral("墙面")));
  // Without a height the room's own 2.8 m is used: (2 + 1.5) × 2 × 2.8 = 19.6.
  EXPECT_EQ(editor->QuantityBox()->text(), QStringLiteral("19.6"));
  ASSERT_TRUE(editor->TieHeightBox()->isEnabled());
  editor->TieHeightBox()->setFocus();
  // The box is still empty, so nothing has to be selected first. 7 m of perimeter × 1.8 m gives
  // 12.6 ㎡.
  TypeText(editor->TieHeightBox(), QStringLiteral("1.8"));
  EXPECT_EQ(editor->TieHeightBox()->text(), QStringLiteral("1.8"));
  EXPECT_EQ(editor->QuantityBox()->text(), QStringLiteral("12.6"));
  EXPECT_EQ(Shown(editor, 1, CPlanEditorPage::TieColumn), QStringLiteral("卫生间 墙面 高1.8米"));

  // The rooms change: both ties follow.
  editor->RoomTable()->item(2, CRoomTable::Width)->setText(QStringLiteral("2"));
  EXPECT_EQ(editor->Plan().items[1].quantity, "14.400000");  // (2 + 2) × 2 × 1.8
  editor->RoomTable()->item(1, CRoomTable::Length)->setText(QStringLiteral("5"));
  EXPECT_EQ(editor->Plan().items[0].quantity, "32.500000");  // 15 + 5 × 3.5
  editor->Button(CPlanEditorPage::Save)->click();
  const std::string onDisk = testutil::ReadBytes(PlanFile());
  // The price was read as 100 and is written with six decimals. Several rooms are kept as a
  // comma-separated list of ids.
  EXPECT_NE(onDisk.find(G("瓷砖\t\t100.000000\t32.500000\t3250.000000\tunit=平方米\troom=1,2\tmeasure=floor\t\r\n")),
            std::string::npos)
      << onDisk;
  EXPECT_NE(onDisk.find(G("防水\t\t50.000000\t14.400000\t720.000000\tunit=平方米\troom=3\tmeasure=walls\theight=1.8\t\r\n")),
            std::string::npos)
      << onDisk;

  // A room deleted leaves the other rooms of the tie.
  prompt.answers = {Answer::Yes};
  editor->RoomTable()->setCurrentCell(0, 0);
  editor->Button(CPlanEditorPage::RemoveRoom)->click();
  // Only the deleted id leaves the list; the others are not renumbered. What remains is 5 × 3.5 =
  // 17.5 ㎡.
  EXPECT_EQ(ItemExtra(editor->Plan().items[0], "room"), "2");
  EXPECT_EQ(editor->Plan().items[0].quantity, "17.500000");
  EXPECT_EQ(Shown(editor, 0, CPlanEditorPage::TieColumn), QStringLiteral("主卧 地面"));
}

// The editor with rooms and tied items, and the sheet grouped by room, as a person sees them.
TEST_F(RoomsUiTest, Screenshots) {
  // One item tied to the floor, one to the walls and one untied, so that the picture shows each
  // kind of row.
  Start(PlanText("瓷砖\t地砖 800×800\t120\t15.75\t1890.000000\tunit=平方米\troom=1\tmeasure=floor\twaste=5\t\r\n"
                 "墙面乳胶漆\t立邦\t30\t43.2\t1296.000000\tunit=平方米\troom=1\tmeasure=walls\t\r\n"
                 "拆除\t\t500\t1\t500.000000\tunit=项\t\r\n",
                 kRoomBlock));
  CPlanEditorPage* editor = OpenEditor();
  Select(editor, 1);
  // The page has to be laid out before it is drawn and before any of the positions below are read.
  QApplication::processEvents();
  QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
  const QImage shot = editor->grab().toImage();
  EXPECT_TRUE(shot.save(QStringLiteral(SCREENSHOT_DIR "/plan_editor_rooms.png")));
  // The rooms sit above the items, the areas on the page's grey, the selected row drawn in its blue.
  const QRect table = editor->RoomTable()->geometry();
  const QRect list = editor->List()->geometry();
  EXPECT_LT(table.bottom(), list.top());
  const QRect walls = editor->RoomTable()->visualItemRect(editor->RoomTable()->item(0, CRoomTable::Walls));
  // A point a few pixels inside the cell's corner, clear of the border and the figure, moved from
  // the table's viewport to the page's coordinates.
  const QPoint inWalls = editor->RoomTable()->viewport()->mapTo(editor, walls.topLeft() + QPoint(3, 3));
  EXPECT_EQ(shot.pixelColor(inWalls), QColor(240, 240, 240)) << "worked-out areas are not for typing";
  const QRect row = editor->List()->visualRect(editor->List()->Rows()->index(1, CPlanEditorPage::TieColumn));
  // Taken near the right edge of the cell, so that the background is sampled and not the text.
  const QPoint inRow = editor->List()->viewport()->mapTo(editor, row.topRight() + QPoint(-3, 3));
  EXPECT_EQ(shot.pixelColor(inRow), QColor(51, 102, 153));
  EXPECT_EQ(Shown(editor, 1, CPlanEditorPage::TieColumn), QStringLiteral("客厅 墙面"));
  for (QWidget* w : std::initializer_list<QWidget*>{editor->UnitBox(), editor->TieRoomBox(), editor->TieMeasureBox(),
                                                     editor->WasteBox()}) {
    // Compares each box's geometry with the page's rect, which holds as long as the boxes are
    // direct children of the page.
    EXPECT_TRUE(editor->rect().contains(w->geometry())) << "every box of the edit area is on the page";
  }

  editor->Button(CPlanEditorPage::BudgetSheet)->click();
  CBrowserPage* sheet = harness->frame().CurrentPage();
  auto* panel = qobject_cast<CBudgetSheetPanel*>(sheet->Panel());
  ASSERT_NE(panel, nullptr);
  panel->GroupingButton()->click();
  // The page paints once it has loaded.
  QImage page;
  // The page is blank until the browser has painted it, so a grab is repeated until there is
  // enough dark text. Starting at the panel's width leaves the panel's own dark pixels out, and
  // looking at each fourth pixel in both directions keeps a round short.
  ASSERT_TRUE(WaitFor([&] {
    page = sheet->grab().toImage();
    int dark = 0;
    for (int y = 0; y < page.height(); y += 4) {
      for (int x = panel->width(); x < page.width(); x += 4) dark += page.pixelColor(x, y).lightness() < 100;
    }
    return dark > 200;
  }, 60000));
  EXPECT_TRUE(page.save(QStringLiteral(SCREENSHOT_DIR "/budget_sheet_by_room.png")));

}

// Fees below the items: typed in their dialog, shown in the live total, kept in
// the file and printed on the sheet with the final total in capitals.
TEST_F(RoomsUiTest, FeesBelowTheItems) {
  // Direct costs of 10,000, which makes the fee figures easy to follow: 5% is 500, design 3,000,
  // before the discount 13,500, after it 13,000.
  Start(PlanText("瓷砖\t\t6000\t1\t6000.000000\t\r\n拆除\t\t4000\t1\t4000.000000\t\r\n"));
  CPlanEditorPage* editor = OpenEditor();
  bool shown = false;
  OnNextDialog<CFeeDialog>([&](CFeeDialog* d) {
    shown = true;
    QPushButton* ok = nullptr;
    // The button is found by its caption, and the last match is kept.
    for (QPushButton* b : d->findChildren<QPushButton*>()) {
      if (b->text() == QStringLiteral("确定")) ok = b;
    }
    ASSERT_NE(ok, nullptr);
    // The dialog's layout has to be final before the button's place is noted, or the comparison
    // further down would measure the first layout.
    QApplication::processEvents();
    const QRect okAt = ok->geometry();
    const QSize dialogSize = d->size();
    TypeText(d->Box(CFeeDialog::Management), QStringLiteral("５"));
    TypeText(d->Box(CFeeDialog::Design), QStringLiteral("3000"));
    TypeText(d->Box(CFeeDialog::Discount), QStringLiteral("500"));
    TypeText(d->Box(CFeeDialog::Tax), QStringLiteral("3.41"));
    EXPECT_TRUE(d->Lines()->text().contains(QStringLiteral("管理费:500.00"))) << d->Lines()->text().toStdString();
    EXPECT_TRUE(d->Lines()->text().contains(QStringLiteral("优惠:-500.00")));
    EXPECT_TRUE(d->Lines()->text().contains(QStringLiteral("税金:443.30")));  // 13,000 × 3.41%
    EXPECT_TRUE(d->Lines()->text().endsWith(QStringLiteral("合计:13,443.30")));
    QApplication::processEvents();
    EXPECT_EQ(ok->geometry(), okAt) << "the button stays where the mouse is while lines come";
    EXPECT_EQ(d->size(), dialogSize);

    // Appended to the 3.41 already in the box, which makes it 3.41x.
    TypeText(d->Box(CFeeDialog::Tax), QStringLiteral("x"));
    // accept() is called directly, as the button would; the dialog checks its boxes there and
    // stays open if one is bad.
    d->accept();
    EXPECT_TRUE(d->isVisible()) << "a fee that is no number keeps the dialog open";
    EXPECT_FALSE(d->Hint()->text().isEmpty());
    d->Box(CFeeDialog::Tax)->setText(QStringLiteral("3.41"));
    // A discount above the sum before it would make a negative total.
    d->Box(CFeeDialog::Discount)->setText(QStringLiteral("20000"));
    EXPECT_TRUE(d->Hint()->text().startsWith(QStringLiteral("优惠不能大于优惠前的金额 ¥13,500.00")))
        << d->Hint()->text().toStdString();
    d->accept();
    EXPECT_TRUE(d->isVisible());
    d->Box(CFeeDialog::Discount)->setText(QStringLiteral("500"));
    d->accept();
  });

  editor->Button(CPlanEditorPage::Fees)->click();
  ASSERT_TRUE(shown);
  // With fees the label shows the items' sum apart from the final total. There is no price per
  // square metre, as the plan has no rooms.
  EXPECT_EQ(editor->TotalLabel()->text(), QStringLiteral("直接费 ¥10,000.00 · 合计 ¥13,443.30 · 2 项"));
  EXPECT_EQ(editor->Plan().modified, 1);
  editor->Button(CPlanEditorPage::Save)->click();
  EXPECT_NE(testutil::ReadBytes(PlanFile()).find("[FEE_BEGIN]\r\nmanagement=5\r\ndesign=3000\r\ndiscount=500\r\ntax=3.41\r\n"
                                                "[FEE_END]\r\n"),
            std::string::npos);

  editor->Button(CPlanEditorPage::BudgetSheet)->click();
  const std::string page = testutil::ReadBytes(harness->dir() / ("temp/budget_" + kPlanId + ".html"));
  EXPECT_NE(page.find(G("直接费</td><td class=\"num\">10,000.00</td>")), std::string::npos);
  EXPECT_NE(page.find(G("优惠</td><td class=\"num\">-500.00</td>")), std::string::npos);
  EXPECT_NE(page.find("&yen;13,443.30"), std::string::npos);
  // The amount ends at the 角, so 整 closes it.
  EXPECT_NE(page.find(G("壹万叁仟肆佰肆拾叁元叁角整")), std::string::npos);
}

// Ctrl+Z and Ctrl+Y (and the two buttons) undo and redo every kind of change,
// back to the plan as the editor opened it, also across a save.
TEST_F(RoomsUiTest, UndoAndRedoEveryChange) {
  const std::string original =
      PlanText("瓷砖\t地砖\t120\t15\t1800.000000\tunit=平方米\troom=1\tmeasure=floor\t\r\n拆除\t\t500\t1\t500.000000\t\r\n",
               kRoomBlock);
  Start(original);
  harness->frame().activateWindow();
  // Shortcuts need an active window and a focused widget, so the test goes on only once the window
  // is active.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&harness->frame()));
  CPlanEditorPage* editor = OpenEditor();
  // A copy, not a reference, so that it keeps the starting values through all the changes below.
  const std::vector<PlanItem> itemsAtStart = editor->Plan().items;
  EXPECT_FALSE(editor->Button(CPlanEditorPage::Undo)->isEnabled());
  // Sends the key to whatever has the focus, or to the editor if nothing has, so a box gets the
  // first chance to act on it as with a real keyboard.
  auto ctrl = [&](Qt::Key key) {
    // A dialog that closed leaves the window to be activated again, as a window manager does.
    harness->frame().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&harness->frame()));
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : editor;
    QTest::keyClick(target, key, Qt::ControlModifier);
  };

  // Typing into one box is one step, undone with Ctrl+Z even while the box has the focus.
  Select(editor, 1);
  editor->PriceBox()->setFocus();
  editor->PriceBox()->selectAll();
  QTest::keyClicks(editor->PriceBox(), QStringLiteral("650"));
  EXPECT_EQ(editor->Plan().items[1].total, "650.000000");
  // Three key presses have been merged into one step, so a single undo goes back from 650 to 500.
  EXPECT_EQ(editor->UndoStack()->count(), 1);
  // A line box has an undo of its own for Ctrl+Z. The plan's must win here, or only the text in
  // the box would change.
  ctrl(Qt::Key_Z);
  EXPECT_EQ(editor->Plan().items[1].total, "500.000000");
  EXPECT_EQ(editor->PriceBox()->text(), QStringLiteral("500.00"));
  ctrl(Qt::Key_Y);
  EXPECT_EQ(editor->Plan().items[1].total, "650.000000");

  // A room's size, with the tied quantity that followed it.
  editor->RoomTable()->item(0, CRoomTable::Length)->setText(QStringLiteral("6"));
  EXPECT_EQ(editor->Plan().items[0].quantity, "18.000000");
  editor->Button(CPlanEditorPage::Undo)->click();
  EXPECT_EQ(editor->Plan().roomList[0].length, "5");
  EXPECT_EQ(editor->Plan().items[0].quantity, "15.000000");
  EXPECT_EQ(editor->RoomTable()->item(0, CRoomTable::Length)->text(), QStringLiteral("5"));
  editor->Button(CPlanEditorPage::Redo)->click();
  EXPECT_EQ(editor->Plan().items[0].quantity, "18.000000");

  // Delete, move and fees; then all of it undone in turn.
  editor->Plan().ToggleTick(0);
  editor->Button(CPlanEditorPage::DeleteItems)->click();
  ASSERT_EQ(editor->Plan().items.size(), 1u);
  editor->Plan().fees.taxPercent.clear();
  OnNextDialog<CFeeDialog>([](CFeeDialog* d) {
    d->Box(CFeeDialog::Tax)->setText(QStringLiteral("3"));
    d->accept();
  });
  editor->Button(CPlanEditorPage::Fees)->click();
  EXPECT_EQ(editor->Plan().fees.taxPercent, "3");
  // Marks this point of the undo stack as the saved one. The modified flag below follows the
  // distance from it, in both directions.
  editor->Button(CPlanEditorPage::Save)->click();
  EXPECT_EQ(editor->Plan().modified, 0);

  ctrl(Qt::Key_Z);  // the fees, after the save: the editor differs from the file again
  EXPECT_TRUE(editor->Plan().fees.Empty());
  EXPECT_EQ(editor->Plan().modified, 1);
  ctrl(Qt::Key_Y);  // back to what was saved
  EXPECT_EQ(editor->Plan().modified, 0);
  // The first of these takes back the fees again, the second the delete before them.
  ctrl(Qt::Key_Z);
  ctrl(Qt::Key_Z);  // the delete
  ASSERT_EQ(editor->Plan().items.size(), 2u);
  EXPECT_EQ(editor->Plan().items[0].category, G("瓷砖"));
  while (editor->UndoStack()->canUndo()) ctrl(Qt::Key_Z);
  EXPECT_FALSE(editor->Button(CPlanEditorPage::Undo)->isEnabled());
  ASSERT_EQ(editor->Plan().items.size(), itemsAtStart.size());
  for (size_t i = 0; i < itemsAtStart.size(); ++i) {
    EXPECT_EQ(editor->Plan().items[i].total, itemsAtStart[i].total) << i;
    // Compared as numbers, since a quantity read as 15 can come back written as 15.000000.
    EXPECT_EQ(NumberValue(editor->Plan().items[i].quantity), NumberValue(itemsAtStart[i].quantity)) << i;
    EXPECT_EQ(editor->Plan().items[i].extras, itemsAtStart[i].extras) << i;
  }
  EXPECT_EQ(editor->Plan().roomList[0].length, "5");
}

// During the work: actual amounts per item (over budget in red), payments in
// stages, what is left of the budget, and the settlement page.
TEST_F(RoomsUiTest, ActualsPaymentsAndSettlement) {
  // A budget of 1,500 in two items, against which the actual amount and the payment are set.
  Start(PlanText("瓷砖\t\t100\t10\t1000.000000\t\r\n拆除\t\t500\t1\t500.000000\t\r\n"));
  CPlanEditorPage* editor = OpenEditor();
  Select(editor, 0);
  editor->ActualBox()->setFocus();
  TypeText(editor->ActualBox(), QStringLiteral("１２００.５"));
  EXPECT_EQ(ItemExtra(editor->Plan().items[0], "actual"), "1200.5");
  EXPECT_EQ(Shown(editor, 0, CPlanEditorPage::ActualColumn), QStringLiteral("1200.50"));
  EXPECT_TRUE(editor->List()->Rows()->Warns(0, CPlanEditorPage::ActualColumn)) << "over its budget of 1,000";
  // An item without an actual amount isn't warned about.
  EXPECT_FALSE(editor->List()->Rows()->Warns(1, CPlanEditorPage::ActualColumn));

  bool shown = false;
  OnNextDialog<CPaymentsDialog>([&](CPaymentsDialog* d) {
    shown = true;
    d->AddRow();
    // Cells are set directly, which has the same effect as finishing an edit in them.
    d->Table()->item(0, CPaymentsDialog::Payee)->setText(QStringLiteral("装修公司"));
    d->Table()->item(0, CPaymentsDialog::Stage)->setText(QStringLiteral("首付"));
    d->Table()->item(0, CPaymentsDialog::Amount)->setText(QStringLiteral("abc"));
    // The bad amount must keep the dialog open, so the same row can be corrected and accepted
    // below.
    d->accept();
    EXPECT_TRUE(d->isVisible()) << "an amount that is no amount keeps the dialog open";
    EXPECT_TRUE(d->Summary()->text().contains(QStringLiteral("不是有效数字")));
    d->Table()->item(0, CPaymentsDialog::Amount)->setText(QStringLiteral("６００"));
    EXPECT_EQ(d->Summary()->text(), QStringLiteral("已付合计 ¥600.00"));
    d->accept();
  });
  editor->Button(CPlanEditorPage::Payments)->click();
  ASSERT_TRUE(shown);
  ASSERT_EQ(editor->Plan().payments.size(), 1u);
  EXPECT_EQ(editor->Plan().payments[0].amount, "600");
  // What is left is the budget less the payments, 1,500 − 600 = 900. The actual 1,200.50 is shown
  // but not subtracted.
  EXPECT_EQ(editor->SettlementLabel()->text(), QStringLiteral("实际 ¥1,200.50 · 已付 ¥600.00 · 余 ¥900.00"));

  editor->Button(CPlanEditorPage::Save)->click();
  const std::string saved = testutil::ReadBytes(PlanFile());
  EXPECT_NE(saved.find("actual=1200.5\t"), std::string::npos);
  // The search starts at the tab before the payee, so whatever the row holds ahead of it does not
  // matter.
  EXPECT_NE(saved.find(G("\t装修公司\t首付\t600\t\t\r\n[PAY_END]\r\n")), std::string::npos) << saved;

  editor->Button(CPlanEditorPage::Settlement)->click();
  const std::string page = testutil::ReadBytes(harness->dir() / ("temp/settlement_" + kPlanId + ".html"));
  EXPECT_NE(page.find(G("<tr class=\"over\"><td class=\"text\">瓷砖</td>")), std::string::npos);
  EXPECT_NE(page.find(G("预算余额(预算-已付)</td><td class=\"num\">900.00</td>")), std::string::npos);
  auto* panel = qobject_cast<CBudgetSheetPanel*>(harness->frame().CurrentPage()->Panel());
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->PdfButton()->isVisible());
  EXPECT_FALSE(panel->GroupingButton()->isVisible());
  // Exported as a PDF once the page has loaded, its words are there to read.
  CBrowserPage* settlement = harness->frame().CurrentPage();
  // Shared with the callback for the same reason as in the sheet test: the answer may come after
  // the wait is over.
  auto pageText = std::make_shared<QString>();
  ASSERT_TRUE(WaitFor([&] {
    settlement->WebPage()->toPlainText([pageText](const QString& t) { *pageText = t; });
    QApplication::processEvents();
    return pageText->contains(QStringLiteral("预算余额"));
  }, 60000));
  const QString pdf = QString::fromStdString(harness->dir() / "settlement.pdf");
  // Connected before the export starts, since the result is reported by a signal and would be
  // missed otherwise.
  QSignalSpy exported(panel, &CBudgetSheetPanel::pdfExported);
  panel->ExportPdf(pdf);
  ASSERT_TRUE(WaitFor([&] { return !exported.isEmpty(); }, 60000));
  // The signal's second argument tells whether the export worked.
  EXPECT_TRUE(exported[0][1].toBool());
  // The words taken from the PDF are searched for without G, unlike those in the HTML file.
  const std::string text = budgettest::PdfText(pdf.toStdString());
  EXPECT_NE(text.find("结算单"), std::string::npos) << text;
  EXPECT_NE(text.find("1,200.50"), std::string::npos) << text;
  EXPECT_NE(text.find("预算余额"), std::string::npos) << text;

  // Undone, the payment goes again.
  editor->UndoStack()->undo();
  EXPECT_TRUE(editor->Plan().payments.empty());
}

// "导入Excel": the plan's own export comes back as the same items, appended,
// saved at once and undone in one step.
TEST_F(RoomsUiTest, ImportOurOwnExport) {
  Start(PlanText("瓷砖\t地砖\t120\t15\t1800.000000\tunit=平方米\t\r\n拆除\t\t500\t1\t500.000000\t\r\n"));
  CPlanEditorPage* editor = OpenEditor();
  const std::string exported = harness->dir() / "export.xlsx";
  ASSERT_EQ(ExportPlanXlsx(editor->Plan(), exported), 0);
  // The chooser is a replaceable function shared by the whole program. It is kept here and put
  // back right after the click, because the replacement refers to a local path. No ASSERT may
  // stand in between, or an early return would leave it in place.
  const OpenPathChooser old = ChooseOpenPath();
  ChooseOpenPath() = [&](QWidget*, const QString&, const QString&, const QString&) {
    return QString::fromStdString(exported);
  };
  // Accepted with the columns as the dialog found them itself.
  OnNextDialog<CImportDialog>([](CImportDialog* d) { d->accept(); });
  editor->Button(CPlanEditorPage::ImportExcel)->click();
  ChooseOpenPath() = old;
  ASSERT_EQ(editor->Plan().items.size(), 4u);
  EXPECT_EQ(editor->Plan().items[2].category, G("瓷砖"));
  EXPECT_EQ(editor->Plan().items[2].total, "1800.000000");
  EXPECT_EQ(ItemExtra(editor->Plan().items[2], "unit"), G("平方米"));
  // The first imported item is selected, just after the two that were there.
  EXPECT_EQ(editor->List()->SelectedRow(), 2);
  // The items now count twice: 2 × (1,800 + 500) = 4,600.
  EXPECT_EQ(editor->TotalLabel()->text(), QStringLiteral("合计 ¥4,600.00 · 4 项"));
  EXPECT_EQ(editor->Plan().modified, 0) << "importing saves, as adding does";
  // Undo changes the plan in the editor after the import has already been saved.
  editor->UndoStack()->undo();
  EXPECT_EQ(editor->Plan().items.size(), 2u);
}

// "导入Excel" of a contractor's quote: the room its section names is added to
// the plan and the items tied to it, the fee it names becomes the plan's fee.
TEST_F(RoomsUiTest, ImportAQuoteWithSectionsAndFees) {
  Start(PlanText("拆除\t\t500\t1\t500.000000\t\r\n"));
  CPlanEditorPage* editor = OpenEditor();
  const std::string quote = harness->dir() / "quote.csv";
  // The section line has a name and no figures. The fee is 5% of 280, which is 14, and the sum
  // line of 294 must not become an item.
  testutil::WriteBytes(quote, G("序号,项目名称,单位,工程量,综合单价,合价\r\n一、客厅,,,,,\r\n1,墙面乳胶漆,平方米,10,28,280\r\n"
                                ",管理费,,,5%,14\r\n,合计,,,,294\r\n"));
  const OpenPathChooser old = ChooseOpenPath();
  ChooseOpenPath() = [&](QWidget*, const QString&, const QString&, const QString&) { return QString::fromStdString(quote); };
  OnNextDialog<CImportDialog>([](CImportDialog* d) { d->accept(); });
  editor->Button(CPlanEditorPage::ImportExcel)->click();
  ChooseOpenPath() = old;
  ASSERT_EQ(editor->Plan().items.size(), 2u);
  // The quote's item name lands in the material field, not in the category.
  EXPECT_EQ(editor->Plan().items[1].material, G("墙面乳胶漆"));
  ASSERT_EQ(editor->Plan().roomList.size(), 1u);
  EXPECT_EQ(editor->Plan().roomList[0].name, G("客厅"));
  // The tie has to name the id that the new room was given, whatever that is.
  EXPECT_EQ(ItemExtra(editor->Plan().items[1], "room"), editor->Plan().roomList[0].id);
  EXPECT_EQ(editor->Plan().fees.managementPercent, "5");
  // Loaded from disk into a plan of its own, which shows that the import saved the room and the
  // fee without a click on Save.
  CPlan saved;
  saved.LoadPlan(editor->Plan().id, editor->Plan().path);
  EXPECT_EQ(saved.fees.managementPercent, "5");
  EXPECT_EQ(saved.roomList.size(), 1u);
}

// The 统计 view: a slice per work in proportion to its cost, and budget against actual bars.
TEST_F(RoomsUiTest, StatisticsView) {
  // Costs of 300 and 100, and a third work left blank that costs nothing.
  Start(PlanText("瓷砖\t\t100\t3\t300.000000\tactual=450\t\r\n拆除\t\t100\t1\t100.000000\t\r\n吊顶\t\t\t\t\t\r\n"));
  CPlanEditorPage* editor = OpenEditor();
  bool shown = false;
  OnNextDialog<CStatsDialog>([&](CStatsDialog* d) {
    shown = true;
    ASSERT_EQ(d->CostSeries()->count(), 2) << "a work that costs nothing has no slice";
    // Qt gives a slice's percentage as a fraction of 1: 300 ÷ 400 = 0.75.
    EXPECT_DOUBLE_EQ(d->CostSeries()->slices()[0]->percentage(), 0.75);
    EXPECT_EQ(d->CostSeries()->slices()[0]->label(), QStringLiteral("瓷砖 75.0%"));
    EXPECT_NE(d->CostSeries()->slices()[0]->color(), d->CostSeries()->slices()[1]->color());
    ASSERT_EQ(d->BudgetActualSeries()->count(), 2);
    // Set 1 holds the actual amounts, in the order of the works, so position 0 is the first one's
    // 450.
    EXPECT_DOUBLE_EQ(d->BudgetActualSeries()->barSets()[1]->at(0), 450.0);
    // Budget 300 and 100, actual 450: steps of 100 yuan up to 500.
    const auto* axis = qobject_cast<QValueAxis*>(d->BudgetActualSeries()->attachedAxes().value(1));
    ASSERT_NE(axis, nullptr);
    EXPECT_DOUBLE_EQ(axis->max(), 500.0);
    // Six ticks from 0 to 500 give the steps of 100.
    EXPECT_EQ(axis->tickCount(), 6);
    EXPECT_EQ(axis->labelFormat(), QStringLiteral("%.0f 元"));

    QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
    EXPECT_TRUE(d->grab().save(QStringLiteral(SCREENSHOT_DIR "/stats_view.png")));
    d->reject();
  });
  editor->Button(CPlanEditorPage::Stats)->click();
  EXPECT_TRUE(shown);
}
