/*
 * Builds a plan's printable budget page as GBK HTML and writes it to disk. WriteBudgetSheet
 * chooses the path and saves what BuildBudgetSheet returns. That function sorts the items worth
 * printing into groups, turns the groups into table rows, and fills the embedded template with
 * these rows, the room table, the fees, the chart and the totals. Names, notes, units and other
 * free text are escaped where they are joined to markup, because the finished rows go into the
 * template as HTML.
 */
#include "plans/BudgetSheet.h"

#include <algorithm>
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
#include "plans/PageText.h"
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



}  // namespace

// A row with a unit price stays on the sheet even when its line comes to zero. A line that does
// not fit also counts as not empty, so it is printed rather than silently dropped.
bool IsEmptyBudgetItem(const PlanItem& item) {
  const CentsAmount line = LineCents(item);
  return NumberValue(item.unitPrice) == 0 && line.fits && line.cents == 0;
}

std::string LoadBudgetSheetTemplate() {
  // The length is passed explicitly, so the copy does not depend on a terminating zero in the
  // array.
  return std::string(reinterpret_cast<const char*>(embedded::budget_sheet_template),
                     embedded::budget_sheet_template_size);
}

static std::string RoomTable(const CPlan& plan) {
  // Without rooms the ROOM_TABLE placeholder is filled with nothing, not with an empty table.
  if (plan.roomList.empty()) return {};
  std::string out = "<table class=\"rooms\">\r\n<tr>";
  for (const char* heading : {"房间", "长(米)", "宽(米)", "高(米)", "门窗(㎡)", "地面(㎡)", "墙面(㎡)", "顶面(㎡)", "周长(米)"}) {
    out += "<th>" + Gbk::FromUtf8(heading) + "</th>";
  }
  out += "</tr>\r\n";
  for (const PlanRoom& room : plan.roomList) {
    const RoomAreas areas = MeasureRoom(room);
    out += "<tr>" + PageCell("name", EscapeHtml(room.name));
    // The sizes are printed as they were entered, hence the escaping; the measured figures after
    // them turn into "-" when the room's areas are not valid.
    for (const std::string* size : {&room.length, &room.width, &room.height, &room.openings}) {
      out += PageCell("num", EscapeHtml(*size));
    }
    for (double value : {areas.floor, areas.walls, areas.ceiling, areas.perimeter}) {
      out += PageCell("num", areas.valid ? FormatMeasure(value) : std::string("-"));
    }
    out += "</tr>\r\n";
  }
  // The spans must add up to the nine headings: 5 for the name and sizes, 1 for the floor area in
  // its own column, and 3 for walls, ceiling and perimeter.
  out += "<tr class=\"subtotal\"><td colspan=\"5\">" + FloorAreaLabel() + "</td>" +
         PageCell("num", FormatMeasure(TotalFloorArea(plan))) + "<td colspan=\"3\">&nbsp;</td></tr>\r\n</table>\r\n";
  return out;
}

