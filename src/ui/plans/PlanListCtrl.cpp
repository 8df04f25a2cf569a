/*
 * Draws a plan table whose cell texts are fetched from its owner on demand. SetSource hands the
 * model a row count and a callback; painting, tooltips and data() all read through that callback,
 * so the owner's rows must match the count given. The delegate paints whole cells itself, grid
 * lines included, and the tooltip code repeats its font and margins to decide whether a text was
 * cut. Mouse handling lets the base view update the selection first, then reports clicks and
 * double clicks as signals.
 */
#include "plans/PlanListCtrl.h"

#include <QHeaderView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QToolTip>
#include <QPainter>
#include <utility>

#include "common/GbkQt.h"
#include "common/Skin.h"
#include "plans/PlanTexts.h"

namespace domivex {

namespace {

const QColor kSelection(51, 102, 153);
const QColor kGrid(49, 96, 144);

// Casts the index's model straight to CPlanRowsModel, so the view must be attached to that model
// directly; a sort or filter proxy in between would make the cast invalid.
class RowDelegate : public QStyledItemDelegate {
 public:
  RowDelegate(int linkColumn, QObject* parent) : QStyledItemDelegate(parent), linkColumn_(linkColumn) {}

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QRect r = option.rect;
    const bool selected = option.state & QStyle::State_Selected;
    p->save();
    p->fillRect(r, selected ? kSelection : QColor(Qt::white));
    p->setPen(kGrid);
    // Bottom and right edges are enough for a full grid, as the neighbouring cells supply the
    // other two; the view's own grid is switched off.
    p->drawLine(r.left(), r.bottom(), r.right(), r.bottom());
    p->drawLine(r.right(), r.top(), r.right(), r.bottom());
    const auto* model = static_cast<const CPlanRowsModel*>(index.model());
    if (index.column() == 0) {
      const bool ticked = model->Cell(index.row(), 0) == plantext::Ticked();
      // 18 - 5 gives a 13-pixel square, cut from the image's top left corner and not scaled.
      const int side = CPlanListCtrl::kRowHeight - 5;
      p->drawPixmap(r.left() + 4, r.top() + 2, skin::Image(ticked ? 167 : 168), 0, 0, side, side);
    } else {
      // The number is the position in the list, not a stored value: row 0 shows 00001, and sorting
      // does not carry numbers along with plans.
      QString text = index.column() == 1 ? QStringLiteral("%1").arg(index.row() + 1, 5, 10, QLatin1Char('0'))
                                         : Gbk::ToQString(model->Cell(index.row(), index.column()));
      const bool link = index.column() == linkColumn_;
      p->setFont(link ? skin::UnderlineFont() : skin::NormalFont());
      const QColor plain = model->Warns(index.row(), index.column()) ? QColor(0xc0, 0, 0) : QColor(Qt::black);
      // White on a selected row wins over link blue, which wins over the warning red.
      p->setPen(selected ? QColor(Qt::white) : (link ? QColor(Qt::blue) : plain));
      // Takes 5 pixels off the width, so a 100-pixel column has 95 for text. viewportEvent
      // subtracts the same 5; change both together.
      const QRect textRect = r.adjusted(2, 0, -3, -1);
      p->setClipRect(textRect);
      // A text wider than its column ends in "…" (the whole of it in the tooltip), never in half a glyph.
      p->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                  p->fontMetrics().elidedText(text, Qt::ElideRight, textRect.width()));
    }
    p->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return QSize(10, CPlanListCtrl::kRowHeight);
  }

 private:
  int linkColumn_;
};

}  // namespace

CPlanRowsModel::CPlanRowsModel(QStringList headings, QObject* parent)
    : QAbstractTableModel(parent), headings_(std::move(headings)) {}

// The reset makes the view drop its selection and current cell, so callers choose a row again
// afterwards. Call this whenever the number of rows changes; for new contents in the same rows
// RowsChanged is enough.
void CPlanRowsModel::SetSource(int rows, CellFn cell) {
  beginResetModel();
  rows_ = rows;
  cell_ = std::move(cell);
  endResetModel();
}

void CPlanRowsModel::RowsChanged(int first, int last) {
  // An empty list arrives here as (0, -1) and has no valid index to announce.
  if (rows_ == 0 || first > last) return;
  emit dataChanged(index(first, 0), index(last, columnCount() - 1));
}

