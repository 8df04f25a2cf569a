#pragma once
// Importing items from a spreadsheet. The file is read on a worker thread with
// a progress bar and 取消, so the window answers whatever the file holds; then
// the first rows of each sheet, a drop-down per field to choose its column, the
// row the items start at, what section rows give the items, the fees the sheet
// names and the rows that will not be imported, all seen before anything is added.
#include <QDialog>
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "import/ImportSheet.h"
#include "import/ItemImport.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTableWidget;
class QTimer;

namespace domivex {

class CImportDialog : public QDialog {
  Q_OBJECT
 public:
  CImportDialog(const QString& path, QWidget* parent = nullptr);
  ~CImportDialog() override;

  // True once the file has been read (or failed, or was cancelled).
  bool Loaded() const { return loaded_; }
  // Lets the reading finish, answering events meanwhile; false on time-out.
  bool WaitUntilLoaded(int milliseconds = 60'000);

  // The items to append (GBK texts, totals as the editor makes them), the
  // sheets chosen one after another; empty when the file could not be read.
  // Made when asked for: the preview itself holds no copy of a large sheet as items.
  const std::vector<PlanItem>& Items() const;
  // The room (GBK) a section gave each item, "" for none.
  const std::vector<std::string>& ItemRooms() const;
  // The fees the sheets name, and whether the user wants them as the plan's.
  bool ApplyFees() const;
  const PlanFees& Fees() const { return fees_; }
  // False when the file could not be read; ErrorText() then says why.
  bool Readable() const { return loaded_ && book_.error.empty(); }
  QString ErrorText() const;

  // An unreadable file: the message box, and nothing to import.
  int exec() override;
  // Accepting waits for the reading to end (the button exists only then; a
  // caller may accept at once).
  void accept() override;

  // The sheet shown: its columns and what they give.
  const ImportColumns& Columns() const;
  const ImportOutcome& Outcome() const;
  QTableWidget* Preview() const { return preview_; }
  QComboBox* FieldBox(ImportField field) const { return fieldBoxes_[static_cast<int>(field)]; }
  QSpinBox* StartRowBox() const { return startRow_; }
  QComboBox* SheetBox() const { return sheetBox_; }
  QCheckBox* SheetIncludedBox() const { return includeSheet_; }
  QComboBox* SectionBox() const { return sectionBox_; }
  QCheckBox* PastQuoteBox() const { return pastQuote_; }
  QCheckBox* FeesBox() const { return feesBox_; }
  QLabel* TotalLabel() const { return totalLabel_; }
  QListWidget* ProblemList() const { return problems_; }
  QLabel* SummaryLabel() const { return summary_; }
  QLabel* AboutLabel() const { return about_; }
  QPushButton* ImportButton() const { return import_; }
  QPushButton* CancelButton() const { return cancel_; }
  QProgressBar* ProgressBar() const { return progress_; }

  // Rows the preview shows at most.
  static constexpr int kPreviewRows = 50;

 private:
  struct Reading;
  struct SheetChoice {
    ImportColumns columns;
    ImportOptions options;
    bool included = false;
    bool built = false;  // the outcome is that of the columns and options
    ImportOutcome outcome;
  };

  void Poll();
  void OnLoaded();
  void BuildMain();
  void ShowSheet(int index);
  void BuildPreview();
  void Refresh();
  void Combine();
  void StylePreview();
  const CImportSheet& Sheet() const { return *book_.sheets[static_cast<std::size_t>(current_)]; }

  QString fileName_;
  std::shared_ptr<Reading> reading_;
  bool loaded_ = false;
  bool executing_ = false;
  ImportBook book_;
  std::vector<SheetChoice> choices_;
  int current_ = 0;
  int columnCount_ = 0;
  bool filling_ = false;  // controls being set from a sheet's choices
  void MakeItems() const;
  int itemCount_ = 0;
  mutable bool itemsMade_ = false;
  mutable std::vector<PlanItem> items_;
  mutable std::vector<std::string> itemRooms_;
  PlanFees fees_;
  bool hasFees_ = false;

  QStackedWidget* pages_ = nullptr;
  QTimer* timer_ = nullptr;
  QLabel* reading_label_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QPushButton* stop_ = nullptr;
  QLabel* about_ = nullptr;
  QComboBox* sheetBox_ = nullptr;
  QCheckBox* includeSheet_ = nullptr;
  QTableWidget* preview_ = nullptr;
  std::array<QComboBox*, kImportFieldCount> fieldBoxes_{};
  QSpinBox* startRow_ = nullptr;
  QComboBox* sectionBox_ = nullptr;
  QCheckBox* pastQuote_ = nullptr;
  QLabel* summary_ = nullptr;
  QLabel* totalLabel_ = nullptr;
  QCheckBox* feesBox_ = nullptr;
  QListWidget* problems_ = nullptr;
  QLabel* problemsLabel_ = nullptr;
  QPushButton* import_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

// Asks for the file to import (a file dialog); empty when the user cancels.
using OpenPathChooser =
    std::function<QString(QWidget* parent, const QString& caption, const QString& folder, const QString& filter)>;
OpenPathChooser& ChooseOpenPath();
QString AskImportPath(QWidget* parent);

}  // namespace domivex
