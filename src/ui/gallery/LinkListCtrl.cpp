/*
 * Holds rows of three raw GBK texts in a table model and paints them through a tree view whose
 * delegate only supplies the row height. Texts are converted by DisplayText() when a cell is
 * drawn, so the part after a TAB stays in the row for callers. Rows go straight into the vector
 * during a Refill() and through insert notifications otherwise. Left clicks are handled here
 * rather than in QTreeView: the press selects and remembers the column, the release emits
 * cellClicked, and a double click emits rowDoubleClicked and swallows its own release.
 */
#include "gallery/LinkListCtrl.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include "common/GbkQt.h"
#include "common/Skin.h"

namespace domivex {

namespace {

const QColor kSelected(51, 102, 240);
const QColor kLink(0, 0, 255);

// Gives every row its fixed height; the rows themselves are drawn by the view.
class CRowHeightDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return {80, CLinkListCtrl::kRowHeight};
  }
};

}  // namespace

// ------------------------------------------------------------------ model

CLinkListModel::CLinkListModel(const std::array<QString, 3>& headers, QObject* parent)
    : QAbstractTableModel(parent), headers_(headers) {}

int CLinkListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int CLinkListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QString CLinkListModel::DisplayText(const std::string& text, int column) {
  std::string_view shown(text);
  // Cutting before the conversion is sound because GBK trail bytes start at 0x40, so a TAB byte is
  // never half of a character. Without a TAB, find() gives npos and substr() keeps the whole text.
  // "Cats", TAB, "abc" shows as Cats here, while columns 1 and 2 are not cut.
  if (column == 0) shown = shown.substr(0, shown.find('\t'));
  QString q = Gbk::ToQString(shown);
  q.replace(QLatin1String("sep001"), QStringLiteral("，"));
  return q;
}

QVariant CLinkListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= RowCount() || index.column() > 2) return {};
  if (role == Qt::DisplayRole) return DisplayText(rows_[static_cast<size_t>(index.row())][index.column()], index.column());
  return {};
}

QVariant CLinkListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 3) return headers_[section];
  return {};
}

void CLinkListModel::AppendRow(const std::string& text0, const std::string& text1, const std::string& text2) {
  // Refill() has already opened a reset, and an insert notification must not be nested in it, so
  // the row is only stored; endResetModel() announces them together.
  if (resetting_) {
    rows_.push_back({text0, text1, text2});
    return;
  }
  InsertRow(RowCount(), {text0, text1, text2});
}

void CLinkListModel::Clear() {
  beginResetModel();
  rows_.clear();
  // clear() alone keeps the vector's capacity; this asks for a long list's memory back.
  rows_.shrink_to_fit();
  endResetModel();
}

// The caller keeps at within 0..RowCount(), where RowCount() appends. The begin and end calls must
// enclose the change so that the view's selection and indexes follow it.
void CLinkListModel::InsertRow(int at, Row row) {
  beginInsertRows({}, at, at);
  rows_.insert(rows_.begin() + at, std::move(row));
  endInsertRows();
}

void CLinkListModel::RemoveRow(int at) {
  if (at < 0 || at >= RowCount()) return;
  beginRemoveRows({}, at, at);
  rows_.erase(rows_.begin() + at);
  endRemoveRows();
}

// ------------------------------------------------------------------ view

CLinkListCtrl::CLinkListCtrl(const std::array<QString, 3>& headers, const std::array<int, 3>& widths, QWidget* parent)
    : QTreeView(parent), model_(new CLinkListModel(headers, this)) {
  setModel(model_);
  setItemDelegate(new CRowHeightDelegate(this));
  setRootIsDecorated(false);
  setItemsExpandable(false);
  // The view measures one row and takes that height for the rest, instead of asking the delegate
  // about each row of a long list.
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  setFont(skin::NormalFont());
  header()->setStretchLastSection(false);
  header()->setSectionsMovable(false);
  header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  for (int c = 0; c < 3; ++c) header()->resizeSection(c, widths[static_cast<size_t>(c)]);
  QPalette p = palette();
  p.setColor(QPalette::Base, Qt::white);
  setPalette(p);
}

int CLinkListCtrl::FirstSelectedRow() const {
  const QModelIndexList rows = selectionModel()->selectedRows();
  int first = -1;
  for (const QModelIndex& i : rows) {
    if (first < 0 || i.row() < first) first = i.row();
  }
  return first;
}