QVariant CPlanRowsModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid()) return {};
  return Gbk::ToQString(Cell(index.row(), index.column()));
}

QVariant CPlanRowsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
  return headings_.value(section);
}

CPlanListCtrl::CPlanListCtrl(const QStringList& headings, const std::vector<int>& widths, int linkColumn,
                             QWidget* parent)
    : QTableView(parent), model_(new CPlanRowsModel(headings, this)), linkColumn_(linkColumn) {

  setModel(model_);
  // The view does not take ownership of a delegate; the parent passed here is what frees it.
  setItemDelegate(new RowDelegate(linkColumn, this));
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(false);
  setWordWrap(false);
  setFont(skin::NormalFont());
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // The header's minimum section size (from the style) would win over the row height.
  verticalHeader()->setMinimumSectionSize(kRowHeight);
  verticalHeader()->setDefaultSectionSize(kRowHeight);
  horizontalHeader()->setFont(skin::NormalFont());
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setStretchLastSection(false);
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  for (size_t c = 0; c < widths.size(); ++c) setColumnWidth(static_cast<int>(c), widths[c]);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
}

int CPlanListCtrl::SelectedRow() const {
  // The row the keys or the mouse last moved to, when it is selected.
  const QModelIndex current = currentIndex();
  // Ctrl+click can leave the current row unselected, hence the check before trusting it.
  if (current.isValid() && selectionModel()->isRowSelected(current.row(), {})) return current.row();
  int first = -1;
  // selectedRows() promises no order, so the smallest is searched for: 7, 3, 5 gives 3.
  for (const QModelIndex& index : selectionModel()->selectedRows()) {
    if (first < 0 || index.row() < first) first = index.row();
  }
  return first;
}

// A row out of range, such as row 0 of an empty list, leaves nothing selected, and SelectedRow
// then returns -1.
void CPlanListCtrl::SelectRow(int row) {
  clearSelection();
  if (row < 0 || row >= model_->rowCount()) return;
  const QModelIndex index = model_->index(row, 0);
  selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  scrollTo(index);
}

QModelIndex CPlanListCtrl::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
  if ((action == MoveHome || action == MoveEnd) && model_->rowCount() > 0) {
    // Without a current cell the column is -1; max turns that into column 0 so the index stays
    // valid.
    const int column = std::max(currentIndex().column(), 0);
    return model_->index(action == MoveHome ? 0 : model_->rowCount() - 1, column);
  }
  return QTableView::moveCursor(action, modifiers);
}

bool CPlanListCtrl::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex index = indexAt(help->pos());
    // Columns 0 and 1 are left out because the delegate draws a picture and a row number there,
    // not the model's text.
    const QString text = index.isValid() && index.column() > 1 ? model_->data(index, Qt::DisplayRole).toString() : QString();
    const QFont font = index.column() == linkColumn_ ? skin::UnderlineFont() : skin::NormalFont();
    if (!text.isEmpty() && QFontMetrics(font).horizontalAdvance(text) > visualRect(index).width() - 5) {
      QToolTip::showText(help->globalPos(), text, viewport(), visualRect(index));
    } else {
      QToolTip::hideText();
    }
    return true;
  }
  return QTableView::viewportEvent(event);
}

void CPlanListCtrl::mouseReleaseEvent(QMouseEvent* event) {

  // The base class runs first so that the selection is settled when a receiver of cellClicked asks
  // for SelectedRow.
  QTableView::mouseReleaseEvent(event);
  if (event->button() != Qt::LeftButton) return;
  // The release that ends a double click is no second click.
  if (std::exchange(endsDoubleClick_, false)) return;
  const QModelIndex index = indexAt(event->position().toPoint());
  emit cellClicked(index.isValid() ? index.row() : -1, ColumnAt(event->position().toPoint()));
}

void CPlanListCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
  QTableView::mouseDoubleClickEvent(event);
  // Set before the signal goes out, so that a release delivered while the receiver is still
  // running is recognised too.
  if (event->button() == Qt::LeftButton) endsDoubleClick_ = true;
  const QModelIndex index = indexAt(event->position().toPoint());
  if (index.isValid()) emit rowDoubleClicked(index.row());
}

}  // namespace domivex
