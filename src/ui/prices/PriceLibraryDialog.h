#pragma once
// The price library's own window: every price with its date and source,
// searched and sorted by any column; prices deleted, added from the plan's
// item, and exported or imported as Excel (a quote's prices come in with it as
// their source). Every change is saved at once.
#include <QDialog>
#include <functional>
#include <string>

#include "plans/Plan.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace domivex {

class CPriceLibrary;

// The program's one library, read from the folder's data/ when first asked
// for it there (tests run frames on folders of their own).
CPriceLibrary& PriceLibrary(const std::string& appFolder);
// The one last read (from the program folder when none was).
CPriceLibrary& PriceLibrary();

class CPriceLibraryDialog : public QDialog {
  Q_OBJECT
 public:
  // item: the plan's item that 加入价格库 adds (null: the button is off); planName GBK.
  CPriceLibraryDialog(CPriceLibrary& library, const PlanItem* item, const std::string& planName, QWidget* parent);

  enum Column { WorkColumn, MaterialColumn, UnitColumn, PriceColumn, DateColumn, SourceColumn };
  QTreeWidget* List() const { return list_; }
  QLineEdit* SearchBox() const { return search_; }
  QLabel* SampleLabel() const { return sampleLabel_; }
  QLabel* Status() const { return status_; }
  QPushButton* AddItemButton() const { return addItem_; }
  QPushButton* DeleteButton() const { return delete_; }

  // Removes the selected prices and saves.
  void DeleteSelected();
  void AddPlanItem();
  // The commands behind the file buttons, once a file is chosen.
  void ImportFile(const std::string& path);
  void ExportFile(const std::string& path);
  // Fills the list again from the library, with the search applied.
  void Refill();

 private:
  void SaveAndShow(const QString& done);
  CPriceLibrary& library_;
  PlanItem item_;
  bool hasItem_;
  std::string planName_;
  QLineEdit* search_;
  QLabel* sampleLabel_;
  QTreeWidget* list_;
  QLabel* status_;
  QPushButton* addItem_;
  QPushButton* delete_;
};

}  // namespace domivex
