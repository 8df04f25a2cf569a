#pragma once
// Asks for a plan's name and room counts, for a new plan or a rename.
#include <QDialog>
#include <array>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;

namespace domivex {

class CPlanDialog : public QDialog {
  Q_OBJECT
 public:
  enum class Mode { New, Modify };
  // name and counts: GBK. A new plan's counts start at 2, 1, 1, 1; a rename
  // starts at the plan's own, so that it changes nothing the user did not touch.
  CPlanDialog(Mode mode, const std::string& name, QWidget* parent,
              const std::array<std::string, 4>& counts = {"2", "1", "1", "1"});

  // After "保存": the fitted name and the four counts as typed (GBK).
  const std::string& Name() const { return name_; }
  const std::array<std::string, 4>& Counts() const { return counts_; }

  QLineEdit* OldNameBox() const { return oldName_; }
  QLineEdit* NewNameBox() const { return newName_; }
  QComboBox* CountBox(int i) const { return countBoxes_[i]; }
  QLabel* OldNameLabel() const { return oldNameLabel_; }

 public slots:
  void accept() override;

 private:
  QLabel* oldNameLabel_;
  QLineEdit* oldName_;
  QLineEdit* newName_;
  std::array<QComboBox*, 4> countBoxes_{};
  std::string name_;
  std::array<std::string, 4> counts_;
};

}  // namespace domivex
