/*
 * Drives the plan list and plan editor through real widgets in a main frame, then checks both what
 * the screen shows and what the plan files hold. Typically a test writes plan files, opens the
 * pages, clicks or types, and compares rows, tab captions and bytes on disk. The editor opened
 * from the list lives in a tab of its own, yet saving or renaming there shows up in the list.
 * Messages and questions go to a scripted prompt. Other dialogs are handled by a callback that
 * must be armed before the command, because the command returns only once its dialog has closed.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QTreeWidget>
#include <set>

#include "common/GbkQt.h"
#include "common/SkinButton.h"
#include "core/test_util.h"
#include "plans/ItemDialog.h"
#include "plans/Plan.h"
#include "plans/PlanDialog.h"
#include "plans/PlanListCtrl.h"
#include "plans/PlanPages.h"
#include "plans/Report.h"
#include "shell/BrowserPage.h"
#include "shell/MainFrame.h"
#include "ui/ui_test_util.h"

using namespace domivex;
using testutil::G;
using uitest::OnNextDialog;
using uitest::FrameHarness;
using uitest::ScriptedPrompt;

namespace {

// Each line is a category, optionally followed by a bar and a guide made of kind, button caption
// and target. The three lines cover the three cases: a TEXT guide that opens nothing, a URL guide
// that opens a page, and a category with no guide. The order matters too: it is the order of the
// category drop-down (瓷砖 is index 2) and of the categories written into a new plan.
const char kGuideConfig[] =
    "[CLASS_NUM]\r\n50\r\n[CLASS_BEGIN]\r\n"
    "拆除|TEXT,先确认承重墙,-\r\n"
    "防水|URL,做闭水试验,about:<title>waterproof</title>防水\r\n"
    "瓷砖\r\n"
    "[CLASS_END]\r\n";

// Builds a whole plan file with 2 halls, 1 kitchen and 1 bathroom fixed, so rooms "3" is captioned
// 3室2厅1厨1卫. Every line in items must bring its own line end, because the closing marker follows
// directly.
std::string PlanText(const std::string& name, const std::string& rooms, const std::string& items) {
  // G converts the joined text in one go, so callers pass name and items as plain literals. An
  // argument already passed through G would be converted twice.
  return G("[TASK_NAME]\r\n" + name + "\r\n\r\n[TASK_ROOM]\r\n" + rooms +
           "\r\n\r\n[TASK_HALL]\r\n2\r\n\r\n[TASK_KITCHEN]\r\n1\r\n\r\n[TASK_WC]\r\n1\r\n\r\n[CLASS_BEGIN]\r\n" + items +
           "[CLASS_END]\r\n");
}

// Clicks the cell of a plan list as a user would.
void ClickCell(CPlanListCtrl* list, int row, int column) {
  // visualRect answers in viewport coordinates, so the click has to go to the viewport and not to
  // the list itself. Column 0 is the tick box; column 3 is the edit link in the plan list and the
  // guide in the editor's list.
  const QRect cell = list->visualRect(list->Rows()->index(row, column));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
}

// Fixture with one program folder and one frame per test. SetUp stops short of opening pages, so a
// test can first write the plans it wants listed and then call Start(). ListPage() and
// OpenEditor() need Start() to have run.
class PlanPagesTest : public testing::Test {
 protected:
  void SetUp() override {
    // The frame gets the guide configuration at construction. The task folder is made right after
    // it, because WritePlan() stores files there before any page exists.
    harness = std::make_unique<FrameHarness>(kGuideConfig, 1280, 800);
    ::mkdir((harness->dir() / "data/task").c_str(), 0755);
  }
  void Start() {
    CMainFrame* f = &frame();
    // The factory goes in before OpenInitialPages(), so that the main page opened there gets a
    // CPlanListPage as its panel. ListPage() relies on this.
    f->SetMainPanelFactory([f](CBrowserPage* page) { return new CPlanListPage(f, page); });
    f->OpenInitialPages();
    // Each reading of the tab strip's clock is 1000 above the last (1000, 2000, 3000), so what the
    // strip makes of the time between two actions does not depend on how fast the test runs.
    f->TabStrip()->SetClock([this] { return clock += 1000; });
  }
  CMainFrame& frame() { return harness->frame(); }
  // The main page sits at tab 0 and stays there while other tabs come and go. Both casts are
  // unchecked, so this holds only as long as the factory set in Start() supplies the panel.
  CPlanListPage* ListPage() {
    return static_cast<CPlanListPage*>(static_cast<CBrowserPage*>(frame().TabStrip()->GetTabPage(0))->Panel());
  }
  std::string PlanPath(const std::string& id) { return harness->dir() / ("data/task/" + id + ".ini"); }
  void WritePlan(const std::string& id, const std::string& text) { testutil::WriteBytes(PlanPath(id), text); }
  // Runs the edit command on a listed row and returns the panel of whichever tab is current
  // afterwards. That works for a new editor and for one already open, since the command brings its
  // tab forward. The row must exist, because nothing here checks what kind of panel the current
  // tab holds. The pointer is good until that tab is closed and its page deleted.
  CPlanEditorPage* OpenEditor(int row) {
    ListPage()->List()->SelectRow(row);
    ListPage()->OnEditPlan();
    auto* page = static_cast<CBrowserPage*>(frame().TabStrip()->GetTabPage(frame().TabStrip()->GetCurrentTab()));
    return static_cast<CPlanEditorPage*>(page->Panel());
  }
  std::string CurrentTabText() { return frame().TabStrip()->GetTabText(frame().TabStrip()->GetCurrentTab()); }

  // Message texts pile up in messages, and answers holds the replies to questions. Nothing empties
  // the list between steps, so a test either counts on from earlier messages, clears it, or looks
  // at back(). Being declared before harness, it is destroyed after the frame.
  ScriptedPrompt prompt;
  std::unique_ptr<FrameHarness> harness;
  qint64 clock = 0;
};

}  // namespace

TEST_F(PlanPagesTest, EmptyFolderMessages) {
  Start();
  CPlanListPage* page = ListPage();
  EXPECT_EQ(page->RowCount(), 0);
  // Editing works on the selected row, while copying and deleting work on the ticked ones. With no
  // rows there is neither, so each command ends in its own message.
  page->Button(CPlanListPage::EditPlan)->click();
  page->Button(CPlanListPage::CopyPlans)->click();
  page->Button(CPlanListPage::DeletePlans)->click();
  ASSERT_EQ(prompt.messages.size(), 3u);
  EXPECT_EQ(prompt.messages[0], QStringLiteral("请选择要编辑的方案"));
  EXPECT_EQ(prompt.messages[1], QStringLiteral("请选中要复制的方案"));
  EXPECT_EQ(prompt.messages[2], QStringLiteral("请选中要删除的方案"));
}

TEST_F(PlanPagesTest, NewPlanRefusesEmptyNames) {
  Start();
  CPlanListPage* page = ListPage();
  // Armed before OnNewPlan(), which does not return until the dialog closes. The callback runs
  // while the dialog is open, so a refused accept() can be seen by the dialog still being visible.
  OnNextDialog<CPlanDialog>([this](CPlanDialog* d) {
    EXPECT_EQ(d->NewNameBox()->text(), QStringLiteral("我的方案"));
    EXPECT_FALSE(d->OldNameBox()->isEnabled());
    d->NewNameBox()->clear();
    d->accept();
    EXPECT_TRUE(d->isVisible()) << "an empty name keeps the dialog open";
    d->NewNameBox()->setText(QStringLiteral("   "));
    d->accept();
    EXPECT_TRUE(d->isVisible());
    d->NewNameBox()->setText(QStringLiteral("//新房"));
    d->accept();
    EXPECT_TRUE(d->isVisible()) << "a name read back as a comment is refused";
    // The surrounding blanks are trimmed before the name is stored, which is also why the name of
    // three blanks above counted as empty. Box 3 is the bathroom count: the defaults 2, 1, 1, 1
    // become 2, 1, 1, 2.
    d->NewNameBox()->setText(QStringLiteral("  新房  "));
    d->CountBox(3)->setCurrentText(QStringLiteral("2"));
    d->accept();
  });
  page->OnNewPlan();
  // One message for each refused name: the empty one, the blank one and the one starting with
  // slashes. The accepted name adds none.
  ASSERT_EQ(prompt.messages.size(), 3u);
  EXPECT_EQ(prompt.messages[0], QStringLiteral("任务名不能为空"));
  EXPECT_EQ(prompt.messages[1], QStringLiteral("任务名不能为空"));
  ASSERT_EQ(page->RowCount(), 1);
  EXPECT_EQ(page->Row(0).name, G("新房"));
  // The list writes the kitchen as 橱, the editor's caption and tab as 厨, so the two room texts
  // need different literals in these tests.
  EXPECT_EQ(page->Row(0).roomInfo, G("2室1厅1橱2卫"));
  const std::string file = testutil::ReadBytes(PlanPath(page->Row(0).id));
  // A new plan starts with one bare line for each configured category; the guide part after the
  // bar is not copied into the plan.
  EXPECT_NE(file.find(G("[CLASS_BEGIN]\r\n拆除\r\n防水\r\n瓷砖\r\n[CLASS_END]\r\n")), std::string::npos);
}

TEST_F(PlanPagesTest, TicksCopyAndDelete) {
  // The digit lands in the middle of the id, giving task_20260101000001000001 and so on. Rising
  // ids put p1, p2 and p3 in rows 0, 1 and 2.
  for (int i = 1; i <= 3; ++i) WritePlan("task_2026010100000" + std::to_string(i) + "000001", PlanText("p" + std::to_string(i), "3", ""));
  Start();
  CPlanListPage* page = ListPage();
  ASSERT_EQ(page->RowCount(), 3);
  ClickCell(page->List(), 0, 0);
  EXPECT_TRUE(page->IsTicked(0));
  ClickCell(page->List(), 0, 0);
  EXPECT_FALSE(page->IsTicked(0)) << "a second click unticks";
  ClickCell(page->List(), 0, 0);
  ClickCell(page->List(), 2, 0);
  EXPECT_EQ(page->List()->SelectedRow(), 2) << "the click selects the row it ticks";
  EXPECT_TRUE(page->IsTicked(2));

  // Counts model resets from here on. Two plans are copied but the list may be rebuilt once only,
  // so a refresh after each copied file would fail the test.
  QSignalSpy refreshes(page->List()->Rows(), &QAbstractItemModel::modelReset);
  page->Button(CPlanListPage::CopyPlans)->click();
  EXPECT_EQ(refreshes.count(), 1) << "one refresh after the whole copy";
  ASSERT_EQ(page->RowCount(), 5);
  EXPECT_EQ(page->Row(3).name, G("p1(复件)"));
  EXPECT_EQ(page->Row(4).name, G("p3(复件)"));
  EXPECT_TRUE(prompt.messages.empty());

  ClickCell(page->List(), 1, 0);
  ClickCell(page->List(), 3, 0);
  // Row 0 is selected but not ticked, and must survive. The ticks are on p2 and on p1(复件), so p1,
  // p3 and p3(复件) remain. This also needs the copy to have cleared the earlier ticks on rows 0 and
  // 2, or p1 and p3 would go as well.
  page->List()->SelectRow(0);
  page->Button(CPlanListPage::DeletePlans)->click();
  EXPECT_TRUE(prompt.messages.empty()) << "no question";
  ASSERT_EQ(page->RowCount(), 3);
  EXPECT_EQ(page->Row(0).name, "p1");
  EXPECT_EQ(page->Row(1).name, "p3");
  EXPECT_FALSE(testutil::Exists(PlanPath("task_20260101000002000001")));
}

TEST_F(PlanPagesTest, ModifyDialogStartsAtDefaultCounts) {
  // Built without an editor behind it, so the counts are the dialog's own defaults.
  // RenameStartsAtThePlansOwnCounts covers the other case, where the editor puts in the plan's
  // counts.
  CPlanDialog dialog(CPlanDialog::Mode::Modify, G("四室"), nullptr);
  EXPECT_EQ(dialog.OldNameBox()->text(), QStringLiteral("四室"));
  EXPECT_EQ(dialog.NewNameBox()->text(), QStringLiteral("四室"));
  const char* expected[] = {"2", "1", "1", "1"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(dialog.CountBox(i)->currentText(), QString::fromLatin1(expected[i]));
    EXPECT_EQ(dialog.CountBox(i)->count(), 10);
  }
}

TEST_F(PlanPagesTest, EditorNormalisesMarksAndSaves) {
  // The first item has short numbers and no total, the second nothing but a category. Opening the
  // editor shows the first item, which rewrites its numbers with six decimals and works out 25 ×
  // 10 = 250.
  WritePlan("task_1", PlanText("新房", "3", "防水\t涂料\t25\t10\t\t\r\n瓷砖\t\t\t\t\t\r\n"));
  Start();
  CPlanEditorPage* editor = OpenEditor(0);
  ASSERT_NE(editor, nullptr);
  // Read after the editor has opened, so the comparison further down is about typing alone.
  const std::string before = testutil::ReadBytes(PlanPath("task_1"));
  EXPECT_EQ(editor->Plan().items[0].unitPrice, "25.000000");
  EXPECT_EQ(editor->Plan().items[0].quantity, "10.000000");
  EXPECT_EQ(editor->TotalBox()->text(), QStringLiteral("250.00"));
  EXPECT_EQ(CurrentTabText(), G("新房(3室2厅1厨1卫)")) << "normalising does not mark";
  EXPECT_EQ(editor->CaptionBox()->text(), QStringLiteral("方案名称:新房(3室2厅1厨1卫)"));
  EXPECT_TRUE(editor->Button(CPlanEditorPage::Guide)->isVisible());
  EXPECT_EQ(editor->Button(CPlanEditorPage::Guide)->text(), QStringLiteral("做闭水试验"));
  EXPECT_EQ(frame().windowTitle(), QStringLiteral("新房(3室2厅1厨1卫) - Domivex"));

  // The key goes in at the end of the box, turning 10 into 102, and 25 × 102 gives 2550. The total
  // follows each key press without a save.
  QTest::keyClicks(editor->QuantityBox(), QStringLiteral("2"));
  EXPECT_EQ(CurrentTabText(), G("新房(3室2厅1厨1卫)(*)"));
  EXPECT_EQ(editor->TotalBox()->text(), QStringLiteral("2550.00")) << "the box held 10, now 102";
  EXPECT_EQ(testutil::ReadBytes(PlanPath("task_1")), before) << "typing does not save";
  editor->Button(CPlanEditorPage::Save)->click();
  EXPECT_EQ(CurrentTabText(), G("新房(3室2厅1厨1卫)"));
  EXPECT_NE(testutil::ReadBytes(PlanPath("task_1")).find(G("防水\t涂料\t25.000000\t102.000000\t2550.000000\t")),
            std::string::npos);

  // Typing a category changes it at once; picking one from the list 100 ms later.
  QTest::keyClicks(editor->CategoryBox()->lineEdit(), QStringLiteral("X"));
  EXPECT_EQ(editor->Plan().items[0].category, G("防水X"));
  editor->CategoryBox()->setCurrentIndex(2);
  // Qt emits activated only for a choice made by the user, not for setCurrentIndex(), so the test
  // emits it by hand. The item must still read 防水X at this point: the new category is taken over
  // when the timer fires, which WaitFor() allows up to a second for.
  emit editor->CategoryBox()->activated(2);
  EXPECT_EQ(editor->Plan().items[0].category, G("防水X"));
  EXPECT_TRUE(editor->CategoryTimerActive());
  EXPECT_TRUE(uitest::WaitFor([&] { return editor->Plan().items[0].category == G("瓷砖"); }, 1000));
}

TEST_F(PlanPagesTest, EditorItemCommands) {
  WritePlan("task_1", PlanText("新房", "3", "a\t\t1\t1\t1.000000\t\r\nb\t\t2\t1\t2.000000\t\r\nc\t\t3\t1\t3.000000\t\r\n"));
  Start();
  CPlanEditorPage* editor = OpenEditor(0);
  const std::string saved = testutil::ReadBytes(PlanPath("task_1"));
  ClickCell(editor->List(), 1, 0);
  EXPECT_TRUE(editor->Plan().IsTicked(1));
  // The click on the tick box also selected row 1, and the move acts on that selection. The order
  // becomes b, a, c and the selection follows b to row 0.
  editor->Button(CPlanEditorPage::MoveUp)->click();
  EXPECT_EQ(editor->Plan().items[0].category, "b");
  EXPECT_FALSE(editor->Plan().IsTicked(0)) << "moving clears the tick";
  EXPECT_EQ(editor->List()->SelectedRow(), 0);
  EXPECT_EQ(CurrentTabText(), G("新房(3室2厅1厨1卫)(*)"));
  EXPECT_EQ(testutil::ReadBytes(PlanPath("task_1")), saved) << "moving does not save";

  // Nothing is ticked any more, since the move cleared the tick. The selected row does not count
  // as a choice for deleting.
  editor->Button(CPlanEditorPage::DeleteItems)->click();
  ASSERT_EQ(prompt.messages.size(), 1u);
  EXPECT_EQ(prompt.messages[0], QStringLiteral("请选中要删除的项目"));
  ClickCell(editor->List(), 2, 0);
  editor->Button(CPlanEditorPage::DeleteItems)->click();
  ASSERT_EQ(editor->Plan().items.size(), 2u);
  EXPECT_EQ(CurrentTabText(), G("新房(3室2厅1厨1卫)")) << "deleting saves and clears the mark";
  // Loaded afresh from the file, so it shows what was saved and not what the editor holds. Finding
  // b first proves that deleting c also wrote the move that had not been saved yet.
  CPlan onDisk;
  onDisk.LoadPlan("task_1", PlanPath("task_1"));
  ASSERT_EQ(onDisk.items.size(), 2u);
  EXPECT_EQ(onDisk.items[0].category, "b");

  editor->List()->SelectRow(0);
  OnNextDialog<CItemDialog>([](CItemDialog* d) {
    d->CategoryBox()->setEditText(QStringLiteral("防水"));
    // Field 1 is the material, field 2 the unit price and field 3 the quantity, so the total is
    // 12.5 × 3 = 37.5, kept as 37.500000.
    d->Field(2)->setText(QStringLiteral("12.5"));
    d->Field(3)->setText(QStringLiteral("3"));
    d->accept();
  });
  editor->Button(CPlanEditorPage::AddItem)->click();
  ASSERT_EQ(editor->Plan().items.size(), 3u);
  EXPECT_EQ(editor->Plan().items[2].total, "37.500000");
  EXPECT_EQ(editor->List()->SelectedRow(), 2) << "the new item is the one shown";
  // Adding has moved the selection to the new item. It goes back to row 0 because the copy command
  // below offers the selected item, b at a price of 2, for the dialog to show.
  editor->List()->SelectRow(0);
  onDisk.LoadPlan("task_1", PlanPath("task_1"));
  EXPECT_EQ(onDisk.items.size(), 3u) << "adding saves at once";

  OnNextDialog<CItemDialog>([](CItemDialog* d) {
    EXPECT_EQ(d->CategoryBox()->currentText(), QStringLiteral("b"));
    EXPECT_EQ(d->Field(2)->text(), QStringLiteral("2.00"));
    d->accept();
  });
  editor->Button(CPlanEditorPage::CopyItem)->click();
  EXPECT_EQ(editor->Plan().items.size(), 4u);
}

TEST_F(PlanPagesTest, GuideButtonOpensUrlRowsOnly) {
  // An item line may be a category alone, without any tabs. These two rows pick up the TEXT and
  // the URL guide of kGuideConfig.
  WritePlan("task_1", PlanText("新房", "3", "拆除\r\n防水\r\n"));
  Start();
  CPlanEditorPage* editor = OpenEditor(0);
  const int tabs = frame().TabStrip()->GetTabCount();
  EXPECT_EQ(editor->Button(CPlanEditorPage::Guide)->text(), QStringLiteral("先确认承重墙"));
  editor->Button(CPlanEditorPage::Guide)->click();
  EXPECT_EQ(frame().TabStrip()->GetTabCount(), tabs) << "a TEXT row opens nothing";
  // A single click on the guide cell is enough: it selects the row and opens its page. The
  // button's caption checked above belonged to row 0, which was selected on opening.
  ClickCell(editor->List(), 1, 3);
  EXPECT_EQ(frame().TabStrip()->GetTabCount(), tabs + 1) << "the URL row's guide opens its page";
  // Read straight after the click, when the tab still carries the address from the guide line.
  EXPECT_EQ(CurrentTabText(), "about:<title>waterproof</title>" + G("防水"));
}

TEST_F(PlanPagesTest, ClosingAModifiedPlan) {
  WritePlan("task_1", PlanText("新房", "3", "a\t\t1\t1\t1.000000\t\r\n"));
  Start();
  const std::string saved = testutil::ReadBytes(PlanPath("task_1"));
  struct Case {
    Answer answer;
    bool closes;
    bool fileChanged;
  } cases[] = {{Answer::Cancel, false, false}, {Answer::No, true, false}, {Answer::Yes, true, true}};
  for (const Case& c : cases) {
    // Every round starts from the same file, so that a change found afterwards comes from this
    // round's answer.
    testutil::WriteBytes(PlanPath("task_1"), saved);
    CPlanEditorPage* editor = OpenEditor(0);
    const int tabs = frame().TabStrip()->GetTabCount();
    QTest::keyClicks(editor->MaterialBox(), QStringLiteral("PPR"));
    prompt.messages.clear();
    prompt.answers = {c.answer};
    frame().TabStrip()->CloseCurrentTab();
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_EQ(prompt.messages[0], QStringLiteral("方案内容有修改,是否保存?"));
    EXPECT_EQ(frame().TabStrip()->GetTabCount(), c.closes ? tabs - 1 : tabs);
    // Carries out pending deleteLater() calls now, as no event loop runs here to do it. After this
    // the editor pointer may be used only where the tab stayed open.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const std::string now = testutil::ReadBytes(PlanPath("task_1"));
    EXPECT_EQ(now != saved, c.fileChanged);
    if (c.fileChanged) {
      EXPECT_NE(now.find("a\tPPR\t"), std::string::npos);
    }
    if (!c.closes) {
      // After Cancel the modified editor is still open, and the next OpenEditor() would bring it
      // forward again. With the mark cleared the tab closes without a question, and the next round
      // gets a fresh editor.
      editor->Plan().modified = 0;
      frame().TabStrip()->CloseCurrentTab();
    }
  }
}

TEST_F(PlanPagesTest, CloseAllKeepsModifiedPlansAndWindowCloseSaves) {
  WritePlan("task_1", PlanText("甲", "3", "a\t\t1\t1\t1.000000\t\r\n"));
  WritePlan("task_2", PlanText("乙", "3", "b\t\t1\t1\t1.000000\t\r\n"));
  Start();
  CPlanEditorPage* first = OpenEditor(0);
  OpenEditor(1);
  // Four tabs are now open: the main page, 甲, 乙 and a blank web page. Only 甲 is modified, so
  // closing them all leaves two.
  frame().OpenPage("about:blank", true);
  QTest::keyClicks(first->MaterialBox(), QStringLiteral("m"));
  frame().TabStrip()->CloseAllTabs();
  ASSERT_EQ(frame().TabStrip()->GetTabCount(), 2) << "the main page and the modified plan stay";
  EXPECT_TRUE(prompt.messages.empty());
  EXPECT_EQ(frame().TabStrip()->GetTabText(1), G("甲(3室2厅1厨1卫)(*)"));

  // Closing the window treats a modified plan differently from closing its tab: the change is
  // saved without asking.
  frame().close();
  EXPECT_TRUE(prompt.messages.empty()) << "no question when the window closes";
  EXPECT_NE(testutil::ReadBytes(PlanPath("task_1")).find("a\tm\t"), std::string::npos);
}

TEST_F(PlanPagesTest, RenameAndReport) {
  WritePlan("task_1", PlanText("新房", "3", "水电改造\tPPR水管\t25\t10\t250.000000\t\r\n防水\t\t12.5\t3\t37.500000\t\r\n"));
  Start();
  CPlanEditorPage* editor = OpenEditor(0);
  OnNextDialog<CPlanDialog>([](CPlanDialog* d) {
    EXPECT_EQ(d->OldNameBox()->text(), QStringLiteral("新房"));
    d->NewNameBox()->setText(QStringLiteral("老房翻新"));
    // Only the room count is changed here. The other three must come through as the plan had them,
    // 2, 1 and 1, and not as the dialog's defaults.
    d->CountBox(0)->setCurrentText(QStringLiteral("4"));
    d->accept();
  });
  editor->Button(CPlanEditorPage::Rename)->click();
  EXPECT_EQ(editor->CaptionBox()->text(), QStringLiteral("方案名称:老房翻新(4室2厅1厨1卫)"));
  EXPECT_EQ(CurrentTabText(), G("老房翻新(4室2厅1厨1卫)"));
  EXPECT_EQ(ListPage()->Row(0).name, G("老房翻新")) << "the plan list follows";
  EXPECT_EQ(ListPage()->Row(0).roomInfo, G("4室2厅1橱1卫")) << "counts the user did not touch stay";

  const int tabs = frame().TabStrip()->GetTabCount();
  editor->Button(CPlanEditorPage::Report)->click();
  const std::string report = testutil::ReadBytes(harness->dir() / "data/report.html");
  // The written page must match the report built from the plan in the editor, new name included.
  // Its total is 250 + 37.5 = 287.5, printed with six decimals.
  EXPECT_EQ(report, BuildReportPage(editor->Plan()));
  EXPECT_NE(report.find(G("<td>总计</td><td>287.500000</td></tr>")), std::string::npos);
  EXPECT_NE(report.find(G("<title>老房翻新(4室2厅1厨1卫) 报表</title>")), std::string::npos);
  ASSERT_EQ(frame().TabStrip()->GetTabCount(), tabs + 1);
  EXPECT_EQ(CurrentTabText(), harness->dir() / "data/report.html");
  auto* page = static_cast<CBrowserPage*>(frame().TabStrip()->GetTabPage(frame().TabStrip()->GetCurrentTab()));
  // The tab shows the file's path at first and the title arrives when the page has loaded, hence
  // the wait. The title compares equal only if the engine decoded the page correctly.
  EXPECT_TRUE(uitest::WaitFor([&] { return page->BrowserTitle() == G("老房翻新(4室2厅1厨1卫) 报表"); }))
      << "the GBK report renders with its title";
}

TEST_F(PlanPagesTest, PastedTabsAndLineBreaksShowAsSpaces) {
  WritePlan("task_1", PlanText("新房", "3", "灯具\t\t120\t2\t240\t\r\n"));
  Start();
  CPlanEditorPage* editor = OpenEditor(0);
  editor->MaterialBox()->clear();
  // insert() adds text at the cursor as a paste does. The tab becomes one space, and the carriage
  // return and line feed together become one space, not two.
  editor->MaterialBox()->insert(QStringLiteral("欧普\tLED吸顶灯\r\n白色"));
  EXPECT_EQ(editor->MaterialBox()->text(), QStringLiteral("欧普 LED吸顶灯 白色"));
  EXPECT_EQ(editor->Plan().items[0].material, G("欧普 LED吸顶灯 白色"));
  editor->Button(CPlanEditorPage::Save)->click();
  CPlan onDisk;
  onDisk.LoadPlan("task_1", PlanPath("task_1"));
  ASSERT_EQ(onDisk.items.size(), 1u);
  // Tabs separate the columns of an item line and line breaks end it. A tab kept inside the
  // material would have pushed the price into the next column.
  EXPECT_EQ(onDisk.items[0].unitPrice, "120.000000") << "the columns stayed in place";

  OnNextDialog<CItemDialog>([](CItemDialog* d) {
    d->Field(1)->insert(QStringLiteral("甲\t乙"));
    EXPECT_EQ(d->Field(1)->text(), QStringLiteral("甲 乙"));
    d->Field(2)->insert(QStringLiteral("5\n"));
    d->accept();
  });
  editor->Button(CPlanEditorPage::AddItem)->click();
  ASSERT_EQ(editor->Plan().items.size(), 2u);
  EXPECT_EQ(editor->Plan().items[1].material, G("甲 乙"));
  EXPECT_EQ(editor->Plan().items[1].unitPrice, "5.000000");
  // The quantity was left as the dialog offered it, and a price of 5 gives 5.00, so the item
  // counts as one unit.
  EXPECT_EQ(editor->TotalBox()->text(), QStringLiteral("5.00")) << "the added item's total is shown";
  EXPECT_EQ(editor->List()->SelectedRow(), 1) << "with the item itself";

}

TEST_F(PlanPagesTest, ShowingAnItemAlwaysNormalisesIt) {
  // Two items whose boxes would show the same texts: the second showing
  // changes no box text, and must normalise all the same.
  WritePlan("task_1", PlanText("新房", "3", "a\t\t25\t10\t999\t\r\nb\t\t25\t10\t999\t\r\n"));
  Start();
  CPlanEditorPage* editor = OpenEditor(0);
  EXPECT_EQ(editor->Plan().items[0].total, "250.000000");
  // Column 2 selects the row without ticking it. The 999 in the file is replaced by 25 × 10 = 250,
  // as it was for the first item on opening.
  ClickCell(editor->List(), 1, 2);
  EXPECT_EQ(editor->Plan().items[1].unitPrice, "25.000000");
  EXPECT_EQ(editor->Plan().items[1].total, "250.000000");
  EXPECT_EQ(editor->TotalBox()->text(), QStringLiteral("250.00"));
  EXPECT_EQ(CurrentTabText(), G("新房(3室2厅1厨1卫)")) << "showing does not mark";
}

TEST_F(PlanPagesTest, DeletingKeepsTheEditAreaOnTheSelectedItem) {
  WritePlan("task_1", PlanText("新房", "3", "a\tma\t1\t1\t1\t\r\nb\tmb\t2\t1\t2\t\r\nc\tmc\t3\t1\t3\t\r\nd\tmd\t4\t1\t4\t\r\n"));
  Start();
  CPlanEditorPage* editor = OpenEditor(0);
  ClickCell(editor->List(), 0, 0);
  ClickCell(editor->List(), 3, 0);
  // Items a and d are ticked, and the last click selects c without ticking it. Deleting leaves b
  // and c, which moves c from index 2 to 1. The edit area has to follow the item and not the old
  // index, or the X typed below would miss it.
  ClickCell(editor->List(), 2, 2);
  editor->Button(CPlanEditorPage::DeleteItems)->click();
  ASSERT_EQ(editor->Plan().items.size(), 2u);
  EXPECT_EQ(editor->List()->SelectedRow(), 1) << "still on c, now the second row";
  EXPECT_EQ(editor->MaterialBox()->text(), QStringLiteral("mc"));
  QTest::keyClicks(editor->MaterialBox(), QStringLiteral("X"));
  EXPECT_EQ(editor->Plan().items[1].material, "mcX");
  EXPECT_EQ(editor->Plan().items[0].material, "mb");

  // The selected item itself deleted: nothing selected, edits go nowhere.
  ClickCell(editor->List(), 0, 0);
  // The click before this both ticked and selected b, so the item being edited is the one deleted.
  // The selection must not slide to c, or the Y typed below would change it.
  editor->Button(CPlanEditorPage::DeleteItems)->click();
  ASSERT_EQ(editor->Plan().items.size(), 1u);
  EXPECT_EQ(editor->List()->SelectedRow(), -1);
  EXPECT_TRUE(editor->MaterialBox()->text().isEmpty());
  QTest::keyClicks(editor->MaterialBox(), QStringLiteral("Y"));
  EXPECT_EQ(editor->Plan().items[0].material, "mcX");
}

TEST_F(PlanPagesTest, RenameStartsAtThePlansOwnCounts) {
  WritePlan("task_1", PlanText("新房", "3", ""));
  Start();
  CPlanEditorPage* editor = OpenEditor(0);
  OnNextDialog<CPlanDialog>([](CPlanDialog* d) {
    // These differ from the dialog's defaults (2, 1, 1, 1) in the first two places. If the
    // defaults were shown instead, changing just the name would quietly alter the room counts.
    const char* expected[] = {"3", "2", "1", "1"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(d->CountBox(i)->currentText(), QString::fromLatin1(expected[i]));
    d->NewNameBox()->setText(QStringLiteral("旧房"));
    d->accept();
  });
  editor->Button(CPlanEditorPage::Rename)->click();
  EXPECT_EQ(ListPage()->Row(0).roomInfo, G("3室2厅1橱1卫"));
}

TEST_F(PlanPagesTest, SavingAPlanDeletedMeanwhileListsItAgain) {
  WritePlan("task_1", PlanText("新房", "3", "a\t\t1\t1\t1\t\r\n"));
  Start();
  CPlanEditorPage* editor = OpenEditor(0);
  frame().TabStrip()->SetCurrentTab(0);
  ClickCell(ListPage()->List(), 0, 0);
  // The editor stays open while its file leaves the plan folder. Saving must then write the plan
  // back under its old id and have the list show it again.
  ListPage()->Button(CPlanListPage::DeletePlans)->click();
  ASSERT_EQ(ListPage()->RowCount(), 0);
  QTest::keyClicks(editor->MaterialBox(), QStringLiteral("m"));
  editor->Button(CPlanEditorPage::Save)->click();
  ASSERT_EQ(ListPage()->RowCount(), 1) << "the saved plan is not a file the list hides";
  EXPECT_EQ(ListPage()->Row(0).id, "task_1");
}

TEST_F(PlanPagesTest, RowsClicksAndDropDownsBehaveAsDrawn) {
  WritePlan("task_1", PlanText("新房", "3", "a\t\t1\t1\t1\t\r\n"));
  Start();
  CPlanListPage* page = ListPage();
  EXPECT_EQ(page->List()->rowHeight(0), CPlanListCtrl::kRowHeight);

  // One double click on the tick box: one click (one toggle) and one double click (the editor).
  const int tabs = frame().TabStrip()->GetTabCount();
  QWidget* viewport = page->List()->viewport();
  const QPoint at = page->List()->visualRect(page->List()->Rows()->index(0, 0)).center();
  // One double click arrives as press, release, double click, release. The first pair sets the
  // tick and the double click opens the editor; if it toggled as well, the tick would be gone
  // again.
  QTest::mousePress(viewport, Qt::LeftButton, {}, at);
  QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
  QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(at), viewport->mapToGlobal(QPointF(at)), Qt::LeftButton,
                  Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &dbl);
  QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
  EXPECT_TRUE(page->IsTicked(0)) << "ticked once, not twice";
  EXPECT_EQ(frame().TabStrip()->GetTabCount(), tabs + 1);

  auto* editor = static_cast<CPlanEditorPage*>(
      static_cast<CBrowserPage*>(frame().TabStrip()->GetTabPage(frame().TabStrip()->GetCurrentTab()))->Panel());
  QComboBox* category = editor->CategoryBox();
  const int names = category->count();
  category->lineEdit()->clear();
  // Typed as an input method delivers it (QTest's key clicks know only ASCII).
  QKeyEvent typed(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("防"));
  QApplication::sendEvent(category->lineEdit(), &typed);
  EXPECT_EQ(category->currentText(), QStringLiteral("防")) << "no inline completion";
  EXPECT_EQ(editor->Plan().items[0].category, G("防"));
  // By default an editable combo box adds the typed text to its list on Enter. The unchanged
  // number of entries shows that this is switched off.
  QTest::keyClick(category->lineEdit(), Qt::Key_Return);
  EXPECT_EQ(category->count(), names) << "Enter inserts nothing";

  // Counts are chosen from what the drop-down offers; keys pick, nothing is typed in.
  CPlanDialog dialog(CPlanDialog::Mode::New, "x", nullptr);
  EXPECT_EQ(dialog.CountBox(0)->lineEdit(), nullptr);
  // With no line edit, a key picks the entry that starts with it. The x matches no entry, so 7
  // stays chosen.
  QTest::keyClicks(dialog.CountBox(0), QStringLiteral("7"));
  EXPECT_EQ(dialog.CountBox(0)->currentText(), QStringLiteral("7"));
  QTest::keyClicks(dialog.CountBox(0), QStringLiteral("x"));
  EXPECT_EQ(dialog.CountBox(0)->currentText(), QStringLiteral("7"));
  EXPECT_EQ(dialog.CountBox(0)->count(), 10);
}

// "编辑方案" on a plan that has an editor tab brings that tab forward: two
// editors of one plan would each save over the other's changes.
TEST_F(PlanPagesTest, EditingAnOpenPlanShowsItsTab) {
  WritePlan("task_1", PlanText("新房", "3", "a\t\t1\t1\t1\t\r\n"));
  WritePlan("task_2", PlanText("旧房", "2", "b\t\t1\t1\t1\t\r\n"));
  Start();
  CTabStrip* tabs = frame().TabStrip();
  CPlanEditorPage* first = OpenEditor(0);
  OpenEditor(1);
  ASSERT_EQ(tabs->GetTabCount(), 3);
  // The plan in row 0 now has an unsaved change while the other editor's tab is the current one.
  // Asking to edit it again must bring back this very panel with the m still in it.
  QTest::keyClicks(first->MaterialBox(), QStringLiteral("m"));

  // The three ways to edit: the button, the "编辑方案" cell and a double-click.
  const std::function<void()> ways[] = {
      [&] { ListPage()->Button(CPlanListPage::EditPlan)->click(); },
      [&] { ClickCell(ListPage()->List(), 0, 3); },
      [&] {
        const QRect cell = ListPage()->List()->visualRect(ListPage()->List()->Rows()->index(0, 2));
        QTest::mouseDClick(ListPage()->List()->viewport(), Qt::LeftButton, {}, cell.center());
      },
  };
  for (const auto& edit : ways) {
    // Each way starts from the main page with the plan's row selected, because the previous round
    // left the editor in front.
    frame().SelectMainPage();
    ListPage()->List()->SelectRow(0);
    edit();
    EXPECT_EQ(tabs->GetTabCount(), 3) << "no second editor";
    ASSERT_GE(tabs->GetCurrentTab(), 0);
    auto* current = static_cast<CBrowserPage*>(tabs->GetTabPage(tabs->GetCurrentTab()));
    EXPECT_EQ(current->Panel(), first) << "its tab is the current one";
    EXPECT_TRUE(current->isVisible());
    EXPECT_EQ(first->Plan().items.at(0).material, "m") << "with the changes not saved yet";
  }
  EXPECT_EQ(CurrentTabText(), G("新房(3室2厅1厨1卫)(*)"));
}

// "删除方案" keeps its flow but the plans wait in the recycle folder;
// "恢复已删除的方案" lists them with name, date and total and puts one back.
TEST_F(PlanPagesTest, DeletedPlansCanBeRestored) {
  // The two lines are chosen to show the rounding: 1.125 × 3 = 3.375 each. The deleted plans
  // dialog is expected to show 6.76, which is 3.38 + 3.38, and not the 6.75 of the unrounded sum.
  WritePlan("task_20260101000001000001", PlanText("新房", "3", "a\t\t1.125\t3\t3.375\t\r\nb\t\t1.125\t3\t3.375\t\r\n"));
  WritePlan("task_20260101000002000001", PlanText("旧房", "2", ""));
  WritePlan("task_20260101000003000001", PlanText("别墅", "5", ""));
  Start();
  CPlanListPage* page = ListPage();
  CSkinButton* restore = page->Button(CPlanListPage::RestorePlans);
  ASSERT_NE(restore, nullptr);
  EXPECT_EQ(restore->text(), QStringLiteral("恢复已删除的方案"));
  EXPECT_TRUE(restore->isVisible());
  EXPECT_FALSE(restore->geometry().intersects(page->Button(CPlanListPage::Gallery)->geometry()));
  EXPECT_FALSE(restore->geometry().intersects(page->List()->geometry()));

  restore->click();
  ASSERT_EQ(prompt.messages.size(), 1u);
  EXPECT_EQ(prompt.messages[0], QStringLiteral("没有已删除的方案。删除的方案在这里保留30天。"));

  ClickCell(page->List(), 0, 0);
  ClickCell(page->List(), 2, 0);
  page->Button(CPlanListPage::DeletePlans)->click();
  ASSERT_EQ(page->RowCount(), 1);
  EXPECT_EQ(page->Row(0).name, G("旧房"));
  EXPECT_EQ(prompt.messages.size(), 1u) << "no question, as before";
  EXPECT_FALSE(testutil::Exists(PlanPath("task_20260101000001000001")));

  const std::string today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
  bool shown = false;
  OnNextDialog<CDeletedPlansDialog>([&](CDeletedPlansDialog* d) {
    shown = true;
    EXPECT_EQ(d->windowTitle(), QStringLiteral("恢复已删除的方案"));
    ASSERT_EQ(d->List()->topLevelItemCount(), 2);
    // Both plans were deleted by one command, so the test does not assume which of them is listed
    // first. Names are gathered in a set, and the row to restore is looked up by name.
    std::set<QString> names;
    for (int r = 0; r < 2; ++r) {
      QTreeWidgetItem* row = d->List()->topLevelItem(r);
      names.insert(row->text(0));
      EXPECT_TRUE(row->text(4).startsWith(QString::fromStdString(today))) << row->text(4).toStdString();
      EXPECT_EQ(row->text(2), row->text(0) == QStringLiteral("新房") ? QStringLiteral("6.76") : QStringLiteral("0.00"));
    }
    EXPECT_EQ(names, (std::set<QString>{QStringLiteral("新房"), QStringLiteral("别墅")}));
    ASSERT_EQ(d->List()->selectedItems().size(), 1);
    EXPECT_EQ(d->List()->selectedItems().first(), d->List()->topLevelItem(0)) << "the latest deletion is chosen";
    // As the user sees it: the chosen row is painted as chosen, the other not.
    d->show();
    const QImage shot = d->grab().toImage();
    QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
    EXPECT_TRUE(shot.save(QStringLiteral(SCREENSHOT_DIR "/deleted_plans_dialog.png")));
    // visualItemRect() answers in viewport coordinates but the picture is of the whole dialog, so
    // positions are shifted by the viewport's origin before a pixel is read.
    const QPoint origin = d->List()->viewport()->mapTo(d, QPoint(0, 0));
    auto rowPixel = [&](int row) {
      const QRect r = d->List()->visualItemRect(d->List()->topLevelItem(row)).translated(origin);
      return shot.pixelColor(r.left() + 2, r.center().y());
    };
    EXPECT_NE(rowPixel(0), rowPixel(1));
    // The comparison pixel lies near the bottom of the viewport, below the two rows, where nothing
    // but background is drawn.
    EXPECT_EQ(rowPixel(1), shot.pixelColor(origin + QPoint(2, d->List()->viewport()->height() - 3)))
        << "the other row is plain background";
    d->List()->clearSelection();
    d->RestoreButton()->click();
    EXPECT_EQ(prompt.messages.back(), QStringLiteral("请选择要恢复的方案"));
    int row = d->List()->topLevelItem(0)->text(0) == QStringLiteral("新房") ? 0 : 1;
    d->List()->setCurrentItem(d->List()->topLevelItem(row));
    d->RestoreButton()->click();
    EXPECT_EQ(prompt.messages.back(), QStringLiteral("方案“新房”已恢复到方案列表"));
    ASSERT_EQ(d->List()->topLevelItemCount(), 1);
    EXPECT_EQ(d->List()->topLevelItem(0)->text(0), QStringLiteral("别墅"));
    // After a restore the selection is left empty, so pressing the button again cannot bring back
    // the next plan by accident.
    EXPECT_TRUE(d->List()->selectedItems().isEmpty()) << "nothing else is chosen";
    EXPECT_TRUE(d->isVisible());
    d->List()->setCurrentItem(d->List()->topLevelItem(0));
    d->RestoreButton()->click();
    EXPECT_FALSE(d->isVisible()) << "with nothing left to put back the dialog closes";
  });
  restore->click();
  // Tells a dialog that never opened from one whose checks passed, since the callback would simply
  // not run.
  EXPECT_TRUE(shown);
  ASSERT_EQ(page->RowCount(), 3);
  EXPECT_EQ(page->Row(0).id, "task_20260101000001000001") << "back under its id, in its place";
  EXPECT_EQ(page->List()->SelectedRow(), 2) << "the plan restored last is selected";
  EXPECT_TRUE(page->Store().ListDeletedPlans().empty());
  EXPECT_EQ(testutil::ReadBytes(PlanPath("task_20260101000001000001")),
            PlanText("新房", "3", "a\t\t1.125\t3\t3.375\t\r\nb\t\t1.125\t3\t3.375\t\r\n"));
}

// The list shows each plan's final total and last change, sorts by any heading
// (again: the other way round), and shows its link and ids whole.
TEST_F(PlanPagesTest, ListShowsTotalsAndSorts) {
  // The fee section is added outside PlanText() and needs no conversion, being plain ASCII. A
  // management fee of 10 percent turns 200 into the 220.00 expected in the total column.
  WritePlan("task_20260101000000000001", PlanText("乙", "3", "a\t\t100\t2\t200.000000\t\r\n") +
                                             "[FEE_BEGIN]\r\nmanagement=10\r\n[FEE_END]\r\n");
  WritePlan("task_20260101000000000002", PlanText("甲", "2", "a\t\t1000\t1\t1000.000000\t\r\n"));
  WritePlan("task_20260101000000000003", PlanText("丙", "1", ""));
  Start();
  CPlanListPage* page = ListPage();
  ASSERT_EQ(page->RowCount(), 3);
  CPlanListCtrl* list = page->List();
  auto column = [&](int c) {
    std::vector<std::string> cells;
    for (int r = 0; r < page->RowCount(); ++r) cells.push_back(list->Rows()->Cell(r, c));
    return cells;
  };
  EXPECT_EQ(column(CPlanListPage::TotalColumn), (std::vector<std::string>{"220.00", "1,000.00", "0.00"}));
  EXPECT_EQ(column(CPlanListPage::ChangedColumn)[0].size(), 16u);

  auto clickHeading = [&](int c) {
    QHeaderView* header = list->horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(c) + header->sectionSize(c) / 2, header->height() / 2));
  };
  ClickCell(list, 1, 2);  // 甲 is chosen and stays chosen through the sorting
  clickHeading(CPlanListPage::TotalColumn);
  // The order is by amount. Sorted as text, 1,000.00 would come before 220.00.
  EXPECT_EQ(column(CPlanListPage::TotalColumn), (std::vector<std::string>{"0.00", "220.00", "1,000.00"}));
  clickHeading(CPlanListPage::TotalColumn);
  EXPECT_EQ(column(CPlanListPage::TotalColumn), (std::vector<std::string>{"1,000.00", "220.00", "0.00"}));
  // The selection stays with the plan and not with the row number, although both sorts moved the
  // rows around it.
  EXPECT_EQ(page->SelectedId(), "task_20260101000000000002");
  clickHeading(CPlanListPage::NameColumn);  // 丙 bing, 甲 jia, 乙 yi in pinyin order
  EXPECT_EQ(column(CPlanListPage::NameColumn), (std::vector<std::string>{G("丙"), G("甲"), G("乙")}));
  clickHeading(CPlanListPage::IdColumn);
  EXPECT_EQ(column(CPlanListPage::NameColumn), (std::vector<std::string>{G("乙"), G("甲"), G("丙")}));
  page->RefreshPlanList();
  EXPECT_EQ(column(CPlanListPage::NameColumn), (std::vector<std::string>{G("乙"), G("甲"), G("丙")}))
      << "the order chosen stays after a refresh";

  // Nothing is cut: the link and the whole id fit their columns.
  const QFontMetrics metrics(list->font());
  EXPECT_GE(list->columnWidth(CPlanListPage::IdColumn), metrics.horizontalAdvance(QStringLiteral("task_20260101000000000001")) + 4);
  EXPECT_GE(list->columnWidth(CPlanListPage::OperationColumn), metrics.horizontalAdvance(QStringLiteral("编辑方案")) + 4);
}

// A copy made to start a new budget leaves the old one's spending behind when asked.
TEST_F(PlanPagesTest, CopyAsksAboutActualsAndPayments) {
  WritePlan("task_20260101000000000001",
            PlanText("旧", "3", "a\t\t100\t2\t200.000000\tactual=210\t\r\n") +
                "[PAY_BEGIN]\r\n2026-01-01\tx\t\t100\t\t\r\n[PAY_END]\r\n");
  WritePlan("task_20260101000000000002", PlanText("空", "2", "a\t\t1\t1\t1.000000\t\r\n"));
  Start();
  CPlanListPage* page = ListPage();
  // Row 1 is the plan without an actual amount or payments, so its copy is made without a
  // question.
  ClickCell(page->List(), 1, 0);
  page->Button(CPlanListPage::CopyPlans)->click();
  EXPECT_TRUE(prompt.messages.empty()) << "nothing spent or paid: nothing to ask";
  ASSERT_EQ(page->RowCount(), 3);

  for (const Answer answer : {Answer::No, Answer::Yes}) {
    const int before = page->RowCount();
    for (int r = 0; r < before; ++r) {
      // A click toggles the tick, so only rows that are ticked now may be clicked to clear them.
      // The plan to copy is then found by its name, since earlier copies have joined the list.
      if (page->IsTicked(r)) ClickCell(page->List(), r, 0);
    }
    for (int r = 0; r < before; ++r) {
      if (page->Row(r).name == G("旧")) ClickCell(page->List(), r, 0);
    }
    prompt.answers = {answer};
    page->Button(CPlanListPage::CopyPlans)->click();
    // Messages are not cleared between rounds: one after the round answered No, two after the
    // round answered Yes.
    ASSERT_EQ(prompt.messages.size(), answer == Answer::No ? 1u : 2u);
    EXPECT_TRUE(prompt.messages.back().startsWith(QStringLiteral("复制的方案是否保留实际金额和付款记录?")));
    ASSERT_EQ(page->RowCount(), before + 1);
    int copies = 0;
    for (int r = 0; r < page->RowCount(); ++r) {
      if (page->Row(r).name != G("旧(复件)")) continue;
      ++copies;
      CPlan copy;
      copy.LoadPlan(page->Row(r).id, PlanPath(page->Row(r).id));
      ASSERT_EQ(copy.items.size(), 1u);
      EXPECT_EQ(copy.items[0].total, "200.000000");
      // In the No round the copy has lost its payments and the actual amount kept among the item's
      // extras, while the planned total of 200 stays. In the second round the copy from the first
      // is still listed, hence two copies by then.
      if (answer == Answer::No && copies == 1) {
        EXPECT_TRUE(copy.payments.empty());
        EXPECT_TRUE(copy.items[0].extras.empty());
      }
    }
    EXPECT_EQ(copies, answer == Answer::No ? 1 : 2);
  }
}
