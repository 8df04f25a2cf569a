/*
 * Works out item quantities from the sizes of a plan's rooms. A tie lives in the item's extras,
 * one TAB-separated string of "name=value" fields, and says which rooms count, which measure of
 * them, and the waste, wall height and coverage. ApplyRoomTies measures the rooms once, reads each
 * item's tie, adds up the measures, applies waste and coverage, and then has the item's total
 * recalculated. The sums run in decimals first and fall back to doubles when a decimal step fails.
 * SetTie, Untie and ForgetRoom change only the extras, so quantities follow only after a later
 * ApplyRoomTies.
 */
#include "plans/Rooms.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>

#include "common/Decimal.h"
#include "common/Gbk.h"
#include "common/Numbers.h"
#include "common/TextEncode.h"
#include "plans/Money.h"

namespace domivex {

namespace embedded {
// The tables come as raw bytes with a separate size, so the reader relies on no terminating zero.
extern const unsigned char category_units[];
extern const std::size_t category_units_size;
extern const unsigned char piece_cover[];
extern const std::size_t piece_cover_size;
}  // namespace embedded

namespace {

// The upper limit, itself included, for each number ReadSize takes, the openings of a room as much
// as its length.
constexpr double kLargestSize = 1000;

// A table of ours: lines of TAB-separated fields, "//" lines and blanks skipped.
std::vector<std::vector<std::string>> ReadTable(const unsigned char* bytes, std::size_t size, size_t fields) {
  std::vector<std::vector<std::string>> rows;
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = TrimView(text.substr(at, end - at));
    at = end + 1;
    if (line.empty() || line.substr(0, 2) == "//") continue;
    std::vector<std::string> row;
    size_t from = 0;
    // Stops one field short, so the last field takes the rest of the line with whatever TABs it
    // holds: for three fields, "a", "b", "c", "d" become "a", "b" and "c TAB d". A line with too
    // few fields is dropped below, so callers can index a row without checking its size.
    while (row.size() + 1 < fields) {
      const size_t tab = line.find('\t', from);
      if (tab == std::string_view::npos) break;
      row.emplace_back(TrimView(line.substr(from, tab - from)));
      from = tab + 1;
    }
    row.emplace_back(TrimView(line.substr(from)));
    if (row.size() == fields) rows.push_back(std::move(row));
  }
  return rows;
}

// 装修内容 → the unit a new item of it starts with.
const std::vector<std::vector<std::string>>& UnitTable() {
  // Parsed on the first call and kept, so references to its rows stay good for the whole run.
  static const auto table = ReadTable(embedded::category_units, embedded::category_units_size, 2);
  return table;
}

// 装修内容, unit → what one piece covers.
const std::vector<std::vector<std::string>>& CoverTable() {
  static const auto table = ReadTable(embedded::piece_cover, embedded::piece_cover_size, 3);
  return table;
}

}  // namespace

// The views point into item.extras and are void once the extras change. A TAB at the end adds no
// empty entry, but two TABs in a row give one.
std::vector<std::string_view> ItemExtras(const PlanItem& item) {
  std::vector<std::string_view> out;
  const std::string_view all = item.extras;
  for (size_t pos = 0; pos < all.size();) {
    size_t tab = all.find('\t', pos);
    if (tab == std::string_view::npos) tab = all.size();
    out.push_back(all.substr(pos, tab - pos));
    pos = tab + 1;
  }
  return out;
}

namespace {

// The extra "name=..." among the item's extras: where it starts and ends, or npos.
std::pair<size_t, size_t> FindExtra(std::string_view all, std::string_view name) {
  for (size_t pos = 0; pos < all.size();) {
    size_t tab = all.find('\t', pos);
    if (tab == std::string_view::npos) tab = all.size();
    const std::string_view extra = all.substr(pos, tab - pos);
    // The "=" must follow right after the name, otherwise "room" would also match "roomy=1". The
    // size test comes first because it guards the index.
    if (extra.size() > name.size() && extra[name.size()] == '=' && extra.substr(0, name.size()) == name) {
      return {pos, tab};
    }
    pos = tab + 1;
  }
  return {std::string_view::npos, std::string_view::npos};
}

}  // namespace

