#pragma once
// 按户型出草稿: the usual works of the flat's rooms, priced from the library,
// listed with a tick each; the ticked ones go into the plan. A plan without
// rooms gets them from its 户型 and a total floor area.
#include <QDialog>
#include <vector>

#include "plans/Plan.h"
#include "prices/Draft.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTreeWidget;

namespace domivex {

class CPriceLibrary;

class CDraftDialog : public QDialog {
  Q_OBJECT
 public:
  CDraftDialog(const CPlan& plan, const CPriceLibrary& library, QWidget* parent);

  // The rooms made from the area (empty when the plan has rooms of its own).
  const std::vector<PlanRoom>& NewRooms() const { return newRooms_; }
  // The lines with the user's ticks.
  std::vector<DraftLine> Lines() const;

  QSpinBox* CountBox(int i) const { return counts_[i]; }  // 室, 厅, 厨, 卫
  QLineEdit* AreaBox() const { return area_; }
  QPushButton* SplitButton() const { return split_; }
  QTreeWidget* List() const { return list_; }
  QLabel* TotalLabel() const { return total_; }
  QPushButton* MakeButton() const { return make_; }

  // Splits the area into rooms and lists their works.
  void SplitArea();

 private:
  void Fill();
  void ShowTotal();
  CPlan plan_;
  const CPriceLibrary& library_;
  std::vector<PlanRoom> newRooms_;
  std::vector<DraftLine> lines_;
  QSpinBox* counts_[4] = {};
  QLineEdit* area_ = nullptr;
  QPushButton* split_ = nullptr;
  QTreeWidget* list_;
  QLabel* total_;
  QPushButton* make_;
};

}  // namespace domivex
