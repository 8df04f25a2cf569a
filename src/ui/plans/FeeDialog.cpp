/*
 * Lets the user edit a plan's fees beside a live list of what they come to. The dialog works on
 * its own copy of the plan: each change of a box puts the typed texts into that copy, which is
 * then checked for the hint and computed for the lines. fees_ takes the typed texts only on
 * accept, once no problem is left.
 */
#include "plans/FeeDialog.h"

#include <algorithm>

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/GbkQt.h"
#include "common/Skin.h"
#include "plans/Fees.h"
#include "plans/NumberHints.h"

namespace domivex {

namespace {

QString Money(CentsAmount amount) { return Gbk::ToQString(FormatCents(amount)); }

// Why the fees as typed cannot be taken; empty when they can.
QString Problem(const CPlan& plan) {
  std::string bad;
  // The numbers are checked first, since a limit on the discount means little while one of the
  // fees cannot be read.
  if (!CheckFees(plan.fees, bad)) return QStringLiteral("“%1”不是有效的数字").arg(Gbk::ToQString(bad));
  const FeeLines lines = ComputeFees(plan);
  if (lines.discountCapped) {
    // If the amount before the discount is below zero, the limit is shown as zero: -500 cents
    // becomes 0.
    return QStringLiteral("优惠不能大于优惠前的金额 ¥%1").arg(Money({true, std::max<std::int64_t>(lines.beforeDiscount.cents, 0)}));
  }
  return {};
}

}  // namespace

std::vector<std::pair<QString, QString>> FeeLineTexts(const CPlan& plan) {
  // The same lines as the sheet and the report, from the one list core keeps of them.
  const FeeLines lines = ComputeFees(plan);
  std::vector<std::pair<QString, QString>> out;
  for (const FeeRow& row : FeeRows(lines)) {
    out.emplace_back(Gbk::ToQString(row.label), (row.minus ? QStringLiteral("-") : QString()) + Money(row.amount));
  }
  // Added whatever the rows are, so the list has at least this line.
  out.emplace_back(QStringLiteral("合计"), Money(lines.total));
  return out;
}

CFeeDialog::CFeeDialog(const CPlan& plan, QWidget* parent) : QDialog(parent), plan_(plan), fees_(plan.fees) {
  // Trial fees put into this copy must not call anyone back.
  plan_.onModifiedChanged = nullptr;
  setWindowTitle(QStringLiteral("费用与税金"));
  setFont(skin::NormalFont());
  skin::FillBackground(this);
  auto* form = new QFormLayout;
  // The order must match the one in Typed, which writes box i back to the text at place i. The
  // pointers serve only to fill the boxes at the start.
  const std::array<std::pair<const char*, const std::string*>, kFields> fields = {{
      {"管理费(直接费的 %)", &fees_.managementPercent},
      {"设计费(元)", &fees_.designAmount},
      {"不可预见费(直接费的 %)", &fees_.contingencyPercent},
      {"优惠(元,或如 5% 的百分比)", &fees_.discount},
      {"税金(税前合计的 %)", &fees_.taxPercent},
  }};
  for (int i = 0; i < kFields; ++i) {
    boxes_[i] = new QLineEdit(Gbk::ToQString(*fields[i].second), this);
    AddNumberHints(boxes_[i], NumberKind::Fee);
    form->addRow(QString::fromUtf8(fields[i].first), boxes_[i]);
    // Connected after the box has its first text, because Recalculate needs all the boxes and both
    // labels.
    connect(boxes_[i], &QLineEdit::textChanged, this, &CFeeDialog::Recalculate);
  }
  lines_ = new QLabel(this);
  lines_->setTextFormat(Qt::PlainText);
  hint_ = new QLabel(this);
  hint_->setStyleSheet(QStringLiteral("color: #e02020;"));
  // The lines come and go as fees are typed; their room stays, so the buttons never move under the mouse.
  const int line = QFontMetrics(font()).lineSpacing();
  lines_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Room for eight lines: at a line spacing of 16 this is 16 × 8 + 4 = 132 pixels.
  lines_->setFixedHeight(line * 8 + 4);
  hint_->setWordWrap(true);
  hint_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  hint_->setFixedHeight(line * 2 + 4);

  auto* save = new QPushButton(QStringLiteral("确定"), this);
  save->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("取消"), this);
  connect(save, &QPushButton::clicked, this, &CFeeDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(save);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(lines_);
  layout->addWidget(hint_);
  layout->addLayout(buttons);
  Recalculate();
}

PlanFees CFeeDialog::Typed() const {
  // Starts from the stored fees, so a member of PlanFees without a box would keep its value.
  PlanFees typed = fees_;
  std::string* texts[] = {&typed.managementPercent, &typed.designAmount, &typed.contingencyPercent, &typed.discount,
                          &typed.taxPercent};
  for (int i = 0; i < kFields; ++i) *texts[i] = Gbk::FromQString(boxes_[i]->text().trimmed());
  return typed;
}

void CFeeDialog::Recalculate() {
  // Goes first, because the check and the lines below both read the fees from plan_.
  plan_.fees = Typed();
  hint_->setText(Problem(plan_));
  QString text;
  for (const auto& [label, amount] : FeeLineTexts(plan_)) text += label + QStringLiteral(":") + amount + u'\n';
  lines_->setText(text.trimmed());
}

void CFeeDialog::accept() {
  // Reads and checks the boxes afresh. With a problem the dialog stays open and fees_ keeps its
  // old texts.
  const PlanFees typed = Typed();
  plan_.fees = typed;
  const QString problem = Problem(plan_);
  if (!problem.isEmpty()) {
    hint_->setText(problem + QStringLiteral(",请改正后再确定"));
    boxes_[0]->window()->activateWindow();
    return;
  }
  // Set before the base class closes the dialog, so the new fees are there when accepted is
  // signalled; cancelling leaves them as given.
  fees_ = typed;
  QDialog::accept();
}

}  // namespace domivex
