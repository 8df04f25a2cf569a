// What the plan editor and its dialogs take and show: full-width digits in the
// item dialog, money as the totals count it on every row, amounts that cannot
// be shown, names that fit the file, and the editor on small screens.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>

#include "common/GbkQt.h"
#include "common/SkinButton.h"
#include "common/TextLimits.h"
#include "core/test_util.h"
#include "plans/ItemDialog.h"
#include "plans/NumberHints.h"
#include "plans/PlanDialog.h"
#include "plans/PlanListCtrl.h"
#include "plans/PlanPages.h"
#include "shell/BrowserPage.h"
#include "shell/MainFrame.h"
#include "shell/TabStrip.h"
#include "ui/ui_test_util.h"

using namespace domivex;
using testutil::G;
using uitest::OnNextDialog;
using uitest::WaitFor;

namespace {

// Its commas are full-width, so none of them can be taken for the ASCII comma or bar that delimits
// a class line in Config(). The guide button's tooltip is later compared with this whole text.
const char kLongGuide[] = "先确认承重墙位置，拆除前断水断电，保护好地面和门窗，垃圾按物业规定时间清运，不得堵塞下水";

// Two item classes: 拆除 carries a guide text and 瓷砖 has none, so a test picks the class by whether
// it needs the guide button.
std::string Config() {
  return std::string("[MODIFY_WND_WIDTH]\r\n300\r\n[CLASS_NUM]\r\n50\r\n[CLASS_BEGIN]\r\n拆除|TEXT,") + kLongGuide +
         ",-\r\n瓷砖\r\n[CLASS_END]\r\n";
}

// The items go in as they are, so each must be a complete line: class, material, unit price,
// quantity, total and a last field, separated by tabs and ended by \r\n. An empty string gives a
// plan without items.
std::string PlanText(const std::string& items) {
  return G("[TASK_NAME]\r\n新房\r\n\r\n[TASK_ROOM]\r\n3\r\n\r\n[TASK_HALL]\r\n2\r\n\r\n[TASK_KITCHEN]\r\n1"
           "\r\n\r\n[TASK_WC]\r\n2\r\n\r\n[CLASS_BEGIN]\r\n" + items + "[CLASS_END]\r\n");
}

const std::string kPlanId = "task_20261216093000000001";

// Key code 0 with a text is a key press that carries just characters, several in one event if need
// be. sendEvent() delivers it before returning and does not take ownership, so the event may live
// on the stack.
void TypeText(QWidget* widget, const QString& text) {
  QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text);
  QApplication::sendEvent(widget, &press);
}

// Goes through the clipboard, whose content it replaces. paste() overwrites the selection, so
// callers select everything first when the old text has to go.
void Paste(QLineEdit* edit, const QString& text) {
  QApplication::clipboard()->setText(text);
  edit->setFocus();
  edit->paste();
}

class EditorInputTest : public testing::Test {
 protected:
  // The plan file and the panel factory must be in place before OpenInitialPages(), which creates
  // the main page that uses them. The factory keeps a plain pointer to the frame, which the
  // harness holds.
  void Start(const std::string& items, int width = 1280, int height = 800) {
    harness = std::make_unique<uitest::FrameHarness>(Config(), width, height);
    ::mkdir((harness->dir() / "data/task").c_str(), 0755);
    testutil::WriteBytes(PlanFile(), PlanText(items));
    CMainFrame* f = &frame();
    f->SetMainPanelFactory([f](CBrowserPage* page) { return new CPlanListPage(f, page); });
    f->OpenInitialPages();
  }
  std::string PlanFile() const { return harness->dir() / ("data/task/" + kPlanId + ".ini"); }
  CMainFrame& frame() { return harness->frame(); }
  // Neither cast is checked: they hold because Start() made the factory build this panel and tab 0
  // is the main page.
  CPlanListPage* ListPage() {
    return static_cast<CPlanListPage*>(static_cast<CBrowserPage*>(frame().TabStrip()->GetTabPage(0))->Panel());
  }
  // Row 0 is the one plan Start() wrote. The editor is read from the current page straight away,
  // so OnEditPlan() must have opened and selected its tab by the time it returns.
  CPlanEditorPage* OpenEditor() {
    ListPage()->List()->SelectRow(0);
    ListPage()->OnEditPlan();
    return static_cast<CPlanEditorPage*>(frame().CurrentPage()->Panel());
  }
  // Asks the model for its display text, which may differ from the text the plan stores: a
  // quantity kept as 3.000000 is shown as 3.
  static QString Shown(CPlanEditorPage* editor, int row, int column) {
    return editor->List()->Rows()->data(editor->List()->Rows()->index(row, column), Qt::DisplayRole).toString();
  }