std::string BuildBudgetSheet(CPlan& plan, const std::string& date, SheetGrouping grouping) {
  // Groups keep the order in which their work first appears in the plan; by
  // room they follow the room list, with what is tied to no room last.
  std::vector<std::string> order;
  // Holds pointers into plan.items, so that list must not change until the rows have been built.
  std::map<std::string, std::vector<const PlanItem*>> groups;
  // Items tied to several rooms or the whole flat form groups of their own, after the rooms.
  std::vector<std::string> shared;
  if (grouping == SheetGrouping::Room) {
    // Every room gets its place here, even one without items; the lookup in the printing loop
    // skips those.
    for (const PlanRoom& room : plan.roomList) order.push_back(room.id);
  }
  int count = 0;
  for (const PlanItem& item : plan.items) {
    if (IsEmptyBudgetItem(item)) continue;
    std::string key = item.category;
    bool several = false;
    if (grouping == SheetGrouping::Room) {
      key = ItemExtra(item, "room");
      const std::vector<std::string> ids = TieRoomIds(key);
      // A tie to several rooms keeps its own group as long as one of its ids is still a room of
      // the plan. With two ids and one room gone it stays shared; with both gone the key is
      // cleared below and the item lands under "no room".
      several = key == kWholeFlat ||
                (ids.size() > 1 && std::any_of(ids.begin(), ids.end(), [&](const std::string& id) { return FindRoom(plan, id); }));
      if (!several && !FindRoom(plan, key)) key.clear();
    }
    // `added` is true only the first time a key turns up, so each key enters `order` or `shared`
    // once however many items it has.
    auto [it, added] = groups.try_emplace(key);
    if (added && grouping == SheetGrouping::Work) order.push_back(key);
    if (added && several) shared.push_back(key);
    it->second.push_back(&item);
    ++count;
  }
  if (grouping == SheetGrouping::Room) {
    order.insert(order.end(), shared.begin(), shared.end());
    order.push_back({});
  }
  std::string rows;
  // Runs on across groups, so a row number occurs once on the whole sheet.
  int number = 0;
  for (const std::string& key : order) {
    const auto found = groups.find(key);
    if (found == groups.end()) continue;
    std::string heading = key.empty() ? NoCategory() : EscapeHtml(key);
    if (grouping == SheetGrouping::Room) {
      // A shared group's key is not a room id, so the lookup finds no room and the heading is put
      // together from the tie instead.
      const PlanRoom* room = FindRoom(plan, key);
      heading = key.empty() ? NoRoom() : EscapeHtml(room ? room->name : TieRoomsLabel(plan, key));
    }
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
      // A quote's 备注 goes under the item it belongs to.
      if (const std::string note = ItemExtra(*item, "note"); !note.empty()) {
        text += "<div class=\"note\">" + EscapeHtml(note) + "</div>";
      }
      // An empty quantity is shown as 1. The six cells here set the column count that the colspans
      // of the heading, subtotal and fee rows rely on.
      rows += "<tr>" + PageCell("no", std::to_string(++number)) + PageCell("text", text) +
              PageCell("num", FormatMoneyText(item->unitPrice)) +
              PageCell("num", FormatQuantity(NumberValue(item->quantity.empty() ? std::string_view("1") : item->quantity))) +
              PageCell("unit", EscapeHtml(ItemExtra(*item, "unit"))) + PageCell("num", FormatCents(total)) + "</tr>\r\n";
    }
    // A group of one gets no subtotal, which would only repeat its line.
    if (found->second.size() > 1) {
      rows += "<tr class=\"subtotal\"><td colspan=\"5\">" + Subtotal() + "</td>" +
              PageCell("num", FormatCents(subtotal)) + "</tr>\r\n";
    }
  }
  // The total is the sum of the rounded lines, so the sheet adds up on paper;
  // fees, each rounded on its own line, come below the direct cost.
  const FeeLines fees = ComputeFees(plan);
  // Taken from ComputeFees and not from the subtotals above, so the grouping cannot change the
  // total.
  const CentsAmount sum = fees.total;
  std::string feeRows;
  if (!plan.fees.Empty()) {
    for (const FeeRow& row : FeeRows(fees)) {
      // An amount that does not fit gets no minus sign, since there is no figure to put it before.
      feeRows += "<tr class=\"fee\"><td colspan=\"5\">" + row.label + "</td>" +
                 PageCell("num", (row.minus && row.amount.fits ? "-" : "") + FormatCents(row.amount)) + "</tr>\r\n";
    }
  }
  Cents capital;
  // `capital` is read only when ToCents succeeds; otherwise the capital line shows the same text
  // as the plain total.
  const std::string capitalText = ToCents(sum, capital) ? ChineseCapitalAmount(capital) : FormatCents(sum);
  // Has to come before the room counts are read below, and is why the plan is not const here.
  plan.PlanCaption();  // gives empty counts their "-"
  const std::string rooms = plan.rooms + plantext::Room() + plan.halls + plantext::Hall() + plan.kitchens +
                            plantext::KitchenInCaption() + plan.bathrooms + plantext::Bath();
  // COUNT covers the printed items only, without the skipped empty rows. The chart goes by work
  // even when the rows are grouped by room.
  return FillTemplate(LoadBudgetSheetTemplate(), {{"TITLE", EscapeHtml(plan.name)},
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

// `appFolder` must end with a separator, because "temp/" is appended directly. The name depends on
// the plan's id alone, so writing the same plan again with another date or grouping replaces the
// earlier page.
std::string WriteBudgetSheet(CPlan& plan, const std::string& appFolder, const std::string& date,
                             SheetGrouping grouping) {
  const std::string path = appFolder + "temp/budget_" + SafeFileId(plan.id) + ".html";
  CreateFolderPath(path);
  if (WriteFileReplace(path, BuildBudgetSheet(plan, date, grouping)) != 0) return {};
  return path;
}

}  // namespace domivex
