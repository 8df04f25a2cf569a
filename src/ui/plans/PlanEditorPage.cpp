/*
 * Runs the editing tab of a plan: the item list, the boxes for the item shown, the room table and
 * the command buttons all work on plan_. A change goes from a box into plan_, then to the list
 * rows and totals, and last to Record, which puts the states before and after it on the undo
 * stack. shownRow_ ties the boxes to an item, and BindRows resets it, so commands that add or
 * remove items call BindRows, select a row and show it before they record. Undo and redo restore a
 * whole state through ApplyState.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include <QComboBox>
#include <QDate>
#include <QFile>
#include <QFontMetrics>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QUndoStack>
#include <QValidator>
#include <QLabel>
#include <QLineEdit>

#include "common/FileUtil.h"
#include "common/GbkQt.h"
#include "common/Numbers.h"
#include "common/TextEncode.h"
#include "common/Prompt.h"
#include "common/Skin.h"
#include "common/SkinButton.h"
#include "common/TextLimits.h"
#include "plans/BudgetSheetPage.h"
#include "plans/CalculatorDialog.h"
#include "plans/FeeDialog.h"
#include "plans/ImportDialog.h"
#include "plans/PaymentsDialog.h"
#include "plans/Settlement.h"
#include "plans/StatsDialog.h"
#include "prices/DraftDialog.h"
#include "prices/PriceLibraryDialog.h"
#include "prices/PriceOffer.h"
#include "prices/QuoteCheckPage.h"
#include "plans/TieRoomsDialog.h"
#include "plans/ItemDialog.h"
#include "plans/Money.h"
#include "plans/NumberHints.h"
#include "plans/PlanDialog.h"
#include "plans/PlanListCtrl.h"
#include "plans/PlanPages.h"
#include "plans/PlanTexts.h"
#include "plans/PrintCommands.h"
#include "plans/Report.h"
#include "plans/RoomTable.h"
#include "plans/Rooms.h"
#include "plans/WorkGuide.h"
#include "plans/XlsxExport.h"
#include "shell/BrowserPage.h"
#include "shell/MainFrame.h"

namespace domivex {

namespace {

// One step of the editor's history: the plan before and after a change.
class CPlanStateCommand : public QUndoCommand {
 public:
  // States are shared between neighbouring steps: a plan of thousands of items is copied once per change.
  CPlanStateCommand(CPlanEditorPage* editor, PlanStatePtr before, int beforeRow, PlanStatePtr after,
                    const QString& text, int mergeKey)
      : QUndoCommand(text), editor_(editor), before_(std::move(before)), after_(std::move(after)),
        beforeRow_(beforeRow), key_(mergeKey) {}
  // Qt offers a new step for merging only when its id equals that of the step before and is not
  // -1, so the key decides which edits become one undo step.
  int id() const override { return key_; }
  // Keeps its own before_ and takes over the later after_. Typing 1, 12, 120 into the price thus
  // becomes one step, and undoing it returns to the price before the first digit. Qt does not
  // merge into a step that is the clean state, so typing after a save starts a new step.
  bool mergeWith(const QUndoCommand* other) override {
    if (other->id() != key_) return false;
    after_ = static_cast<const CPlanStateCommand*>(other)->after_;
    return true;
  }
  void undo() override { editor_->ApplyState(*before_, beforeRow_); }
  void redo() override {
    // The change is already made when the command is pushed.
    if (std::exchange(first_, false)) return;
    editor_->ApplyState(*after_, after_->selected);
  }

 private:
  // Not owned. The stack that holds the commands is a child of this editor.
  CPlanEditorPage* editor_;
  PlanStatePtr before_, after_;
  int beforeRow_;
  int key_;
  bool first_ = true;
};

// Full-width digits become ASCII as they arrive, as in the number boxes; a
// coverage may also be a size such as 600×600, so no number hint here.
class CCoverValidator : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int&) const override {
    input = NormaliseNumberInput(input);
    return Acceptable;
  }
};

QLineEdit* MakeEdit(QWidget* parent, bool readOnly) {
  auto* edit = new QLineEdit(parent);
  edit->setReadOnly(readOnly);
  if (readOnly) {
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Base, skin::PageBackColour);
    edit->setPalette(palette);
  }
  return edit;
}

}  // namespace

void PlainDropDown(QComboBox* box) {
  // A plain drop-down: what the user types stays as typed, and Enter adds nothing to the list.
  box->setInsertPolicy(QComboBox::NoInsert);
  // Has to run after setEditable(true): the completer belongs to the line edit, which a combo box
  // that is not editable lacks.
  box->setCompleter(nullptr);
}

void KeepOnOneLine(QLineEdit* edit) {
  // A TAB or line break pasted from a spreadsheet shows as the space it becomes in the plan.
  QObject::connect(edit, &QLineEdit::textChanged, edit, [edit](const QString& text) {
    // This test also ends the recursion: setText below sends textChanged again, and the second
    // call finds nothing left to replace.
    if (!text.contains(QLatin1Char('\t')) && !text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n')))
      return;
    static const QRegularExpression breaks(QStringLiteral("[\t\r\n]+"));
    const int cursor = edit->cursorPosition();
    QString cleaned = text;
    cleaned.replace(breaks, QStringLiteral(" "));
    edit->setText(cleaned);
    // A run of breaks shrinks to one space, so the old cursor position may lie past the end: "a",
    // CR, LF, TAB, "b" with the cursor at 5 becomes "a b" with the cursor at 3.
    edit->setCursorPosition(std::min<int>(cursor, cleaned.size()));
  });
}

CPlanEditorPage* OpenPlanEditor(CMainFrame* frame, const std::string& id, CPlanListPage* listPage) {
  // One editor per plan: two would each save over the other's changes.
  if (CPlanEditorPage* open = FindPlanEditor(frame, id)) {
    ShowPlanEditor(frame, open);
    return open;
  }
  CBrowserPage* page = frame->OpenPage("about:blank", true);
  if (!page) return nullptr;
  const CShellConfig config = frame->Config();
  auto* editor = new CPlanEditorPage(frame, page, listPage, id);
  editor->SetStripWidth(config.PanelStripWidth("[MODIFY_WND_WIDTH]"));
  page->Navigate(config.PanelUrl("[MODIFY_URL]"));
  page->SetPanel(editor);
  // The panel supplies the plan's title, so the refresh waits until the page has its panel.
  frame->RefreshPageTitle(page);
  return editor;
}

// Builds the widgets, connects them, then loads the plan and fills them. SetModified(0) comes
// after the load, so that opening a plan does not count as changing it. The snapshot is taken last
// because the first Record uses it as the state before the change, and it has to hold what the
// boxes show by then.
CPlanEditorPage::CPlanEditorPage(CMainFrame* frame, CBrowserPage* page, CPlanListPage* listPage, const std::string& id)
    : CPagePanel(page), frame_(frame), page_(page), listPage_(listPage) {
  skin::FillBackground(this);
  setFont(skin::NormalFont());

  const std::pair<int, const char*> captions[] = {
      {Rename, "修改方案名称"}, {Report, "生成结果报表"}, {Guide, "查看详细"},  {Save, "保存修改"},
      {CopyItem, "复制本项"},   {AddItem, "新增项目"},     {DeleteItems, "删除选中项"}, {MoveUp, "上移"},
      {MoveDown, "下移"},       {BudgetSheet, "生成预算单"}, {ExportExcel, "导出Excel"},
      {Rooms, "房间尺寸"},      {Calculator, "材料计算器"}, {AddRoom, "添加房间"},  {RemoveRoom, "删除房间"},
      {Fees, "费用税金"},       {Undo, "撤销"},         {Redo, "重做"},       {Payments, "付款记录"},
      {Settlement, "结算单"},     {ImportExcel, "导入Excel"}, {Stats, "统计"},
      {PriceLibrary, "价格库"},   {CheckQuote, "审核报价单"},
      {Draft, "按户型出草稿"},
  };
  for (const auto& [key, caption] : captions) buttons_.emplace_back(key, new CSkinButton(QString::fromUtf8(caption), this));
  Button(Guide)->hide();

  caption_ = MakeEdit(this, true);
  totalLabel_ = new QLabel(this);
  totalLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  totalLabel_->setFont(skin::BoldFont());
  list_ = new CPlanListCtrl({QStringLiteral("选择"), QStringLiteral("序号"), QStringLiteral("装修内容"),
                             QStringLiteral("操作"), QStringLiteral("材料/型号/说明"), QStringLiteral("单价"),
                             QStringLiteral("数量"), QStringLiteral("单位"), QStringLiteral("总计"),
                             QStringLiteral("关联房间"), QStringLiteral("实际金额"), QStringLiteral("备注")},
                            {40, 50, 120, 50, 120, 90, 70, 50, 100, 110, 90, 120}, 3, this);
  // An actual amount above its budgeted line is drawn in red.
  list_->Rows()->SetWarning([this](int row, int column) {
    // The row is checked against the items because the list keeps its old row count until BindRows
    // gives it the new one.
    return column == ActualColumn && row < static_cast<int>(plan_.items.size()) && IsOverBudget(plan_.items[row]);
  });
  // The material column takes whatever width the others leave.
  list_->horizontalHeader()->setSectionResizeMode(4, QHeaderView::Stretch);
  group_ = new QGroupBox(QStringLiteral("编辑"), this);
  group_->lower();
  for (const char* text : {"装修内容", "材料/型号/说明", "单价", "数量", "总计"}) {
    labels_.push_back(new QLabel(QString::fromUtf8(text), this));
  }
  category_ = new QComboBox(this);
  category_->setEditable(true);
  PlainDropDown(category_);
  KeepOnOneLine(category_->lineEdit());
  category_->setMaxVisibleItems(500 / 18);
  for (const std::string& name : WorkGuide().Names()) category_->addItem(Gbk::ToQString(name));
  material_ = MakeEdit(this, false);
  price_ = MakeEdit(this, false);
  quantity_ = MakeEdit(this, false);
  total_ = MakeEdit(this, true);
  for (QLineEdit* edit : {material_, price_, quantity_}) KeepOnOneLine(edit);
  LimitToGbk(category_->lineEdit());
  LimitToGbk(material_);
  numberHint_ = new QLabel(this);
  AddNumberHints(price_, NumberKind::Price, numberHint_);
  AddNumberHints(quantity_, NumberKind::Quantity, numberHint_);
  // The query is put together from the boxes at the moment it is asked for. unit_ is created
  // further down, so the function must not be called while this constructor is still above that
  // point.
  new CPriceOffer(price_, domivex::PriceLibrary(frame_->AppFolder()), [this] {
    return PriceQuery{Gbk::FromQString(category_->currentText()), Gbk::FromQString(material_->text()),
                      Gbk::FromQString(unit_->currentText())};
  });

  roomTable_ = new CRoomTable(this);
  roomTable_->SetPlan(&plan_);
  roomHint_ = new QLabel(this);
  roomHint_->setStyleSheet(QStringLiteral("color: #e02020;"));
  roomSummary_ = new QLabel(this);
  roomSummary_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  unitLabel_ = new QLabel(QStringLiteral("单位"), this);
  unit_ = new QComboBox(this);
  unit_->setEditable(true);
  PlainDropDown(unit_);
  KeepOnOneLine(unit_->lineEdit());
  LimitToGbk(unit_->lineEdit(), 20);
  for (const std::string& unit : CommonUnits()) unit_->addItem(Gbk::ToQString(unit));
  tieLabel_ = new QLabel(QStringLiteral("关联"), this);
  tieRoom_ = new QComboBox(this);
  tieMeasure_ = new QComboBox(this);
  // The measure itself is stored with each entry, so reading the choice back does not depend on
  // the order of the list.
  for (RoomMeasure m : TieMeasures()) tieMeasure_->addItem(Gbk::ToQString(MeasureLabel(m)), static_cast<int>(m));
  wasteLabel_ = new QLabel(QStringLiteral("损耗%"), this);
  waste_ = MakeEdit(this, false);
  AddNumberHints(waste_, NumberKind::Waste, numberHint_);
  tieRoom_->setToolTip(QStringLiteral("数量随所选房间的尺寸变化;选“不关联”后可自行输入数量"));
  waste_->setToolTip(QStringLiteral("损耗百分比,如瓷砖 5,墙纸 10"));
  tieHeightLabel_ = new QLabel(QStringLiteral("墙高"), this);
  tieHeight_ = MakeEdit(this, false);
  AddNumberHints(tieHeight_, NumberKind::Size, numberHint_);
  tieHeight_->setToolTip(QStringLiteral("墙面只算到这个高度(米),如防水做到 1.8;空着算整面墙。门窗不扣"));
  coverLabel_ = new QLabel(QStringLiteral("每件"), this);
  cover_ = MakeEdit(this, false);
  cover_->setValidator(new CCoverValidator(cover_));
  cover_->setToolTip(QStringLiteral("一件能铺或刷多少平方米(按周长关联时是米),或一块的尺寸如 600×600(毫米)"));
  coverUnit_ = new QLabel(this);
  tieWarning_ = new QLabel(this);
  tieWarning_->setStyleSheet(QStringLiteral("color: #e02020;"));
  for (QLineEdit* edit : {tieHeight_, cover_}) {
    KeepOnOneLine(edit);
    edit->setMaxLength(20);
  }
  settleLabel_ = new QLabel(this);
  settleLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  actualLabel_ = new QLabel(QStringLiteral("实际"), this);
  actual_ = MakeEdit(this, false);
  AddNumberHints(actual_, NumberKind::Actual, numberHint_);
  actual_->setToolTip(QStringLiteral("实际花费的金额(元),空着表示还不知道"));

  // A choice from the list is stored 100 ms later, and a new choice within that time restarts the
  // wait. The text is read when the timer fires, so the last choice is what reaches the item.
  // Typed text skips the timer.
  categoryTimer_.setSingleShot(true);
  categoryTimer_.setInterval(100);
  connect(&categoryTimer_, &QTimer::timeout, this, [this] { EditField(ItemField::Category, category_->currentText()); });
  connect(category_->lineEdit(), &QLineEdit::textEdited, this,
          [this](const QString& text) { EditField(ItemField::Category, text); });
  connect(category_, qOverload<int>(&QComboBox::activated), this, [this](int) { categoryTimer_.start(); });
  // textChanged also fires when the code itself sets a text, so writes to these three boxes need a
  // signal blocker or they count as edits. The category listens to textEdited, which fires for
  // typing alone, and needs none.
  connect(material_, &QLineEdit::textChanged, this, [this](const QString& t) { EditField(ItemField::Material, t); });
  connect(price_, &QLineEdit::textChanged, this, [this](const QString& t) { EditField(ItemField::UnitPrice, t); });
  connect(quantity_, &QLineEdit::textChanged, this, [this](const QString& t) { EditField(ItemField::Quantity, t); });

  connect(Button(Save), &QAbstractButton::clicked, this, &CPlanEditorPage::OnSave);
  connect(Button(Rename), &QAbstractButton::clicked, this, &CPlanEditorPage::OnRename);
  connect(Button(CopyItem), &QAbstractButton::clicked, this, &CPlanEditorPage::OnCopyItem);
  connect(Button(AddItem), &QAbstractButton::clicked, this, &CPlanEditorPage::OnAddItem);
  connect(Button(DeleteItems), &QAbstractButton::clicked, this, &CPlanEditorPage::OnDeleteItems);
  connect(Button(MoveUp), &QAbstractButton::clicked, this, [this] { OnMove(true); });
  connect(Button(MoveDown), &QAbstractButton::clicked, this, [this] { OnMove(false); });
  connect(Button(Guide), &QAbstractButton::clicked, this, &CPlanEditorPage::OnGuide);
  connect(Button(Report), &QAbstractButton::clicked, this, &CPlanEditorPage::OnReport);
  connect(Button(BudgetSheet), &QAbstractButton::clicked, this, &CPlanEditorPage::OnBudgetSheet);
  connect(Button(ExportExcel), &QAbstractButton::clicked, this, &CPlanEditorPage::OnExportExcel);
  connect(list_, &CPlanListCtrl::cellClicked, this, &CPlanEditorPage::OnListClicked);
  // The boxes show the current row whatever moved it: keys, a click, a command, undo.
  connect(list_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] {
    // A row already shown is not filled in again, which would overwrite a refused number still
    // standing in its box. BindRows sets shownRow_ to -1, so the first selection after it does get
    // through. When the selection is lost the boxes stay as they are until ClearEditArea.
    if (list_->SelectedRow() != shownRow_ && list_->SelectedRow() >= 0) ShowSelectedItem();
  });
  connect(Button(Rooms), &QAbstractButton::clicked, this, [this] { ShowRooms(!roomsShown_); });
  connect(Button(Calculator), &QAbstractButton::clicked, this, &CPlanEditorPage::OnCalculator);
  connect(Button(Fees), &QAbstractButton::clicked, this, &CPlanEditorPage::OnFees);
  connect(Button(Payments), &QAbstractButton::clicked, this, &CPlanEditorPage::OnPayments);
  connect(Button(ImportExcel), &QAbstractButton::clicked, this, &CPlanEditorPage::OnImportItems);
  connect(Button(Stats), &QAbstractButton::clicked, this, &CPlanEditorPage::OnStats);
  connect(Button(PriceLibrary), &QAbstractButton::clicked, this, &CPlanEditorPage::OnPriceLibrary);
  connect(Button(Draft), &QAbstractButton::clicked, this, &CPlanEditorPage::OnDraft);
  connect(Button(CheckQuote), &QAbstractButton::clicked, this, [this] { AskAndCheckQuote(frame_, plan_, window()); });
  connect(Button(Settlement), &QAbstractButton::clicked, this, &CPlanEditorPage::OnSettlement);
  connect(actual_, &QLineEdit::textEdited, this, [this](const QString&) {
    const int row = EditRow();
    const NumberCheck check = CheckBox(actual_);
    // A refused amount stays in its box while the item keeps the last accepted one, and no undo
    // step is made.
    if (row < 0 || !check.Accepted()) return;
    SetItemExtra(plan_.items[row], "actual", check.text);
    plan_.SetModified(1);
    list_->Rows()->RowsChanged(row, row);
    RefreshTotal();
    Record(QStringLiteral("实际金额"), 3'000'000 + row);
  });

  undo_ = new QUndoStack(this);
  auto* undoAction = undo_->createUndoAction(this, QStringLiteral("撤销"));
  undoAction->setShortcut(QKeySequence::Undo);
  auto* redoAction = undo_->createRedoAction(this, QStringLiteral("重做"));
  // Ctrl+Y as well as the platform's redo keys; a key listed twice would be ambiguous and do nothing.
  QList<QKeySequence> redoKeys = QKeySequence::keyBindings(QKeySequence::Redo);
  if (!redoKeys.contains(QKeySequence(Qt::CTRL | Qt::Key_Y))) redoKeys.prepend(QKeySequence(Qt::CTRL | Qt::Key_Y));
  redoAction->setShortcuts(redoKeys);
  for (QAction* action : {undoAction, redoAction}) {
    // Several plans can be open in tabs of the same window. Limited to this editor and its
    // children, the keys of one editor do not clash with those of another.
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(action);
  }
  connect(Button(Undo), &QAbstractButton::clicked, undo_, &QUndoStack::undo);
  connect(Button(Redo), &QAbstractButton::clicked, undo_, &QUndoStack::redo);
  connect(undo_, &QUndoStack::canUndoChanged, Button(Undo), &QWidget::setEnabled);
  connect(undo_, &QUndoStack::canRedoChanged, Button(Redo), &QWidget::setEnabled);
  // canUndoChanged is sent on a change, and a new stack has not changed yet, so the first state is
  // set by hand; the same holds for the redo button.
  Button(Undo)->setEnabled(false);
  connect(undo_, &QUndoStack::indexChanged, this, [this] {
    // Set by ApplyState alone, so the check runs after an undo or redo. A push moves the index
    // too, but there the handler has already set the modified state itself.
    if (!std::exchange(checkClean_, false)) return;
    // What is shown differs from the file unless it is the state last written.
    plan_.SetModified(undo_->isClean() ? 0 : 1);
  });
  Button(Redo)->setEnabled(false);
  // The boxes' own Ctrl+Z would undo letters; here it undoes changes to the plan.
  for (QLineEdit* edit : {material_, price_, quantity_, waste_, actual_, category_->lineEdit(), unit_->lineEdit(),
                          tieHeight_, cover_}) {
    edit->installEventFilter(this);
  }
  connect(Button(AddRoom), &QAbstractButton::clicked, roomTable_, &CRoomTable::AddRoom);
  connect(Button(RemoveRoom), &QAbstractButton::clicked, roomTable_, &CRoomTable::RemoveCurrentRoom);
  connect(roomTable_, &CRoomTable::roomsChanged, this, &CPlanEditorPage::OnRoomsChanged);
  connect(roomTable_, &CRoomTable::hintChanged, roomHint_, &QLabel::setText);
  connect(unit_->lineEdit(), &QLineEdit::textEdited, this, &CPlanEditorPage::OnUnitEdited);
  connect(unit_, qOverload<int>(&QComboBox::activated), this, [this](int) { OnUnitEdited(unit_->currentText()); });
  connect(tieRoom_, qOverload<int>(&QComboBox::activated), this, [this](int) { OnTieEdited(); });
  connect(tieMeasure_, qOverload<int>(&QComboBox::activated), this, [this](int) { OnTieEdited(); });
  connect(waste_, &QLineEdit::textEdited, this, [this](const QString&) { OnTieEdited(); });
  connect(tieHeight_, &QLineEdit::textEdited, this, [this](const QString&) { OnTieEdited(); });
  connect(cover_, &QLineEdit::textEdited, this, [this](const QString&) { OnTieEdited(); });

  plan_.guideTable = &WorkGuide();
  plan_.LoadPlan(id, CPlanStore(frame_->AppFolder()).PlanPath(id));
  roomTable_->Refresh();
  FillTieRooms();
  // A plan that has rooms opens with the room table shown; one without leaves the space to the
  // items.
  roomsShown_ = !plan_.roomList.empty();
  BindRows();
  plan_.onModifiedChanged = [this] { frame_->RefreshPageTitle(page_); };
  ShowCaption();
  plan_.SetModified(0);
  list_->SelectRow(0);
  ShowSelectedItem();
  RefreshTotal();
  Layout();
  lastState_ = Snapshot();
}

CPlanEditorPage::~CPlanEditorPage() {
  // The window is going away with unsaved changes: keep them.
  if (plan_.modified == 1) plan_.SavePlan();
  // The callback captures this editor and its page, and plan_ lives on until after this body.
  plan_.onModifiedChanged = nullptr;
}

// Callers use the result without a check, so each id passed in needs its entry in the
// constructor's caption list.
CSkinButton* CPlanEditorPage::Button(int id) const {
  for (const auto& [key, button] : buttons_) {
    if (key == id) return button;
  }
  return nullptr;
}

std::string CPlanEditorPage::PanelTitle() const { return const_cast<CPlan&>(plan_).PageTitle(); }

void CPlanEditorPage::resizeEvent(QResizeEvent* event) {
  CPagePanel::resizeEvent(event);
  Layout();
}

void CPlanEditorPage::hideEvent(QHideEvent* event) {
  CPagePanel::hideEvent(event);
  keptScroll_ = list_->verticalScrollBar()->value();
}

void CPlanEditorPage::showEvent(QShowEvent* event) {
  CPagePanel::showEvent(event);
  // -1 means that no position is kept, as before the tab was first hidden. Taking the value out
  // means one hide restores the position once, and later scrolling is left alone.
  if (keptScroll_ >= 0) list_->verticalScrollBar()->setValue(std::exchange(keptScroll_, -1));
}

// Places the widgets by hand from the panel's edges: the tools hang from the top, the edit area
// from the bottom, and the list takes what lies between. Widths that depend on the right edge have
// a lower bound, since the panel can be narrower than the fixed parts. It runs on a resize and
// from ShowRooms, so it also decides whether the room widgets are visible.
void CPlanEditorPage::Layout() {

  const int L = 8, T = 8, R = width() - 8, B = height() - 8;
  Button(Rename)->setGeometry(L, T, 90, 22);
  Button(Report)->setGeometry(L + 95, T, 90, 22);
  Button(BudgetSheet)->setGeometry(L + 190, T, 90, 22);
  Button(ExportExcel)->setGeometry(L + 285, T, 90, 22);
  Button(ImportExcel)->setGeometry(L + 380, T, 90, 22);
  Button(PriceLibrary)->setGeometry(L + 475, T, 90, 22);
  Button(CheckQuote)->setGeometry(L + 570, T, 90, 22);
  Button(Draft)->setGeometry(L + 665, T, 100, 22);
  // The total sits beside the caption, at the right end of its line.
  constexpr int kTotalWidth = 420;
  // The budget's own tools on a second row.
  const int tools[] = {Rooms, Calculator, Fees, Payments, Settlement, Stats};
  for (int i = 0; i < 6; ++i) Button(tools[i])->setGeometry(L + 95 * i, T + 25, 90, 22);
  settleLabel_->setGeometry(L + 570, T + 25, std::max(R - L - 570, 0), 22);
  caption_->setGeometry(L, T + 50, std::max(R - L - kTotalWidth - 5, 0), 20);
  totalLabel_->setGeometry(std::max(R - kTotalWidth, L), T + 50, kTotalWidth, 20);
  // The rooms sit above the items when shown: the table, then its buttons and hint.
  int listTop = T + 75;
  for (QWidget* w : std::initializer_list<QWidget*>{roomTable_, roomHint_, roomSummary_, Button(AddRoom),
                                                     Button(RemoveRoom)}) {
    w->setVisible(roomsShown_);
  }
  if (roomsShown_) {
    const int tableHeight = roomTable_->EightRoomsHeight();
    roomTable_->setGeometry(L, listTop, std::max(R - L, 0), tableHeight);
    // The button line sits 4 pixels under the table, and the list starts 27 below that line's top:
    // 22 for the buttons and 5 of space. With a table 200 high, listTop goes from 83 to 287 for
    // the buttons and to 314 for the list.
    const int below = listTop + tableHeight + 4;
    Button(AddRoom)->setGeometry(L, below, 78, 22);
    Button(RemoveRoom)->setGeometry(L + 83, below, 78, 22);
    roomHint_->setGeometry(L + 170, below, std::max(R - L - 170 - 205, 0), 22);
    roomSummary_->setGeometry(std::max(R - 200, L), below, 200, 22);
    listTop = below + 27;
  }

  // The edit group starts at B - 175, which leaves 5 pixels under the list. In a panel 700 high
  // without rooms, B is 692 and the list runs from 83 to 512, with the group at 517.
  list_->setGeometry(L, listTop, std::max(R - L, 0), std::max(B - 180 - listTop, 0));
  // Only a list that changed size brings the selection back into view: showing
  // the tab again must not move the rows under the mouse.
  // A hidden tab may be laid out at any size (even no room for a row): it neither scrolls nor counts.
  if (isVisible() && list_->height() > 3 * CPlanListCtrl::kRowHeight) {
    if (list_->size() != listSize_ && list_->SelectedRow() >= 0) {

      // A shorter list could leave the row being edited below its lower edge.
      list_->scrollTo(list_->Rows()->index(list_->SelectedRow(), 0));
    }
    listSize_ = list_->size();
  }

  group_->setGeometry(L, B - 175, std::max(R - L, 0), 175);
  QWidget* fields[] = {category_, material_, price_, quantity_, total_};
  for (int i = 0; i < 5; ++i) {
    // Quantity is the fourth field and lands at B - 82, total the fifth at B - 57. The unit and
    // room boxes below use those same offsets to stand beside them, so a change of this spacing
    // has to be made there too.
    const int y = B - 157 + 25 * i;
    labels_[i]->setGeometry(L + 10, y, 100, 22);
    fields[i]->setGeometry(L + 115, y, 300, 22);
  }
  // The guide button takes the room right of the fields, so more of its text shows.
  numberHint_->setGeometry(L + 420, B - 157, std::max(R - (L + 420), 60), 22);
  Button(Guide)->setGeometry(L + 420, B - 132, std::clamp(R - (L + 420), 60, 360), 22);
  // The text was shortened for the old width, so it is cut again from the full one.
  ShowGuideButton(guideText_);
  // Unit beside the quantity, the room tie beside the total.
  actualLabel_->setGeometry(L + 420, B - 107, 40, 22);
  actual_->setGeometry(L + 460, B - 107, 100, 22);
  // Why the unit does not fit its tie, beside the actual amount; the waste and what a piece covers beside the unit.
  tieWarning_->setGeometry(L + 565, B - 107, std::max(R - (L + 565), 0), 22);
  unitLabel_->setGeometry(L + 420, B - 82, 40, 22);
  unit_->setGeometry(L + 460, B - 82, 100, 22);
  wasteLabel_->setGeometry(L + 565, B - 82, 40, 22);
  waste_->setGeometry(L + 605, B - 82, 40, 22);
  coverLabel_->setGeometry(L + 650, B - 82, 30, 22);
  cover_->setGeometry(L + 680, B - 82, 50, 22);
  coverUnit_->setGeometry(L + 732, B - 82, 24, 22);
  tieLabel_->setGeometry(L + 420, B - 57, 40, 22);
  tieRoom_->setGeometry(L + 460, B - 57, 100, 22);
  tieMeasure_->setGeometry(L + 565, B - 57, 60, 22);
  tieHeightLabel_->setGeometry(L + 630, B - 57, 30, 22);
  tieHeight_->setGeometry(L + 660, B - 57, 45, 22);
  const int commands[] = {Save, CopyItem, AddItem, DeleteItems, MoveUp, MoveDown, Undo, Redo};
  for (int i = 0; i < 8; ++i) Button(commands[i])->setGeometry(L + 110 + 83 * i, B - 32, 78, 22);
}

void CPlanEditorPage::ShowCaption() {
  caption_->setText(Gbk::ToQString(plantext::CaptionLabel() + plan_.PlanCaption()));
}

// Works the three summary labels out afresh from plan_ and keeps nothing between calls. A handler
// that changes items, rooms, fees or payments has to call it, or the labels go on showing the old
// sums.
void CPlanEditorPage::RefreshTotal() {
  // The sum of the lines as shown, each rounded to cents, so the page adds up.
  CentsAmount sum = SumLineCents(plan_.items);
  const QString amount = Gbk::ToQString(FormatCents(sum));
  // The currency sign goes before a sum that fits; for one that does not, the text from
  // FormatCents stands alone.
  QString text = QStringLiteral("合计 %1 · %2 项").arg(sum.fits ? QStringLiteral("¥") + amount : amount).arg(plan_.items.size());
  if (!plan_.fees.Empty()) {
    // With fees: the direct cost first, then what is paid in all.
    const FeeLines fees = ComputeFees(plan_);
    // From here on the sum includes the fees, so the price per square metre below is that of what
    // is paid in all.
    sum = fees.total;
    const QString total = Gbk::ToQString(FormatCents(fees.total));
    text = QStringLiteral("直接费 ¥%1 · 合计 %2 · %3 项")
               .arg(amount, fees.total.fits ? QStringLiteral("¥") + total : total)
               .arg(plan_.items.size());
  }
  // Once the rooms are measured, what a square metre of floor costs.
  const double floor = TotalFloorArea(plan_);
  // Keeps the division away from a floor of zero, and from one too small to show in hundredths.
  if (sum.fits && floor >= 0.005) {
    // Rounds to whole yuan and turns that back into cents, so the last three characters, the point
    // and two zeros, can be cut off. With 12345678 cents and 90 square metres: 137174.2 cents,
    // 1371.74 yuan, rounded to 1372, then 137200 cents.
    const CentsAmount perSquareMetre{true, static_cast<std::int64_t>(std::llround(sum.cents / floor / 100.0)) * 100};
    const std::string perText = FormatCents(perSquareMetre);
    text += QStringLiteral(" · %1 元/㎡").arg(QString::fromStdString(perText.substr(0, perText.size() - 3)));
  }
  // During the work: what was actually spent, paid, and what is left of the budget.
  // Adding the plan up once more is for plans under way only (an actual amount or a payment).
  const domivex::Settlement settled = HasProgress(plan_) ? Settle(plan_) : domivex::Settlement{};

  QString progress;
  // A plan with no payments and an actual sum of zero gets an empty text, which also clears the
  // line after an undo.
  if (!plan_.payments.empty() || settled.actual.cents != 0) {

    progress = QStringLiteral("实际 ¥%1 · 已付 ¥%2 · 余 ¥%3")
                   .arg(Gbk::ToQString(FormatCents(settled.actual)), Gbk::ToQString(FormatCents(settled.paid)),
                        Gbk::ToQString(FormatCents(settled.remaining)));
  }
  settleLabel_->setText(progress);
  totalLabel_->setText(text);
  roomSummary_->setText(QStringLiteral("共 %1 间 · 地面 %2 ㎡")
                            .arg(plan_.roomList.size())
                            .arg(QString::fromStdString(FormatMeasure(floor))));
}

// Keeps the full text in guideText_, because the button holds just what fits its width; Layout
// calls this again with the kept text after a resize. An item without a guide hides the button.
void CPlanEditorPage::ShowGuideButton(const std::string& guide) {
  guideText_ = guide;
  CSkinButton* button = Button(Guide);
  const QString full = Gbk::ToQString(guide);
  const QFontMetrics metrics(button->font());
  button->setText(metrics.elidedText(full, Qt::ElideRight, std::max(button->width() - 8, 0)));
  button->setToolTip(full);
  button->setVisible(!guide.empty());
}

// Tells the list how many rows there are and how to fetch a cell. Cells are read from plan_ when
// they are asked for, so a changed value needs RowsChanged alone, while a changed number of items
// needs this call. Resetting shownRow_ cuts the boxes off from the plan until a row is shown
// again, as the old index may now belong to another item.
void CPlanEditorPage::BindRows() {
  shownRow_ = -1;
  // 备注 takes room from the material only when some item has a note (a quote's).
  list_->setColumnHidden(NoteColumn, std::none_of(plan_.items.begin(), plan_.items.end(), [](const PlanItem& item) {
                           return !ItemExtra(item, "note").empty();
                         }));

  list_->Rows()->SetSource(static_cast<int>(plan_.items.size()), [this](int row, int column) -> std::string {
    const PlanItem& item = plan_.items[row];
    switch (column) {
      case 0: return item.tick;
      case 1: return "00000";
      case 2: return item.category;
      case 3: return item.guide;
      case 4: return item.material;
      case 5: return DisplayPrice(item.unitPrice);
      case 6: return DisplayQuantity(item.quantity);
      case 7: return ItemExtra(item, "unit");
      case 8: return DisplayLineTotal(item);
      case 9: return TieLabel(plan_, item);
      case 10: {
        const ActualAmount actual = ItemActual(item);
        // A stored actual that is not a known amount is shown as the text it is, so the user can
        // see what to correct.
        return actual.known ? FormatCents(actual.amount, false) : ItemExtra(item, "actual");
      }
      case NoteColumn: return ItemExtra(item, "note");
      default: return {};
    }
  });
}

// The row the boxes edit, or -1 when they belong to no item. The bound is needed because items can
// already be gone while shownRow_ still has its old value.
int CPlanEditorPage::EditRow() const {
  return shownRow_ < static_cast<int>(plan_.items.size()) ? shownRow_ : -1;
}

// Fills the boxes from the selected item and makes shownRow_ follow. An item without a price or
// quantity is given 0.00 and 1 here. trackChanges is 0 around these writes, since they come from
// showing the row and not from the user; an early return added between the two settings would
// leave it off.
void CPlanEditorPage::ShowSelectedItem() {
  const int row = list_->SelectedRow();
  if (row < 0) return;
  shownRow_ = row;
  plan_.trackChanges = 0;
  // A copy, because SetItemField below writes to the same item whose texts are being passed to it.
  const PlanItem item = plan_.items[row];
  const std::string price = item.unitPrice.empty() ? std::string("0.00") : item.unitPrice;
  const std::string quantity = item.quantity.empty() ? std::string("1") : item.quantity;
  {
    // The boxes' change signals would skip a text equal to the one shown, so
    // the item takes the shown texts through explicit writes below.
    const QSignalBlocker blockMaterial(material_), blockPrice(price_), blockQuantity(quantity_);
    category_->setEditText(Gbk::ToQString(item.category));
    material_->setText(Gbk::ToQString(item.material));
    price_->setText(Gbk::ToQString(DisplayPrice(price)));
    quantity_->setText(Gbk::ToQString(DisplayQuantity(quantity)));
  }
  plan_.SetItemField(row, ItemField::Material, item.material);
  // The item gets its own price back, not the display form from the box, so looking at a row does
  // not change the digits stored in it.
  plan_.SetItemField(row, ItemField::UnitPrice, price);
  plan_.SetItemField(row, ItemField::Quantity, quantity);
  total_->setText(Gbk::ToQString(DisplayLineTotal(plan_.items[row])));
  list_->Rows()->RowsChanged(row, row);
  ShowGuideButton(item.guide);
  UpdateNumberHint(price_);
  UpdateNumberHint(quantity_);
  ShowUnitAndTie(row);
  RefreshTotal();
  plan_.trackChanges = 1;
}

// Takes a changed box into the item the boxes show. It does nothing when no item is shown, so a
// signal that arrives after ClearEditArea has no effect.
void CPlanEditorPage::EditField(ItemField field, const QString& text) {
  const int row = EditRow();
  if (row < 0) return;
  std::string typed = Gbk::FromQString(text);
  if (field == ItemField::UnitPrice || field == ItemField::Quantity) {
    // A number that is refused stays in its box with the reason; the item keeps what it had.
    const NumberCheck check = CheckBox(field == ItemField::UnitPrice ? price_ : quantity_);
    if (!check.Accepted()) return;
    typed = check.text;
  }
  plan_.SetItemField(row, field, typed);
  if (field == ItemField::UnitPrice || field == ItemField::Quantity) {
    total_->setText(Gbk::ToQString(DisplayLineTotal(plan_.items[row])));
    RefreshTotal();
  }
  list_->Rows()->RowsChanged(row, row);
  // The key is unique for a field and row as long as field values stay below 8: field 3 in row 2
  // gives 1 + 3 + 16 = 20. Unit, room tie and actual amount use keys from one, two and three
  // million, which these reach at about 125,000 rows.
  Record(QStringLiteral("编辑项目"), 1 + static_cast<int>(field) + 8 * row);
}

void CPlanEditorPage::OnListClicked(int, int column) {
  const int row = list_->SelectedRow();
  if (row < 0) return;
  // Done even when the row was shown already, so a click puts the stored value back over a refused
  // number. The tick and guide columns then act on the same row.
  ShowSelectedItem();
  if (column == 0) {
    plan_.ToggleTick(row);
    list_->Rows()->RowsChanged(row, row);
  }
  if (column == 3) OnGuide();
}

void CPlanEditorPage::SavePlanFile() {
  // Has to be read before saving, which creates the file. RelistIfRecreated needs to know whether
  // it was there before.
  const bool existed = FileExists(plan_.path);
  plan_.SavePlan();
  RelistIfRecreated(existed);
}

void CPlanEditorPage::RelistIfRecreated(bool existed) {
  // The plan was deleted from the list while open here: saving brings it back,
  // so the list must show it again rather than leave a file it does not list.
  if (!existed && FileExists(plan_.path) && listPage_) listPage_->RefreshPlanList();
}

void CPlanEditorPage::OnSave() {
  plan_.SetModified(0);
  SavePlanFile();
  // The state now on the stack is the one in the file. Undoing away from it marks the plan as
  // modified, and coming back to it clears the mark.
  undo_->setClean();
}

void CPlanEditorPage::OnRename() {
  CPlanDialog dialog(CPlanDialog::Mode::Modify, plan_.name, window(),
                     {plan_.rooms, plan_.halls, plan_.kitchens, plan_.bathrooms});
  if (dialog.exec() != QDialog::Accepted) return;
  plan_.name = dialog.Name();
  // Counts come back in the order they were passed in: rooms, halls, kitchens, bathrooms.
  plan_.rooms = dialog.Counts()[0];
  plan_.halls = dialog.Counts()[1];
  plan_.kitchens = dialog.Counts()[2];
  plan_.bathrooms = dialog.Counts()[3];
  plan_.SetModified(0);
  SavePlanFile();
  ShowCaption();
  frame_->RefreshPageTitle(page_);
  if (listPage_) listPage_->RefreshPlanList();
  // Comes before setClean because it pushes a step. The other way round, the state before the
  // renaming would be marked as the saved one.
  Record(QStringLiteral("修改方案名称"));
  undo_->setClean();  // renaming saved the plan
}

// Shared by adding and copying. The texts are category, material, price and quantity; extrasFrom
// is the copied item, or an empty one for a new item.
void CPlanEditorPage::AddFromDialog(const std::array<std::string, 4>& texts, const PlanItem& extrasFrom) {
  CItemDialog dialog(texts, WorkGuide().Names(), window());
  if (dialog.exec() != QDialog::Accepted) return;
  const auto& t = dialog.Texts();
  const bool existed = FileExists(plan_.path);
  const int row = plan_.AddItem(t[0], t[1], t[2], t[3]);
  // A copy keeps the source's unit and tie; a new item starts with the unit its work usually has.
  const std::string unit = ItemExtra(extrasFrom, "unit").empty() ? DefaultUnitFor(t[0]) : std::string();
  if (!extrasFrom.extras.empty() || !unit.empty()) {
    plan_.items[row].extras = extrasFrom.extras;
    if (!unit.empty()) SetItemExtra(plan_.items[row], "unit", unit);
    // A copied tie sets the quantity from its room again, whatever the dialog held. The plan is
    // then saved a second time, as AddItem saved it before the extras were there.
    ApplyRoomTies(plan_);
    plan_.SavePlan();
  }
  // The list does not have the new row until it is told the new count, so this goes before
  // SelectRow.
  BindRows();
  // The new item is the one the boxes show.
  list_->SelectRow(row);
  ShowSelectedItem();
  RefreshTotal();
  RelistIfRecreated(existed);
  Record(QStringLiteral("新增项目"));
  undo_->setClean();  // adding saved the plan
}

void CPlanEditorPage::OnAddItem() { AddFromDialog({"", "", "", ""}, PlanItem()); }

void CPlanEditorPage::OnCopyItem() {
  const int row = list_->SelectedRow();
  if (row < 0) return;
  const PlanItem& item = plan_.items[row];
  // Taken by value: adding an item can move the vector's storage, and a reference into it would
  // then dangle.
  const PlanItem source = item;
  AddFromDialog({source.category, source.material, source.unitPrice.empty() ? std::string("0.00") : source.unitPrice,
                 source.quantity.empty() ? std::string("1") : source.quantity},
                source);
}

// Deletes the ticked items, not the selected one, and keeps the selection on the same item where
// it survives. With row 5 selected and rows 1, 3 and 7 ticked, two ticked rows lie before it, so
// it is selected again as row 3. This is worked out first, because the ticks disappear with the
// items.
void CPlanEditorPage::OnDeleteItems() {
  // Where the selected item will be once the ticked ones are gone; -1 when it goes too.
  int selected = list_->SelectedRow();
  if (selected >= 0) {
    if (plan_.IsTicked(selected)) {
      selected = -1;
    } else {
      int before = 0;
      for (int i = 0; i < selected; ++i) before += plan_.IsTicked(i) ? 1 : 0;
      selected -= before;
    }
  }
  const bool existed = FileExists(plan_.path);
  // Nothing ticked means nothing changed, so it returns without rebinding the list or recording a
  // step.
  if (plan_.DeleteTickedItems() == 0) {
    Prompt().Warn(window(), Gbk::ToQString(plantext::SelectItemsToDelete()));
    return;
  }
  BindRows();
  list_->SelectRow(selected);
  if (selected >= 0) {
    ShowSelectedItem();
  } else {
    ClearEditArea();
  }
  RefreshTotal();
  RelistIfRecreated(existed);
  Record(QStringLiteral("删除项目"));
  undo_->setClean();  // deleting saved the plan
}

void CPlanEditorPage::ClearEditArea() {
  // Cut off first, so that emptying the boxes cannot empty an item as well.
  shownRow_ = -1;
  const QSignalBlocker blockMaterial(material_), blockPrice(price_), blockQuantity(quantity_);
  category_->setEditText(QString());
  for (QLineEdit* edit : {material_, price_, quantity_, total_}) edit->clear();
  ShowGuideButton({});
  UpdateNumberHint(price_);
  UpdateNumberHint(quantity_);
  ShowUnitAndTie(-1);
}

void CPlanEditorPage::OnMove(bool up) {
  const int row = list_->SelectedRow();
  if (row < 0) return;
  const int to = up ? plan_.MoveItemUp(row) : plan_.MoveItemDown(row);
  if (to < 0) return;
  // Covers the old and the new place, whichever is higher.
  list_->Rows()->RowsChanged(std::min(row, to), std::max(row, to));
  // By way of currentRowChanged this also moves shownRow_ to the item's new place. Without it, the
  // boxes would go on writing to the row where another item now stands.
  list_->SelectRow(to);
  list_->setFocus();
  RefreshTotal();
  Record(up ? QStringLiteral("上移") : QStringLiteral("下移"));
}

void CPlanEditorPage::OnGuide() {
  const int row = list_->SelectedRow();
  if (row < 0) return;
  const std::string& category = plan_.items[row].category;
  const std::string readme = WorkGuide().LookupGuide(category, "readme");
  const std::string flag = WorkGuide().LookupGuide(category, "flag");
  const std::string url = WorkGuide().LookupGuide(category, "url");
  // Opening a page takes all three entries: a readme text, the flag "URL" and an address.
  // Otherwise the click does nothing.
  if (readme.empty() || flag != "URL" || url.empty()) return;
  frame_->OpenPage(url, true);
}

void CPlanEditorPage::OnReport() {
  const std::string path = WriteReport(plan_, frame_->AppFolder());
  if (!path.empty()) frame_->OpenPage(path, true);
}

void CPlanEditorPage::OnBudgetSheet() { OpenBudgetSheet(frame_, plan_); }

void CPlanEditorPage::OnExportExcel() {
  const QString path = AskExportPath(window(), QStringLiteral("导出Excel"), plan_.name, QStringLiteral("xlsx"),
                                     QStringLiteral("Excel 工作簿 (*.xlsx)"));
  if (path.isEmpty()) return;
  if (ExportPlanXlsx(plan_, QFile::encodeName(path).toStdString()) != 0) {
    Prompt().Warn(window(), QStringLiteral("导出Excel失败,请检查文件夹是否可写"));
  }
}

// Replaces what is shown by the plan as it stands in the file and starts a new history. A step of
// the old one would bring back items of the version that was dropped.
void CPlanEditorPage::ReloadPlan() {
  // Nothing of the version shown before may be saved over the file now.
  plan_.modified = 0;
  plan_.LoadPlan(plan_.id, plan_.path);
  roomTable_->Refresh();
  FillTieRooms();
  BindRows();
  ShowCaption();
  plan_.SetModified(0);
  // An empty plan has no row to show, and ShowSelectedItem then returns at once. Without this the
  // boxes would keep the texts of the old plan.
  ClearEditArea();
  list_->SelectRow(0);
  ShowSelectedItem();
  RefreshTotal();
  // The history belonged to the version that was replaced.
  undo_->clear();
  lastState_ = Snapshot();
}

void CPlanEditorPage::OnImportItems() {
  const QString path = AskImportPath(window());
  if (path.isEmpty()) return;
  CImportDialog dialog(path, window());
  // A file that cannot be read was already reported by the dialog.
  if (dialog.exec() != QDialog::Accepted || dialog.Items().empty()) return;
  const bool existed = FileExists(plan_.path);
  // New items go to the end, so the old count is the index of the first one: with 12 items, that
  // is row 12.
  const int first = static_cast<int>(plan_.items.size());
  // The quote's fees replace the plan's only when the user kept them ticked; saved with the items.
  if (dialog.ApplyFees()) {
    const PlanFees offered = dialog.Fees();
    for (auto [mine, theirs] : {std::pair{&plan_.fees.managementPercent, &offered.managementPercent},
                                std::pair{&plan_.fees.designAmount, &offered.designAmount},
                                std::pair{&plan_.fees.contingencyPercent, &offered.contingencyPercent},
                                std::pair{&plan_.fees.discount, &offered.discount},
                                std::pair{&plan_.fees.taxPercent, &offered.taxPercent}}) {
      // A fee the quote leaves empty does not erase the plan's own.
      if (!theirs->empty()) *mine = *theirs;
    }
  }
  const bool saved = AppendImportedItems(plan_, dialog.Items(), dialog.ItemRooms()) == 0;
  // The room table and the tie list are rebuilt as well, because the import also passes the items'
  // rooms to the plan.
  roomTable_->Refresh();
  FillTieRooms();
  BindRows();
  list_->SelectRow(first);
  list_->scrollTo(list_->Rows()->index(first, 0));
  ShowSelectedItem();
  RefreshTotal();
  RelistIfRecreated(existed);
  Record(QStringLiteral("导入项目"));
  if (saved) undo_->setClean();  // importing saved the plan, as adding does
}

void CPlanEditorPage::OnStats() {
  CStatsDialog dialog(plan_, window());
  dialog.exec();
}

void CPlanEditorPage::OnPriceLibrary() {
  const int row = EditRow();
  // The namespace is written out because PriceLibrary alone names the button inside this class.
  // The item is passed by pointer into plan_.items and so must not move while the dialog runs.
  CPriceLibraryDialog dialog(domivex::PriceLibrary(frame_->AppFolder()), row >= 0 ? &plan_.items[row] : nullptr, plan_.name, window());
  dialog.exec();
}

void CPlanEditorPage::OnDraft() {
  CDraftDialog dialog(plan_, domivex::PriceLibrary(frame_->AppFolder()), window());
  if (dialog.exec() != QDialog::Accepted) return;
  const bool existed = FileExists(plan_.path);
  const int first = static_cast<int>(plan_.items.size());
  // Rooms from the dialog are taken only when the plan has none, so measured rooms are not
  // replaced. They have to be in place before KeepDraft adds the lines.
  if (plan_.roomList.empty()) plan_.roomList = dialog.NewRooms();
  KeepDraft(plan_, dialog.Lines());
  // Starts at the old count: the totals of the new lines are worked out, and the earlier items are
  // not touched.
  for (int i = first; i < static_cast<int>(plan_.items.size()); ++i) plan_.RecalcItemTotal(i);
  // Saved at once, as adding and importing do; a plan that could not be written stays modified.
  const bool saved = plan_.SavePlan() == 0;
  plan_.SetModified(saved ? 0 : 1);
  ShowRooms(true);
  roomTable_->Refresh();
  FillTieRooms();
  BindRows();
  list_->SelectRow(first);
  ShowSelectedItem();
  RefreshTotal();
  RelistIfRecreated(existed);
  Record(QStringLiteral("按户型出草稿"));
  if (saved) undo_->setClean();
}

// Changes the plan in memory only. Unlike adding an item it does not save, so the plan is marked
// as modified and the stack is not marked clean. Fees work the same way.
void CPlanEditorPage::OnPayments() {
  CPaymentsDialog dialog(plan_.payments, window());
  if (dialog.exec() != QDialog::Accepted) return;
  plan_.payments = dialog.Payments();
  plan_.SetModified(1);
  RefreshTotal();
  Record(QStringLiteral("付款记录"));
}

void CPlanEditorPage::OnSettlement() {
  // Printed and exported like the budget sheet; it has no grouping of its own.
  if (!OpenSettlement(frame_, plan_)) {
    Prompt().Warn(window(), QStringLiteral("结算单无法写入,请检查程序文件夹是否可写"));
  }

}

void CPlanEditorPage::OnFees() {
  CFeeDialog dialog(plan_, window());
  if (dialog.exec() != QDialog::Accepted) return;
  plan_.fees = dialog.Fees();
  plan_.SetModified(1);
  RefreshTotal();
  Record(QStringLiteral("费用税金"));
}

void CPlanEditorPage::OnCalculator() {
  CCalculatorDialog dialog(plan_, window());
  if (dialog.exec() != QDialog::Accepted) return;
  const CalculatedItem& calculated = dialog.Item();
  const bool existed = FileExists(plan_.path);
  // The price is left empty, and ShowSelectedItem turns it into 0.00.
  const int row = plan_.AddItem(calculated.category, calculated.material, "", calculated.quantity);
  SetItemExtra(plan_.items[row], "unit", calculated.unit);
  // Worked out from a room: the item follows that room's later size changes.
  if (calculated.tied) {
    SetTie(plan_.items[row], calculated.tie);
    ApplyRoomTies(plan_);
  }
  // Saves again, since AddItem had written the plan before the unit and the tie were set.
  plan_.SavePlan();
  BindRows();
  list_->SelectRow(row);
  ShowSelectedItem();
  // The price is what the user types next.
  price_->setFocus();
  price_->selectAll();
  RefreshTotal();
  RelistIfRecreated(existed);
  Record(QStringLiteral("插入计算结果"));
  undo_->setClean();  // inserting saved the plan
}

void CPlanEditorPage::ShowRooms(bool show) {
  roomsShown_ = show;
  // Makes the room table visible, which has to happen before it can take the focus.
  Layout();
  if (show) {
    roomTable_->setFocus();
    if (roomTable_->rowCount() > 0 && roomTable_->currentRow() < 0) roomTable_->setCurrentCell(0, 0);
  }
}

void CPlanEditorPage::SetRowsChanged(const std::vector<int>& rows) {
  for (int row : rows) list_->Rows()->RowsChanged(row, row);
}

// Carries a change of rooms into the items: tied quantities are worked out again first, and then
// the tie list, the rows, the boxes and the totals are read from the result.
void CPlanEditorPage::OnRoomsChanged() {
  ApplyRoomTies(plan_);
  plan_.SetModified(1);
  FillTieRooms();
  // Every row: names in the tie column may have changed too.
  if (!plan_.items.empty()) list_->Rows()->RowsChanged(0, static_cast<int>(plan_.items.size()) - 1);
  const int row = EditRow();
  if (row >= 0) {
    // Without the blocker the new quantity would come back through EditField as if typed and add
    // an undo step of its own.
    const QSignalBlocker block(quantity_);
    quantity_->setText(Gbk::ToQString(DisplayQuantity(plan_.items[row].quantity)));
    total_->setText(Gbk::ToQString(DisplayLineTotal(plan_.items[row])));
    ShowUnitAndTie(row);
  }
  RefreshTotal();
  Record(QStringLiteral("修改房间"));
}

namespace {

// The tie drop-down's entry that opens the list of rooms to tick.
const QString kPickRooms = QStringLiteral("pick");

// What a typed wall height gives: a size above 0 as ASCII, or nothing.
std::string TypedHeight(const QString& typed) {
  const std::string text = Trim(AsciiNumberText(Gbk::FromQString(typed)));
  double height = 0;
  // A height of 0 gives an empty text, just like one that cannot be read.
  return ReadSize(text, height) && height > 0 ? text : std::string();
}

std::string TypedCover(const QString& typed) {
  std::string cover;
  return ReadCover(Gbk::FromQString(typed), cover) ? cover : std::string();
}

}  // namespace

// Rebuilds the room choices. The data of an entry is what a tie stores: empty for no tie, the mark
// for the whole flat, a room's id, or the ids of several rooms passed in as shared. The entry that
// opens the room list appears from two rooms on. Clearing loses the current choice, so
// ShowUnitAndTie has to select it again.
void CPlanEditorPage::FillTieRooms(const std::string& shared) {
  const QSignalBlocker block(tieRoom_);
  tieRoom_->clear();
  tieRoom_->addItem(QStringLiteral("不关联"), QString());
  tieRoom_->addItem(QStringLiteral("全屋"), QString::fromLatin1(kWholeFlat));
  for (const PlanRoom& room : plan_.roomList) {
    tieRoom_->addItem(Gbk::ToQString(room.name), QString::fromStdString(room.id));
  }
  if (!shared.empty()) tieRoom_->addItem(Gbk::ToQString(TieRoomsLabel(plan_, shared)), QString::fromStdString(shared));
  if (plan_.roomList.size() > 1) tieRoom_->addItem(QStringLiteral("多个房间…"), kPickRooms);
}

// Sets the unit, actual amount and tie boxes from the item and enables those that apply to it;
// with row -1 they are emptied and switched off. Signals are blocked throughout, so showing an
// item is not taken for an edit. The fields of tie mean something only when tied is true, which is
// why each use tests it.
void CPlanEditorPage::ShowUnitAndTie(int row) {
  const QSignalBlocker blockUnit(unit_), blockRoom(tieRoom_), blockMeasure(tieMeasure_), blockWaste(waste_),
      blockHeight(tieHeight_), blockCover(cover_);
  ItemTie tie;
  const bool tied = row >= 0 && ReadTie(plan_.items[row], tie);
  const std::string unit = row >= 0 ? Trim(ItemExtra(plan_.items[row], "unit")) : std::string();
  unit_->setEditText(row >= 0 ? Gbk::ToQString(ItemExtra(plan_.items[row], "unit")) : QString());
  {
    const QSignalBlocker blockActual(actual_);
    actual_->setText(row >= 0 ? Gbk::ToQString(ItemExtra(plan_.items[row], "actual")) : QString());
    // With signals blocked, textChanged did not run the check, so a hint left by the item shown
    // before is updated by hand.
    UpdateNumberHint(actual_);
    actual_->setEnabled(row >= 0);
  }
  // Several rooms get an entry of their own names; a single room or the whole flat has one.
  const bool listed = tied && (tie.roomId == kWholeFlat || FindRoom(plan_, tie.roomId));
  // A tie to several rooms is not among the standing entries. It is added here, so the search
  // below finds it.
  FillTieRooms(tied && !listed ? tie.roomId : std::string());
  const int roomIndex = tied ? tieRoom_->findData(QString::fromStdString(tie.roomId)) : 0;
  // findData gives -1 for an unknown room, and the first entry, no tie, is then selected.
  tieRoom_->setCurrentIndex(std::max(roomIndex, 0));
  tieMeasure_->setCurrentIndex(std::max(tieMeasure_->findData(static_cast<int>(tied ? tie.measure : RoomMeasure::Floor)), 0));
  // A waste of 0 is shown as an empty box, and OnTieEdited has to read it back as 0.
  waste_->setText(tied && tie.wastePercent != 0 ? QString::fromStdString(FormatQuantity(tie.wastePercent)) : QString());
  // The wall height applies to the walls measure, the coverage where measure and unit allow one;
  // their boxes are emptied and disabled otherwise.
  const bool walls = tied && tie.measure == RoomMeasure::Walls;
  tieHeight_->setText(walls ? Gbk::ToQString(tie.height) : QString());
  UpdateNumberHint(tieHeight_);
  const bool covers = tied && TieTakesCover(tie.measure, unit);
  cover_->setText(covers ? Gbk::ToQString(tie.cover) : QString());
  cover_->setStyleSheet(QString());
  // "每桶" where the unit is counted in pieces; square metres and metres cover nothing.
  coverLabel_->setText(QStringLiteral("每") + (covers && !unit.empty() ? Gbk::ToQString(unit) : QStringLiteral("件")));
  coverUnit_->setText(tied && tie.measure == RoomMeasure::Perimeter ? QStringLiteral("米") : QStringLiteral("㎡"));
  const QString warning = row >= 0 ? Gbk::ToQString(TieWarning(plan_.items[row])) : QString();
  tieWarning_->setText(warning);
  tieWarning_->setToolTip(warning);
  for (QWidget* w : std::initializer_list<QWidget*>{unit_, tieRoom_}) w->setEnabled(row >= 0);
  tieMeasure_->setEnabled(tied);
  waste_->setEnabled(tied);
  tieHeight_->setEnabled(walls);
  cover_->setEnabled(covers);
  // A tied quantity follows its room; typing one starts with "不关联".
  quantity_->setReadOnly(tied);
  QPalette palette = quantity_->palette();
  palette.setColor(QPalette::Base, tied ? skin::PageBackColour : QColor(Qt::white));
  quantity_->setPalette(palette);
  quantity_->setToolTip(tied ? QStringLiteral("数量随房间尺寸变化;选“不关联”后可自行输入") : QString());
}

// Stores the unit as it is typed. The unit can change what a piece covers and whether a quantity
// is rounded up, so the coverage is settled first, then the ties are applied, and the quantity and
// total are shown from the result.
void CPlanEditorPage::OnUnitEdited(const QString& text) {
  const int row = EditRow();
  if (row < 0) return;
  PlanItem& item = plan_.items[row];
  const std::string unit = Trim(Gbk::FromQString(text));
  // Compared without outer spaces, so a space typed after the unit does not replace a coverage the
  // user entered.
  const bool changed = unit != Trim(ItemExtra(item, "unit"));
  SetItemExtra(item, "unit", unit);
  // Another unit, another piece: a tie takes what one of the new unit usually covers.
  ItemTie tie;
  if (changed && ReadTie(item, tie)) {
    tie.cover = TieTakesCover(tie.measure, unit) ? UsualCover(item.category, unit) : std::string();
    SetTie(item, tie);
  }
  // Whole pieces round up: a unit changed to 桶 changes a tied quantity.
  ApplyRoomTies(plan_);
  plan_.SetModified(1);
  quantity_->blockSignals(true);
  quantity_->setText(Gbk::ToQString(DisplayQuantity(item.quantity)));
  quantity_->blockSignals(false);
  total_->setText(Gbk::ToQString(DisplayLineTotal(item)));
  {
    // The unit box keeps what is being typed.
    const QString typed = unit_->currentText();
    const int cursor = unit_->lineEdit()->cursorPosition();
    // Writes the stored, trimmed unit into the box. The typed text and cursor are put back
    // afterwards, or a space in the middle of typing would vanish.
    ShowUnitAndTie(row);
    const QSignalBlocker block(unit_);
    unit_->setEditText(typed);
    unit_->lineEdit()->setCursorPosition(cursor);
  }
  list_->Rows()->RowsChanged(row, row);
  RefreshTotal();
  Record(QStringLiteral("修改单位"), 1'000'000 + row);
}

// Runs for a change in any of the tie's controls and reads them together into one tie. The room
// decides first: an empty id removes the tie, the list entry asks for several rooms. The unit is
// then settled before the coverage, which depends on it, and the finished tie is stored and
// applied.
void CPlanEditorPage::OnTieEdited() {
  const int row = EditRow();
  if (row < 0) return;
  PlanItem& item = plan_.items[row];
  ItemTie tie;
  const bool wasTied = ReadTie(item, tie);
  // Read before the item changes, since ShowUnitAndTie enables or disables the box again for the
  // new tie.
  const bool coverShown = cover_->isEnabled();
  std::string roomId = tieRoom_->currentData().toString().toStdString();
  if (tieRoom_->currentData().toString() == kPickRooms) {
    CTieRoomsDialog dialog(plan_, wasTied ? tie.roomId : std::string(), window());
    if (dialog.exec() != QDialog::Accepted || dialog.RoomField().empty()) {
      // Cancelled or nothing ticked: the drop-down still shows the list entry, so the item's real
      // tie is selected again, and nothing is recorded.
      ShowUnitAndTie(row);
      return;
    }
    roomId = dialog.RoomField();
  }
  if (roomId.empty()) {
    Untie(item);
  } else {
    tie.roomId = roomId;
    tie.measure = static_cast<RoomMeasure>(tieMeasure_->currentData().toInt());
    // A waste that is refused keeps the one the tie had; the box's red hint says why.
    const NumberCheck waste = CheckBox(waste_);
    if (!waste.Accepted()) {
      // An item without a tie has no earlier waste to keep, so it starts at 0.
      if (!wasTied) tie.wastePercent = 0;
    } else {
      // A text that is accepted without the verdict Ok counts as no waste.
      tie.wastePercent = waste.verdict == NumberCheck::Verdict::Ok ? NumberValue(waste.text) : 0;
    }
    tie.height = TypedHeight(tieHeight_->text());
    // An item with no unit takes that of the measure. A unit already there stays, even if it does
    // not suit the measure; ShowUnitAndTie then shows any warning.
    if (ItemExtra(item, "unit").empty()) SetItemExtra(item, "unit", MeasureUnit(tie.measure));
    const std::string unit = Trim(ItemExtra(item, "unit"));
    // What a piece covers is the box's once it is shown; until then, what a piece of the unit usually covers.
    tie.cover = coverShown ? TypedCover(cover_->text()) : UsualCover(item.category, unit);
    // A coverage left over from another measure or unit would otherwise be stored with a tie that
    // takes none.
    if (!TieTakesCover(tie.measure, unit)) tie.cover.clear();
    SetTie(item, tie);
    ApplyRoomTies(plan_);
  }
  plan_.SetModified(1);
  {
    const QSignalBlocker block(quantity_);
    quantity_->setText(Gbk::ToQString(DisplayQuantity(item.quantity)));
  }
  total_->setText(Gbk::ToQString(DisplayLineTotal(item)));
  // The boxes keep what is being typed where it says what is stored; ShowUnitAndTie writes the stored value.
  const QString waste = waste_->text(), height = tieHeight_->text(), cover = cover_->text();
  ShowUnitAndTie(row);
  if (!roomId.empty()) {
    const QSignalBlocker blockWaste(waste_), blockHeight(tieHeight_), blockCover(cover_);
    waste_->setText(waste);
    // Compares what the text means with what was stored, so a space typed around the number does
    // not disappear while the user is still typing.
    if (tieHeight_->isEnabled() && TypedHeight(height) == tie.height) tieHeight_->setText(height);
    UpdateNumberHint(tieHeight_);
    if (cover_->isEnabled() && TypedCover(cover) == tie.cover) cover_->setText(cover);
    // A coverage that is no number or size counts as none; the box says so.
    const bool bad = !cover_->text().trimmed().isEmpty() && TypedCover(cover_->text()).empty();
    cover_->setStyleSheet(bad ? QStringLiteral("QLineEdit { border: 1px solid #e02020; }") : QString());
  }
  list_->Rows()->RowsChanged(row, row);
  RefreshTotal();
  // The controls of the tie share a key per row, so choosing a room and then typing its waste can
  // be undone in one step.
  Record(QStringLiteral("关联房间"), 2'000'000 + row);
}

namespace {

// Decides whether Snapshot may reuse an item of the last state. A field added to PlanItem has to
// be compared here too, or a change to it alone would be missed and undo would not bring it back.
bool SameItem(const PlanItem& a, const PlanItem& b) {
  return a.total == b.total && a.quantity == b.quantity && a.unitPrice == b.unitPrice && a.extras == b.extras &&
         a.material == b.material && a.category == b.category && a.tick == b.tick && a.guide == b.guide;
}

}  // namespace

// Copies the plan's editable state, reusing the items that did not change. After an edit to one of
// 1000 items, 999 pointers are shared and one item is copied. Items are compared by index, so
// deleting the first one shifts the rest, and those that differ from their predecessor in that
// place are copied. Shared items are const because older steps point to them as well.
PlanStatePtr CPlanEditorPage::Snapshot() const {
  auto state = std::make_shared<PlanEditState>(PlanEditState{plan_.name, plan_.rooms, plan_.halls, plan_.kitchens,
                                                             plan_.bathrooms, {}, plan_.roomList, plan_.fees,
                                                             plan_.payments, list_->SelectedRow()});
  // Null for the snapshot the constructor takes, where each item is copied.
  const PlanEditState* before = lastState_.get();
  state->items.reserve(plan_.items.size());
  for (size_t i = 0; i < plan_.items.size(); ++i) {
    const PlanItem& item = plan_.items[i];
    if (before && i < before->items.size() && SameItem(*before->items[i], item)) {
      state->items.push_back(before->items[i]);
    } else {
      state->items.push_back(std::make_shared<const PlanItem>(item));
    }
  }
  return state;
}

// Call it when plan_ and the selection are final, since both are read here. The last state becomes
// the step's before, and the new one becomes the last state for the next call. ApplyState sets
// restoring_, so that putting a state back does not push a step in the middle of an undo.
void CPlanEditorPage::Record(const QString& text, int mergeKey) {
  if (restoring_) return;
  PlanStatePtr now = Snapshot();
  // Undo shows the row the change was made on.
  undo_->push(new CPlanStateCommand(this, lastState_, now->selected, now, text, mergeKey));
  lastState_ = std::move(now);
}

// Puts a whole state back into plan_ and then refills the widgets from it, in the same order as
// after a load. The file is not written; whether the plan now counts as modified is settled by the
// indexChanged handler in the constructor.
void CPlanEditorPage::ApplyState(const PlanEditState& state, int selected) {
  restoring_ = true;
  plan_.name = state.name;
  plan_.rooms = state.rooms;
  plan_.halls = state.halls;
  plan_.kitchens = state.kitchens;
  plan_.bathrooms = state.bathrooms;
  plan_.items.clear();
  plan_.items.reserve(state.items.size());
  // Copied out of the shared state, so later edits do not reach into the history.
  for (const auto& item : state.items) plan_.items.push_back(*item);

  plan_.roomList = state.roomList;
  plan_.fees = state.fees;
  plan_.payments = state.payments;
  roomTable_->Refresh();
  FillTieRooms();
  BindRows();
  ShowCaption();
  // The row can lie past the end of the restored items: undoing an addition made at row 12 leaves
  // 12 items, and row 11 is selected. With no items the result is -1 and the boxes are emptied.
  const int row = std::min(selected, static_cast<int>(plan_.items.size()) - 1);
  list_->SelectRow(row);
  if (row >= 0) {
    ShowSelectedItem();
  } else {
    ClearEditArea();
  }
  RefreshTotal();
  // Whether this differs from the file is known once the stack has moved.
  checkClean_ = true;
  // Taken anew instead of reusing the given state, as ShowSelectedItem may have filled in an empty
  // price or quantity. The next Record starts from what the plan holds now.
  lastState_ = Snapshot();
  restoring_ = false;
}

bool CPlanEditorPage::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Left unaccepted, the editor's undo and redo shortcuts take these keys.
    if (key->matches(QKeySequence::Undo) || key->matches(QKeySequence::Redo) ||
        (key->key() == Qt::Key_Y && key->modifiers() == Qt::ControlModifier)) {
      // Stops the event before the line edit sees it. The line edit would accept the key for its
      // own undo, and the shortcut would then not fire.
      return true;
    }
  }
  return CPagePanel::eventFilter(watched, event);
}

// Returns 1 when the editor may close and 0 when it has to stay. With ask 0 a modified plan
// refuses without a question; otherwise yes saves, no drops the changes, and any other answer
// keeps the tab open.
int CPlanEditorPage::QueryClosePlan(int ask) {
  if (plan_.modified != 1) return 1;
  if (ask == 0) return 0;
  switch (Prompt().AskYesNoCancel(window(), Gbk::ToQString(plantext::AskSaveChanges()))) {
    case Answer::Yes:
      plan_.SetModified(0);
      SavePlanFile();
      return 1;
    case Answer::No:
      // Clears the mark the destructor looks at, which would otherwise save the changes the user
      // has just declined.
      plan_.modified = 0;
      return 1;
    default:
      return 0;
  }
}

}  // namespace domivex
