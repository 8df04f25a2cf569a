#pragma once
// The gallery's list whose action columns look like links: three columns of
// GBK texts per row, drawn row by row (house icon, title up to its first TAB,
// underlined blue actions), 21-pixel rows. Model/view, so that a hundred
// thousand albums cost only the rows on screen.
#include <QAbstractTableModel>
#include <QTreeView>
#include <array>
#include <string>
#include <vector>

#include "gallery/GalleryCatalogue.h"

namespace domivex {

class CLinkListModel : public QAbstractTableModel, public IMatchRows {
  Q_OBJECT
 public:
  using Row = std::array<std::string, 3>;

  CLinkListModel(const std::array<QString, 3>& headers, QObject* parent);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // IMatchRows: appends at the end (batched while a reset is open).
  int RowCount() const override { return static_cast<int>(rows_.size()); }
  void AppendRow(const std::string& text0, const std::string& text1, const std::string& text2) override;

  void Clear();
  void InsertRow(int at, Row row);
  void RemoveRow(int at);
  // Fills the rows in one reset: fill(*this) appends them.
  template <typename Fill>
  void Refill(Fill fill) {
    beginResetModel();
    rows_.clear();
    resetting_ = true;
    fill(*this);
    resetting_ = false;
    endResetModel();
  }
  const Row& RowAt(int row) const { return rows_[static_cast<size_t>(row)]; }
  // What a cell shows: column 0 up to its first TAB, "sep001" as "，".
  static QString DisplayText(const std::string& text, int column);

 private:
  std::array<QString, 3> headers_;
  std::vector<Row> rows_;
  bool resetting_ = false;
};

class CLinkListCtrl : public QTreeView {
  Q_OBJECT
 public:
  static constexpr int kRowHeight = 21;

  CLinkListCtrl(const std::array<QString, 3>& headers, const std::array<int, 3>& widths, QWidget* parent);

  CLinkListModel* Model() const { return model_; }
  // The first selected row, or -1.
  int FirstSelectedRow() const;
  void SelectRow(int row);
  // The cell (row, column) at a point of the viewport; row -1 outside any row.
  std::pair<int, int> HitTest(QPoint viewportPoint) const;
  // Shown in the middle of the list while it has no rows; empty shows nothing.
  void SetEmptyText(const QString& text);
  const QString& EmptyText() const { return emptyText_; }

 signals:
  // A single click on a row: the first selected row and the clicked column.
  void cellClicked(int row, int column);
  void rowDoubleClicked(int row);

 protected:
  void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  CLinkListModel* model_;
  int pressedColumn_ = -1;
  bool pressedOnRow_ = false;
  bool swallowRelease_ = false;
  QString emptyText_;
};

}  // namespace domivex
