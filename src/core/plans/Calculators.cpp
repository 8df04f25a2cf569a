#include "plans/Calculators.h"

#include <charconv>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <utility>

#include "common/Gbk.h"
#include "plans/Money.h"

namespace domivex {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Working and hints are put together in UTF-8 and turned into GBK once, at the end.
// GBK has no U+2212 minus sign, so the working subtracts with an ASCII '-'.

// Divisions such as 43.2 ÷ 0.36 × 1.05 land a hair above a whole number
// (126.00000000000001); buying 127 tiles for that would be wrong.
double CeilWhole(double x) { return std::ceil(x - 1e-9 * std::max(1.0, std::fabs(x))); }
double FloorWhole(double x) { return std::floor(x + 1e-9 * std::max(1.0, std::fabs(x))); }

// A figure as the working shows it: at most `decimals` decimals, no trailing zeros.
std::string Num(double value, int decimals = 2) {
  const double scale = std::pow(10.0, decimals);
  return FormatQuantity(std::round(value * scale) / scale);
}

bool Near(double a, double b) { return std::fabs(a - b) < 0.005; }

// A box whose value must lie in [lo, hi] (or (lo, hi] when lo is excluded).
struct Limit {
  const char* label;
  double lo;
  bool loIncluded;
  double hi;
  const char* unit;  // shown after the range, e.g. "毫米"
  bool whole = false;
};

// Empty when the value fits; otherwise the hint naming the box. NaN and
// infinities fail every comparison and get the hint too.
std::string Check(double value, const Limit& limit) {
  const bool aboveLo = limit.loIncluded ? value >= limit.lo : value > limit.lo;
  bool fits = aboveLo && value <= limit.hi;
  if (fits && limit.whole && value != std::floor(value)) fits = false;
  if (fits) return {};
  std::string hint = std::string("「") + limit.label + "」应填";
  if (limit.loIncluded) {
    hint += " " + Num(limit.lo, 4) + " 到 " + Num(limit.hi, 4) + " 之间的" + (limit.whole ? "整数" : "数");
  } else {
    hint += "大于 " + Num(limit.lo, 4) + "、不超过 " + Num(limit.hi, 4) + " 的数";
  }
  if (limit.unit[0] != '\0') hint += std::string("(") + limit.unit + ")";
  return hint;
}

// The hint of the first box that does not fit, in the order the boxes are shown.
std::string FirstBad(std::initializer_list<std::pair<double, Limit>> checks) {
  for (const auto& [value, limit] : checks) {
    if (std::string hint = Check(value, limit); !hint.empty()) return hint;
  }
  return {};
}

CalcResult Fail(const std::string& hintUtf8) {
  CalcResult r;
  r.hint = Gbk::FromUtf8(hintUtf8);
  return r;
}

CalcResult Done(double quantity, const char* unit, double second, const char* secondUnit, const std::string& working) {
  CalcResult r;
  r.ok = true;
  r.quantity = quantity;
  r.unit = Gbk::FromUtf8(unit);
  r.second = second;
  r.secondUnit = Gbk::FromUtf8(secondUnit);
  r.working = Gbk::FromUtf8(working);
  return r;
}

bool HasFloor(const RoomShape& s) { return s.length > 0 && s.width > 0; }

// How the figure came from the room, when it did: "5 × 3", "(5 + 3) × 2 × 2.9", "(5 + 3) × 2".
std::string FloorFrom(const RoomShape& s, double area) {
  if (HasFloor(s) && Near(s.length * s.width, area)) return Num(s.length) + " × " + Num(s.width);
  return {};
}
std::string PerimeterFrom(const RoomShape& s, double perimeter) {
  if (HasFloor(s) && Near(2 * (s.length + s.width), perimeter)) return "(" + Num(s.length) + " + " + Num(s.width) + ") × 2";
  return {};
}
std::string WallsFrom(const RoomShape& s, double walls) {
  if (HasFloor(s) && s.height > 0 && Near(2 * (s.length + s.width) * s.height, walls)) {
    return "(" + Num(s.length) + " + " + Num(s.width) + ") × 2 × " + Num(s.height);
  }
  return {};
}

// "derivation + added - removed = net unit", or just "net unit" when nothing was worked out.
std::string NetText(const std::string& from, double gross, double added, double removed, double net, const char* unit) {
  std::string text = from.empty() ? Num(gross) : from;
  bool worked = !from.empty();
  if (added > 0 && text == "0") {
    text = Num(added);  // only the added part, e.g. a ceiling without walls
  } else if (added > 0) {
    text += " + " + Num(added);
    worked = true;
  }
  if (removed > 0) {
    text += " - " + Num(removed);
    worked = true;
  }
  return worked ? text + " = " + Num(net) + " " + unit : Num(net) + " " + unit;
}

std::string WasteFactor(double wastePercent) {
  return wastePercent > 0 ? " × " + Num(1 + wastePercent / 100, 4) : std::string();
}

const Limit kArea{"面积", 0, false, 10000, "平方米"};
const Limit kOpenings{"门窗面积", 0, true, 10000, "平方米"};
const Limit kWaste{"损耗", 0, true, 100, "%"};
const Limit kPerBox{"每箱片数", 1, true, 1000, "", true};
const Limit kSizeMm{"", 10, true, 5000, "毫米"};

}  // namespace

