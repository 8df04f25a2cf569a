#pragma once
// Importing items from a spreadsheet: the first rows of the file, a drop-down
// per field to choose its column, the row the items start at, and the rows
// that will not be imported, all seen before anything is added.
#include <QDialog>
#include <QString>
#include <array>
#include <functional>
#include <vector>

#include "plans/ItemImport.h"

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace domivex {

class CImportDialog : public QDialog {
  Q_OBJECT
 public:
  CImportDialog(const QString& path, QWidget* parent = nullptr);

  // The items to append (GBK texts, totals as the editor makes them); empty
  // when the file could not be read.
  const std::vector<PlanItem>& Items() const { return outcome_.items; }
  // False when the file could not be read; ErrorText() then says why.
  bool Readable() const { return sheet_.error.isEmpty(); }
  QString ErrorText() const;

  // An unreadable file: the message box, and nothing to import.
  int exec() override;

  const ImportColumns& Columns() const { return columns_; }
  const ImportOutcome& Outcome() const { return outcome_; }
  QTableWidget* Preview() const { return preview_; }
  QComboBox* FieldBox(ImportField field) const { return fieldBoxes_[static_cast<int>(field)]; }
  QSpinBox* StartRowBox() const { return startRow_; }
  QListWidget* ProblemList() const { return problems_; }
  QLabel* SummaryLabel() const { return summary_; }
  QPushButton* ImportButton() const { return import_; }

  // Rows the preview shows at most.
  static constexpr int kPreviewRows = 50;

 private:
  void BuildPreview();
  void Refresh();
  void StylePreview();

  QString fileName_;
  ImportSheet sheet_;
  ImportColumns columns_;
  ImportOutcome outcome_;
  int columnCount_ = 0;
  QTableWidget* preview_ = nullptr;
  std::array<QComboBox*, kImportFieldCount> fieldBoxes_{};
  QSpinBox* startRow_ = nullptr;
  QLabel* summary_ = nullptr;
  QListWidget* problems_ = nullptr;
  QLabel* problemsLabel_ = nullptr;
  QPushButton* import_ = nullptr;
};

// Asks for the file to import (a file dialog); empty when the user cancels.
using OpenPathChooser =
    std::function<QString(QWidget* parent, const QString& caption, const QString& folder, const QString& filter)>;
OpenPathChooser& ChooseOpenPath();
QString AskImportPath(QWidget* parent);

}  // namespace domivex
