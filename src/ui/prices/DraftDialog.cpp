/*
 * Lists draft work lines for a plan's rooms with a tick each and keeps a running total of the
 * ticked ones. When the plan has no rooms, a row of count boxes and an area box comes first, and
 * SplitArea() makes the rooms from them. Fill() then rebuilds lines_ and the rows together, and
 * ShowTotal() sums what Lines() reports. All of this works on the dialog's own copy of the plan,
 * so the caller has to fetch NewRooms() and Lines() to use the result.
 */
#include "prices/DraftDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "common/GbkQt.h"
#include "common/Numbers.h"
#include "common/Skin.h"
#include "plans/Money.h"
#include "plans/NumberHints.h"
#include "plans/Rooms.h"

namespace domivex {

CDraftDialog::CDraftDialog(const CPlan& plan, const CPriceLibrary& library, QWidget* parent)
    : QDialog(parent), plan_(plan), library_(library) {
  setWindowTitle(QStringLiteral("按户型出草稿"));
  setFont(skin::NormalFont());
  resize(760, 520);
  auto* layout = new QVBoxLayout(this);
  // The count boxes, area box and split button exist only in this branch; otherwise their pointers
  // stay null, and SplitArea() must not be called.
  if (plan_.roomList.empty()) {
    auto* row = new QHBoxLayout;
    const char* labels[] = {"室", "厅", "厨", "卫"};
    const std::string* texts[] = {&plan.rooms, &plan.halls, &plan.kitchens, &plan.bathrooms};
    const int fallback[] = {2, 1, 1, 1};
    for (int i = 0; i < 4; ++i) {
      counts_[i] = new QSpinBox(this);
      counts_[i]->setRange(0, 9);
      const int typed = IntegerValue(*texts[i]);
      // Only 1 to 9 is taken from the plan; anything else gets the fallback. A room count of 3
      // stays 3, while 12 becomes 2 and a hall count of 0 becomes 1. The user can still set 0 in
      // the box afterwards.
      counts_[i]->setValue(typed > 0 && typed <= 9 ? typed : fallback[i]);
      row->addWidget(counts_[i]);
      row->addWidget(new QLabel(QString::fromUtf8(labels[i]), this));
    }
    row->addSpacing(12);
    row->addWidget(new QLabel(QStringLiteral("建筑面积"), this));
    area_ = new QLineEdit(this);
    area_->setFixedWidth(80);
    AddNumberHints(area_, NumberKind::Size);
    row->addWidget(area_);
    row->addWidget(new QLabel(QStringLiteral("平方米"), this));
    split_ = new QPushButton(QStringLiteral("按常见比例分房间"), this);
    row->addWidget(split_);
    row->addStretch(1);
    layout->addLayout(row);
    connect(split_, &QPushButton::clicked, this, &CDraftDialog::SplitArea);
  } else {
    layout->addWidget(new QLabel(QStringLiteral("按方案的 %1 个房间的尺寸").arg(plan_.roomList.size()), this));
  }
  list_ = new QTreeWidget(this);
  list_->setRootIsDecorated(false);
  list_->setHeaderLabels({QStringLiteral("房间"), QStringLiteral("装修内容"), QStringLiteral("材料/型号"),
                          QStringLiteral("数量"), QStringLiteral("单位"), QStringLiteral("单价"),
                          QStringLiteral("总计")});
  const int widths[] = {80, 90, 200, 70, 50, 80, 90};
  for (int c = 0; c < 7; ++c) list_->setColumnWidth(c, widths[c]);
  layout->addWidget(list_, 1);
  total_ = new QLabel(this);
  layout->addWidget(total_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  make_ = new QPushButton(QStringLiteral("加入方案"), this);
  auto* cancel = new QPushButton(QStringLiteral("取消"), this);
  buttons->addWidget(make_);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  connect(make_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(list_, &QTreeWidget::itemChanged, this, [this] { ShowTotal(); });
  // Comes last because Fill() uses list_, make_ and total_, which must all exist by then.
  Fill();
}

void CDraftDialog::SplitArea() {
  newRooms_ = RoomsFromArea(counts_[0]->value(), counts_[1]->value(), counts_[2]->value(), counts_[3]->value(),
                            Gbk::FromQString(area_->text()));
  // Changes only the dialog's copy, so MakeDraft() sees the new rooms; newRooms_ keeps them for
  // the caller. Splitting again replaces the earlier rooms.
  plan_.roomList = newRooms_;
  Fill();
}

void CDraftDialog::Fill() {
  lines_ = plan_.roomList.empty() ? std::vector<DraftLine>{} : MakeDraft(plan_, library_);
  // While the rows are rebuilt the list sends no itemChanged, so ShowTotal() cannot run on rows
  // that do not match lines_ yet. It is called once at the end instead.
  const QSignalBlocker block(list_);
  list_->clear();
  for (const DraftLine& line : lines_) {
    auto* row = new QTreeWidgetItem(
        {Gbk::ToQString(line.room), Gbk::ToQString(line.item.category), Gbk::ToQString(line.item.material),
         Gbk::ToQString(DisplayQuantity(line.item.quantity)), Gbk::ToQString(ItemExtra(line.item, "unit")),
         line.priced ? Gbk::ToQString(DisplayPrice(line.item.unitPrice)) : QStringLiteral("(价格库无)"),
         Gbk::ToQString(DisplayLineTotal(line.item))});
    // Ticks start from the new draft's own choice, so ticks the user changed before another split
    // are lost.
    row->setCheckState(0, line.keep ? Qt::Checked : Qt::Unchecked);
    list_->addTopLevelItem(row);
  }
  // Depends on there being lines, not on any being ticked.
  make_->setEnabled(!lines_.empty());
  ShowTotal();
}

// Returns a copy of lines_ with keep taken from the ticks; lines_ itself is not updated. Row i
// stands for line i, which holds because Fill() adds rows in the order of lines_ and sorting is
// not turned on. Turning it on would put ticks on the wrong lines.
std::vector<DraftLine> CDraftDialog::Lines() const {
  std::vector<DraftLine> out = lines_;
  for (int i = 0; i < list_->topLevelItemCount() && i < static_cast<int>(out.size()); ++i) {
    out[i].keep = list_->topLevelItem(i)->checkState(0) == Qt::Checked;
  }
  return out;
}

void CDraftDialog::ShowTotal() {
  if (lines_.empty()) {
    // Two reasons for an empty list: no rooms yet, so the user is told what to fill in, or rooms
    // for which the draft has no works.
    total_->setText(plan_.roomList.empty() ? QStringLiteral("填写户型和建筑面积, 再按\"按常见比例分房间\"")
                                           : QStringLiteral("这些房间没有常见项目"));
    return;
  }
  std::vector<PlanItem> kept;
  // Goes through Lines() rather than lines_ to get the current ticks. With three lines and one
  // unticked, the text counts 2 and sums those two.
  for (const DraftLine& line : Lines()) {
    if (line.keep) kept.push_back(line.item);
  }
  total_->setText(QStringLiteral("选中 %1 项, 合计 %2 元").arg(kept.size()).arg(Gbk::ToQString(FormatCents(SumLineCents(kept)))));
}

}  // namespace domivex
