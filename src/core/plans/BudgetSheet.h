#pragma once
// The budget sheet: a printable page of a plan for the customer and the builder,
// separate from the report. Items are grouped by their work in plan order, rows
// without a price and a total are left out, and the total is also written in
// Chinese capital numerals.
#include <string>

namespace domivex {

class CPlan;
struct PlanItem;

// True for a row that holds nothing to pay: no price and no total.
bool IsEmptyBudgetItem(const PlanItem& item);

// The template's GBK bytes.
std::string LoadBudgetSheetTemplate();

// Items grouped by their work (装修内容) or by the room they are tied to.
enum class SheetGrouping { Work, Room };

// The sheet's GBK page; `date` is the GBK text shown as its date. The rooms'
// sizes and areas are printed above the items when the plan has rooms.
std::string BuildBudgetSheet(CPlan& plan, const std::string& date, SheetGrouping grouping = SheetGrouping::Work);

// Writes the page to <appFolder>temp/budget_<id>.html; the path, or empty when
// it cannot be written.
std::string WriteBudgetSheet(CPlan& plan, const std::string& appFolder, const std::string& date,
                             SheetGrouping grouping = SheetGrouping::Work);

}  // namespace domivex
