/*
 * Edits a list of payments in a table and hands back a changed list once the amounts can be read.
 * The constructor copies the payments into cells, and from then on the table is the working copy:
 * Typed turns its rows back into records, both for the running total and for the check on closing.
 * A cell change leads to ShowSummary, while accept replaces payments_ after its check, so a
 * cancelled dialog leaves the list as it was passed in.
 */
#include "plans/PaymentsDialog.h"

#include <QDate>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

#include "common/GbkQt.h"
#include "common/Skin.h"
#include "common/TextLimits.h"
#include "plans/Fees.h"
#include "plans/NumberHints.h"

namespace domivex {

namespace {

// Texts keep to what GBK holds; the amount takes full-width digits as typed.
class CPaymentDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // The amount column gets the number check without a label beside it, so the reason for a refused
  // amount appears in the editor's tooltip.
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override {
    auto* edit = new QLineEdit(parent);
    edit->setFrame(false);
    if (index.column() == CPaymentsDialog::Amount) {
      AddNumberHints(edit, NumberKind::Actual);
    } else {
      LimitToGbk(edit, 60);
    }
    return edit;
  }
};

}  // namespace

CPaymentsDialog::CPaymentsDialog(const std::vector<PlanPayment>& payments, QWidget* parent)
    : QDialog(parent), payments_(payments) {
  setWindowTitle(QStringLiteral("付款记录"));
  setFont(skin::NormalFont());
  skin::FillBackground(this);
  resize(640, 360);
  table_ = new QTableWidget(0, kColumns, this);
  table_->setHorizontalHeaderLabels({QStringLiteral("日期"), QStringLiteral("收款方"), QStringLiteral("阶段"),
                                     QStringLiteral("金额(元)"), QStringLiteral("备注")});
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  table_->verticalHeader()->hide();
  table_->setItemDelegate(new CPaymentDelegate(table_));
  table_->setTabKeyNavigation(true);
  for (const PlanPayment& p : payments_) {
    const int row = table_->rowCount();
    table_->insertRow(row);
    // The pointers follow the order of the Column enum, here and in Typed; a new column needs its
    // field at the same place in both.
    const std::string* texts[] = {&p.date, &p.payee, &p.stage, &p.amount, &p.note};
    for (int c = 0; c < kColumns; ++c) table_->setItem(row, c, new QTableWidgetItem(Gbk::ToQString(*texts[c])));
  }
  summary_ = new QLabel(this);
  auto* add = new QPushButton(QStringLiteral("添加付款"), this);
  auto* remove = new QPushButton(QStringLiteral("删除付款"), this);
  auto* save = new QPushButton(QStringLiteral("确定"), this);
  auto* cancel = new QPushButton(QStringLiteral("取消"), this);
  save->setDefault(true);
  connect(add, &QPushButton::clicked, this, &CPaymentsDialog::AddRow);
  connect(remove, &QPushButton::clicked, this, &CPaymentsDialog::RemoveCurrentRow);
  connect(save, &QPushButton::clicked, this, &CPaymentsDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // Connected after the rows are filled, so loading does not add up the table once per cell; the
  // call at the end does it once.
  connect(table_, &QTableWidget::cellChanged, this, &CPaymentsDialog::ShowSummary);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(add);
  buttons->addWidget(remove);
  buttons->addWidget(summary_, 1);
  buttons->addWidget(save);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(table_);
  layout->addLayout(buttons);
  ShowSummary();
}

void CPaymentsDialog::AddRow() {
  const int row = table_->rowCount();
  table_->insertRow(row);
  table_->setItem(row, Date, new QTableWidgetItem(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))));
  for (int c = Payee; c < kColumns; ++c) table_->setItem(row, c, new QTableWidgetItem);
  table_->setCurrentCell(row, Payee);
  table_->setFocus();
  table_->editItem(table_->item(row, Payee));
}

// Removing a row changes no cell and so sends no cellChanged; the total is refreshed by hand.
void CPaymentsDialog::RemoveCurrentRow() {
  if (table_->currentRow() >= 0) table_->removeRow(table_->currentRow());
  ShowSummary();
}

// A row counts when a cell other than the date holds text after trimming. A row just added by
// AddRow has today's date alone and is left out, so it neither shows as a bad amount nor blocks
// accept.
std::vector<PlanPayment> CPaymentsDialog::Typed() const {
  std::vector<PlanPayment> out;
  for (int row = 0; row < table_->rowCount(); ++row) {
    PlanPayment p;
    std::string* texts[] = {&p.date, &p.payee, &p.stage, &p.amount, &p.note};
    bool any = false;
    for (int c = 0; c < kColumns; ++c) {
      const QTableWidgetItem* cell = table_->item(row, c);
      QString text = cell ? cell->text().trimmed() : QString();
      // Texts loaded from the plan have not passed through the editor's validator, so they are
      // normalised here as well.
      if (c == Amount) text = NormaliseNumberInput(text);
      *texts[c] = Gbk::FromQString(text);
      any = any || (c != Date && !text.isEmpty());
    }
    if (any) out.push_back(std::move(p));
  }
  return out;
}

// Adds in whole cents and counts the amounts that cannot be read: rows of 500000 and 300000 cents
// beside an unreadable one give 800000 paid and one bad row.
void CPaymentsDialog::ShowSummary() {
  CentsAmount paid;
  int bad = 0;
  for (const PlanPayment& p : Typed()) {
    std::int64_t cents = 0;
    if (ParseAmountCents(p.amount, cents)) {
      paid = AddCents(paid, {true, cents});
    } else {
      ++bad;
    }
  }
  QString text = QStringLiteral("已付合计 ¥%1").arg(Gbk::ToQString(FormatCents(paid)));
  if (bad > 0) text += QStringLiteral(" · %1 笔金额不是有效数字").arg(bad);
  summary_->setText(text);
  summary_->setStyleSheet(bad > 0 ? QStringLiteral("color: #e02020;") : QString());
}

void CPaymentsDialog::accept() {
  const std::vector<PlanPayment> typed = Typed();
  for (const PlanPayment& p : typed) {
    std::int64_t cents = 0;
    if (!ParseAmountCents(p.amount, cents)) {
      // An amount that is no amount would be left out of what was paid: say so, keep the dialog.
      ShowSummary();
      return;
    }
  }
  payments_ = typed;
  QDialog::accept();
}

}  // namespace domivex
