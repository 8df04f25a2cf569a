#pragma once
// The 统计 view: where the money goes (a pie of the cost by work) and budget
// against actual by work (bars), for people who would rather look than read.
#include <QDialog>

class QTabWidget;

class QChartView;
class QPieSeries;
class QBarSeries;

namespace domivex {

class CPlan;

class CStatsDialog : public QDialog {
  Q_OBJECT
 public:
  CStatsDialog(const CPlan& plan, QWidget* parent);
  QPieSeries* CostSeries() const { return pie_; }
  QBarSeries* BudgetActualSeries() const { return bars_; }
  QTabWidget* Tabs() const { return tabs_; }

 private:
  QTabWidget* tabs_;
  QPieSeries* pie_;
  QBarSeries* bars_;
};

}  // namespace domivex
