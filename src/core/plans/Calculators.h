#pragma once
// Material calculators: how many tiles, buckets, rolls, planks and skirting
// pieces a room takes, by the rules the trade works with, and the working
// written out so that a person can check it on paper.
#include <string>
#include <string_view>

namespace domivex {

// The sizes of the room an area or perimeter was measured from, in metres.
// Zero when the figure was typed; then the working starts with the figure.
struct RoomShape {
  double length = 0, width = 0, height = 0;
};

struct CalcResult {
  bool ok = false;
  std::string hint;          // which input is wrong (GBK) when not ok
  double quantity = 0;       // what the item is bought in, in `unit`
  std::string unit;          // GBK: 片, 桶, 卷, 块, 平方米, 米
  double second = 0;         // the trade's second figure (boxes, strips, pieces)
  std::string secondUnit;    // GBK: 箱, 幅, 根; empty when there is none
  std::string working;       // GBK, e.g. "15 ㎡ ÷ (0.6 × 0.6) × 1.05 → 44 片 → 11 箱"
};

// A number as typed into a calculator box: a plain decimal, full-width digits,
// point and minus taken. NaN for anything else; a blank gives 0 when
// `blankIsZero` (boxes such as the joint or the openings), NaN otherwise.
double ReadCalcInput(std::string_view text, bool blankIsZero);

struct TileInputs {
  bool onWalls = false;     // wall tiles: the area is the walls' and openings come off
  double area = 0;          // ㎡
  double openings = 0;      // ㎡ of doors and windows (wall tiles)
  double tileLength = 600;  // mm
  double tileWidth = 600;   // mm
  double joint = 0;         // mm
  double wastePercent = 5;  // cuts and breakage; 3 to 5% is usual
  double perBox = 4;        // pieces per box
  RoomShape from;
};
// pieces = ⌈net area ÷ ((L + joint)(W + joint) / 1e6) × (1 + waste)⌉, boxes = ⌈pieces ÷ per box⌉.
CalcResult CalculateTiles(const TileInputs& in);

struct PaintInputs {
  double wallArea = 0;   // ㎡, before doors and windows come off
  double ceilingArea = 0;  // ㎡, 0 when the ceiling is not painted
  double openings = 0;   // ㎡
  double coats = 2;
  double coverage = 35;  // ㎡ one bucket covers per coat (a 5 L bucket ≈ 35 ㎡)
  RoomShape from;        // of the walls
};
// buckets = ⌈(walls + ceiling − openings) × coats ÷ coverage⌉.
CalcResult CalculatePaint(const PaintInputs& in);

struct WallpaperInputs {
  double perimeter = 0;    // m of wall to cover; 0 to work from the wall area
  double wallArea = 0;     // ㎡, used when no perimeter is given
  double height = 0;       // m from skirting to ceiling
  double rollWidth = 0.53;  // m
  double rollLength = 10;   // m
  double repeat = 0;        // m of pattern repeat lost per strip
  RoomShape from;           // of the perimeter
};
// strips per roll = ⌊roll length ÷ (height + repeat)⌋, strips = ⌈run ÷ roll width⌉,
// rolls = ⌈strips ÷ strips per roll⌉.
CalcResult CalculateWallpaper(const WallpaperInputs& in);

struct PlankInputs {
  double area = 0;            // ㎡ of floor
  double plankLength = 1200;  // mm
  double plankWidth = 200;    // mm
  double wastePercent = 5;
  double perBox = 8;
  bool bySquareMetre = false;  // sold by the ㎡ of whole boxes instead of by the piece
  RoomShape from;
};
// pieces = ⌈area ÷ (L × W / 1e6) × (1 + waste)⌉, boxes = ⌈pieces ÷ per box⌉;
// by the ㎡: boxes × per box × L × W / 1e6.
CalcResult CalculatePlanks(const PlankInputs& in);

struct SkirtingInputs {
  double perimeter = 0;     // m
  double doorWidths = 0;    // m of door openings without skirting
  double pieceLength = 2.4;  // m
  double wastePercent = 5;
  RoomShape from;
};
// metres = (perimeter − doors) × (1 + waste), pieces = ⌈metres ÷ piece length⌉.
CalcResult CalculateSkirting(const SkirtingInputs& in);

}  // namespace domivex