double ReadCalcInput(std::string_view text, bool blankIsZero) {
  std::string ascii;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (Gbk::IsLead(lead)) {
      if (i + 1 >= text.size()) return kNaN;
      const auto trail = static_cast<unsigned char>(text[i + 1]);
      ++i;
      // Full-width digits, point and minus as Chinese input methods type them.
      if (lead == 0xA3 && trail >= 0xB0 && trail <= 0xB9) {
        ascii += static_cast<char>('0' + (trail - 0xB0));
      } else if (lead == 0xA3 && trail == 0xAE) {
        ascii += '.';
      } else if (lead == 0xA3 && trail == 0xAD) {
        ascii += '-';
      } else if (lead == 0xA1 && trail == 0xA1) {
        ascii += ' ';  // full-width space
      } else {
        return kNaN;
      }
      continue;
    }
    ascii += static_cast<char>(lead);
  }
  size_t begin = 0, end = ascii.size();
  while (begin < end && (ascii[begin] == ' ' || ascii[begin] == '\t')) ++begin;
  while (end > begin && (ascii[end - 1] == ' ' || ascii[end - 1] == '\t')) --end;
  if (begin == end) return blankIsZero ? 0 : kNaN;
  std::string_view number(ascii.data() + begin, end - begin);
  bool negative = false;
  if (number[0] == '-' || number[0] == '+') {
    negative = number[0] == '-';
    number.remove_prefix(1);
  }
  // Plain decimals only: "1e9" and "0x10" are no sizes anyone types.
  int digits = 0, points = 0;
  for (char c : number) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.') {
      ++points;
    } else {
      return kNaN;
    }
  }
  if (digits == 0 || points > 1) return kNaN;
  std::string plain(number);
  if (plain.front() == '.') plain.insert(plain.begin(), '0');
  if (plain.back() == '.') plain.pop_back();
  double value = 0;
  const auto parsed = std::from_chars(plain.data(), plain.data() + plain.size(), value);
  if (parsed.ec != std::errc() || parsed.ptr != plain.data() + plain.size()) return kNaN;
  return negative ? -value : value;
}