// Gives an empty string both for a missing extra and for one with an empty value; callers cannot
// tell the two apart.
std::string ItemExtra(const PlanItem& item, std::string_view name) {
  const auto [start, end] = FindExtra(item.extras, name);
  if (start == std::string_view::npos) return {};
  // For "room=2" at the start, start is 0 and end is 6: the value begins at 5 and is 6 - 0 - 4 - 1
  // = 1 byte long.
  return item.extras.substr(start + name.size() + 1, end - start - name.size() - 1);
}

// An empty value removes the extra, another one replaces it in place or is appended. The order of
// the other extras stays as it was.
void SetItemExtra(PlanItem& item, std::string_view name, std::string_view value) {
  // Line breaks are collapsed because the extras have to stay on one line.
  const std::string field = std::string(name) + "=" + CollapseBreaks(value);
  const auto [start, end] = FindExtra(item.extras, name);
  if (start != std::string_view::npos) {
    if (!value.empty()) {
      item.extras.replace(start, end - start, field);
    } else if (end < item.extras.size()) {
      // Exactly one TAB goes with the removed extra, so its neighbours stay separated by a single
      // one.
      item.extras.erase(start, end - start + 1);  // with the TAB after it
    } else {
      // In "unit=m", TAB, "room=2" the extra starts at 7; erasing from 6 leaves "unit=m". If it is
      // the only extra, the string ends up empty.
      item.extras.erase(start > 0 ? start - 1 : 0);  // the last one, with the TAB before it
    }
    return;
  }
  if (value.empty()) return;
  if (!item.extras.empty()) item.extras += '\t';
  item.extras += field;
}


const std::vector<std::string>& CommonUnits() {
  static const std::vector<std::string> units = [] {
    std::vector<std::string> out;
    for (const char* unit : {"平方米", "米", "延米", "个", "套", "樘", "项", "桶", "卷", "片", "块"}) {
      // The literals are UTF-8 and plan texts are GBK, so they are converted once here and can
      // then be compared byte for byte.
      out.push_back(Gbk::FromUtf8(unit));
    }
    return out;
  }();
  return units;
}

// An exact name is looked for in the whole table before a partial one, so a short name further up
// cannot win over the full match. Among partial matches the first row wins, which makes the order
// of the table matter.
std::string DefaultUnitFor(std::string_view category) {
  const std::string_view name = TrimView(category);
  if (name.empty()) return {};
  for (const auto& row : UnitTable()) {
    if (row[0] == name) return row[1];
  }
  for (const auto& row : UnitTable()) {
    if (name.find(row[0]) != std::string_view::npos) return row[1];
  }
  return {};
}

