/*
 * Shows the stored plans in a list and runs the commands on them: new, edit, copy, delete, restore
 * and compare. The rows_ vector holds a tick and a summary per plan, and the list control reads
 * its cells from it through a callback. Commands work on either the ticked rows or the selected
 * one, call the store, and then rebuild everything with RefreshPlanList, which discards ticks and
 * reapplies the chosen sort. The dialog for deleted plans restores through the page's store and
 * refreshes the page itself. Two free functions look through the frame's tabs for an open plan
 * editor.
 */
#include <QCollator>
#include <QFile>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <ctime>
#include <tuple>

#include "common/GbkQt.h"
#include "common/Prompt.h"
#include "common/Skin.h"
#include "common/SkinButton.h"
#include "plans/PlanDialog.h"
#include "plans/PlanComparePage.h"
#include "plans/PlanListCtrl.h"
#include "plans/PlanPages.h"
#include "plans/PlanTexts.h"
#include "plans/WorkGuide.h"
#include "shell/BrowserPage.h"
#include "shell/MainFrame.h"

namespace domivex {

// One table for the whole process, built at the first call. The page constructor loads it, and
// OnNewPlan passes it to the store.
CWorkGuideTable& WorkGuide() {
  static CWorkGuideTable table;
  return table;
}

// Returns a reference so that other code can assign the handler. It is shared by all pages and
// empty until assigned, and the button does nothing meanwhile.
std::function<void(CPlanListPage*)>& CPlanListPage::UploadHandler() {
  static std::function<void(CPlanListPage*)> handler;
  return handler;
}

std::function<void(CPlanListPage*)>& CPlanListPage::DownloadHandler() {
  static std::function<void(CPlanListPage*)> handler;
  return handler;
}

CPlanListPage::CPlanListPage(CMainFrame* frame, QWidget* parent)
    : CPagePanel(parent), frame_(frame), store_(frame->AppFolder()) {
  skin::FillBackground(this);
  setFont(skin::NormalFont());

  WorkGuide().LoadGuide(frame_->AppFolder() + "data/main.htm");
  store_.PurgeDeletedPlans(std::time(nullptr));

  banner_ = new QLabel(this);
  banner_->setPixmap(skin::Image(137));
  const std::pair<int, const char*> captions[] = {
      {Gallery, "查看《装修效果图库》"}, {NewPlan, "新建方案"}, {EditPlan, "编辑方案"}, {CopyPlans, "复制方案"},
      {DeletePlans, "删除方案"}, {Upload, "上传方案至服务器"}, {Download, "从服务器下载方案"},
      {RestorePlans, "恢复已删除的方案"}, {ComparePlans, "比较方案"},
  };
  // Fills buttons_, which Button() searches, so it has to run before the connections below and
  // before Layout.
  for (const auto& [id, caption] : captions) {
    auto* button = new CSkinButton(QString::fromUtf8(caption), this);
    buttons_.emplace_back(id, button);
  }
  connect(Button(Gallery), &QAbstractButton::clicked, this, [this] { frame_->OpenGalleryPage(); });
  connect(Button(NewPlan), &QAbstractButton::clicked, this, &CPlanListPage::OnNewPlan);
  connect(Button(EditPlan), &QAbstractButton::clicked, this, &CPlanListPage::OnEditPlan);
  connect(Button(CopyPlans), &QAbstractButton::clicked, this, &CPlanListPage::OnCopyPlans);
  connect(Button(DeletePlans), &QAbstractButton::clicked, this, &CPlanListPage::OnDeletePlans);
  connect(Button(RestorePlans), &QAbstractButton::clicked, this, &CPlanListPage::OnRestorePlans);
  connect(Button(ComparePlans), &QAbstractButton::clicked, this, &CPlanListPage::OnComparePlans);
  connect(Button(Upload), &QAbstractButton::clicked, this, [this] {
    // The handler is looked up at each click, so it may be assigned after the page has been built.
    if (UploadHandler()) UploadHandler()(this);
  });
  connect(Button(Download), &QAbstractButton::clicked, this, [this] {
    if (DownloadHandler()) DownloadHandler()(this);
  });

  // Headings, widths and the column numbers in the RefreshPlanList callback share one order; a new
  // column must be added to all three. The 3 is the link column, which OnListClicked also tests
  // for.
  list_ = new CPlanListCtrl({QStringLiteral("选择"), QStringLiteral("序号"), QStringLiteral("方案名称"),
                             QStringLiteral("操作"), QStringLiteral("房间信息"), QStringLiteral("总计(元)"),
                             QStringLiteral("修改时间"), QStringLiteral("方案ID")},
                            {40, 60, 200, 70, 100, 110, 120, 100}, 3, this);
  // The link and the id are shown whole; the name takes what is left.
  const QFontMetrics metrics(list_->font());
  // Widths are measured from sample texts in the list's font. Of the 16 extra pixels the cell
  // drawing uses 5 as margins, so the text is not cut.
  list_->setColumnWidth(OperationColumn, metrics.horizontalAdvance(Gbk::ToQString(plantext::EditPlanLink())) + 16);
  list_->setColumnWidth(IdColumn, metrics.horizontalAdvance(QStringLiteral("task_20261216093000000001")) + 16);
  list_->setColumnWidth(ChangedColumn, metrics.horizontalAdvance(QStringLiteral("2026-12-16 20:30")) + 16);
  list_->horizontalHeader()->setSectionResizeMode(NameColumn, QHeaderView::Stretch);
  // A click on a heading sorts by that column; a second click turns the order round.
  list_->horizontalHeader()->setSectionsClickable(true);
  list_->horizontalHeader()->setSortIndicatorShown(true);
  // Section -1 shows no arrow: until a heading is clicked the plans stay in the order the store
  // returns.
  list_->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  connect(list_->horizontalHeader(), &QHeaderView::sectionClicked, this, &CPlanListPage::SortBy);
  connect(list_, &CPlanListCtrl::cellClicked, this, &CPlanListPage::OnListClicked);
  // The row number is ignored because the double click has already selected the row, and
  // OnEditPlan works from the selection.
  connect(list_, &CPlanListCtrl::rowDoubleClicked, this, [this](int) { OnEditPlan(); });
  // Needs the banner, the buttons and the list to exist, so it comes after all of them.
  Layout();
  RefreshPlanList();
}

// Returns null for an unknown id, while callers use the result unchecked; an id used in a
// connection or in Layout must therefore have its entry in the captions table.
CSkinButton* CPlanListPage::Button(int id) const {
  for (const auto& [key, button] : buttons_) {
    if (key == id) return button;
  }
  return nullptr;
}

void CPlanListPage::resizeEvent(QResizeEvent* event) {
  CPagePanel::resizeEvent(event);
  Layout();
}

// Places everything by fixed offsets from an 8-pixel margin: banner at the top, two button rows 30
// and 57 pixels below it, the list at 84. The list takes the remaining space: a page 600 high
// gives it 592 - 92 = 500 pixels.
void CPlanListPage::Layout() {
  const int L = 8, T = 8, R = width() - 8, B = height() - 8;
  banner_->setGeometry(L, T, 500, 28);
  Button(Gallery)->setGeometry(L, T + 30, 200, 22);
  // Beside the gallery button, so the command row keeps its layout.
  Button(RestorePlans)->setGeometry(L + 205, T + 30, 120, 22);
  Button(ComparePlans)->setGeometry(L + 330, T + 30, 68, 22);
  int x = L;
  const std::pair<int, int> row[] = {{NewPlan, 68},     {EditPlan, 68}, {CopyPlans, 68},
                                     {DeletePlans, 68}, {Upload, 110},  {Download, 110}};
  for (const auto& [id, w] : row) {
    Button(id)->setGeometry(x, T + 57, w, 22);
    // Each button starts 5 pixels after the one before: x runs 8, 81, 154, 227, 300, 415.
    x += w + 5;
  }
  // A page smaller than its margins would give a negative size, so it is held at zero.
  list_->setGeometry(L, T + 84, std::max(R - L, 0), std::max(B - (T + 84), 0));
  // A shorter list could leave the selected row out of view, so it is scrolled back in.
  if (list_->SelectedRow() >= 0) list_->scrollTo(list_->Rows()->index(list_->SelectedRow(), 0));
}

// Reads the plans again and makes the first row the selected one. Ticks and the earlier selection
// are lost, so a caller that wants a certain plan selected must look it up by id afterwards, as
// RestoreSelected does.
void CPlanListPage::RefreshPlanList() {
  rows_.clear();
  for (PlanSummary& summary : store_.ListPlans()) rows_.push_back({"000", std::move(summary)});
  // The callback looks into rows_ at each call and keeps no copy. A change in the number of rows
  // therefore needs SetSource again, while reordering only needs a repaint.
  list_->Rows()->SetSource(RowCount(), [this](int row, int column) -> std::string {
    const Row_& r = rows_[row];
    switch (column) {
      case 0: return r.tick;
      // Not seen on screen: the delegate draws the row number in this column instead.
      case 1: return "000000";
      case 2: return r.summary.name;
      case 3: return plantext::EditPlanLink();
      case RoomsColumn: return r.summary.roomInfo;
      case TotalColumn: return r.summary.total;
      case ChangedColumn: return r.summary.changedText;
      case IdColumn: return r.summary.id;
      default: return {};
    }
  });
  // Comes after SetSource, because SortRows ends by announcing changed rows and the model must
  // know the new count by then.
  if (sortColumn_ >= 0) SortRows();
  list_->SelectRow(0);
}

void CPlanListPage::SortBy(int column) {
  if (column == TickColumn || column == OperationColumn) {
    // The header moves its arrow by itself on any click; ticks and links cannot be sorted by, so
    // the arrow goes back to the column really in use.
    list_->horizontalHeader()->setSortIndicator(sortColumn_, sortOrder_);
    return;
  }
  // Must be worked out before sortColumn_ is overwritten. A first click on a column sorts
  // ascending, a second descending, a third ascending again; another column starts ascending.
  sortOrder_ = column == sortColumn_ && sortOrder_ == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
  sortColumn_ = column;
  list_->horizontalHeader()->setSortIndicator(sortColumn_, sortOrder_);
  // Row numbers change meaning in the sort, so the selected plan is remembered by id and found
  // again. If several rows were selected, one remains selected.
  const std::string selected = SelectedId();
  SortRows();
  for (int row = 0; row < RowCount(); ++row) {
    if (rows_[row].summary.id == selected) list_->SelectRow(row);
  }
}

void CPlanListPage::SortRows() {
  const int column = sortColumn_;
  // Gives each row a number and a text, with the unused half equal for all rows. Totals and times
  // compare as numbers: 900 comes before 1200, which as text would be the other way round.
  auto key = [column](const Row_& r) -> std::tuple<std::int64_t, QString> {
    switch (column) {
      case NameColumn: return {0, Gbk::ToQString(r.summary.name)};
      case RoomsColumn: return {0, Gbk::ToQString(r.summary.roomInfo)};
      case TotalColumn: return {r.summary.totalCents, {}};
      case ChangedColumn: return {static_cast<std::int64_t>(r.summary.changedAt), {}};
      default: return {0, QString::fromStdString(r.summary.id)};  // the id is when the plan was made
    }
  };
  // Compares names by the rules of the Chinese locale instead of by character code.
  const QCollator collator(QLocale(QLocale::Chinese, QLocale::China));
  // Stable, so equal rows keep their earlier order: sorting by name and then by total leaves plans
  // of equal total in name order.
  std::stable_sort(rows_.begin(), rows_.end(), [&](const Row_& a, const Row_& b) {
    auto [na, ta] = key(a);
    auto [nb, tb] = key(b);
    const int order = na != nb ? (na < nb ? -1 : 1) : collator.compare(ta, tb);
    // Descending tests for order > 0 instead of negating the ascending test. Equal rows must give
    // false in both directions, or the comparison would be invalid for the sort.
    return sortOrder_ == Qt::AscendingOrder ? order < 0 : order > 0;
  });
  list_->Rows()->RowsChanged(0, RowCount() - 1);
}


// at() throws on a row outside the list instead of reading past its end.
bool CPlanListPage::IsTicked(int row) const { return rows_.at(row).tick == plantext::Ticked(); }

// An empty string means that no row is selected; callers must test for it before using the id.
std::string CPlanListPage::SelectedId() const {
  const int row = list_->SelectedRow();
  return row < 0 ? std::string() : rows_[row].summary.id;
}

// The tick lives in the row next to the summary, so it moves with its plan when the list is
// sorted.
void CPlanListPage::ToggleTick(int row) {
  rows_[row].tick = IsTicked(row) ? plantext::Unticked() : plantext::Ticked();
  list_->Rows()->RowsChanged(row, row);
}

// Ignores the row in the signal and takes the selected one, which the list has already updated for
// this click. With nothing selected the click has no effect.
void CPlanListPage::OnListClicked(int, int column) {
  const int row = list_->SelectedRow();
  if (row < 0) return;
  if (column == 0) ToggleTick(row);
  if (column == 3) OnEditPlan();
}

// Cancelling leaves the store untouched. The four counts go to the store in the order the dialog
// holds them, along with the present number of plans.
void CPlanListPage::OnNewPlan() {
  CPlanDialog dialog(CPlanDialog::Mode::New, plantext::DefaultPlanName(), window());
  if (dialog.exec() != QDialog::Accepted) return;
  const auto& c = dialog.Counts();
  store_.CreatePlan(dialog.Name(), c[0], c[1], c[2], c[3], RowCount(), WorkGuide());
  RefreshPlanList();
}

// Reached from the button, the link column and a double click, so the check for a missing
// selection covers all three.
void CPlanListPage::OnEditPlan() {
  const std::string id = SelectedId();
  if (id.empty()) {
    Prompt().Warn(window(), Gbk::ToQString(plantext::SelectPlanToEdit()));
    return;
  }
  OpenPlanEditor(frame_, id, this);
}

void CPlanListPage::OnCopyPlans() {
  const int n = RowCount();
  bool progress = false;
  // Looks through the ticked plans beforehand so that the question comes once for the whole batch,
  // and not at all when none of them has progress; the copies are then made without it.
  for (int row = 0; row < n; ++row) progress = progress || (IsTicked(row) && rows_[row].summary.hasProgress);
  // A new plan made from an old one usually starts without what was spent and paid on the old.
  const bool keepProgress =
      progress && Prompt().AskYesNo(window(), QStringLiteral("复制的方案是否保留实际金额和付款记录?\n"
                                                             "用旧方案做新预算时,一般选“否”。")) == Answer::Yes;
  int ticked = 0;
  for (int row = 0; row < n; ++row) {
    if (!IsTicked(row)) continue;
    ++ticked;
    // Any result but 0 counts as failure and ends the batch, so ticked plans further down are not
    // copied. n stays the count from before the first copy, since rows_ is not reread inside the
    // loop.
    if (store_.CopyPlan(rows_[row].summary.id, n, keepProgress) != 0) {

      Prompt().Warn(window(), Gbk::ToQString(plantext::CopyFailed()));
      // The copies already made show at the next refresh.
      return;
    }
  }
  if (ticked == 0) {
    Prompt().Warn(window(), Gbk::ToQString(plantext::SelectPlansToCopy()));
    return;
  }
  RefreshPlanList();
}

void CPlanListPage::OnDeletePlans() {
  int ticked = 0;
  // Deleting goes by id and leaves rows_ alone, so row numbers hold until the refresh at the end.
  for (int row = RowCount() - 1; row >= 0; --row) {
    if (!IsTicked(row)) continue;
    ++ticked;
    // Into the recycle folder: "恢复已删除的方案" can put it back.
    store_.DeletePlan(rows_[row].summary.id);
  }
  if (ticked == 0) {
    Prompt().Warn(window(), Gbk::ToQString(plantext::SelectPlansToDelete()));
    return;
  }
  store_.PurgeDeletedPlans(std::time(nullptr));
  RefreshPlanList();
}

void CPlanListPage::OnRestorePlans() {
  // Purging comes before reading the list, so the dialog does not offer an entry that this purge
  // removes.
  store_.PurgeDeletedPlans(std::time(nullptr));
  std::vector<DeletedPlan> plans = store_.ListDeletedPlans();
  if (plans.empty()) {
    Prompt().Inform(window(), QStringLiteral("没有已删除的方案。删除的方案在这里保留%1天。").arg(CPlanStore::kKeepDeletedDays));
    return;
  }
  // The result of exec is not needed: the dialog refreshes this page after each plan it restores.
  CDeletedPlansDialog dialog(this, std::move(plans));
  dialog.exec();
}

void CPlanListPage::OnComparePlans() {
  std::vector<int> ticked;
  for (int row = 0; row < RowCount(); ++row) {
    if (IsTicked(row)) ticked.push_back(row);
  }
  // Any count but two is refused, and the message tells how many are ticked. The plan higher in
  // the list becomes the first of the comparison.
  if (ticked.size() != 2) {
    Prompt().Warn(window(), QStringLiteral("请选中两个要比较的方案(现在选中了%1个)").arg(ticked.size()));
    return;
  }
  CPlan plans[2];
  for (int k = 0; k < 2; ++k) {
    const PlanSummary& summary = rows_[ticked[k]].summary;
    // An open editor holds the plan as the user sees it, unsaved changes included.
    if (CPlanEditorPage* editor = FindPlanEditor(frame_, summary.id)) {
      plans[k] = editor->Plan();
      // Cleared on the copy, so that work on it cannot call back into the editor.
      plans[k].onModifiedChanged = nullptr;
      continue;
    }
    const std::string path = store_.PlanPath(summary.id);
    // The file may have gone since the list was read. The message is built before the refresh
    // because summary refers into rows_, which the refresh empties.
    if (!QFile::exists(QString::fromStdString(path))) {
      Prompt().Warn(window(), QStringLiteral("方案“%1”已不在方案文件夹中").arg(Gbk::ToQString(summary.name)));
      RefreshPlanList();
      return;
    }
    plans[k].LoadPlan(summary.id, path);
  }
  if (!OpenPlanComparison(frame_, plans[0], plans[1])) {
    Prompt().Warn(window(), QStringLiteral("比较结果无法写入,请检查程序文件夹是否可写"));
  }
}

// Returns the first editor whose plan has this id, or null. Tabs without a page, or with another
// kind of panel, are passed over by the null check and the qobject_cast.
CPlanEditorPage* FindPlanEditor(CMainFrame* frame, const std::string& id) {
  CTabStrip* tabs = frame->TabStrip();
  for (int i = 0; i < tabs->GetTabCount(); ++i) {
    auto* page = static_cast<CBrowserPage*>(tabs->GetTabPage(i));
    auto* editor = page ? qobject_cast<CPlanEditorPage*>(page->Panel()) : nullptr;
    if (editor && editor->Plan().id == id) return editor;
  }
  return nullptr;
}

// Finds the tab by the editor pointer, selects it and then has the frame activate the selected
// tab, in that order. Does nothing when the editor is in no tab.
void ShowPlanEditor(CMainFrame* frame, CPlanEditorPage* editor) {
  CTabStrip* tabs = frame->TabStrip();
  for (int i = 0; i < tabs->GetTabCount(); ++i) {
    auto* page = static_cast<CBrowserPage*>(tabs->GetTabPage(i));
    if (!page || page->Panel() != editor) continue;
    tabs->SetCurrentTab(i);
    frame->ActivateSelectedTab();
    return;
  }
}

// Keeps its own copy of the deleted plans beside the tree. Tree row and index in plans_ must stay
// equal, because RestoreSelected uses one number for both; turning on sorting in the tree would
// break that.
CDeletedPlansDialog::CDeletedPlansDialog(CPlanListPage* listPage, std::vector<DeletedPlan> plans)
    : QDialog(listPage->window()), listPage_(listPage), plans_(std::move(plans)) {
  setWindowTitle(QStringLiteral("恢复已删除的方案"));
  setFont(skin::NormalFont());
  setFixedSize(720, 330);
  skin::FillBackground(this);
  auto* label = new QLabel(
      QStringLiteral("删除的方案在这里保留%1天。选中一个方案,点“恢复方案”放回方案列表。").arg(CPlanStore::kKeepDeletedDays),
      this);
  label->setGeometry(14, 10, 692, 20);
  list_ = new QTreeWidget(this);
  list_->setGeometry(14, 34, 600, 282);
  list_->setColumnCount(5);
  list_->setHeaderLabels({QStringLiteral("方案名称"), QStringLiteral("房间信息"), QStringLiteral("总计(元)"),
                          QStringLiteral("修改时间"), QStringLiteral("删除时间")});
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setUniformRowHeights(true);
  list_->header()->setStretchLastSection(false);
  list_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  list_->setColumnWidth(1, 90);
  list_->setColumnWidth(2, 100);
  list_->setColumnWidth(3, 110);
  list_->setColumnWidth(4, 110);
  for (const DeletedPlan& plan : plans_) {
    auto* row = new QTreeWidgetItem({Gbk::ToQString(plan.name), Gbk::ToQString(plan.roomInfo), Gbk::ToQString(plan.total),
                                     QString::fromStdString(plan.changedText), QString::fromStdString(plan.deletedText)});
    row->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    list_->addTopLevelItem(row);
  }
  // The plan deleted last comes first and is chosen: putting back what was
  // just deleted takes one press.
  if (list_->topLevelItemCount() > 0) list_->setCurrentItem(list_->topLevelItem(0));
  restore_ = new QPushButton(QStringLiteral("恢复方案"), this);
  restore_->setGeometry(626, 34, 82, 26);
  auto* close = new QPushButton(QStringLiteral("关闭"), this);
  close->setGeometry(626, 290, 82, 26);

  connect(restore_, &QPushButton::clicked, this, &CDeletedPlansDialog::RestoreSelected);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
}

void CDeletedPlansDialog::RestoreSelected() {
  const QList<QTreeWidgetItem*> chosen = list_->selectedItems();
  // No choice becomes -1 and falls into the same warning as a row out of range.
  const int row = chosen.isEmpty() ? -1 : list_->indexOfTopLevelItem(chosen.first());
  if (row < 0 || row >= static_cast<int>(plans_.size())) {
    Prompt().Warn(this, QStringLiteral("请选择要恢复的方案"));
    return;
  }
  if (!listPage_) return;
  const std::string id = listPage_->Store().RestorePlan(plans_[row].file, listPage_->RowCount());
  // An empty id means failure. The entry then stays in both lists, so the user can try again.
  if (id.empty()) {
    Prompt().Warn(this, QStringLiteral("恢复方案失败,可能是权限不够"));
    return;
  }
  // Copied now because the erase below destroys the entry, while the closing message still needs
  // the name.
  const std::string name = plans_[row].name;
  // takeTopLevelItem hands the item over to the caller, hence the delete. Removing the same index
  // from both lists keeps them matched: after restoring row 1 of three, the old row 2 is row 1 in
  // each.
  delete list_->takeTopLevelItem(row);
  plans_.erase(plans_.begin() + row);
  // Nothing stays chosen: the next press must be a choice of its own.
  list_->clearSelection();
  list_->setCurrentItem(nullptr);
  listPage_->RefreshPlanList();
  // The sort may have put the restored plan anywhere, so it is looked up by the id the store
  // returned. This has to follow the refresh, which selects the first row.
  for (int r = 0; r < listPage_->RowCount(); ++r) {
    if (listPage_->Row(r).id == id) listPage_->List()->SelectRow(r);
  }
  Prompt().Inform(this, QStringLiteral("方案“%1”已恢复到方案列表").arg(Gbk::ToQString(name)));
  // Once the last plan is restored there is nothing left to choose, so the dialog closes after the
  // message.
  if (plans_.empty()) accept();
}

}  // namespace domivex