  // Declared before the harness, so it is destroyed after it: the prompt is there for as long as
  // the frame lives.
  uitest::ScriptedPrompt prompt;
  std::unique_ptr<uitest::FrameHarness> harness;
};

}  // namespace

// The item dialog normalises what a Chinese input method types, as the editor's boxes do.
TEST_F(EditorInputTest, ItemDialogTakesFullWidthNumbers) {
  Start("瓷砖\t地砖\t120.5\t2\t241.000000\t\r\n");
  CPlanEditorPage* editor = OpenEditor();
  ASSERT_NE(editor, nullptr);
  bool shown = false;
  // The handler has to be set before the click, because click() returns after the dialog has
  // closed. The flag makes the test fail if no dialog came up and the handler never ran.
  OnNextDialog<CItemDialog>([&](CItemDialog* d) {
    shown = true;
    TypeText(d->Field(2), QStringLiteral("１５００"));
    TypeText(d->Field(3), QStringLiteral("２．５"));
    EXPECT_EQ(d->Field(2)->text(), QStringLiteral("1500"));
    EXPECT_EQ(d->Field(3)->text(), QStringLiteral("2.5"));
    EXPECT_FALSE(ShowsNumberHint(d->Field(2)));
    d->accept();
  });
  editor->Button(CPlanEditorPage::AddItem)->click();
  ASSERT_TRUE(shown);
  ASSERT_EQ(editor->Plan().items.size(), 2u);
  // Field 2 is the unit price and field 3 the quantity. The plan keeps them with six decimals, and
  // the total follows from them: 1500 × 2.5 = 3750.
  EXPECT_EQ(editor->Plan().items[1].unitPrice, "1500.000000");
  EXPECT_EQ(editor->Plan().items[1].quantity, "2.500000");
  EXPECT_EQ(editor->Plan().items[1].total, "3750.000000");

  // A copy shows the item's numbers as the editor does; untouched, they keep the item's own text.
  editor->List()->SelectRow(0);
  editor->ShowSelectedItem();
  OnNextDialog<CItemDialog>([&](CItemDialog* d) {
    EXPECT_EQ(d->Field(2)->text(), QStringLiteral("120.50"));
    EXPECT_EQ(d->Field(3)->text(), QStringLiteral("2"));
    d->Field(3)->setFocus();
    d->Field(3)->selectAll();
    // The numeral 三 is not a digit, so it counts as 0 and brings up the hint. The full-width ４
    // typed over it becomes a plain 4.
    TypeText(d->Field(3), QStringLiteral("三"));
    EXPECT_TRUE(ShowsNumberHint(d->Field(3))) << "a quantity that counts as 0 is outlined";
    d->Field(3)->selectAll();
    TypeText(d->Field(3), QStringLiteral("４"));
    d->accept();
  });
  editor->Button(CPlanEditorPage::CopyItem)->click();
  ASSERT_EQ(editor->Plan().items.size(), 3u);
  EXPECT_EQ(editor->Plan().items[2].unitPrice, "120.500000");
  EXPECT_EQ(editor->Plan().items[2].quantity, "4.000000");

  // Worked out again for the copy: 120.5 × 4 = 482, not the 241 of the item it was copied from.
  EXPECT_EQ(editor->Plan().items[2].total, "482.000000");
}