// Decides whether QuantityFrom rounds up to whole numbers, and which units KindOfUnit takes for
// pieces. Adding a unit here therefore changes computed quantities.
bool CountsWholePieces(std::string_view unit) {
  static const std::vector<std::string> whole = [] {
    std::vector<std::string> out;
    for (const char* u : {"个", "套", "樘", "桶", "卷", "片", "块", "箱", "盒", "张", "件", "台", "组", "根", "扇", "袋"}) {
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

// Reverses MeasureKey by trying the entries of TieMeasures. A measure left out of that list could
// be written but not read back, and its items would count as untied.
RoomMeasure MeasureFromKey(std::string_view key) {
  for (RoomMeasure m : TieMeasures()) {
    if (key == MeasureKey(m)) return m;
  }
  return RoomMeasure::None;
}

const std::vector<RoomMeasure>& TieMeasures() {
  static const std::vector<RoomMeasure> measures{RoomMeasure::Floor,     RoomMeasure::Walls, RoomMeasure::Ceiling,
                                                 RoomMeasure::WallsAndCeiling, RoomMeasure::Perimeter,
                                                 RoomMeasure::Count};
  return measures;
}

// These keys are stored in the items' extras. Changing one makes ReadTie reject the ties already
// saved with it. None has the empty key, which SetItemExtra treats as removal.
const char* MeasureKey(RoomMeasure measure) {
  switch (measure) {
    case RoomMeasure::Floor: return "floor";
    case RoomMeasure::Walls: return "walls";
    case RoomMeasure::Ceiling: return "ceiling";
    case RoomMeasure::Perimeter: return "perimeter";
    case RoomMeasure::Count: return "count";
    case RoomMeasure::WallsAndCeiling: return "walls+ceiling";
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
    case RoomMeasure::WallsAndCeiling: return Gbk::FromUtf8("墙顶面");
    case RoomMeasure::None: break;
  }
  return {};
}

std::string MeasureUnit(RoomMeasure measure) {
  switch (measure) {
    case RoomMeasure::Floor:
    case RoomMeasure::Walls:
    case RoomMeasure::Ceiling:
    case RoomMeasure::WallsAndCeiling: return Gbk::FromUtf8("平方米");
    case RoomMeasure::Perimeter: return Gbk::FromUtf8("米");
    case RoomMeasure::Count: return Gbk::FromUtf8("个");
    case RoomMeasure::None: break;
  }
  return {};
}

// Writes value only on success, so a caller's preset stays otherwise. Takes 0 up to kLargestSize;
// an empty text, a sign or an exponent fails.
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

// Length, width and height are all needed; openings may be blank and then count as 0, but an
// unreadable entry there makes the room invalid. Example: 4 by 3, height 2.8, openings 3 give
// floor 12, perimeter 14 and walls 14 × 2.8 - 3 = 36.2.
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
    // One for each room, so that adding up the tied rooms gives their number.
    case RoomMeasure::Count: return 1;
    case RoomMeasure::WallsAndCeiling: return areas.walls + areas.ceiling;
    case RoomMeasure::None: break;
  }
  return 0;
}

std::string FormatMeasure(double value) {
  // Rounded on nine decimals, so that 2.01 × 0.5 shows 1.01 as the tied quantity says, not 1.
  char buffer[64];
  // A value too long for the buffer sets result.ec, and the last line then rounds the double
  // itself.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 9);
  Decimal exact;
  if (result.ec == std::errc() && Decimal::ReadWhole(std::string_view(buffer, result.ptr - buffer), exact)) {
    return exact.Trimmed(2);
  }
  return FormatQuantity(std::round(value * 100) / 100);
}

// An item is tied only when it has both a room field and a known measure; otherwise tie is left
// untouched. roomId is the raw field, either kWholeFlat or a list of ids such as "1,3". A waste
// that cannot be read counts as 0.
bool ReadTie(const PlanItem& item, ItemTie& tie) {
  const std::string room = ItemExtra(item, "room");
  const RoomMeasure measure = MeasureFromKey(ItemExtra(item, "measure"));
  if (room.empty() || measure == RoomMeasure::None) return false;
  tie.roomId = room;
  tie.measure = measure;
  double waste = 0;
  tie.wastePercent = IsWholeNumber(ItemExtra(item, "waste"), waste) && std::isfinite(waste) ? waste : 0;
  tie.height = ItemExtra(item, "height");
  tie.cover = ItemExtra(item, "cover");
  return true;
}

// Writes all five extras each time, so nothing of an earlier tie survives. Zero waste, and a
// height for anything but walls, are passed as empty and thereby removed.
void SetTie(PlanItem& item, const ItemTie& tie) {
  SetItemExtra(item, "room", tie.roomId);
  SetItemExtra(item, "measure", MeasureKey(tie.measure));
  SetItemExtra(item, "waste", tie.wastePercent == 0 ? std::string() : FormatQuantity(tie.wastePercent));
  SetItemExtra(item, "height", tie.measure == RoomMeasure::Walls ? tie.height : std::string());
  SetItemExtra(item, "cover", tie.cover);
}

// The quantity and the "unit" extra stay, so the item keeps its last computed number.
void Untie(PlanItem& item) {
  for (const char* name : {"room", "measure", "waste", "height", "cover"}) SetItemExtra(item, name, "");
}

// Blank parts are dropped: "1, 3,,5" gives 1, 3 and 5. Repeats are kept, and TiedRooms would count
// such a room twice.
std::vector<std::string> TieRoomIds(std::string_view roomField) {
  std::vector<std::string> ids;
  size_t at = 0;
  while (at <= roomField.size()) {
    size_t comma = roomField.find(',', at);
    if (comma == std::string_view::npos) comma = roomField.size();
    const std::string_view id = TrimView(roomField.substr(at, comma - at));
    if (!id.empty()) ids.emplace_back(id);
    at = comma + 1;
  }
  return ids;
}

// Compares whole ids, so room "1" is not found in a tie to "12".
bool TiesToRoom(const PlanItem& item, std::string_view id) {
  const std::vector<std::string> ids = TieRoomIds(ItemExtra(item, "room"));
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Takes a room out of the ties and returns the indices of the items it changed. It neither removes
// the room from plan.roomList nor updates quantities; the caller does both.
std::vector<int> ForgetRoom(CPlan& plan, std::string_view id) {
  std::vector<int> changed;
  for (size_t i = 0; i < plan.items.size(); ++i) {
    PlanItem& item = plan.items[i];
    std::vector<std::string> ids = TieRoomIds(ItemExtra(item, "room"));
    const auto found = std::find(ids.begin(), ids.end(), id);
    if (found == ids.end()) continue;
    ids.erase(found);
    if (ids.empty()) {
      // Without any room left the other tie extras mean nothing, so they go as well.
      Untie(item);
    } else {
      // The list is rebuilt from the ids left: "1,3,5" without 3 becomes "1,5".
      std::string field;
      for (const std::string& left : ids) field += (field.empty() ? "" : ",") + left;
      SetItemExtra(item, "room", field);
    }
    changed.push_back(static_cast<int>(i));
  }
  return changed;
}

namespace {

enum class UnitKind { Other, Area, Length, Piece, Lump };

UnitKind KindOfUnit(std::string_view unit) {
  static const std::vector<std::pair<std::string, UnitKind>> kinds = [] {
    std::vector<std::pair<std::string, UnitKind>> out;
    for (const char* u : {"平方米", "平米", "㎡", "m2", "m²"}) out.emplace_back(Gbk::FromUtf8(u), UnitKind::Area);
    for (const char* u : {"米", "延米", "m"}) out.emplace_back(Gbk::FromUtf8(u), UnitKind::Length);
    out.emplace_back(Gbk::FromUtf8("项"), UnitKind::Lump);
    return out;
  }();
  const std::string_view trimmed = TrimView(unit);
  for (const auto& [name, kind] : kinds) {
    if (trimmed == name) return kind;
  }
  // Units found in neither list, the empty one included, are Other. TieWarning has no objection to
  // them, and TakesCover lets them have a coverage.
  return CountsWholePieces(trimmed) ? UnitKind::Piece : UnitKind::Other;
}

UnitKind KindOfMeasure(RoomMeasure measure) {
  switch (measure) {
    case RoomMeasure::Perimeter: return UnitKind::Length;
    case RoomMeasure::Count: return UnitKind::Piece;
    case RoomMeasure::None: return UnitKind::Other;
    // Floor, walls, ceiling and walls with ceiling end up here, as would a newly added measure.
    default: return UnitKind::Area;
  }
}

// A coverage counts for units that are not the measure's own (桶, 卷, 袋, ...), never for a count of rooms.
bool TakesCover(RoomMeasure measure, std::string_view unit) {
  const UnitKind kind = KindOfUnit(unit);
  return measure != RoomMeasure::Count && kind != UnitKind::Area && kind != UnitKind::Length && kind != UnitKind::Lump;
}

// The zero test also protects the division by the coverage in QuantityFrom. Use value only after a
// true result.
bool PositiveDecimal(std::string_view text, Decimal& value) {
  return Decimal::ReadWhole(text, value) && !value.IsNegative() && !value.IsZero();
}

// One room's sizes as decimals, and as doubles for what the decimals cannot hold.
struct RoomFigures {
  // Points into plan.roomList, so the figures hold only as long as that list is not changed.
  const PlanRoom* room = nullptr;
  RoomAreas areas;
  // True only when each size was read and each step worked in decimals; otherwise the decimals
  // below must not be used.
  bool exact = false;
  Decimal floor, perimeter, height, walls;
};

// Has no range check of its own, so it is called only after ReadSize has accepted the same text.
bool ExactSize(std::string_view text, Decimal& value) {
  return Decimal::ReadWhole(TrimView(AsciiNumberText(text)), value);
}

RoomFigures Figures(const PlanRoom& room) {
  RoomFigures f;
  f.room = &room;
  f.areas = MeasureRoom(room);
  if (!f.areas.valid) return f;
  Decimal length, width, openings, sum, gross;
  // The order matters, as each step uses results of those before it, and the first failure leaves
  // exact false. With 4.2 by 3.5, height 2.7 and openings 3.6: floor 14.7, sum 7.7, perimeter
  // 15.4, gross 41.58, walls 37.98. Blank openings leave their decimal at zero.
  f.exact = ExactSize(room.length, length) && ExactSize(room.width, width) && ExactSize(room.height, f.height) &&
            (TrimView(room.openings).empty() || ExactSize(room.openings, openings)) &&
            Decimal::Multiply(length, width, f.floor) && Decimal::Add(length, width, sum) &&
            Decimal::Multiply(sum, Decimal::Whole(2), f.perimeter) && Decimal::Multiply(f.perimeter, f.height, gross) &&
            Decimal::Subtract(gross, openings, f.walls);
  // The same lower limit as in MeasureRoom, so that both ways of calculating agree.
  if (f.exact && f.walls.IsNegative()) f.walls = Decimal();
  return f;
}

// The measure of one room; the walls up to `height` when one is given (then
// doors and windows are not taken off: most of them lie above it, and what
// lies below is cut out of the sheet or coat anyway).
bool ExactMeasure(const RoomFigures& f, RoomMeasure measure, const Decimal* height, Decimal& out) {
  switch (measure) {
    case RoomMeasure::Floor:
    case RoomMeasure::Ceiling: out = f.floor; return true;
    case RoomMeasure::Perimeter: out = f.perimeter; return true;
    case RoomMeasure::Count: out = Decimal::Whole(1); return true;
    // Adds the floor because the ceiling has the same area.
    case RoomMeasure::WallsAndCeiling: return Decimal::Add(f.walls, f.floor, out);
    case RoomMeasure::Walls:
      // With perimeter 14 and a height of 1.8 this gives 25.2. A height that reaches the room's
      // own is no limit, and the walls without openings are used.
      if (height && height->Compare(f.height) < 0) return Decimal::Multiply(f.perimeter, *height, out);
      out = f.walls;
      return true;
    case RoomMeasure::None: break;
  }
  return false;
}

// The counterpart of ExactMeasure in doubles; a height of 0 stands for no limit. The two must
// choose the same case, or a quantity would jump when the decimals give up.
double DoubleMeasure(const RoomFigures& f, RoomMeasure measure, double height) {
  if (measure == RoomMeasure::Walls && height > 0) {
    double roomHeight = 0;
    if (ReadSize(f.room->height, roomHeight) && height < roomHeight) return f.areas.perimeter * height;
  }
  return MeasureOf(f.areas, measure);
}

// The rooms a tie counts: the named ones that are left, or all of them; only those with sizes.
std::vector<const RoomFigures*> TiedRooms(const std::vector<RoomFigures>& rooms, std::string_view roomField) {
  std::vector<const RoomFigures*> out;
  // The whole flat is resolved at each calculation, so rooms added later count without touching
  // the tie.
  if (TrimView(roomField) == kWholeFlat) {
    for (const RoomFigures& f : rooms) {
      if (f.areas.valid) out.push_back(&f);
    }
    return out;
  }
  for (const std::string& id : TieRoomIds(roomField)) {
    for (const RoomFigures& f : rooms) {
      if (f.room->id == id) {
        if (f.areas.valid) out.push_back(&f);
        // The first room with the id settles it, even when it has no valid sizes. Ids without a
        // room are passed over.
        break;
      }
    }
  }
  return out;
}

// The quantity of a tied item from its rooms' figures (measured once per change, not per item).
bool QuantityFrom(const std::vector<RoomFigures>& rooms, const ItemTie& tie, const PlanItem& item, std::string& text) {
  const std::vector<const RoomFigures*> tied = TiedRooms(rooms, tie.roomId);
  // Without a single measurable room there is no answer, and the caller keeps the quantity it has.
  if (tied.empty()) return false;
  const std::string unit = ItemExtra(item, "unit");
  const bool whole = CountsWholePieces(unit);
  Decimal cover, height, waste;
  // A missing or unusable coverage skips the division, which amounts to 1 per piece, as TieWarning
  // tells the user.
  const bool covered = TakesCover(tie.measure, unit) && PositiveDecimal(tie.cover, cover);
  double heightValue = 0;
  const bool limited = tie.measure == RoomMeasure::Walls && ReadSize(tie.height, heightValue) && heightValue > 0 &&
                       ExactSize(tie.height, height);
  // measure × (100 + waste) ÷ 100 ÷ cover, all in decimals as typed.
  const std::string wasteText = ItemExtra(item, "waste");
  // An unreadable waste forces the doubles, where ReadTie has already set it to 0. A blank one
  // leaves the decimal at zero.
  bool exact = TrimView(wasteText).empty() ? true : Decimal::ReadWhole(wasteText, waste);
  Decimal sum, factor, raw, quantity;
  for (const RoomFigures* f : tied) {
    Decimal one;
    exact = exact && f->exact && ExactMeasure(*f, tie.measure, limited ? &height : nullptr, one) &&
            Decimal::Add(sum, one, sum);
  }
  // The shift by two places divides by 100: waste 5 gives 105, then 1.05. A sum of 36.2 becomes
  // 38.01.
  exact = exact && Decimal::Add(Decimal::Whole(100), waste, factor) && factor.Shifted(2, factor) &&
          Decimal::Multiply(sum, factor, raw);
  // Whole pieces round up because fewer would not cover the measure: 38.01 at 10 per bucket is
  // 3.801, so 4. Other units are rounded to two decimals.
  const Decimal::Rounding rounding = whole ? Decimal::Rounding::Up : Decimal::Rounding::HalfAwayFromZero;
  if (exact) {
    // Dividing and rounding are one step, so an already rounded quotient is not rounded a second
    // time.
    exact = covered ? Decimal::Divide(raw, cover, whole ? 0 : 2, rounding, quantity)
                    : raw.Round(whole ? 0 : 2, rounding, quantity);
  }
  if (exact) {
    text = quantity.Fixed(6);
    return true;
  }
  // Figures with more digits than the decimals hold: doubles, as before.
  double measure = 0;
  for (const RoomFigures* f : tied) measure += DoubleMeasure(*f, tie.measure, limited ? heightValue : 0);
  double value = measure * (1 + tie.wastePercent / 100);
  if (covered) value /= cover.ToDouble();
  // The 1e-9 keeps 46.4000000001 from becoming 47.
  text = FormatFixed(whole ? std::ceil(value - 1e-9) : std::round(value * 100) / 100);
  return true;
}

// Rooms without valid sizes are included here; TiedRooms leaves them out.
std::vector<RoomFigures> AllFigures(const CPlan& plan) {
  std::vector<RoomFigures> rooms;
  rooms.reserve(plan.roomList.size());
  for (const PlanRoom& room : plan.roomList) rooms.push_back(Figures(room));
  return rooms;
}

}  // namespace

bool TieTakesCover(RoomMeasure measure, std::string_view unit) { return TakesCover(measure, unit); }

// Writes cover only on success. A plain number is taken as typed, up to 10000, while two lengths
// are turned from millimetres into square metres.
bool ReadCover(std::string_view typed, std::string& cover) {
  const std::string ascii = AsciiNumberText(typed);
  std::string_view text = TrimView(ascii);
  // A size: two lengths in millimetres joined by ×, x or *.
  const std::string times = Gbk::FromUtf8("×");
  size_t at = text.find(times);
  // The × sign takes more than one byte, so its length is needed to find where the second number
  // starts.
  size_t width = times.size();
  if (at == std::string_view::npos) {
    at = text.find_first_of("xX*");
    width = 1;
  }
  Decimal value;
  if (at != std::string_view::npos) {
    Decimal a, b;
    // 800×800 multiplies to 640000 square millimetres, and shifting by six places gives 0.64
    // square metres. Each side may be at most 10000.
    if (!PositiveDecimal(text.substr(0, at), a) || !PositiveDecimal(text.substr(at + width), b) ||
        a.Compare(Decimal::Whole(10000)) > 0 || b.Compare(Decimal::Whole(10000)) > 0 ||
        !Decimal::Multiply(a, b, value) || !value.Shifted(6, value)) {
      return false;
    }
  } else if (!PositiveDecimal(text, value) || value.Compare(Decimal::Whole(10000)) > 0) {
    return false;
  }
  cover = value.Exact();
  return true;
}

// Searches like DefaultUnitFor, exact name first and then the first row whose name occurs in the
// category, but the unit has to match exactly both times.
std::string UsualCover(std::string_view category, std::string_view unit) {
  const std::string_view name = TrimView(category), piece = TrimView(unit);
  if (name.empty() || piece.empty()) return {};
  for (const auto& row : CoverTable()) {
    if (row[0] == name && row[1] == piece) return row[2];
  }
  for (const auto& row : CoverTable()) {
    if (row[1] == piece && name.find(row[0]) != std::string_view::npos) return row[2];
  }
  return {};
}

// Returns an empty text when the item is untied or nothing is wrong. A unit that does not fit is
// reported before a missing coverage.
std::string TieWarning(const PlanItem& item) {
  ItemTie tie;
  if (!ReadTie(item, tie)) return {};
  const std::string unit = Trim(ItemExtra(item, "unit"));
  const UnitKind kind = KindOfUnit(unit);
  const UnitKind wanted = KindOfMeasure(tie.measure);
  // A lump unit fits only a count of rooms. An area or length unit has to be of the measure's own
  // kind, so square metres on a perimeter are reported.
  const bool misfit = (kind == UnitKind::Lump && wanted != UnitKind::Piece) ||
                      ((kind == UnitKind::Area || kind == UnitKind::Length) && kind != wanted);
  if (misfit) {
    return Gbk::FromUtf8("单位“") + unit + Gbk::FromUtf8("”与“") + MeasureLabel(tie.measure) +
           Gbk::FromUtf8("”不符");
  }
  Decimal cover;
  if (kind == UnitKind::Piece && TakesCover(tie.measure, unit) && !PositiveDecimal(tie.cover, cover)) {
    const bool metres = wanted == UnitKind::Length;
    return Gbk::FromUtf8("未填每") + unit + Gbk::FromUtf8(metres ? "的长度,按 1米/" : "的面积,按 1㎡/") + unit +
           Gbk::FromUtf8("计");
  }
  return {};
}

// The pointer leads into plan.roomList and is void once rooms are added or removed; null when no
// room has the id.
const PlanRoom* FindRoom(const CPlan& plan, std::string_view id) {
  for (const PlanRoom& room : plan.roomList) {
    if (room.id == id) return &room;
  }
  return nullptr;
}

// Rooms 1, 2 and 5 give "6". If 5 is removed first, the result is "3", and removing 3 later frees
// that number again. Call ForgetRoom for a removed room, or its leftover ties would attach to a
// new room with the same id.
std::string NewRoomId(const CPlan& plan) {
  int highest = 0;
  for (const PlanRoom& room : plan.roomList) highest = std::max(highest, IntegerValue(room.id));
  return std::to_string(highest + 1);
}

// Measures all rooms for this one item; for a whole plan ApplyRoomTies does that only once.
bool TiedQuantity(const CPlan& plan, const PlanItem& item, std::string& quantity) {
  ItemTie tie;
  return ReadTie(item, tie) && QuantityFrom(AllFigures(plan), tie, item, quantity);
}

std::vector<int> ApplyRoomTies(CPlan& plan) {
  std::vector<int> changed;
  const std::vector<RoomFigures> rooms = AllFigures(plan);
  for (size_t i = 0; i < plan.items.size(); ++i) {
    ItemTie tie;
    std::string text;
    if (!ReadTie(plan.items[i], tie) || !QuantityFrom(rooms, tie, plan.items[i], text)) continue;
    // Compared as text, so the same number written differently counts as a change.
    if (plan.items[i].quantity == text) continue;
    plan.items[i].quantity = std::move(text);
    // Has to come after the new quantity is in place, since the total depends on it.
    plan.RecalcItemTotal(static_cast<int>(i));
    changed.push_back(static_cast<int>(i));
  }
  return changed;
}

// Rooms without valid sizes add nothing, so the sum can be smaller than the flat.
double TotalFloorArea(const CPlan& plan) {
  double sum = 0;
  for (const PlanRoom& room : plan.roomList) {
    const RoomAreas areas = MeasureRoom(room);
    if (areas.valid) sum += areas.floor;
  }
  return sum;
}

// Rooms that are gone are left out of the names; the text for deleted rooms appears only when none
// is found.
std::string TieRoomsLabel(const CPlan& plan, std::string_view roomField) {
  if (TrimView(roomField) == kWholeFlat) return Gbk::FromUtf8("全屋");
  std::string names;
  for (const std::string& id : TieRoomIds(roomField)) {
    if (const PlanRoom* room = FindRoom(plan, id)) names += (names.empty() ? "" : Gbk::FromUtf8("、")) + room->name;
  }
  return names.empty() ? Gbk::FromUtf8("(房间已删除)") : names;
}

// Builds for example "客厅 墙面 高1.8米 +5% ÷ 10㎡/桶", leaving out the parts that do not apply.
std::string TieLabel(const CPlan& plan, const PlanItem& item) {
  ItemTie tie;
  if (!ReadTie(item, tie)) return {};
  std::string label = TieRoomsLabel(plan, tie.roomId) + " " + MeasureLabel(tie.measure);
  double height = 0;
  if (tie.measure == RoomMeasure::Walls && ReadSize(tie.height, height) && height > 0) {
    label += Gbk::FromUtf8(" 高") + FormatMeasure(height) + Gbk::FromUtf8("米");
  }
  if (tie.wastePercent != 0) label += " +" + FormatQuantity(tie.wastePercent) + "%";
  const std::string unit = Trim(ItemExtra(item, "unit"));
  Decimal cover;
  // The same condition as in QuantityFrom, so the label shows a coverage only when the quantity
  // was divided by it.
  if (TakesCover(tie.measure, unit) && PositiveDecimal(tie.cover, cover)) {
    label += Gbk::FromUtf8(" ÷ ") + cover.Trimmed(4) +
             Gbk::FromUtf8(KindOfMeasure(tie.measure) == UnitKind::Length ? "米/" : "㎡/") +
             (unit.empty() ? Gbk::FromUtf8("件") : unit);
  }
  return label;
}

}  // namespace domivex
