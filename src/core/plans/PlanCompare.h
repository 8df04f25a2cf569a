#pragma once
// Two plans side by side: by work (装修内容) and by item, with what each costs
// in either plan, the difference in yuan and in percent of the first, and the
// totals. Money is added in whole cents, as the budget sheet adds it.
#include <string>
#include <vector>

#include "plans/Money.h"

namespace domivex {

class CPlan;

// One item as one plan holds it; `present` is false when the plan lacks it.
struct CompareSide {
  bool present = false;
  std::string material;  // GBK, trimmed
  std::string unitPrice, quantity, unit;
  CentsAmount amount;
};

enum class CompareStatus { Same, Changed, Added, Removed };

struct ItemComparison {
  CompareStatus status = CompareStatus::Same;
  CompareSide first, second;
  CentsAmount difference;  // second - first
};

struct CategoryComparison {
  std::string category;  // GBK, trimmed; empty for items without a work
  std::vector<ItemComparison> items;
  CentsAmount first, second, difference;
};

// A line below the items (直接费, a fee, 税前合计) or the plans' totals.
struct AmountComparison {
  std::string label;  // GBK
  CentsAmount first, second, difference;
};

struct PlanComparison {
  std::vector<CategoryComparison> categories;
  CentsAmount first, second, difference;  // the items: 直接费
  int firstCount = 0, secondCount = 0;    // items that hold an amount
  // When either plan has fees: 直接费, then each fee either plan charges (优惠
  // as a negative amount), and 税前合计 and 税金 when either pays tax.
  std::vector<AmountComparison> fees;
  AmountComparison total;  // 合计, fees included
};

// Works in the order they first appear, the first plan's before those only the
// second has. Within a work, items pair by equal material text (the k-th with
// the k-th), then the rest by their order; what is left is added or removed.
// Rows without a price and a total (IsEmptyBudgetItem) take no part.
PlanComparison ComparePlans(const CPlan& first, const CPlan& second);

// second - first; out of range when either is.
CentsAmount DifferenceCents(CentsAmount first, CentsAmount second);
// "+1,234.50", "-250.00", "0.00", or the out-of-range text.
std::string FormatDifference(CentsAmount difference);
// The difference in percent of the first amount (its size, so the sign follows
// the difference), one decimal: "+12.5%", "-100.0%", "0.0%". "—" (GBK) when
// the first amount is 0 or either amount is out of range.
std::string FormatPercent(CentsAmount first, CentsAmount difference);

// The comparison's GBK page; `date` is the GBK text shown as its date.
std::string BuildComparePage(CPlan& first, CPlan& second, const std::string& date);

// Writes the page to <appFolder>temp/compare_<id1>_<id2>.html; the path, or
// empty when it cannot be written.
std::string WriteComparePage(CPlan& first, CPlan& second, const std::string& appFolder, const std::string& date);

}  // namespace domivex