// A row shows the same money whether it was selected or not, and the total is
// the sum of what the rows show.
TEST_F(EditorInputTest, RowsShowMoneyAsTheTotalCountsIt) {
  // 1.125 × 3 = 3.375 is shown as 3.38. Two such rows must total 6.76, the sum of the rounded
  // amounts; adding first and rounding later would give 6.75. The blank third item adds no money
  // but is counted among the 3 items.
  Start("瓷砖\ta\t1.125\t3\t3.375000\t\r\n瓷砖\tb\t1.125\t3\t3.375000\t\r\n拆除\t\t\t\t\t\r\n");
  CPlanEditorPage* editor = OpenEditor();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(Shown(editor, 1, 5), QStringLiteral("1.125"));
  EXPECT_EQ(Shown(editor, 1, 6), QStringLiteral("3"));
  EXPECT_EQ(Shown(editor, 1, CPlanEditorPage::TotalColumn), QStringLiteral("3.38"));
  EXPECT_EQ(Shown(editor, 2, CPlanEditorPage::TotalColumn), QString()) << "a blank total stays blank";
  editor->List()->SelectRow(1);
  editor->ShowSelectedItem();
  EXPECT_EQ(editor->Plan().items[1].quantity, "3.000000") << "the file keeps its %f texts";
  EXPECT_EQ(Shown(editor, 1, 6), QStringLiteral("3"));
  EXPECT_EQ(Shown(editor, 1, CPlanEditorPage::TotalColumn), QStringLiteral("3.38"));
  EXPECT_EQ(editor->PriceBox()->text(), QStringLiteral("1.125"));
  EXPECT_EQ(editor->QuantityBox()->text(), QStringLiteral("3"));
  EXPECT_EQ(editor->TotalBox()->text(), QStringLiteral("3.38"));
  EXPECT_EQ(editor->TotalLabel()->text(), QStringLiteral("合计 ¥6.76 · 3 项"));

  // Changes the selected row 1 at once, without saving: 1500 × 3 = 4500.00, and 3.38 from the
  // other row makes 4503.38. The label groups thousands with a comma, the row does not.
  editor->PriceBox()->setText(QStringLiteral("1500"));
  EXPECT_EQ(Shown(editor, 1, 5), QStringLiteral("1500.00"));
  EXPECT_EQ(editor->TotalLabel()->text(), QStringLiteral("合计 ¥4,503.38 · 3 项"));
}

// Row 0 keeps a harmless 200.00 throughout, so a total that merely skipped the bad row would show
// up as ¥200.00.
TEST_F(EditorInputTest, AmountsThatCannotBeShownSaySo) {
  Start("瓷砖\ta\t100\t2\t200.000000\t\r\n瓷砖\tb\t1\t1\t1.000000\t\r\n");
  CPlanEditorPage* editor = OpenEditor();
  ASSERT_NE(editor, nullptr);
  editor->List()->SelectRow(1);
  editor->ShowSelectedItem();
  // The largest numbers a box takes still make a line too large to write out.
  editor->PriceBox()->setText(QStringLiteral("999999999999"));
  // 999999999999 × 100000 is just under 10^17.
  editor->QuantityBox()->setText(QStringLiteral("100000"));
  EXPECT_EQ(Shown(editor, 1, CPlanEditorPage::TotalColumn), QStringLiteral("金额超出范围"));
  EXPECT_EQ(editor->TotalBox()->text(), QStringLiteral("金额超出范围"));
  EXPECT_EQ(editor->TotalLabel()->text(), QStringLiteral("合计 金额超出范围 · 2 项")) << "never left out silently";

  // 500000000000 × 20000 is exactly 10^16, which must still count as out of range.
  editor->PriceBox()->setText(QStringLiteral("500000000000"));
  editor->QuantityBox()->setText(QStringLiteral("20000"));
  EXPECT_EQ(editor->TotalLabel()->text(), QStringLiteral("合计 金额超出范围 · 2 项"));

  // In floating point 0 × -5 is negative zero, which printf would write as -0.00. The row and the
  // box must show it without the sign, and the total recovers to the 200.00 of row 0.
  editor->PriceBox()->setText(QStringLiteral("0"));
  editor->QuantityBox()->setText(QStringLiteral("-5"));
  EXPECT_EQ(editor->TotalBox()->text(), QStringLiteral("0.00"));
  EXPECT_EQ(Shown(editor, 1, CPlanEditorPage::TotalColumn), QStringLiteral("0.00"));
  EXPECT_EQ(editor->TotalLabel()->text(), QStringLiteral("合计 ¥200.00 · 2 项"));
}

