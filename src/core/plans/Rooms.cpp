#include "plans/Rooms.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "common/Gbk.h"
#include "common/Numbers.h"
#include "common/TextEncode.h"
#include "plans/Money.h"

namespace domivex {

namespace embedded {
extern const unsigned char category_units[];
extern const std::size_t category_units_size;
}  // namespace embedded

namespace {

constexpr double kLargestSize = 1000;

struct UnitRow {
  std::string category, unit;
};

const std::vector<UnitRow>& UnitTable() {
  static const std::vector<UnitRow> table = [] {
    std::vector<UnitRow> rows;
    const std::string_view text(reinterpret_cast<const char*>(embedded::category_units), embedded::category_units_size);
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string_view::npos) end = text.size();
      const std::string_view line = TrimView(text.substr(at, end - at));
      at = end + 1;
      if (line.empty() || line.substr(0, 2) == "//") continue;
      const size_t tab = line.find('\t');
      if (tab == std::string_view::npos) continue;
      rows.push_back({std::string(TrimView(line.substr(0, tab))), std::string(TrimView(line.substr(tab + 1)))});
    }
    return rows;
  }();
  return table;
}

}  // namespace

std::string ItemExtra(const PlanItem& item, std::string_view name) {
  for (const std::string& extra : item.extras) {
    if (extra.size() > name.size() && extra[name.size()] == '=' && extra.compare(0, name.size(), name) == 0) {
      return extra.substr(name.size() + 1);
    }
  }
  return {};
}

void SetItemExtra(PlanItem& item, std::string_view name, std::string_view value) {
  const std::string field = std::string(name) + "=" + CollapseBreaks(value);
  for (auto it = item.extras.begin(); it != item.extras.end(); ++it) {
    if (it->size() > name.size() && (*it)[name.size()] == '=' && it->compare(0, name.size(), name) == 0) {
      if (value.empty()) {
        item.extras.erase(it);
      } else {
        *it = field;
      }
      return;
    }
  }
  if (!value.empty()) item.extras.push_back(field);
}

const std::vector<std::string>& CommonUnits() {
  static const std::vector<std::string> units = [] {
    std::vector<std::string> out;
    for (const char* unit : {"平方米", "米", "延米", "个", "套", "樘", "项", "桶", "卷", "片", "块"}) {
      out.push_back(Gbk::FromUtf8(unit));
    }
    return out;
  }();
  return units;
}

std::string DefaultUnitFor(std::string_view category) {
  const std::string_view name = TrimView(category);
  if (name.empty()) return {};
  for (const UnitRow& row : UnitTable()) {
    if (row.category == name) return row.unit;
  }
  for (const UnitRow& row : UnitTable()) {
    if (name.find(row.category) != std::string_view::npos) return row.unit;
  }
  return {};
}

bool CountsWholePieces(std::string_view unit) {
  static const std::vector<std::string> whole = [] {
    std::vector<std::string> out;
    for (const char* u : {"个", "套", "樘", "桶", "卷", "片", "块", "箱", "盒", "张", "件", "台", "组", "根", "扇"}) {
      out.push_back(Gbk::FromUtf8(u));
    }
    return out;
  }();
  const std::string_view trimmed = TrimView(unit);
  for (const std::string& u : whole) {
    if (trimmed == u) return true;
  }
  return false;
}

RoomMeasure MeasureFromKey(std::string_view key) {
  for (RoomMeasure m : {RoomMeasure::Floor, RoomMeasure::Walls, RoomMeasure::Ceiling, RoomMeasure::Perimeter,
                        RoomMeasure::Count}) {
    if (key == MeasureKey(m)) return m;
  }
  return RoomMeasure::None;
}

const char* MeasureKey(RoomMeasure measure) {
  switch (measure) {
    case RoomMeasure::Floor: return "floor";
    case RoomMeasure::Walls: return "walls";
    case RoomMeasure::Ceiling: return "ceiling";
    case RoomMeasure::Perimeter: return "perimeter";
    case RoomMeasure::Count: return "count";
    case RoomMeasure::None: break;
  }
  return "";
}

std::string MeasureLabel(RoomMeasure measure) {
  switch (measure) {
    case RoomMeasure::Floor: return Gbk::FromUtf8("地面");
    case RoomMeasure::Walls: return Gbk::FromUtf8("墙面");
    case RoomMeasure::Ceiling: return Gbk::FromUtf8("顶面");
    case RoomMeasure::Perimeter: return Gbk::FromUtf8("周长");
    case RoomMeasure::Count: return Gbk::FromUtf8("个数");
    case RoomMeasure::None: break;
  }
  return {};
}

std::string MeasureUnit(RoomMeasure measure) {
  switch (measure) {
    case RoomMeasure::Floor:
    case RoomMeasure::Walls:
    case RoomMeasure::Ceiling: return Gbk::FromUtf8("平方米");
    case RoomMeasure::Perimeter: return Gbk::FromUtf8("米");
    case RoomMeasure::Count: return Gbk::FromUtf8("个");
    case RoomMeasure::None: break;
  }
  return {};
}

bool ReadSize(std::string_view text, double& value) {
  const std::string ascii = AsciiNumberText(text);
  const std::string_view trimmed = TrimView(ascii);
  if (trimmed.empty() || trimmed[0] == '-' || trimmed[0] == '+') return false;
  // Plain decimals only: "1e3" and the like are no sizes anyone types.
  for (char c : trimmed) {
    if (!((c >= '0' && c <= '9') || c == '.')) return false;
  }
  double v = 0;
  if (!IsWholeNumber(trimmed, v) || !std::isfinite(v) || v < 0 || v > kLargestSize) return false;
  value = v;
  return true;
}

