/*
 * Compares two plans and writes the result as an HTML page. ComparePlans groups the items of both
 * plans under their trimmed category, PairItems decides which items face each other, and Pair
 * judges each couple; sums then run from item to category to plan, and the fee lines are added
 * from ComputeFees. BuildComparePage turns that result into table rows and fills the embedded
 * template, and WriteComparePage stores the page. Amounts stay in cents with a fits flag until
 * they are formatted, so an amount out of range is carried along as such instead of showing a
 * wrong number.
 */
#include "plans/PlanCompare.h"

#include <cstddef>
#include <map>

#include "common/AppFolder.h"
#include "common/FileUtil.h"
#include "common/Gbk.h"
#include "common/Numbers.h"
#include "common/TextEncode.h"
#include "plans/BudgetSheet.h"
#include "plans/PageText.h"
#include "plans/Fees.h"
#include "plans/Plan.h"
#include "plans/Rooms.h"

namespace domivex {

namespace embedded {
// The bytes come with their size, and the page text is built from both, so nothing depends on a
// closing zero byte.
extern const unsigned char plan_compare_template[];
extern const std::size_t plan_compare_template_size;
}  // namespace embedded

namespace {

// NoPercent is more than a text to show: DifferenceCells compares against it to see that no
// percentage could be taken. It reads the same as Absent, but the two are used for different
// cases.
DOMIVEX_GBK_TEXT(NoPercent, "—")
DOMIVEX_GBK_TEXT(Absent, "—")
DOMIVEX_GBK_TEXT(NoCategory, "未分类")
DOMIVEX_GBK_TEXT(Subtotal, "小计")
DOMIVEX_GBK_TEXT(AddedMark, "新增")
DOMIVEX_GBK_TEXT(RemovedMark, "删除")
DOMIVEX_GBK_TEXT(Times, " × ")
DOMIVEX_GBK_TEXT(Becomes, " → ")
DOMIVEX_GBK_TEXT(And, " 与 ")
DOMIVEX_GBK_TEXT(Comparison, " 方案比较")
DOMIVEX_GBK_TEXT(DirectCost, "直接费")
DOMIVEX_GBK_TEXT(TotalLabel, "合计")

CompareSide SideOf(const PlanItem& item) {
  // Material and unit are trimmed here because Pair compares them as plain strings, so stray
  // blanks would otherwise mark a row as changed. Price and quantity stay as typed and are evened
  // out later by ShownPrice and ShownQuantity.
  CompareSide side;
  side.present = true;
  side.material = Trim(item.material);
  side.unitPrice = item.unitPrice;
  side.quantity = item.quantity;
  side.unit = Trim(ItemExtra(item, "unit"));
  side.amount = LineCents(item);
  return side;
}

// Price and quantity as the sheets show them, so 120.5 and 120.500000 are one price.
std::string ShownPrice(const CompareSide& side) { return FormatMoneyText(side.unitPrice); }
// An empty quantity counts as 1, so it equals a typed "1" in the comparison and shows as such on
// the page. Both branches are views of the same type, which avoids a temporary string that the
// view would outlive.
std::string ShownQuantity(const CompareSide& side) {
  return FormatQuantity(NumberValue(side.quantity.empty() ? std::string_view("1") : std::string_view(side.quantity)));
}

// The flag is compared too, so an amount out of range never equals one in range that happens to
// hold the same cents.
bool SameAmount(CentsAmount a, CentsAmount b) { return a.fits == b.fits && a.cents == b.cents; }

// Either pointer may be null, but not both: a null first means added, a null second means removed.
// The side that is lacking keeps its default amount, which has to count as zero for the difference
// and the sums to come out right.
ItemComparison Pair(const PlanItem* first, const PlanItem* second) {
  ItemComparison row;
  if (first) row.first = SideOf(*first);
  if (second) row.second = SideOf(*second);
  row.difference = DifferenceCents(row.first.amount, row.second.amount);
  if (!first) {
    row.status = CompareStatus::Added;
  } else if (!second) {
    row.status = CompareStatus::Removed;
  } else {
    // Price and quantity are compared as formatted text, the amount in cents. A row whose amount
    // alone differs is therefore still marked as changed.
    const bool same = row.first.material == row.second.material &&
                      SameAmount(row.first.amount, row.second.amount) &&
                      ShownPrice(row.first) == ShownPrice(row.second) &&
                      ShownQuantity(row.first) == ShownQuantity(row.second) && row.first.unit == row.second.unit;
    row.status = same ? CompareStatus::Same : CompareStatus::Changed;
  }
  return row;
}

// The pointers lead into the plans' own item vectors, so neither plan may gain, lose or move items
// while a comparison runs.
struct Group {
  std::vector<const PlanItem*> first, second;
};

// Each item ends up in exactly one row. With materials A, A, B against A, C, A, the first pass
// couples both A's in order, the second couples B with C, and nothing is left to add or remove.
std::vector<ItemComparison> PairItems(const Group& group) {
  std::vector<ItemComparison> rows;
  std::vector<const PlanItem*> partner(group.first.size(), nullptr);
  std::vector<bool> taken(group.second.size(), false);
  // Equal material first: the same thing in both plans, wherever it stands.
  for (size_t i = 0; i < group.first.size(); ++i) {
    const std::string material = Trim(group.first[i]->material);
    for (size_t j = 0; j < group.second.size(); ++j) {
      // Skipping taken items is what makes repeated materials pair one to one. Two items with no
      // material match each other as well, since their trimmed texts are equal.
      if (taken[j] || Trim(group.second[j]->material) != material) continue;
      taken[j] = true;
      partner[i] = group.second[j];
      break;
    }
  }
  // Then the rest by order: the first plan's n-th unmatched item against the second's.
  size_t next = 0;
  // This must run after the whole first pass; otherwise an item could be given away by position
  // although its equal stands further down. The index next only moves forward, because a taken
  // item is never released.
  for (size_t i = 0; i < group.first.size(); ++i) {
    if (partner[i]) continue;
    while (next < group.second.size() && taken[next]) ++next;
    // Once the second plan has run out, the remaining items keep a null partner, and Pair reports
    // them as removed.
    if (next == group.second.size()) break;
    taken[next] = true;
    partner[i] = group.second[next];
  }
  // Rows follow the first plan's order, and items found only in the second plan come after all of
  // them, wherever they stood there.
  for (size_t i = 0; i < group.first.size(); ++i) rows.push_back(Pair(group.first[i], partner[i]));
  for (size_t j = 0; j < group.second.size(); ++j) {
    if (!taken[j]) rows.push_back(Pair(nullptr, group.second[j]));
  }
  return rows;
}


// Increases in red, savings in green; the classes carry the colour.
std::string Direction(CentsAmount difference) {
  if (!difference.fits || difference.cents == 0) return "num";
  return difference.cents > 0 ? "num up" : "num down";
}

// The difference in yuan and in percent; a share that cannot be taken stays uncoloured.
std::string DifferenceCells(CentsAmount first, CentsAmount difference) {
  // The percentage is made first because its text decides the colour. With a first amount of 0 and
  // a second of 50.00, the yuan cell is coloured as an increase while the percent cell stays
  // plain.
  const std::string percent = FormatPercent(first, difference);
  return PageCell(Direction(difference), FormatDifference(difference)) +
         PageCell(percent == NoPercent() ? "num" : Direction(difference), percent);
}

// Gives four cells: first, second, difference, percent. The item rows end in the same four
// columns, so a change here has to be made there too.
std::string AmountCells(CentsAmount first, CentsAmount second, CentsAmount difference) {
  return PageCell("num", FormatCents(first)) + PageCell("num", FormatCents(second)) + DifferenceCells(first, difference);
}

// Shows the amount with price, quantity and unit beneath it. Only the unit is typed text that goes
// in unformatted, so it is the one escaped.
std::string SideCell(const CompareSide& side) {
  if (!side.present) return PageCell("side absent", Absent());
  std::string detail = ShownPrice(side) + Times() + ShownQuantity(side);
  if (!side.unit.empty()) detail += " " + EscapeHtml(side.unit);
  return PageCell("side", FormatCents(side.amount) + "<span class=\"detail\">" + detail + "</span>");
}

// The result is markup, so the material is escaped on each path before it is joined. A pair
// matched by position shows both materials with an arrow between them.
std::string ItemText(const ItemComparison& row) {
  if (row.status == CompareStatus::Added) {
    return "<span class=\"mark\">" + AddedMark() + "</span>" + EscapeHtml(row.second.material);
  }
  if (row.status == CompareStatus::Removed) {
    return "<span class=\"mark\">" + RemovedMark() + "</span>" + EscapeHtml(row.first.material);
  }
  if (row.first.material == row.second.material) return EscapeHtml(row.first.material);
  return EscapeHtml(row.first.material) + Becomes() + EscapeHtml(row.second.material);
}

const char* RowClass(CompareStatus status) {
  switch (status) {
    case CompareStatus::Added: return "added";
    case CompareStatus::Removed: return "removed";
    case CompareStatus::Changed: return "changed";
    // Leaves the switch for the shared return below, which also serves a value outside the enum.
    case CompareStatus::Same: break;
  }
  return "same";
}


// The currency sign is left out when the amount is out of range, as FormatCents then gives a text
// and not a number.
std::string Yuan(CentsAmount amount) { return (amount.fits ? "&yen;" : "") + FormatCents(amount); }

std::string CategoryHeading(const CategoryComparison& category) {
  return category.category.empty() ? NoCategory() : EscapeHtml(category.category);
}

}  // namespace

// A first amount out of range is caught before its cents are negated, since they mean nothing
// then; the second is left to AddCents to judge.
CentsAmount DifferenceCents(CentsAmount first, CentsAmount second) {
  if (!first.fits) return {false, 0};
  return AddCents(second, {true, -first.cents});
}

std::string FormatDifference(CentsAmount difference) {
  const std::string text = FormatCents(difference);
  return difference.fits && difference.cents > 0 ? "+" + text : text;
}

std::string FormatPercent(CentsAmount first, CentsAmount difference) {
  if (!first.fits || !difference.fits || first.cents == 0) return NoPercent();
  // Tenths of a percent, rounded half away from zero; 128 bits hold any two amounts.
  const unsigned __int128 base = static_cast<unsigned __int128>(first.cents < 0 ? -first.cents : first.cents);
  const unsigned __int128 change =
      static_cast<unsigned __int128>(difference.cents < 0 ? -difference.cents : difference.cents);
  // Adding half the divisor before dividing rounds to the nearest tenth. For 800.00 and a
  // difference of 100.00 this is (10000 * 2000 + 80000) / 160000 = 125, shown as +12.5%.
  unsigned __int128 tenths = (change * 2000 + base) / (base * 2);
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(tenths % 10)));
    tenths /= 10;
  } while (tenths > 0);
  // A single digit needs a leading zero before the point goes in: 5 tenths become "05" and then
  // "0.5".
  if (digits.size() < 2) digits.insert(digits.begin(), '0');
  digits.insert(digits.size() - 1, ".");
  // A difference too small to reach a tenth rounds to 0.0 and gets no sign, although its yuan cell
  // still shows and colours it.
  const bool zero = digits == "0.0";
  return (zero ? "" : difference.cents > 0 ? "+" : "-") + digits + "%";
}

