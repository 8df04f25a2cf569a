/*
 * Shows the plan's rooms as a tick list and turns the ticks into the comma-joined id string that
 * an item's quantity is tied to. The constructor ticks the rooms already named in the given field,
 * and RoomField() reads the ticks back from the list. The list itself is the only state, so the
 * field can be read at any time while the dialog exists.
 */
#include "plans/TieRoomsDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "common/GbkQt.h"
#include "common/Skin.h"
#include "plans/Plan.h"
#include "plans/Rooms.h"

namespace domivex {

CTieRoomsDialog::CTieRoomsDialog(const CPlan& plan, const std::string& roomField, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("关联多个房间"));
  setFont(skin::NormalFont());
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("数量按勾选房间的尺寸相加:"), this));
  list_ = new QListWidget(this);
  const std::vector<std::string> ticked = TieRoomIds(roomField);
  for (const PlanRoom& room : plan.roomList) {
    auto* entry = new QListWidgetItem(Gbk::ToQString(room.name), list_);
    // The id travels with the row because RoomField() must return ids, while the row shows only
    // the name.
    entry->setData(Qt::UserRole, QString::fromStdString(room.id));
    entry->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
    const bool on = std::find(ticked.begin(), ticked.end(), room.id) != ticked.end();
    entry->setCheckState(on ? Qt::Checked : Qt::Unchecked);
  }
  list_->setCurrentRow(0);
  layout->addWidget(list_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  ok_ = buttons->button(QDialogButtonBox::Ok);
  ok_->setText(QStringLiteral("确定"));
  buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Nothing ticked ties to nothing: OK waits for a room.
  auto update = [this] { ok_->setEnabled(!RoomField().empty()); };
  // Connected only after the rows are filled and ok_ is set, because the lambda uses ok_ and
  // filling rows changes items; the direct call below sets the first state.
  connect(list_, &QListWidget::itemChanged, this, update);
  update();
}

std::string CTieRoomsDialog::RoomField() const {
  std::string field;
  for (int i = 0; i < list_->count(); ++i) {
    const QListWidgetItem* entry = list_->item(i);
    if (entry->checkState() != Qt::Checked) continue;
    // The comma goes before every id but the first: ticking rooms 1 and 3 gives "1,3".
    if (!field.empty()) field += ',';
    field += entry->data(Qt::UserRole).toString().toStdString();
  }
  return field;
}

}  // namespace domivex