RoomAreas MeasureRoom(const PlanRoom& room) {
  RoomAreas areas;
  double length = 0, width = 0, height = 0, openings = 0;
  if (!ReadSize(room.length, length) || !ReadSize(room.width, width) || !ReadSize(room.height, height)) return areas;
  if (!TrimView(room.openings).empty() && !ReadSize(room.openings, openings)) return areas;
  areas.valid = true;
  areas.floor = length * width;
  areas.ceiling = areas.floor;
  areas.perimeter = 2 * (length + width);
  // (长 + 宽) × 2 × 高 − 门窗; openings larger than the walls leave nothing, never less.
  areas.walls = std::max(areas.perimeter * height - openings, 0.0);
  return areas;
}

double MeasureOf(const RoomAreas& areas, RoomMeasure measure) {
  switch (measure) {
    case RoomMeasure::Floor: return areas.floor;
    case RoomMeasure::Walls: return areas.walls;
    case RoomMeasure::Ceiling: return areas.ceiling;
    case RoomMeasure::Perimeter: return areas.perimeter;
    case RoomMeasure::Count: return 1;
    case RoomMeasure::None: break;
  }
  return 0;
}

std::string FormatMeasure(double value) {
  return FormatQuantity(std::round(value * 100) / 100);
}

bool ReadTie(const PlanItem& item, ItemTie& tie) {
  const std::string room = ItemExtra(item, "room");
  const RoomMeasure measure = MeasureFromKey(ItemExtra(item, "measure"));
  if (room.empty() || measure == RoomMeasure::None) return false;
  tie.roomId = room;
  tie.measure = measure;
  double waste = 0;
  tie.wastePercent = IsWholeNumber(ItemExtra(item, "waste"), waste) && std::isfinite(waste) ? waste : 0;
  return true;
}

void SetTie(PlanItem& item, const ItemTie& tie) {
  SetItemExtra(item, "room", tie.roomId);
  SetItemExtra(item, "measure", MeasureKey(tie.measure));
  SetItemExtra(item, "waste", tie.wastePercent == 0 ? std::string() : FormatQuantity(tie.wastePercent));
}

void Untie(PlanItem& item) {
  SetItemExtra(item, "room", "");
  SetItemExtra(item, "measure", "");
  SetItemExtra(item, "waste", "");
}

const PlanRoom* FindRoom(const CPlan& plan, std::string_view id) {
  for (const PlanRoom& room : plan.roomList) {
    if (room.id == id) return &room;
  }
  return nullptr;
}

std::string NewRoomId(const CPlan& plan) {
  int highest = 0;
  for (const PlanRoom& room : plan.roomList) highest = std::max(highest, IntegerValue(room.id));
  return std::to_string(highest + 1);
}

namespace {

// The quantity of a tied item from its room's areas (measured once per change, not per item).
bool QuantityFrom(const RoomAreas& areas, const ItemTie& tie, const PlanItem& item, double& quantity) {
  if (!areas.valid) return false;
  const double raw = MeasureOf(areas, tie.measure) * (1 + tie.wastePercent / 100);
  // Whole pieces, rolls and buckets are bought whole; the 1e-9 keeps 46.4000000001 from becoming 47.
  quantity = CountsWholePieces(ItemExtra(item, "unit")) ? std::ceil(raw - 1e-9) : std::round(raw * 100) / 100;
  return true;
}

}  // namespace

bool TiedQuantity(const CPlan& plan, const PlanItem& item, double& quantity) {
  ItemTie tie;
  if (!ReadTie(item, tie)) return false;
  const PlanRoom* room = FindRoom(plan, tie.roomId);
  return room && QuantityFrom(MeasureRoom(*room), tie, item, quantity);
}

std::vector<int> ApplyRoomTies(CPlan& plan) {
  std::vector<int> changed;
  std::vector<std::pair<const std::string*, RoomAreas>> areas;
  areas.reserve(plan.roomList.size());
  for (const PlanRoom& room : plan.roomList) areas.emplace_back(&room.id, MeasureRoom(room));
  for (size_t i = 0; i < plan.items.size(); ++i) {
    ItemTie tie;
    if (!ReadTie(plan.items[i], tie)) continue;
    const auto room = std::find_if(areas.begin(), areas.end(), [&](const auto& a) { return *a.first == tie.roomId; });
    double quantity = 0;
    if (room == areas.end() || !QuantityFrom(room->second, tie, plan.items[i], quantity)) continue;
    const std::string text = FormatFixed(quantity);
    if (plan.items[i].quantity == text) continue;
    plan.items[i].quantity = text;
    plan.RecalcItemTotal(static_cast<int>(i));
    changed.push_back(static_cast<int>(i));
  }
  return changed;
}

double TotalFloorArea(const CPlan& plan) {
  double sum = 0;
  for (const PlanRoom& room : plan.roomList) {
    const RoomAreas areas = MeasureRoom(room);
    if (areas.valid) sum += areas.floor;
  }
  return sum;
}

std::string TieLabel(const CPlan& plan, const PlanItem& item) {
  ItemTie tie;
  if (!ReadTie(item, tie)) return {};
  const PlanRoom* room = FindRoom(plan, tie.roomId);
  std::string label = room ? room->name : Gbk::FromUtf8("(房间已删除)");
  label += " " + MeasureLabel(tie.measure);
  if (tie.wastePercent != 0) label += " +" + FormatQuantity(tie.wastePercent) + "%";
  return label;
}

}  // namespace domivex
