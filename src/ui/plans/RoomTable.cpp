/*
 * Edits a plan's rooms in place: cells are filled from the CPlan given to SetPlan, and an accepted
 * edit is written straight back into it. Typed text goes from the delegate's line edit into the
 * cell, and cellChanged then takes it to OnCellChanged, which stores it or puts the old text back.
 * Filling cells raises that same signal, so filling_ is set around the table's own writes. Row
 * numbers are indexes into roomList, so a change made to that list elsewhere needs a Refresh.
 * Refresh itself does not emit roomsChanged.
 */
#include "plans/RoomTable.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyledItemDelegate>

#include "common/GbkQt.h"
#include "common/Prompt.h"
#include "common/Skin.h"
#include "common/TextEncode.h"
#include "common/TextLimits.h"
#include "plans/NumberHints.h"
#include "plans/Plan.h"
#include "plans/Rooms.h"

namespace domivex {

namespace {

// Room names keep to what GBK holds; sizes take full-width digits as typed.
class CRoomDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    auto* edit = new QLineEdit(parent);
    edit->setFrame(false);
    if (index.column() == CRoomTable::Name) {
      LimitToGbk(edit, 20);
    } else {
      AddNumberHints(edit, NumberKind::Size);
    }
    (void)option;
    return edit;
  }
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
    // A cell given its own text again reports no change, yet the hint about a refused try must go.
    if (auto* table = qobject_cast<CRoomTable*>(parent());
        table && static_cast<QLineEdit*>(editor)->text().trimmed() == index.data().toString()) {
      table->SameValueTyped();
    }
    // The text goes on untrimmed: "3 " typed over "3" still changes the cell, and OnCellChanged
    // then puts the trimmed size back.
    QStyledItemDelegate::setModelData(editor, model, index);
  }
};

// Points into the room itself, so the caller can both store a new size and show the old one again.
// Null for the name and the worked-out columns, which have no size text to write.
std::string* SizeField(PlanRoom& room, int column) {
  switch (column) {
    case CRoomTable::Length: return &room.length;
    case CRoomTable::Width: return &room.width;
    case CRoomTable::Height: return &room.height;
    case CRoomTable::Openings: return &room.openings;
    default: return nullptr;
  }
}

}  // namespace

CRoomTable::CRoomTable(QWidget* parent) : QTableWidget(0, kColumns, parent) {
  setFont(skin::NormalFont());
  setHorizontalHeaderLabels({QStringLiteral("房间"), QStringLiteral("长(米)"), QStringLiteral("宽(米)"),
                             QStringLiteral("高(米)"), QStringLiteral("门窗(㎡)"), QStringLiteral("地面(㎡)"),
                             QStringLiteral("墙面(㎡)"), QStringLiteral("顶面(㎡)"), QStringLiteral("周长(米)")});
  // The table must be the delegate's parent: setModelData reaches it through parent() to clear the
  // hint.
  setItemDelegate(new CRoomDelegate(this));
  verticalHeader()->hide();
  verticalHeader()->setMinimumSectionSize(20);
  verticalHeader()->setDefaultSectionSize(20);
  horizontalHeader()->setFont(skin::NormalFont());
  horizontalHeader()->setFixedHeight(26);

  horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  horizontalHeader()->setMinimumSectionSize(40);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // Typing starts editing, Enter commits and Tab walks on, as in a spreadsheet.
  setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::DoubleClicked |
                  QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  setTabKeyNavigation(true);
  connect(this, &QTableWidget::cellChanged, this, &CRoomTable::OnCellChanged);
}

int CRoomTable::EightRoomsHeight() const {
  // A fixed room for the heading: its size hint changes while the tab is hidden, and the list
  // below would jump each time the tab is shown again.
  constexpr int kHeading = 26;
  // With rows of 20 this gives 8 * 20 + 26 = 186 pixels, plus the frame on both sides.
  return 8 * verticalHeader()->defaultSectionSize() + kHeading + 2 * frameWidth();

}

// The plan is kept by pointer and not owned, so it must stay alive while the table shows it. Null
// empties the table.
void CRoomTable::SetPlan(CPlan* plan) {

  plan_ = plan;
  Refresh();
}

void CRoomTable::Refresh() {
  filling_ = true;
  const int current = currentRow();
  setRowCount(plan_ ? static_cast<int>(plan_->roomList.size()) : 0);
  for (int row = 0; row < rowCount(); ++row) {
    const PlanRoom& room = plan_->roomList[row];
    const std::string* texts[] = {&room.name, &room.length, &room.width, &room.height, &room.openings};
    // The order of texts must follow the enum from Name to Openings, since the column number picks
    // the entry.
    for (int c = Name; c <= Openings; ++c) setItem(row, c, new QTableWidgetItem(Gbk::ToQString(*texts[c])));
    ShowAreas(row);
  }
  // The current cell is kept by row number, not by room; a row that no longer exists is not
  // selected again.
  if (current >= 0 && current < rowCount()) setCurrentCell(current, currentColumn());
  filling_ = false;
}