// Names stop at what a plan keeps; characters GBK cannot hold are refused with a
// hint instead of turning into "?"; counts are what the drop-downs offer.
TEST_F(EditorInputTest, PlanDialogKeepsWhatTheFileCanHold) {
  Start("");
  CPlanDialog dialog(CPlanDialog::Mode::Modify, G("新房"), nullptr, {"3", "2", "-", "12"});
  QLineEdit* name = dialog.NewNameBox();
  name->selectAll();
  Paste(name, QString(2000, QChar(0x623F)));  // 2,000 × 房
  EXPECT_EQ(name->text(), QString(15, QChar(0x623F))) << "30 bytes: 15 characters";
  EXPECT_FALSE(GbkLimitHint(name).isEmpty());

  name->selectAll();
  // The emoji and ñ are dropped and the rest is kept. What remains takes 14 bytes in GBK (four
  // characters of two bytes, a space, five letters), well under 30, so this hint is about the
  // refused characters and not about length.
  Paste(name, QStringLiteral("我的🏠小屋 España"));
  EXPECT_EQ(name->text(), QStringLiteral("我的小屋 Espaa"));
  EXPECT_FALSE(GbkLimitHint(name).isEmpty());
  // The tooltip may follow later than the hint itself, hence the wait.
  EXPECT_TRUE(WaitFor([&] { return !name->toolTip().isEmpty(); }));
  TypeText(name, QStringLiteral("?"));
  EXPECT_EQ(name->text(), QStringLiteral("我的小屋 Espaa?")) << "a typed ? is a character like any other";
  EXPECT_TRUE(GbkLimitHint(name).isEmpty());

  // A box that is not editable can show just what is in its list, so the odd counts "-" and "12"
  // must have been added to the list to appear below.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(dialog.CountBox(i)->isEditable()) << i;
  EXPECT_EQ(dialog.CountBox(0)->currentText(), QStringLiteral("3"));
  EXPECT_EQ(dialog.CountBox(2)->currentText(), QStringLiteral("-")) << "a count the plan holds stays on offer";
  EXPECT_EQ(dialog.CountBox(3)->currentText(), QStringLiteral("12"));
  dialog.accept();
  EXPECT_EQ(dialog.Name(), G("我的小屋 Espaa?"));
  EXPECT_EQ(dialog.Counts()[2], "-");
  EXPECT_EQ(dialog.Counts()[3], "12");
}

// The plan's item follows the box as it changes: the material is checked right after the paste,
// with no save in between.
TEST_F(EditorInputTest, MaterialRefusesWhatGbkCannotHold) {
  Start("瓷砖\t地砖\t120.5\t2\t241.000000\t\r\n");
  CPlanEditorPage* editor = OpenEditor();
  ASSERT_NE(editor, nullptr);
  editor->MaterialBox()->selectAll();
  Paste(editor->MaterialBox(), QStringLiteral("仿古砖🏠"));
  EXPECT_EQ(editor->MaterialBox()->text(), QStringLiteral("仿古砖"));
  EXPECT_EQ(editor->Plan().items[0].material, G("仿古砖"));
}

// The guide button shows the start of a long guide and the whole of it as its tooltip.
TEST_F(EditorInputTest, GuideButtonCutsLongGuides) {
  // The item is of class 拆除, the one that has a guide in Config().
  Start("拆除\t\t100\t1\t100.000000\t\r\n");
  CPlanEditorPage* editor = OpenEditor();
  ASSERT_NE(editor, nullptr);
  CSkinButton* guide = editor->Button(CPlanEditorPage::Guide);
  ASSERT_TRUE(guide->isVisible());
  EXPECT_TRUE(guide->text().endsWith(QChar(0x2026))) << guide->text().toStdString();
  EXPECT_TRUE(guide->text().startsWith(QStringLiteral("先确认承重墙")));
  // The cut is made by pixel width: the text including its ellipsis, measured in the button's own
  // font, has to fit the button.
  EXPECT_LE(QFontMetrics(guide->font()).horizontalAdvance(guide->text()), guide->width());
  EXPECT_EQ(guide->toolTip(), QString::fromUtf8(kLongGuide));
}

