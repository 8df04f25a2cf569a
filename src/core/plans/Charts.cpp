/*
 * Adds up a plan's amounts by work and draws such sums as horizontal bars in inline SVG.
 * CostByCategory and BudgetAgainstActual each prepare a list of bars, the second with an actual
 * amount beside the budget where one is known. BarChartSvg goes through its list twice, first to
 * find the largest amount and the row layout, then to draw each row to that scale.
 */
#include "plans/Charts.h"

#include <algorithm>
#include <map>

#include "common/Gbk.h"
#include "common/TextEncode.h"
#include "plans/Plan.h"
#include "plans/Settlement.h"

namespace domivex {

std::vector<ChartBar> CostByCategory(const CPlan& plan) {
  std::vector<ChartBar> bars;
  // Maps a work to its position in `bars`; a position stays good when the vector grows, where a
  // pointer might not. Erasing shifts positions, so it waits until the adding is done.
  std::map<std::string, size_t> index;
  for (const PlanItem& item : plan.items) {
    const CentsAmount line = LineCents(item);
    auto [it, added] = index.try_emplace(item.category, bars.size());
    if (added) {
      bars.emplace_back();
      bars.back().label = item.category;
    }
    bars[it->second].first = AddCents(bars[it->second].first, line);
  }
  // Judged on the finished sum. A sum that does not fit is kept, which makes BarChartSvg draw
  // nothing rather than a chart with a cost missing.
  bars.erase(std::remove_if(bars.begin(), bars.end(), [](const ChartBar& b) { return b.first.fits && b.first.cents == 0; }),
             bars.end());
  return bars;
}

std::vector<ChartBar> BudgetAgainstActual(const CPlan& plan) {
  std::vector<ChartBar> bars;
  for (const SettlementRow& row : Settle(plan).rows) {
    // A new plan lists every work; one with nothing budgeted or spent would be an empty row.
    if (row.withActual == 0 && row.budget.fits && row.budget.cents == 0) continue;
    // Without any actual amount the row has no second bar, so unknown spending is not drawn as
    // zero.
    bars.push_back({row.category, row.budget, row.actual, row.withActual > 0});
  }
  return bars;
}

std::string BarChartSvg(const std::vector<ChartBar>& bars, const std::string& title, const std::string& firstName,
                        const std::string& secondName) {
  std::int64_t largest = 0;
  bool anySecond = false;
  for (const ChartBar& b : bars) {
    if (!b.first.fits || (b.hasSecond && !b.second.fits)) return {};
    largest = std::max({largest, b.first.cents, b.hasSecond ? b.second.cents : 0});
    anySecond = anySecond || b.hasSecond;
  }
  // Also keeps `width` below from dividing by zero.
  if (bars.empty() || largest <= 0) return {};
  // One row with a second bar makes all rows 30 high, so the spacing stays even: three rows give
  // 30 + 3 × 30 + 10 = 130, against 100 with single bars.
  const int labelWidth = 130, barArea = 420, rowHeight = anySecond ? 30 : 20, top = 30;
  const int height = top + static_cast<int>(bars.size()) * rowHeight + 10;
  std::string svg = "<svg class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" width=\"680\" height=\"" +
                    std::to_string(height) + "\" viewBox=\"0 0 680 " + std::to_string(height) +
                    "\" font-size=\"12\">\r\n<text x=\"0\" y=\"16\" font-weight=\"bold\">" + EscapeHtml(title) + "</text>\r\n";
  if (anySecond) {
    svg += "<rect x=\"380\" y=\"6\" width=\"12\" height=\"10\" fill=\"#4a7fb5\"/><text x=\"396\" y=\"16\">" +
           EscapeHtml(firstName) + "</text>\r\n<rect x=\"480\" y=\"6\" width=\"12\" height=\"10\" fill=\"#e08a3c\"/>"
           "<text x=\"496\" y=\"16\">" + EscapeHtml(secondName) + "</text>\r\n";
  }
  // With a largest amount of 100000 cents, 25000 gives 105 units. 100 would round down to 0 and is
  // raised to 1 so that it stays visible; zero and negative amounts get no width.
  auto width = [&](std::int64_t cents) { return cents <= 0 ? 0 : std::max<std::int64_t>(1, cents * barArea / largest); };
  int y = top;
  for (const ChartBar& b : bars) {
    const std::string label = b.label.empty() ? Gbk::FromUtf8("未分类") : b.label;
    // Shortened before escaping, so the cut cannot fall inside an HTML entity.
    svg += "<text x=\"0\" y=\"" + std::to_string(y + 13) + "\">" + EscapeHtml(TruncateWithDots(label, 18)) + "</text>";
    // In a 30-high row the first bar covers y + 2 to y + 14 and the second y + 15 to y + 27, so
    // they do not touch.
    const int barHeight = anySecond ? 12 : 14;
    svg += "<rect x=\"" + std::to_string(labelWidth) + "\" y=\"" + std::to_string(y + 2) + "\" width=\"" +
           std::to_string(width(b.first.cents)) + "\" height=\"" + std::to_string(barHeight) + "\" fill=\"#4a7fb5\"/>";
    svg += "<text x=\"" + std::to_string(labelWidth + width(b.first.cents) + 4) + "\" y=\"" + std::to_string(y + 13) +
           "\">" + FormatCents(b.first) + "</text>";
    if (b.hasSecond) {
      svg += "<rect x=\"" + std::to_string(labelWidth) + "\" y=\"" + std::to_string(y + 15) + "\" width=\"" +
             std::to_string(width(b.second.cents)) + "\" height=\"12\" fill=\"#e08a3c\"/>";
      svg += "<text x=\"" + std::to_string(labelWidth + width(b.second.cents) + 4) + "\" y=\"" +
             std::to_string(y + 26) + "\">" + FormatCents(b.second) + "</text>";
    }
    svg += "\r\n";
    y += rowHeight;
  }
  return svg + "</svg>\r\n";
}

}  // namespace domivex