void CRoomTable::ShowAreas(int row) {
  const RoomAreas areas = MeasureRoom(plan_->roomList[row]);
  const double values[] = {areas.floor, areas.walls, areas.ceiling, areas.perimeter};
  // Refresh calls this with filling_ already set. Resetting it to false here would make the cells
  // of the next rows count as typed edits, so the earlier value is put back.
  const bool was = filling_;
  filling_ = true;
  for (int c = Floor; c <= Perimeter; ++c) {
    // Floor is the first worked-out column, so Ceiling, two further on, reads values[2]. A room
    // that cannot be measured shows "-" in all four.
    auto* cell = new QTableWidgetItem(areas.valid ? QString::fromStdString(FormatMeasure(values[c - Floor]))
                                                  : QStringLiteral("-"));
    // Without the editable flag these cells can be selected but not typed into.
    cell->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    cell->setBackground(skin::PageBackColour);
    cell->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setItem(row, c, cell);
  }
  filling_ = was;
}

void CRoomTable::OnCellChanged(int row, int column) {
  if (filling_ || !plan_ || row < 0 || row >= static_cast<int>(plan_->roomList.size())) return;
  PlanRoom& room = plan_->roomList[row];
  const QString typed = item(row, column)->text();
  if (column == Name) {
    const std::string name = Trim(CollapseBreaks(Gbk::FromQString(typed)));
    if (name.empty()) {
      // A room without a name could not be told apart in the item's drop-down.
      filling_ = true;
      item(row, column)->setText(Gbk::ToQString(room.name));
      filling_ = false;
      SetHint(QStringLiteral("房间名称不能为空"));
      return;
    }
    room.name = name;
  } else if (std::string* field = SizeField(room, column)) {
    const std::string text = Gbk::FromQString(NormaliseNumberInput(typed).trimmed());
    double value = 0;
    // Openings may be left blank and are stored as empty text; other blank sizes have to pass
    // ReadSize.
    const bool blankOpenings = column == Openings && text.empty();
    if (!blankOpenings && !ReadSize(text, value)) {
      filling_ = true;
      item(row, column)->setText(Gbk::ToQString(*field));
      filling_ = false;
      SetHint(QStringLiteral("“%1”不是有效尺寸:请输入 0 到 1000 之间的数字(米,门窗为平方米)").arg(typed));
      return;
    }
    *field = text;
    // The cell shows exactly what was stored, so " 3.5" becomes "3.5".
    if (item(row, column)->text() != Gbk::ToQString(text)) {
      filling_ = true;
      item(row, column)->setText(Gbk::ToQString(text));
      filling_ = false;
    }
    ShowAreas(row);
  } else {
    return;
  }
  SetHint({});
  emit roomsChanged();
}

void CRoomTable::AddRoom() {
  if (!plan_) return;
  PlanRoom room;
  room.id = NewRoomId(*plan_);
  room.name = Gbk::FromQString(QStringLiteral("房间%1").arg(plan_->roomList.size() + 1));
  plan_->roomList.push_back(room);
  // The new row's cells exist only after this, and editItem below needs one.
  Refresh();
  const int row = rowCount() - 1;
  setCurrentCell(row, Name);
  setFocus();
  editItem(item(row, Name));
  emit roomsChanged();
}

void CRoomTable::RemoveCurrentRoom() {
  const int row = currentRow();
  if (!plan_ || row < 0 || row >= static_cast<int>(plan_->roomList.size())) return;
  const std::string id = plan_->roomList[row].id;
  const QString question = QStringLiteral("删除房间“%1”?与它关联的项目保留现在的数量,不再随房间变化。")
                               .arg(Gbk::ToQString(plan_->roomList[row].name));
  if (Prompt().AskYesNo(window(), question) != Answer::Yes) return;
  // The ties and the room both go before roomsChanged, so its listeners don't meet an item tied to
  // a removed room.
  ForgetRoom(*plan_, id);
  plan_->roomList.erase(plan_->roomList.begin() + row);
  Refresh();
  // The room that moved up becomes current, or the new last one: deleting row 2 of three rooms
  // selects row 1.
  if (rowCount() > 0) setCurrentCell(std::min(row, rowCount() - 1), Name);
  emit roomsChanged();
}

// Emits only on a real change, so the same refusal twice in a row signals once.
void CRoomTable::SetHint(const QString& hint) {
  if (hint == hint_) return;
  hint_ = hint;
  emit hintChanged(hint);
}

void CRoomTable::keyPressEvent(QKeyEvent* event) {
  // While a cell is being edited, Insert and Delete must not add or remove rooms.
  if (state() != QAbstractItemView::EditingState) {
    if (event->key() == Qt::Key_Insert) {
      AddRoom();
      return;
    }
    if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier) {
      RemoveCurrentRoom();
      return;
    }
  }
  QTableWidget::keyPressEvent(event);
}

}  // namespace domivex