// Rows must not move under the mouse when the tab is shown again, and the
// material column takes the width the others leave.
TEST_F(EditorInputTest, ListKeepsItsPlaceAndFillsTheWidth) {
  std::string items;
  // Enough rows to overflow the list at this window size, as the check for a scroll position above
  // 0 confirms.
  for (int i = 0; i < 200; ++i) items += "瓷砖\t地砖\t1\t1\t1.000000\t\r\n";
  Start(items);
  CPlanEditorPage* editor = OpenEditor();
  ASSERT_NE(editor, nullptr);
  CPlanListCtrl* list = editor->List();
  // From the middle, a jump to either end would be noticed.
  list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() / 2);
  const int scrolled = list->verticalScrollBar()->value();
  ASSERT_GT(scrolled, 0);
  const int editorTab = frame().TabStrip()->GetCurrentTab();
  frame().TabStrip()->SetCurrentTab(0);
  QApplication::processEvents();
  frame().TabStrip()->SetCurrentTab(editorTab);
  QApplication::processEvents();
  EXPECT_EQ(list->verticalScrollBar()->value(), scrolled);
  // The same with the rooms shown above the items.
  editor->ShowRooms(true);
  QApplication::processEvents();
  // Read afresh, because the rooms take height from the list and may change its scroll position.
  const int withRooms = list->verticalScrollBar()->value();
  frame().TabStrip()->SetCurrentTab(0);
  QApplication::processEvents();
  frame().TabStrip()->SetCurrentTab(editorTab);
  QApplication::processEvents();
  EXPECT_EQ(list->verticalScrollBar()->value(), withRooms);


  // A hidden column has width 0, so the sum covers what is visible. It must equal the viewport
  // exactly: less leaves a gap, more needs a horizontal scroll bar.
  int sum = 0;
  for (int c = 0; c < list->Rows()->columnCount(); ++c) sum += list->columnWidth(c);
  EXPECT_EQ(sum, list->viewport()->width());
  EXPECT_GT(list->columnWidth(4), 120);
  EXPECT_TRUE(list->isColumnHidden(CPlanEditorPage::NoteColumn)) << "no item has a note";

}

// On small screens every button of the editor stays visible; the strip of tips gives way.
TEST_F(EditorInputTest, SmallScreensKeepEveryButton) {
  for (const QSize screen : {QSize(1024, 768), QSize(800, 600)}) {
    Start("拆除\t\t100\t1\t100.000000\t\r\n", screen.width(), screen.height());
    CPlanEditorPage* editor = OpenEditor();
    ASSERT_NE(editor, nullptr);
    QApplication::processEvents();
    // A button's geometry is relative to its parent, so this comparison counts on the buttons
    // being direct children of the editor.
    const QRect panel = editor->rect();
    EXPECT_LE(editor->width(), frame().CurrentPage()->width());
    for (int id : {CPlanEditorPage::Rename, CPlanEditorPage::Report, CPlanEditorPage::BudgetSheet,
                   CPlanEditorPage::ExportExcel, CPlanEditorPage::Save, CPlanEditorPage::CopyItem,
                   CPlanEditorPage::AddItem, CPlanEditorPage::DeleteItems, CPlanEditorPage::MoveUp,
                   CPlanEditorPage::MoveDown, CPlanEditorPage::Guide}) {
      EXPECT_TRUE(panel.contains(editor->Button(id)->geometry())) << screen.width() << " button " << id;
    }
    // What the editor leaves of the page is the strip. Config() asks for 300 pixels, so at 800 it
    // must have become narrower than configured.
    const int strip = frame().CurrentPage()->width() - editor->width();
    EXPECT_GT(strip, 0) << "the strip narrows but stays";
    if (screen.width() == 800) {
      EXPECT_LT(strip, 300);
    }
    // make_unique would build the next harness before the assignment destroys this one. Letting go
    // here keeps two frames from existing at once.
    harness.reset();
  }
}
