#pragma once
// Charts for the printed pages, drawn as inline SVG so that they stay sharp in
// a PDF: what each work costs, and budget against actual by work.
#include <string>
#include <vector>

#include "plans/Money.h"

namespace domivex {

class CPlan;

struct ChartBar {
  std::string label;  // GBK
  CentsAmount first, second;
  bool hasSecond = false;
};

// The plan's cost by work (装修内容), in order of first appearance; works that
// cost nothing are left out.
std::vector<ChartBar> CostByCategory(const CPlan& plan);
// Budget and known actual amounts by work; works with nothing budgeted and
// nothing spent are left out.
std::vector<ChartBar> BudgetAgainstActual(const CPlan& plan);

// A horizontal bar chart (GBK SVG); the second bar of a row when it has one.
// Empty when there is nothing to draw or an amount cannot be shown.
std::string BarChartSvg(const std::vector<ChartBar>& bars, const std::string& title, const std::string& firstName,
                        const std::string& secondName);

}  // namespace domivex
