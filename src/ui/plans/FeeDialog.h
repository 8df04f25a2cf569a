#pragma once
// The fees below a plan's items: management and contingency in percent of the
// direct cost, design as an amount, a discount as an amount or a percentage,
// and tax in percent of the sum before tax. The lines show as they are typed.
#include <QDialog>
#include <array>

#include "plans/Plan.h"

class QLabel;
class QLineEdit;

namespace domivex {

class CFeeDialog : public QDialog {
  Q_OBJECT
 public:
  enum Field { Management, Design, Contingency, Discount, Tax, kFields };

  CFeeDialog(const CPlan& plan, QWidget* parent);
  const PlanFees& Fees() const { return fees_; }
  QLineEdit* Box(Field field) const { return boxes_[field]; }
  QLabel* Lines() const { return lines_; }
  QLabel* Hint() const { return hint_; }

 public slots:
  void accept() override;

 private:
  PlanFees Typed() const;
  void Recalculate();

  CPlan plan_;
  PlanFees fees_;
  std::array<QLineEdit*, kFields> boxes_{};
  QLabel* lines_;
  QLabel* hint_;
};

// The fee lines as the live total and the sheets show them, one per line (GBK
// label, amount text); only the lines that are not zero, and always 直接费 and 合计.
std::vector<std::pair<QString, QString>> FeeLineTexts(const CPlan& plan);

}  // namespace domivex
