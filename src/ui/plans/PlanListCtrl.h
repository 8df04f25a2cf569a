#pragma once
// The owner-drawn list of both plan pages: fixed 18-pixel rows, tick boxes,
// row numbers, a blue underlined link column and grid lines.
#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <functional>
#include <string>
#include <vector>

namespace domivex {

// Rows are fetched on demand from their owner, so a list of thousands of plans
// or items costs no copies.
class CPlanRowsModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  // cell(row, column) → GBK text of that cell.
  using CellFn = std::function<std::string(int row, int column)>;
  CPlanRowsModel(QStringList headings, QObject* parent);
  void SetSource(int rows, CellFn cell);
  void RowsChanged(int first, int last);
  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : rows_; }
  int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : headings_.size(); }
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  std::string Cell(int row, int column) const { return cell_ ? cell_(row, column) : std::string(); }
  // A cell drawn in a colour of its own (over budget in red); none by default.
  using WarnFn = std::function<bool(int row, int column)>;
  void SetWarning(WarnFn warn) { warn_ = std::move(warn); }
  bool Warns(int row, int column) const { return warn_ && warn_(row, column); }

 private:
  QStringList headings_;
  int rows_ = 0;
  CellFn cell_;
  WarnFn warn_;
};

class CPlanListCtrl : public QTableView {
  Q_OBJECT
 public:
  static constexpr int kRowHeight = 18;
  // linkColumn: drawn blue and underlined. Column 0 is the tick box, column 1 the row number.
  CPlanListCtrl(const QStringList& headings, const std::vector<int>& widths, int linkColumn, QWidget* parent);

  CPlanRowsModel* Rows() const { return model_; }
  // The current row when it is selected, else the first selected row; -1 when none.
  int SelectedRow() const;
  void SelectRow(int row);
  // The column under a point of the viewport, -1 when none.
  int ColumnAt(const QPoint& viewportPoint) const { return columnAt(viewportPoint.x()); }

 signals:
  // A left click on a cell, after the selection has followed it.
  void cellClicked(int row, int column);
  void rowDoubleClicked(int row);

 protected:
  // Home and End go to the first and the last row, as in any list.
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  // A cell whose text is cut shows the whole of it as a tooltip.
  bool viewportEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  CPlanRowsModel* model_;
  int linkColumn_;

  bool endsDoubleClick_ = false;
};

}  // namespace domivex