PlanComparison ComparePlans(const CPlan& first, const CPlan& second) {
  PlanComparison result;
  // The map finds a category's group but sorts by key, so the order of first appearance is kept
  // apart in this list.
  std::vector<std::string> order;
  std::map<std::string, Group> groups;
  auto collect = [&](const CPlan& plan, bool isFirst, int& count) {
    for (const PlanItem& item : plan.items) {
      if (IsEmptyBudgetItem(item)) continue;
      ++count;
      const std::string key = Trim(item.category);
      auto [it, added] = groups.try_emplace(key);
      // A key is listed only when its group is new; a category used by both plans, or many times
      // in one, thus appears once.
      if (added) order.push_back(key);
      (isFirst ? it->second.first : it->second.second).push_back(&item);
    }
  };
  // The first plan has to be collected first, as this puts its categories ahead of those only the
  // second plan has.
  collect(first, true, result.firstCount);
  collect(second, false, result.secondCount);
  for (const std::string& key : order) {
    CategoryComparison category;
    category.category = key;
    category.items = PairItems(groups[key]);
    for (const ItemComparison& row : category.items) {
      category.first = AddCents(category.first, row.first.amount);
      category.second = AddCents(category.second, row.second.amount);
    }
    // Taken from the two sums, not by adding up the row differences, so it agrees with the amounts
    // shown beside it.
    category.difference = DifferenceCents(category.first, category.second);
    result.first = AddCents(result.first, category.first);
    result.second = AddCents(result.second, category.second);
    result.categories.push_back(std::move(category));
  }
  result.difference = DifferenceCents(result.first, result.second);

  const FeeLines a = ComputeFees(first), b = ComputeFees(second);
  auto line = [](const char* label, CentsAmount x, CentsAmount y) {
    return AmountComparison{Gbk::FromUtf8(label), x, y, DifferenceCents(x, y)};
  };
  // A fee that either plan charges; out of range counts as charged.
  auto charged = [](CentsAmount x, CentsAmount y) { return !x.fits || !y.fits || x.cents != 0 || y.cents != 0; };
  // Without fees in either plan the list stays empty, and BuildComparePage reads that as a sign to
  // label the item sum as the total.
  if (!first.fees.Empty() || !second.fees.Empty()) {
    result.fees.push_back(line("直接费", a.direct, b.direct));
    if (charged(a.management, b.management)) result.fees.push_back(line("管理费", a.management, b.management));
    if (charged(a.design, b.design)) result.fees.push_back(line("设计费", a.design, b.design));
    if (charged(a.contingency, b.contingency)) result.fees.push_back(line("不可预见费", a.contingency, b.contingency));
    if (charged(a.discount, b.discount)) {
      // Taken off: shown and compared as what it does to the total.
      result.fees.push_back(line("优惠", DifferenceCents(a.discount, {true, 0}), DifferenceCents(b.discount, {true, 0})));
    }
    if (charged(a.tax, b.tax)) {
      result.fees.push_back(line("税前合计", a.beforeTax, b.beforeTax));
      result.fees.push_back(line("税金", a.tax, b.tax));
    }
  }
  // Set whether or not there are fees, since the page shows both totals in any case.
  result.total = line("合计", a.total, b.total);
  return result;
}

