#include "plans/StatsDialog.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QLegend>
#include <QLegendMarker>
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

// Twelve clearly different colours in an order where neighbours never look alike.
const QColor kSliceColours[] = {QColor(0x4e, 0x79, 0xa7), QColor(0xf2, 0x8e, 0x2b), QColor(0x59, 0xa1, 0x4f),
                                QColor(0xe1, 0x57, 0x59), QColor(0x76, 0xb7, 0xb2), QColor(0xed, 0xc9, 0x48),
                                QColor(0xb0, 0x7a, 0xa1), QColor(0x9c, 0x75, 0x5f), QColor(0x17, 0xbe, 0xcf),
                                QColor(0xff, 0x9d, 0xa7), QColor(0x8c, 0x8c, 0x8c), QColor(0xbc, 0xbd, 0x22)};

// 1, 2 or 5 times a power of ten: axis steps a reader can add up in their head.
double RoundStep(double largest, int steps) {
  const double rough = largest / steps;
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * power >= rough) return m * power;
  }
  return 10 * power;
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
  QStringList legend;
  for (const ChartBar& bar : CostByCategory(plan)) {
    if (!bar.first.fits || bar.first.cents <= 0) continue;
    pie_->append(Label(bar), Yuan(bar.first));
    legend << QStringLiteral("%1 ¥%2").arg(Label(bar), Gbk::ToQString(FormatCents(bar.first)));
  }
  // The pie leaves room around it for the labels; a slice too thin for its own label has it in the legend only.
  pie_->setPieSize(0.55);
  const QList<QPieSlice*> slices = pie_->slices();
  const int count = static_cast<int>(slices.size());
  constexpr int kColours = static_cast<int>(std::size(kSliceColours));
  for (int i = 0; i < count; ++i) {
    QPieSlice* slice = slices[i];
    // The last slice meets the first: it never takes the first one's colour.
    const int colour = i == count - 1 && count > 1 && i % kColours == 0 ? 5 : i % kColours;
    slice->setColor(kSliceColours[colour]);
    slice->setBorderColor(Qt::white);
    slice->setLabel(QStringLiteral("%1 %2%").arg(slice->label()).arg(slice->percentage() * 100, 0, 'f', 1));
    slice->setLabelVisible(slice->percentage() >= 0.03);
    slice->setLabelArmLengthFactor(0.12);
  }
  auto* pieChart = new QChart;
  pieChart->addSeries(pie_);
  pieChart->setTitle(QStringLiteral("各项费用占比"));
  pieChart->legend()->setAlignment(Qt::AlignRight);
  // The legend says the amounts; the labels on the pie only name and share.
  const QList<QLegendMarker*> markers = pieChart->legend()->markers(pie_);
  for (int i = 0; i < markers.size() && i < legend.size(); ++i) markers[i]->setLabel(legend[i]);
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
  // Many works: their names turn so that none is cut.
  if (categories.size() > 6) axisX->setLabelsAngle(-45);
  barChart->addAxis(axisX, Qt::AlignBottom);
  bars_->attachAxis(axisX);
  auto* axisY = new QValueAxis;
  constexpr int kSteps = 5;
  const double step = largest > 0 ? RoundStep(largest, kSteps) : 1;
  const int ticks = largest > 0 ? static_cast<int>(std::ceil(largest / step - 1e-9)) : kSteps;
  axisY->setRange(0, step * std::max(ticks, 1));
  axisY->setTickCount(std::max(ticks, 1) + 1);
  axisY->setLabelFormat(QStringLiteral("%.0f 元"));

  barChart->addAxis(axisY, Qt::AlignLeft);
  bars_->attachAxis(axisY);
  tabs_->addTab(ViewOf(barChart, tabs_), QStringLiteral("预算与实际"));

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);
}

}  // namespace domivex