CalcResult CalculateTiles(const TileInputs& in) {
  Limit area = kArea;
  area.label = in.onWalls ? "墙面面积" : "地面面积";
  Limit length = kSizeMm, width = kSizeMm;
  length.label = "瓷砖长度";
  width.label = "瓷砖宽度";
  Limit perBox = kPerBox;
  perBox.label = "每箱片数";
  if (std::string hint = FirstBad({{in.area, area}, {in.openings, kOpenings}, {in.tileLength, length},
                                     {in.tileWidth, width}, {in.joint, Limit{"砖缝", 0, true, 20, "毫米"}},
                                     {in.wastePercent, kWaste}, {in.perBox, perBox}}); !hint.empty()) return Fail(hint);
  const double net = in.area - (in.onWalls ? in.openings : 0);
  if (net <= 0) return Fail("扣除门窗后没有要铺的面积,请检查门窗面积");
  const double l = (in.tileLength + in.joint) / 1000, w = (in.tileWidth + in.joint) / 1000;
  const double pieces = CeilWhole(net / (l * w) * (1 + in.wastePercent / 100));
  const double boxes = CeilWhole(pieces / in.perBox);
  const std::string from = in.onWalls ? WallsFrom(in.from, in.area) : FloorFrom(in.from, in.area);
  std::string working = NetText(from, in.area, 0, in.onWalls ? in.openings : 0, net, "㎡");
  working += " ÷ (" + Num(l, 4) + " × " + Num(w, 4) + ")" + WasteFactor(in.wastePercent);
  working += " → " + Num(pieces, 0) + " 片 → " + Num(boxes, 0) + " 箱";
  return Done(pieces, "片", boxes, "箱", working);
}

CalcResult CalculatePaint(const PaintInputs& in) {
  if (std::string hint = FirstBad({{in.wallArea, Limit{"墙面面积", 0, true, 10000, "平方米"}},
                                     {in.ceilingArea, Limit{"顶面面积", 0, true, 10000, "平方米"}},
                                     {in.openings, kOpenings}, {in.coats, Limit{"遍数", 1, true, 10, "", true}},
                                     {in.coverage, Limit{"每桶每遍可刷", 0, false, 1000, "平方米"}}}); !hint.empty()) return Fail(hint);
  const double net = in.wallArea + in.ceilingArea - in.openings;
  if (net <= 0) return Fail("扣除门窗后没有要刷的面积,请填写墙面或顶面面积");
  const double buckets = CeilWhole(net * in.coats / in.coverage);
  std::string working = NetText(WallsFrom(in.from, in.wallArea), in.wallArea, in.ceilingArea, in.openings, net, "㎡");
  working += " × " + Num(in.coats, 0) + " 遍 ÷ " + Num(in.coverage) + " ㎡ → " + Num(buckets, 0) + " 桶";
  return Done(buckets, "桶", 0, "", working);
}

// The usual rule of the trade: a roll is cut into whole strips of wall height
// plus one pattern repeat, and every roll width along the wall takes one
// strip. Doors and windows are not taken off when working from the perimeter:
// the short pieces above and below them come from strips that are cut anyway.
CalcResult CalculateWallpaper(const WallpaperInputs& in) {
  if (std::string hint = FirstBad({{in.perimeter, Limit{"墙面周长", 0, true, 1000, "米"}},
        {in.wallArea, Limit{"墙面面积", 0, true, 10000, "平方米"}}, {in.height, Limit{"层高", 0, false, 20, "米"}},
        {in.rollWidth, Limit{"每卷宽度", 0.1, true, 5, "米"}}, {in.rollLength, Limit{"每卷长度", 1, true, 100, "米"}},
        {in.repeat, Limit{"花距", 0, true, 5, "米"}}}); !hint.empty()) return Fail(hint);
  if (in.perimeter == 0 && in.wallArea == 0) return Fail("请填写墙面周长或墙面面积");
  const double drop = in.height + in.repeat;
  if (drop > in.rollLength + 1e-9) return Fail("层高加花距超过每卷长度,一卷裁不出一幅");
  std::string working;
  double run = in.perimeter;
  if (run > 0) {
    const std::string from = PerimeterFrom(in.from, run);
    working = from.empty() ? Num(run) + " 米" : from + " = " + Num(run) + " 米";
  } else {
    run = in.wallArea / in.height;
    working = Num(in.wallArea) + " ㎡ ÷ " + Num(in.height) + " = " + Num(run) + " 米";
  }
  const double strips = CeilWhole(run / in.rollWidth);
  const double perRoll = FloorWhole(in.rollLength / drop);
  const double rolls = CeilWhole(strips / perRoll);
  working += " ÷ " + Num(in.rollWidth, 3) + " → " + Num(strips, 0) + " 幅; 每卷 " + Num(in.rollLength) + " ÷ ";
  working += in.repeat > 0 ? "(" + Num(in.height) + " + " + Num(in.repeat) + ")" : Num(in.height);
  working += " → " + Num(perRoll, 0) + " 幅; " + Num(strips, 0) + " ÷ " + Num(perRoll, 0) + " → " + Num(rolls, 0) + " 卷";
  return Done(rolls, "卷", strips, "幅", working);
}