// The plans are not const because PlanCaption is not a const method. Names, captions and the date
// are escaped here, while the row texts go into the template as finished markup.
std::string BuildComparePage(CPlan& first, CPlan& second, const std::string& date) {
  const PlanComparison comparison = ComparePlans(first, second);
  std::string categoryRows;
  std::string itemRows;
  // Runs on across the categories, so the item numbers do not start again at each one.
  int number = 0;
  for (const CategoryComparison& category : comparison.categories) {
    categoryRows += "<tr>" + PageCell("text", CategoryHeading(category)) +
                    AmountCells(category.first, category.second, category.difference) + "</tr>\r\n";
    // The work is a cell beside its items, so that a page never ends on a heading.
    const size_t span = category.items.size() + (category.items.size() > 1 ? 1 : 0);
    for (size_t i = 0; i < category.items.size(); ++i) {
      const ItemComparison& row = category.items[i];
      itemRows += std::string("<tr class=\"") + RowClass(row.status) + "\">";
      // Only the first row holds the category cell, which spans the rest. Three items give a span
      // of 4 with the subtotal row, a single item gives 1 and no subtotal.
      if (i == 0) {
        itemRows += "<td class=\"work\" rowspan=\"" + std::to_string(span) + "\">" + CategoryHeading(category) + "</td>";
      }
      itemRows += PageCell("no", std::to_string(++number)) + PageCell("text", ItemText(row)) + SideCell(row.first) +
                  SideCell(row.second) + DifferenceCells(row.first.amount, row.difference) + "</tr>\r\n";
    }
    if (category.items.size() > 1) {
      // The two columns covered here are number and material; the category column is already
      // filled by the spanning cell, so the amounts line up with the item rows.
      itemRows += "<tr class=\"subtotal\"><td colspan=\"2\">" + Subtotal() + "</td>" +
                  AmountCells(category.first, category.second, category.difference) + "</tr>\r\n";
    }
  }
  std::string feeRows;
  for (const AmountComparison& fee : comparison.fees) {
    feeRows += "<tr class=\"fee\">" + PageCell("text", fee.label) + AmountCells(fee.first, fee.second, fee.difference) +
               "</tr>\r\n";
  }
  const bool withFees = !comparison.fees.empty();
  const std::string page(reinterpret_cast<const char*>(embedded::plan_compare_template),
                         embedded::plan_compare_template_size);
  return FillTemplate(page, {{"TITLE", EscapeHtml(first.name) + And() + EscapeHtml(second.name) + Comparison()},
                     {"FIRST", EscapeHtml(first.PlanCaption())},
                     {"SECOND", EscapeHtml(second.PlanCaption())},
                     {"FIRST_COUNT", std::to_string(comparison.firstCount)},
                     {"SECOND_COUNT", std::to_string(comparison.secondCount)},
                     {"DATE", EscapeHtml(date)},
                     {"CATEGORY_ROWS", categoryRows},
                     {"ITEM_ROWS", itemRows},
                     {"FIRST_TOTAL", Yuan(comparison.total.first)},
                     {"SECOND_TOTAL", Yuan(comparison.total.second)},
                     {"FEE_ROWS", feeRows},
                     {"TOTAL_CELLS", AmountCells(comparison.total.first, comparison.total.second,
                                                 comparison.total.difference)},
                     // Below the items their own sum: the direct cost when fees follow.
                     {"ITEM_TOTAL_LABEL", withFees ? DirectCost() : TotalLabel()},
                     {"ITEM_TOTAL_CELLS", AmountCells(comparison.first, comparison.second, comparison.difference)}});
}

std::string WriteComparePage(CPlan& first, CPlan& second, const std::string& appFolder, const std::string& date) {
  // The folder must end in a separator, because "temp/" is appended directly. The order of the
  // plans is part of the name, and comparing the same pair again replaces its earlier page.
  const std::string path = appFolder + "temp/compare_" + SafeFileId(first.id) + "_" + SafeFileId(second.id) + ".html";
  CreateFolderPath(path);
  if (WriteFileReplace(path, BuildComparePage(first, second, date)) != 0) return {};
  return path;
}

}  // namespace domivex