void CLinkListCtrl::SelectRow(int row) {
  if (row < 0 || row >= model_->RowCount()) {
    clearSelection();
    return;
  }
  setCurrentIndex(model_->index(row, 0));
}

std::pair<int, int> CLinkListCtrl::HitTest(QPoint point) const {
  const QModelIndex index = indexAt(point);
  if (!index.isValid()) return {-1, -1};
  return {index.row(), header()->logicalIndexAt(point.x())};
}

void CLinkListCtrl::SetEmptyText(const QString& text) {
  if (text == emptyText_) return;
  emptyText_ = text;
  viewport()->update();
}

void CLinkListCtrl::paintEvent(QPaintEvent* event) {
  QTreeView::paintEvent(event);
  if (emptyText_.isEmpty() || model_->RowCount() > 0) return;
  QPainter painter(viewport());
  painter.setFont(skin::NormalFont());
  painter.setPen(QColor(96, 96, 96));
  painter.drawText(viewport()->rect().adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap, emptyText_);
}

void CLinkListCtrl::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const int row = index.row();
  const CLinkListModel::Row& texts = model_->RowAt(row);
  const bool selected = selectionModel()->isRowSelected(row, QModelIndex());
  const QRect r = option.rect;
  int x = -horizontalOffset();
  painter->save();
  // The fill starts 20 pixels into the row, so the strip behind the icon keeps the base colour
  // even when the row is selected. Scrolled right by 30, x is -30 and the fill begins at -10.
  painter->fillRect(QRect(QPoint(x + 20, r.top()), QPoint(viewport()->width() + horizontalOffset(), r.bottom())),
                    selected ? kSelected : QColor(Qt::white));
  static const QPixmap house = skin::Image(236);
  for (int c = 0; c < 3; ++c) {
    const int w = header()->sectionSize(c);
    // A 100-pixel column leaves 96 for the text; column 0 gives up 22 more to the icon, leaving
    // 74.
    QRect text(x + 2, r.top(), w - 4, r.height());
    if (c == 0) {
      painter->drawPixmap(x + 2, r.top() + 1, house);
      text.setLeft(text.left() + 22);
      painter->setFont(skin::NormalFont());
      painter->setPen(selected ? Qt::white : Qt::black);
    } else {
      painter->setFont(skin::UnderlineFont());
      painter->setPen(selected ? QColor(Qt::white) : kLink);
    }
    painter->setClipRect(text);
    painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      CLinkListModel::DisplayText(texts[static_cast<size_t>(c)], c));
    painter->setClipping(false);
    x += w;
  }
  painter->restore();
}

void CLinkListCtrl::mousePressEvent(QMouseEvent* event) {
  swallowRelease_ = false;
  pressedOnRow_ = false;
  if (event->button() != Qt::LeftButton) {
    QTreeView::mousePressEvent(event);
    return;
  }
  const auto [row, column] = HitTest(event->position().toPoint());
  if (row >= 0) SelectRow(row);
  // A press on empty space leaves the selection alone, so this flag keeps the release from
  // reporting a row selected earlier.
  pressedOnRow_ = row >= 0;
  pressedColumn_ = column;
}

void CLinkListCtrl::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QTreeView::mouseReleaseEvent(event);
    return;
  }
  // The release that ends a double click is not another click.
  if (swallowRelease_ || !pressedOnRow_) {
    swallowRelease_ = false;
    pressedOnRow_ = false;
    return;
  }
  pressedOnRow_ = false;
  // The row is the selection as it stands now, the column the one pressed. If the model was reset
  // in between, nothing is selected and nothing is emitted.
  const int row = FirstSelectedRow();
  if (row >= 0) emit cellClicked(row, pressedColumn_);
}

void CLinkListCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
  // Qt sends press, release, double click, release. The first pair has already emitted
  // cellClicked, so a double click on a row gives one cellClicked and one rowDoubleClicked. The
  // next press clears the flag.
  swallowRelease_ = true;
  if (event->button() != Qt::LeftButton) return;
  const auto [row, column] = HitTest(event->position().toPoint());
  if (row < 0) return;
  SelectRow(row);
  const int first = FirstSelectedRow();
  if (first >= 0) emit rowDoubleClicked(first);
}

}  // namespace domivex
