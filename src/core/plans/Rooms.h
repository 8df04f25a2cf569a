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
// Each of the item's extras ("name=value"), in their order.
std::vector<std::string_view> ItemExtras(const PlanItem& item);

// Sets the field in place (or appends it); an empty value removes it. TABs and
// line breaks in the value become spaces.
void SetItemExtra(PlanItem& item, std::string_view name, std::string_view value);

// The units offered for items (GBK), in the order the drop-downs show them.
const std::vector<std::string>& CommonUnits();
// The unit a new item of this work starts with (GBK); empty when none is obvious.
std::string DefaultUnitFor(std::string_view category);
// Units counted in whole pieces (个, 桶, 卷, ...): their quantities round up.
bool CountsWholePieces(std::string_view unit);

// WallsAndCeiling: walls and ceiling painted together (墙顶面).
enum class RoomMeasure { None, Floor, Walls, Ceiling, Perimeter, Count, WallsAndCeiling };
// "floor", "walls", "ceiling", "perimeter", "count", "walls+ceiling" as stored; None for anything else.
RoomMeasure MeasureFromKey(std::string_view key);
const char* MeasureKey(RoomMeasure measure);
// 地面, 墙面, 顶面, 周长, 个数, 墙顶面 (GBK).
std::string MeasureLabel(RoomMeasure measure);
// The unit a quantity of this measure comes in (GBK): 平方米, 米 or 个.
std::string MeasureUnit(RoomMeasure measure);
// The measures in the order the tie's drop-down lists them.
const std::vector<RoomMeasure>& TieMeasures();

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

// The room field of a tie: one room's id, several ids joined by "," or this
// for every room of the plan (全屋), rooms added later included.
inline constexpr char kWholeFlat[] = "all";

struct ItemTie {
  std::string roomId;  // see kWholeFlat
  RoomMeasure measure = RoomMeasure::None;
  double wastePercent = 0;
  // Walls measured up to this height in metres (waterproofing to 1.8 m);
  // empty for the whole wall. Only for the walls.
  std::string height{};
  // What one piece covers: ㎡ per 桶, 卷 or 箱, the size of a 块 or 片, or the
  // metres of a 根 along the perimeter; empty when the unit is the measure's.
  std::string cover{};
};
// False when the item is not tied to a room.
bool ReadTie(const PlanItem& item, ItemTie& tie);
void SetTie(PlanItem& item, const ItemTie& tie);
void Untie(PlanItem& item);
// The ids of a tie's room field as written ("all" stays one entry).
std::vector<std::string> TieRoomIds(std::string_view roomField);
// True when the item's tie names this room (the whole flat does not name one).
bool TiesToRoom(const PlanItem& item, std::string_view id);
// The room is gone: ties to it alone are undone (the quantity stays), ties to
// several rooms lose it. The indices of the items that changed.
std::vector<int> ForgetRoom(CPlan& plan, std::string_view id);

// A coverage as typed: square metres (or metres) per piece, "6"; or a piece's
// size in millimetres, "600×600" (also "600x600", "600*600"), as 0.36. The
// stored decimal text; false for anything else or nothing above 0.
bool ReadCover(std::string_view typed, std::string& cover);
// The usual coverage of a piece of this unit for this work, from our table
// (GBK decimal text); empty when the table has none.
std::string UsualCover(std::string_view category, std::string_view unit);
// True when a coverage counts for an item of this unit tied to this measure:
// pieces, buckets, bags; not square metres or metres, not a count of rooms.
bool TieTakesCover(RoomMeasure measure, std::string_view unit);
// Why the unit does not fit what it is tied to (米 tied to 地面, 桶 without
// what a bucket covers), GBK; empty when it fits or the item is not tied.
std::string TieWarning(const PlanItem& item);

const PlanRoom* FindRoom(const CPlan& plan, std::string_view id);
// A new room id: one more than the highest in the plan.
std::string NewRoomId(const CPlan& plan);
// measure × (1 + waste) ÷ coverage, worked out from the decimal texts and
// rounded as the unit needs (whole pieces up, others to two decimals, half
// away from zero); the "%f" text. False when no room of the tie is left or
// none has sizes that are numbers.
bool TiedQuantity(const CPlan& plan, const PlanItem& item, std::string& quantity);
// Writes the quantity and total of every tied item from its rooms; the
// indices of the items that changed.
std::vector<int> ApplyRoomTies(CPlan& plan);
// The floor area of all rooms with valid sizes.
double TotalFloorArea(const CPlan& plan);
// "客厅、主卧", "全屋": the rooms of a tie as a row shows them (GBK).
std::string TieRoomsLabel(const CPlan& plan, std::string_view roomField);
// "卫生间 墙面 高1.8米 +10% ÷ 6㎡/桶": what a tied item's row shows (GBK); empty when untied.
std::string TieLabel(const CPlan& plan, const PlanItem& item);

}  // namespace domivex
