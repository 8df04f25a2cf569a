#include "plans/StatsDialog.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QPieSeries>
#include <QPieSlice>
#include <QTabWidget>
#include <QValueAxis>
#include <QVBoxLayout>

#include "common/GbkQt.h"
#include "common/Skin.h"
#include "plans/Charts.h"
#include "plans/Plan.h"

namespace domivex {

namespace {

double Yuan(CentsAmount a) { return a.fits ? static_cast<double>(a.cents) / 100 : 0; }

QString Label(const ChartBar& bar) {
  return bar.label.empty() ? QStringLiteral("未分类") : Gbk::ToQString(bar.label);
}

QChartView* ViewOf(QChart* chart, QWidget* parent) {
  chart->setAnimationOptions(QChart::NoAnimation);
  auto* view = new QChartView(chart, parent);
  view->setRenderHint(QPainter::Antialiasing);
  return view;
}

}  // namespace

CStatsDialog::CStatsDialog(const CPlan& plan, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("统计 - %1").arg(Gbk::ToQString(plan.name)));
  setFont(skin::NormalFont());
  resize(760, 520);
  tabs_ = new QTabWidget(this);

  // Where the money goes: each work's share of the items' total.
  pie_ = new QPieSeries;
  for (const ChartBar& bar : CostByCategory(plan)) {
    if (!bar.first.fits || bar.first.cents <= 0) continue;
    QPieSlice* slice = pie_->append(Label(bar), Yuan(bar.first));
    slice->setLabel(QStringLiteral("%1 ¥%2").arg(Label(bar), Gbk::ToQString(FormatCents(bar.first))));
  }
  for (QPieSlice* slice : pie_->slices()) {
    slice->setLabel(QStringLiteral("%1 (%2%)").arg(slice->label()).arg(slice->percentage() * 100, 0, 'f', 1));
  }
  pie_->setLabelsVisible(pie_->count() <= 12);
  auto* pieChart = new QChart;
  pieChart->addSeries(pie_);
  pieChart->setTitle(QStringLiteral("各项费用占比"));
  pieChart->legend()->setAlignment(Qt::AlignRight);
  tabs_->addTab(ViewOf(pieChart, tabs_), QStringLiteral("费用占比"));

  // Budget against what was actually spent, work by work.
  auto* budget = new QBarSet(QStringLiteral("预算"));
  auto* actual = new QBarSet(QStringLiteral("实际"));
  QStringList categories;
  double largest = 0;
  for (const ChartBar& bar : BudgetAgainstActual(plan)) {
    categories << Label(bar);
    *budget << Yuan(bar.first);
    *actual << (bar.hasSecond ? Yuan(bar.second) : 0);
    largest = std::max({largest, Yuan(bar.first), bar.hasSecond ? Yuan(bar.second) : 0});
  }
  bars_ = new QBarSeries;
  bars_->append(budget);
  bars_->append(actual);
  auto* barChart = new QChart;
  barChart->addSeries(bars_);
  barChart->setTitle(QStringLiteral("预算与实际"));
  auto* axisX = new QBarCategoryAxis;
  axisX->append(categories);
  barChart->addAxis(axisX, Qt::AlignBottom);
  bars_->attachAxis(axisX);
  auto* axisY = new QValueAxis;
  axisY->setRange(0, largest > 0 ? largest * 1.1 : 1);
  axisY->setLabelFormat(QStringLiteral("%.0f"));
  barChart->addAxis(axisY, Qt::AlignLeft);
  bars_->attachAxis(axisY);
  tabs_->addTab(ViewOf(barChart, tabs_), QStringLiteral("预算与实际"));

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);
}

}  // namespace domivex
