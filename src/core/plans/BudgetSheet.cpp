#include "plans/BudgetSheet.h"

#include <cstddef>
#include <map>
#include <vector>

#include "common/AppFolder.h"
#include "common/FileUtil.h"
#include "common/Gbk.h"
#include "common/Numbers.h"
#include "common/TextEncode.h"
#include "plans/ChineseAmount.h"
#include "plans/Money.h"
#include "plans/Plan.h"
#include "plans/PlanTexts.h"

namespace domivex {

namespace embedded {
extern const unsigned char budget_sheet_template[];
extern const std::size_t budget_sheet_template_size;
}  // namespace embedded

namespace {

DOMIVEX_GBK_TEXT(NoCategory, "未分类")
DOMIVEX_GBK_TEXT(Subtotal, "小计")

std::string Cell(const std::string& cls, const std::string& text) {
  return "<td class=\"" + cls + "\">" + (text.empty() ? std::string("&nbsp;") : text) + "</td>";
}

// One pass over the template, so a value that holds a placeholder's name stays as it is.
std::string Fill(std::string_view page, const std::map<std::string, std::string>& values) {
  std::string out;
  out.reserve(page.size() + 4096);
  size_t i = 0;
  while (i < page.size()) {
    const size_t open = page.find("{{", i);
    if (open == std::string_view::npos) break;
    const size_t close = page.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    out.append(page, i, open - i);
    const auto found = values.find(std::string(page.substr(open + 2, close - open - 2)));
    if (found != values.end()) {
      out += found->second;
    } else {
      out.append(page, open, close + 2 - open);
    }
    i = close + 2;
  }
  out.append(page, i, std::string_view::npos);
  return out;
}

}  // namespace

bool IsEmptyBudgetItem(const PlanItem& item) {
  const CentsAmount line = LineCents(item);
  return NumberValue(item.unitPrice) == 0 && line.fits && line.cents == 0;
}

std::string LoadBudgetSheetTemplate() {
  return std::string(reinterpret_cast<const char*>(embedded::budget_sheet_template),
                     embedded::budget_sheet_template_size);
}

std::string BuildBudgetSheet(CPlan& plan, const std::string& date) {
  // Groups keep the order in which their work first appears in the plan.
  std::vector<std::string> order;
  std::map<std::string, std::vector<const PlanItem*>> groups;
  int count = 0;
  for (const PlanItem& item : plan.items) {
    if (IsEmptyBudgetItem(item)) continue;
    auto [it, added] = groups.try_emplace(item.category);
    if (added) order.push_back(item.category);
    it->second.push_back(&item);
    ++count;
  }
  std::string rows;
  int number = 0;
  for (const std::string& category : order) {
    rows += "<tr class=\"group\"><td colspan=\"5\">" + (category.empty() ? NoCategory() : EscapeHtml(category)) +
            "</td></tr>\r\n";
    CentsAmount subtotal;
    for (const PlanItem* item : groups[category]) {
      const CentsAmount total = LineCents(*item);
      subtotal = AddCents(subtotal, total);
      rows += "<tr>" + Cell("no", std::to_string(++number)) + Cell("text", EscapeHtml(item->material)) +
              Cell("num", FormatMoney(NumberValue(item->unitPrice))) +
              Cell("num", FormatQuantity(NumberValue(item->quantity.empty() ? std::string_view("1") : item->quantity))) +
              Cell("num", FormatCents(total)) + "</tr>\r\n";
    }
    if (groups[category].size() > 1) {
      rows += "<tr class=\"subtotal\"><td colspan=\"4\">" + Subtotal() + "</td>" +
              Cell("num", FormatCents(subtotal)) + "</tr>\r\n";
    }
  }
  // The total is the sum of the rounded lines, so the sheet adds up on paper.
  const CentsAmount sum = SumLineCents(plan.items);
  Cents capital;
  const std::string capitalText = ToCents(sum, capital) ? ChineseCapitalAmount(capital) : FormatCents(sum);
  plan.PlanCaption();  // gives empty counts their "-"
  const std::string rooms = plan.rooms + plantext::Room() + plan.halls + plantext::Hall() + plan.kitchens +
                            plantext::KitchenInCaption() + plan.bathrooms + plantext::Bath();
  return Fill(LoadBudgetSheetTemplate(), {{"TITLE", EscapeHtml(plan.name)},
                                          {"ROOMS", EscapeHtml(rooms)},
                                          {"DATE", EscapeHtml(date)},
                                          {"COUNT", std::to_string(count)},
                                          {"ROWS", rows},
                                          {"TOTAL", (sum.fits ? "&yen;" : "") + FormatCents(sum)},
                                          {"TOTAL_CAPITAL", capitalText}});
}

std::string WriteBudgetSheet(CPlan& plan, const std::string& appFolder, const std::string& date) {
  // The id names the file; keep only its letters and digits so it stays in temp/.
  std::string id;
  for (char c : plan.id) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') id += c;
  }
  const std::string path = appFolder + "temp/budget_" + id + ".html";
  CreateFolderPath(path);
  if (WriteFileReplace(path, BuildBudgetSheet(plan, date)) != 0) return {};
  return path;
}

}  // namespace domivex
