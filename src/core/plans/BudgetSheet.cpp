#include "plans/BudgetSheet.h"

#include <cstddef>
#include <map>
#include <vector>

#include "common/AppFolder.h"
#include "common/FileUtil.h"
#include "common/Gbk.h"
#include "common/Numbers.h"
#include "common/TextEncode.h"
#include "plans/Charts.h"
#include "plans/ChineseAmount.h"
#include "plans/Fees.h"
#include "plans/Money.h"
#include "plans/Plan.h"
#include "plans/PlanTexts.h"
#include "plans/Rooms.h"

namespace domivex {

namespace embedded {
extern const unsigned char budget_sheet_template[];
extern const std::size_t budget_sheet_template_size;
}  // namespace embedded

namespace {

DOMIVEX_GBK_TEXT(NoCategory, "未分类")
DOMIVEX_GBK_TEXT(Subtotal, "小计")
DOMIVEX_GBK_TEXT(NoRoom, "未关联房间")
DOMIVEX_GBK_TEXT(FloorAreaLabel, "地面合计")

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

static std::string RoomTable(const CPlan& plan) {
  if (plan.roomList.empty()) return {};
  std::string out = "<table class=\"rooms\">\r\n<tr>";
  for (const char* heading : {"房间", "长(米)", "宽(米)", "高(米)", "门窗(㎡)", "地面(㎡)", "墙面(㎡)", "顶面(㎡)", "周长(米)"}) {
    out += "<th>" + Gbk::FromUtf8(heading) + "</th>";
  }
  out += "</tr>\r\n";
  for (const PlanRoom& room : plan.roomList) {
    const RoomAreas areas = MeasureRoom(room);
    out += "<tr>" + Cell("name", EscapeHtml(room.name));
    for (const std::string* size : {&room.length, &room.width, &room.height, &room.openings}) {
      out += Cell("num", EscapeHtml(*size));
    }
    for (double value : {areas.floor, areas.walls, areas.ceiling, areas.perimeter}) {
      out += Cell("num", areas.valid ? FormatMeasure(value) : std::string("-"));
    }
    out += "</tr>\r\n";
  }
  out += "<tr class=\"subtotal\"><td colspan=\"5\">" + FloorAreaLabel() + "</td>" +
         Cell("num", FormatMeasure(TotalFloorArea(plan))) + "<td colspan=\"3\">&nbsp;</td></tr>\r\n</table>\r\n";
  return out;
}

std::string BuildBudgetSheet(CPlan& plan, const std::string& date, SheetGrouping grouping) {
  // Groups keep the order in which their work first appears in the plan; by
  // room they follow the room list, with what is tied to no room last.
  std::vector<std::string> order;
  std::map<std::string, std::vector<const PlanItem*>> groups;
  if (grouping == SheetGrouping::Room) {
    for (const PlanRoom& room : plan.roomList) order.push_back(room.id);
    order.push_back({});
  }
  int count = 0;
  for (const PlanItem& item : plan.items) {
    if (IsEmptyBudgetItem(item)) continue;
    std::string key = item.category;
    if (grouping == SheetGrouping::Room) {
      key = ItemExtra(item, "room");
      if (!FindRoom(plan, key)) key.clear();
    }
    auto [it, added] = groups.try_emplace(key);
    if (added && grouping == SheetGrouping::Work) order.push_back(key);
    it->second.push_back(&item);
    ++count;
  }
  std::string rows;
  int number = 0;
  for (const std::string& key : order) {
    const auto found = groups.find(key);
    if (found == groups.end()) continue;
    std::string heading = key.empty() ? NoCategory() : EscapeHtml(key);
    if (grouping == SheetGrouping::Room) heading = key.empty() ? NoRoom() : EscapeHtml(FindRoom(plan, key)->name);
    rows += "<tr class=\"group\"><td colspan=\"6\">" + heading + "</td></tr>\r\n";
    CentsAmount subtotal;
    for (const PlanItem* item : found->second) {
      const CentsAmount total = LineCents(*item);
      subtotal = AddCents(subtotal, total);
      // By room, a row also says which work it is.
      std::string text = EscapeHtml(item->material);
      if (grouping == SheetGrouping::Room) {
        text = EscapeHtml(item->category) + (item->material.empty() ? "" : " - " + text);
      }
      rows += "<tr>" + Cell("no", std::to_string(++number)) + Cell("text", text) +
              Cell("num", FormatMoney(NumberValue(item->unitPrice))) +
              Cell("num", FormatQuantity(NumberValue(item->quantity.empty() ? std::string_view("1") : item->quantity))) +
              Cell("unit", EscapeHtml(ItemExtra(*item, "unit"))) + Cell("num", FormatCents(total)) + "</tr>\r\n";
    }
    if (found->second.size() > 1) {
      rows += "<tr class=\"subtotal\"><td colspan=\"5\">" + Subtotal() + "</td>" +
              Cell("num", FormatCents(subtotal)) + "</tr>\r\n";
    }
  }
  // The total is the sum of the rounded lines, so the sheet adds up on paper;
  // fees, each rounded on its own line, come below the direct cost.
  const FeeLines fees = ComputeFees(plan);
  const CentsAmount sum = fees.total;
  std::string feeRows;
  if (!plan.fees.Empty()) {
    auto line = [&](const char* label, CentsAmount amount, bool minus = false) {
      feeRows += "<tr class=\"fee\"><td colspan=\"5\">" + Gbk::FromUtf8(label) + "</td>" +
                 Cell("num", (minus && amount.fits ? "-" : "") + FormatCents(amount)) + "</tr>\r\n";
    };
    line("直接费", fees.direct);
    if (fees.management.cents != 0) line("管理费", fees.management);
    if (fees.design.cents != 0) line("设计费", fees.design);
    if (fees.contingency.cents != 0) line("不可预见费", fees.contingency);
    if (fees.discount.cents != 0) line("优惠", fees.discount, true);
    if (fees.tax.cents != 0) {
      line("税前合计", fees.beforeTax);
      line("税金", fees.tax);
    }
  }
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
                                          {"ROOM_TABLE", RoomTable(plan)},
                                          {"FEE_ROWS", feeRows},
                                          {"CHART", BarChartSvg(CostByCategory(plan), Gbk::FromUtf8("各项费用"), "", "")},
                                          {"TOTAL", (sum.fits ? "&yen;" : "") + FormatCents(sum)},
                                          {"TOTAL_CAPITAL", capitalText}});
}

std::string WriteBudgetSheet(CPlan& plan, const std::string& appFolder, const std::string& date,
                             SheetGrouping grouping) {
  // The id names the file; keep only its letters and digits so it stays in temp/.
  std::string id;
  for (char c : plan.id) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') id += c;
  }
  const std::string path = appFolder + "temp/budget_" + id + ".html";
  CreateFolderPath(path);
  if (WriteFileReplace(path, BuildBudgetSheet(plan, date, grouping)) != 0) return {};
  return path;
}

}  // namespace domivex
