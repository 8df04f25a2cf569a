#pragma once
// Rooms of a plan and the items whose quantities follow them: a tiled floor
// by the square metre, paint by the wall area less doors and windows, skirting
// by the perimeter. An item's unit and its tie live in its extra fields.
#include <string>
#include <string_view>
#include <vector>

#include "plans/Plan.h"

namespace domivex {

// The value of an item's extra field "name=value"; empty when it has none.
std::string ItemExtra(const PlanItem& item, std::string_view name);
// Sets the field in place (or appends it); an empty value removes it. TABs and
// line breaks in the value become spaces.
void SetItemExtra(PlanItem& item, std::string_view name, std::string_view value);

// The units offered for items (GBK), in the order the drop-downs show them.
const std::vector<std::string>& CommonUnits();
// The unit a new item of this work starts with (GBK); empty when none is obvious.
std::string DefaultUnitFor(std::string_view category);
// Units counted in whole pieces (个, 桶, 卷, ...): their quantities round up.
bool CountsWholePieces(std::string_view unit);

enum class RoomMeasure { None, Floor, Walls, Ceiling, Perimeter, Count };
// "floor", "walls", "ceiling", "perimeter", "count" as stored; None for anything else.
RoomMeasure MeasureFromKey(std::string_view key);
const char* MeasureKey(RoomMeasure measure);
// 地面, 墙面, 顶面, 周长, 个数 (GBK).
std::string MeasureLabel(RoomMeasure measure);
// The unit a quantity of this measure comes in (GBK): 平方米, 米 or 个.
std::string MeasureUnit(RoomMeasure measure);

// A size as typed: a plain decimal number from 0 to 1,000 (metres or square
// metres); full-width digits are taken. False for anything else.
bool ReadSize(std::string_view text, double& value);

struct RoomAreas {
  bool valid = false;  // every size is a number; blank openings count as 0
  double floor = 0, ceiling = 0, walls = 0, perimeter = 0;
};
RoomAreas MeasureRoom(const PlanRoom& room);
double MeasureOf(const RoomAreas& areas, RoomMeasure measure);

// A square-metre or metre figure as shown: two decimals at most, no trailing zeros.
std::string FormatMeasure(double value);

struct ItemTie {
  std::string roomId;
  RoomMeasure measure = RoomMeasure::None;
  double wastePercent = 0;
};
// False when the item is not tied to a room.
bool ReadTie(const PlanItem& item, ItemTie& tie);
void SetTie(PlanItem& item, const ItemTie& tie);
void Untie(PlanItem& item);

const PlanRoom* FindRoom(const CPlan& plan, std::string_view id);
// A new room id: one more than the highest in the plan.
std::string NewRoomId(const CPlan& plan);
// measure × (1 + waste), rounded as the unit needs; false when the room is
// gone or its sizes are not numbers.
bool TiedQuantity(const CPlan& plan, const PlanItem& item, double& quantity);
// Writes the quantity and total of every tied item from its room; the indices
// of the items that changed.
std::vector<int> ApplyRoomTies(CPlan& plan);
// The floor area of all rooms with valid sizes.
double TotalFloorArea(const CPlan& plan);
// "客厅 墙面 +10%": what a tied item's row shows (GBK); empty when untied.
std::string TieLabel(const CPlan& plan, const PlanItem& item);

}  // namespace domivex
