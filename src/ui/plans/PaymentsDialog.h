#pragma once
// The payments of a renovation in stages (首付, 中期, 尾款): date, payee, stage,
// amount and note per row, typed in place; the total paid shows as it is typed.
#include <QDialog>
#include <vector>

#include "plans/Settlement.h"

class QLabel;
class QTableWidget;

namespace domivex {

class CPaymentsDialog : public QDialog {
  Q_OBJECT
 public:
  enum Column { Date, Payee, Stage, Amount, Note, kColumns };

  CPaymentsDialog(const std::vector<PlanPayment>& payments, QWidget* parent);
  const std::vector<PlanPayment>& Payments() const { return payments_; }
  QTableWidget* Table() const { return table_; }
  QLabel* Summary() const { return summary_; }
  void AddRow();
  void RemoveCurrentRow();

 public slots:
  void accept() override;

 private:
  std::vector<PlanPayment> Typed() const;
  void ShowSummary();

  std::vector<PlanPayment> payments_;
  QTableWidget* table_;
  QLabel* summary_;
};

}  // namespace domivex