CalcResult CalculatePlanks(const PlankInputs& in) {
  Limit area = kArea;
  area.label = "地面面积";
  Limit length = kSizeMm, width = kSizeMm;
  length.label = "地板长度";
  width.label = "地板宽度";
  Limit perBox = kPerBox;
  perBox.label = "每箱块数";
  if (std::string hint = FirstBad({{in.area, area}, {in.plankLength, length}, {in.plankWidth, width},
                                     {in.wastePercent, kWaste}, {in.perBox, perBox}}); !hint.empty()) return Fail(hint);
  const double l = in.plankLength / 1000, w = in.plankWidth / 1000;
  const double pieces = CeilWhole(in.area / (l * w) * (1 + in.wastePercent / 100));
  const double boxes = CeilWhole(pieces / in.perBox);
  std::string working = NetText(FloorFrom(in.from, in.area), in.area, 0, 0, in.area, "㎡");
  working += " ÷ (" + Num(l, 4) + " × " + Num(w, 4) + ")" + WasteFactor(in.wastePercent);
  working += " → " + Num(pieces, 0) + " 块 → " + Num(boxes, 0) + " 箱";
  if (!in.bySquareMetre) return Done(pieces, "块", boxes, "箱", working);
  // Sold by the square metre, but only in whole boxes: what the boxes hold is paid for.
  const double squareMetres = std::round(boxes * in.perBox * l * w * 100) / 100;
  working += " = " + Num(boxes, 0) + " × " + Num(in.perBox, 0) + " × " + Num(l * w, 6) + " = " + Num(squareMetres) + " ㎡";
  return Done(squareMetres, "平方米", boxes, "箱", working);
}

CalcResult CalculateSkirting(const SkirtingInputs& in) {
  if (std::string hint = FirstBad({{in.perimeter, Limit{"周长", 0, false, 1000, "米"}}, {in.doorWidths, Limit{"门洞宽度", 0, true, 1000, "米"}},
        {in.pieceLength, Limit{"每根长度", 0.1, true, 10, "米"}}, {in.wastePercent, kWaste}}); !hint.empty()) return Fail(hint);
  const double net = in.perimeter - in.doorWidths;
  if (net <= 0) return Fail("门洞宽度不能超过周长");
  // Bought by the metre to the centimetre, rounded up so the last piece is never short.
  const double metres = CeilWhole(net * (1 + in.wastePercent / 100) * 100) / 100;
  const double pieces = CeilWhole(metres / in.pieceLength);
  std::string working = NetText(PerimeterFrom(in.from, in.perimeter), in.perimeter, 0, in.doorWidths, net, "米");
  if (in.wastePercent > 0) working += WasteFactor(in.wastePercent) + " = " + Num(metres) + " 米";
  working += " ÷ " + Num(in.pieceLength) + " → " + Num(pieces, 0) + " 根";
  return Done(metres, "米", pieces, "根", working);
}

}  // namespace domivex
