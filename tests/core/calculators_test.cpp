// The material calculators against figures worked out by hand for a
// 5 × 3 × 2.9 m room (floor 15 ㎡, walls 46.4 ㎡, perimeter 16 m).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "core/test_util.h"
#include "plans/Calculators.h"

using namespace domivex;
using testutil::G;

namespace {

const RoomShape kRoom{5, 3, 2.9};
const RoomShape kTyped{};
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Expected {
  double quantity;
  const char* unit;
  double second;
  const char* secondUnit;
  const char* working;
};

void ExpectResult(const CalcResult& r, const Expected& e, const std::string& label) {
  ASSERT_TRUE(r.ok) << label << ": " << Gbk::ToUtf8(r.hint);
  EXPECT_EQ(r.quantity, e.quantity) << label;
  EXPECT_EQ(r.unit, G(e.unit)) << label;
  EXPECT_EQ(r.second, e.second) << label;
  EXPECT_EQ(r.secondUnit, G(e.secondUnit)) << label;
  EXPECT_EQ(Gbk::ToUtf8(r.working), e.working) << label;
  EXPECT_TRUE(r.hint.empty()) << label;
}

}  // namespace

TEST(Calculators, ReadsTypedNumbers) {
  const struct {
    const char* text;  // UTF-8, converted to GBK as the box hands it over
    bool blankIsZero;
    double value;      // NaN: not a number
  } cases[] = {
      {"12.5", false, 12.5},
      {" 7 ", false, 7},
      {"１２．５", false, 12.5},  // full-width, as an input method types it
      {"－３", false, -3},
      {"-3", false, -3},
      {".5", false, 0.5},
      {"5.", false, 5},
      {"1000000000", false, 1e9},
      {"", false, kNaN},
      {"   ", false, kNaN},
      {"", true, 0},
      {"　", true, 0},  // a full-width space is still blank
      {"abc", true, kNaN},
      {"12abc", false, kNaN},
      {"1e9", false, kNaN},
      {"0x10", false, kNaN},
      {"1.2.3", false, kNaN},
      {"nan", false, kNaN},
      {"inf", false, kNaN},
      {"-", false, kNaN},
      {"五", false, kNaN},
  };
  for (const auto& c : cases) {
    const double v = ReadCalcInput(G(c.text), c.blankIsZero);
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(v)) << "'" << c.text << "' gave " << v;
    } else {
      EXPECT_EQ(v, c.value) << "'" << c.text << "'";
    }
  }
  // A lone lead byte at the end is no number, and reading it stays inside the text.
  EXPECT_TRUE(std::isnan(ReadCalcInput(std::string("12\xA3"), false)));
}

TEST(Calculators, Tiles) {
  const struct {
    TileInputs in;
    Expected out;
  } cases[] = {
      // 15 ÷ 0.36 × 1.05 = 43.75 → 44 pieces, 4 a box → 11 boxes.
      {{false, 15, 0, 600, 600, 0, 5, 4, kRoom}, {44, "片", 11, "箱", "5 × 3 = 15 ㎡ ÷ (0.6 × 0.6) × 1.05 → 44 片 → 11 箱"}},
      // 43.2 ÷ 0.36 × 1.05 is 126 exactly on paper (a hair above it in doubles), 31.5 boxes → 32.
      {{true, 46.4, 3.2, 600, 600, 0, 5, 4, kRoom},
       {126, "片", 32, "箱", "(5 + 3) × 2 × 2.9 - 3.2 = 43.2 ㎡ ÷ (0.6 × 0.6) × 1.05 → 126 片 → 32 箱"}},
      // A 2 mm joint: 20 ÷ (0.302 × 0.602) × 1.03 = 113.31 → 114, 8 a box → 15.
      {{true, 20, 0, 300, 600, 2, 3, 8, kTyped}, {114, "片", 15, "箱", "20 ㎡ ÷ (0.302 × 0.602) × 1.03 → 114 片 → 15 箱"}},
      // No waste: 15 ÷ 0.64 = 23.44 → 24, 3 a box → 8.
      {{false, 15, 0, 800, 800, 0, 0, 3, kTyped}, {24, "片", 8, "箱", "15 ㎡ ÷ (0.8 × 0.8) → 24 片 → 8 箱"}},
      // 43.2 typed: 43.2 ÷ 0.36 × 1.05 = 126 on paper, 126.00000000000001 in doubles; still 126.
      {{true, 43.2, 0, 600, 600, 0, 5, 4, kTyped}, {126, "片", 32, "箱", "43.2 ㎡ ÷ (0.6 × 0.6) × 1.05 → 126 片 → 32 箱"}},
      // Exactly ten tiles' worth is ten tiles, not eleven.
      {{false, 3.6, 0, 600, 600, 0, 0, 5, kTyped}, {10, "片", 2, "箱", "3.6 ㎡ ÷ (0.6 × 0.6) → 10 片 → 2 箱"}},
      // Sizes that do not give the area are not shown as its working.
      {{false, 16, 0, 600, 600, 0, 0, 4, kRoom}, {45, "片", 12, "箱", "16 ㎡ ÷ (0.6 × 0.6) → 45 片 → 12 箱"}},
      // Floor tiles ignore openings.
      {{false, 15, 3, 600, 600, 0, 5, 4, kTyped}, {44, "片", 11, "箱", "15 ㎡ ÷ (0.6 × 0.6) × 1.05 → 44 片 → 11 箱"}},
  };
  for (const auto& c : cases) ExpectResult(CalculateTiles(c.in), c.out, c.out.working);
}

TEST(Calculators, Paint) {
  const struct {
    PaintInputs in;
    Expected out;
  } cases[] = {
      // 58.2 × 2 ÷ 35 = 3.33 → 4 buckets.
      {{46.4, 15, 3.2, 2, 35, kRoom}, {4, "桶", 0, "", "(5 + 3) × 2 × 2.9 + 15 - 3.2 = 58.2 ㎡ × 2 遍 ÷ 35 ㎡ → 4 桶"}},
      {{46.4, 15, 3.2, 1, 35, kTyped}, {2, "桶", 0, "", "46.4 + 15 - 3.2 = 58.2 ㎡ × 1 遍 ÷ 35 ㎡ → 2 桶"}},
      // 92.8 ÷ 35 = 2.65 → 3.
      {{46.4, 0, 0, 2, 35, kTyped}, {3, "桶", 0, "", "46.4 ㎡ × 2 遍 ÷ 35 ㎡ → 3 桶"}},
      // Exactly two buckets' worth.
      {{70, 0, 0, 1, 35, kTyped}, {2, "桶", 0, "", "70 ㎡ × 1 遍 ÷ 35 ㎡ → 2 桶"}},
      // Only the ceiling: 15 × 3 ÷ 12.5 = 3.6 → 4.
      {{0, 15, 0, 3, 12.5, kTyped}, {4, "桶", 0, "", "15 ㎡ × 3 遍 ÷ 12.5 ㎡ → 4 桶"}},
  };
  for (const auto& c : cases) ExpectResult(CalculatePaint(c.in), c.out, c.out.working);
}

TEST(Calculators, Wallpaper) {
  const struct {
    WallpaperInputs in;
    Expected out;
  } cases[] = {
      // 16 ÷ 0.53 = 30.2 → 31 strips; 10 ÷ 2.9 = 3.4 → 3 a roll; 31 ÷ 3 = 10.3 → 11 rolls.
      {{16, 0, 2.9, 0.53, 10, 0, kRoom},
       {11, "卷", 31, "幅", "(5 + 3) × 2 = 16 米 ÷ 0.53 → 31 幅; 每卷 10 ÷ 2.9 → 3 幅; 31 ÷ 3 → 11 卷"}},
      // A repeat of 0.64: 10 ÷ 3.34 = 2.99 → 2 a roll → 16 rolls.
      {{16, 0, 2.7, 0.53, 10, 0.64, kTyped},
       {16, "卷", 31, "幅", "16 米 ÷ 0.53 → 31 幅; 每卷 10 ÷ (2.7 + 0.64) → 2 幅; 31 ÷ 2 → 16 卷"}},
      // From the wall area: 43.2 ÷ 2.9 = 14.9 m → 28.1 → 29 strips → 10 rolls.
      {{0, 43.2, 2.9, 0.53, 10, 0, kRoom},
       {10, "卷", 29, "幅", "43.2 ㎡ ÷ 2.9 = 14.9 米 ÷ 0.53 → 29 幅; 每卷 10 ÷ 2.9 → 3 幅; 29 ÷ 3 → 10 卷"}},
      // Exact fits: 10.6 ÷ 0.53 = 20 strips, 10 ÷ 2.5 = 4 a roll, 5 rolls.
      {{10.6, 0, 2.5, 0.53, 10, 0, kTyped},
       {5, "卷", 20, "幅", "10.6 米 ÷ 0.53 → 20 幅; 每卷 10 ÷ 2.5 → 4 幅; 20 ÷ 4 → 5 卷"}},
      // 2.4 + 0.1 fits four times into 10 m, in doubles too.
      {{10.6, 0, 2.4, 0.53, 10, 0.1, kTyped},
       {5, "卷", 20, "幅", "10.6 米 ÷ 0.53 → 20 幅; 每卷 10 ÷ (2.4 + 0.1) → 4 幅; 20 ÷ 4 → 5 卷"}},
      // A strip as long as the roll is one strip a roll.
      {{1.06, 0, 9.5, 0.53, 10, 0.5, kTyped},
       {2, "卷", 2, "幅", "1.06 米 ÷ 0.53 → 2 幅; 每卷 10 ÷ (9.5 + 0.5) → 1 幅; 2 ÷ 1 → 2 卷"}},
  };
  for (const auto& c : cases) ExpectResult(CalculateWallpaper(c.in), c.out, c.out.working);
}

TEST(Calculators, Planks) {
  const struct {
    PlankInputs in;
    Expected out;
  } cases[] = {
      // 15 ÷ 0.24 × 1.05 = 65.6 → 66 planks, 8 a box → 9 boxes.
      {{15, 1200, 200, 5, 8, false, kRoom}, {66, "块", 9, "箱", "5 × 3 = 15 ㎡ ÷ (1.2 × 0.2) × 1.05 → 66 块 → 9 箱"}},
      // 14.4 ÷ 0.24 = 60 planks exactly (60.000000000000007 in doubles), 8 a box → 8 boxes.
      {{14.4, 1200, 200, 0, 8, false, kTyped}, {60, "块", 8, "箱", "14.4 ㎡ ÷ (1.2 × 0.2) → 60 块 → 8 箱"}},
      // Sold by the square metre of whole boxes: 9 × 8 × 0.24 = 17.28 ㎡.
      {{15, 1200, 200, 5, 8, true, kRoom},
       {17.28, "平方米", 9, "箱", "5 × 3 = 15 ㎡ ÷ (1.2 × 0.2) × 1.05 → 66 块 → 9 箱 = 9 × 8 × 0.24 = 17.28 ㎡"}},
      // 20 ÷ 0.241164 × 1.03 = 85.4 → 86, 12 a box → 8 boxes, 23.15 ㎡.
      {{20, 1218, 198, 3, 12, false, kTyped}, {86, "块", 8, "箱", "20 ㎡ ÷ (1.218 × 0.198) × 1.03 → 86 块 → 8 箱"}},
      {{20, 1218, 198, 3, 12, true, kTyped},
       {23.15, "平方米", 8, "箱", "20 ㎡ ÷ (1.218 × 0.198) × 1.03 → 86 块 → 8 箱 = 8 × 12 × 0.241164 = 23.15 ㎡"}},
  };
  for (const auto& c : cases) ExpectResult(CalculatePlanks(c.in), c.out, c.out.working);
}

TEST(Calculators, Skirting) {
  const struct {
    SkirtingInputs in;
    Expected out;
  } cases[] = {
      // (16 − 0.9) × 1.05 = 15.855 → 15.86 m; ÷ 2.4 = 6.6 → 7 pieces.
      {{16, 0.9, 2.4, 5, kRoom}, {15.86, "米", 7, "根", "(5 + 3) × 2 - 0.9 = 15.1 米 × 1.05 = 15.86 米 ÷ 2.4 → 7 根"}},
      {{16, 0, 2.4, 0, kTyped}, {16, "米", 7, "根", "16 米 ÷ 2.4 → 7 根"}},
      // Exactly five pieces' worth.
      {{12, 0, 2.4, 0, kTyped}, {12, "米", 5, "根", "12 米 ÷ 2.4 → 5 根"}},
      // 16.8 ÷ 2.4 = 7 (7.0000000000000009 in doubles); 16.8 m stays 16.8, not 16.81.
      {{16.8, 0, 2.4, 0, kTyped}, {16.8, "米", 7, "根", "16.8 米 ÷ 2.4 → 7 根"}},
      {{16, 0, 2.4, 1, kTyped}, {16.16, "米", 7, "根", "16 米 × 1.01 = 16.16 米 ÷ 2.4 → 7 根"}},
      {{16, 0, 2.4, 0, kRoom}, {16, "米", 7, "根", "(5 + 3) × 2 = 16 米 ÷ 2.4 → 7 根"}},
  };
  for (const auto& c : cases) ExpectResult(CalculateSkirting(c.in), c.out, c.out.working);
}

// Every bad figure gives no result and a hint that names the box, never a
// crash, an infinite or an absurd quantity.
TEST(Calculators, BadInputNamesTheBox) {
  const TileInputs tiles{false, 15, 0, 600, 600, 0, 5, 4, kTyped};
  const PaintInputs paint{46.4, 0, 0, 2, 35, kTyped};
  const WallpaperInputs paper{16, 0, 2.9, 0.53, 10, 0, kTyped};
  const PlankInputs planks{15, 1200, 200, 5, 8, false, kTyped};
  const SkirtingInputs skirting{16, 0, 2.4, 5, kTyped};
  const struct {
    const char* hint;  // part of the hint (UTF-8)
    std::function<CalcResult()> run;
  } cases[] = {
      {"地面面积", [&] { auto in = tiles; in.area = 0; return CalculateTiles(in); }},
      {"地面面积", [&] { auto in = tiles; in.area = -15; return CalculateTiles(in); }},
      {"地面面积", [&] { auto in = tiles; in.area = kNaN; return CalculateTiles(in); }},
      {"地面面积", [&] { auto in = tiles; in.area = 1e9; return CalculateTiles(in); }},
      {"墙面面积", [&] { auto in = tiles; in.onWalls = true; in.area = kInf; return CalculateTiles(in); }},
      {"瓷砖长度", [&] { auto in = tiles; in.tileLength = 0; return CalculateTiles(in); }},
      {"瓷砖长度", [&] { auto in = tiles; in.tileLength = -600; return CalculateTiles(in); }},
      {"瓷砖长度", [&] { auto in = tiles; in.tileLength = 0.6; return CalculateTiles(in); }},  // metres in a mm box
      {"瓷砖宽度", [&] { auto in = tiles; in.tileWidth = kNaN; return CalculateTiles(in); }},
      {"瓷砖宽度", [&] { auto in = tiles; in.tileWidth = 1e9; return CalculateTiles(in); }},
      {"砖缝", [&] { auto in = tiles; in.joint = -2; return CalculateTiles(in); }},
      {"砖缝", [&] { auto in = tiles; in.joint = 50; return CalculateTiles(in); }},
      {"损耗", [&] { auto in = tiles; in.wastePercent = -5; return CalculateTiles(in); }},
      {"损耗", [&] { auto in = tiles; in.wastePercent = kInf; return CalculateTiles(in); }},
      {"每箱片数", [&] { auto in = tiles; in.perBox = 0; return CalculateTiles(in); }},
      {"每箱片数", [&] { auto in = tiles; in.perBox = 2.5; return CalculateTiles(in); }},
      {"门窗面积", [&] { auto in = tiles; in.openings = -1; return CalculateTiles(in); }},
      {"扣除门窗后", [&] { auto in = tiles; in.onWalls = true; in.openings = 15; return CalculateTiles(in); }},
      {"墙面面积", [&] { auto in = paint; in.wallArea = -1; return CalculatePaint(in); }},
      {"顶面面积", [&] { auto in = paint; in.ceilingArea = kNaN; return CalculatePaint(in); }},
      {"遍数", [&] { auto in = paint; in.coats = 0; return CalculatePaint(in); }},
      {"遍数", [&] { auto in = paint; in.coats = 1.5; return CalculatePaint(in); }},
      {"每桶每遍可刷", [&] { auto in = paint; in.coverage = 0; return CalculatePaint(in); }},
      {"每桶每遍可刷", [&] { auto in = paint; in.coverage = 1e9; return CalculatePaint(in); }},
      {"扣除门窗后", [&] { auto in = paint; in.openings = 46.4; return CalculatePaint(in); }},
      {"墙面周长", [&] { auto in = paper; in.perimeter = -16; return CalculateWallpaper(in); }},
      {"请填写墙面周长或墙面面积", [&] { auto in = paper; in.perimeter = 0; return CalculateWallpaper(in); }},
      {"层高", [&] { auto in = paper; in.height = 0; return CalculateWallpaper(in); }},
      {"层高", [&] { auto in = paper; in.perimeter = 0; in.wallArea = 43.2; in.height = kNaN; return CalculateWallpaper(in); }},
      {"每卷宽度", [&] { auto in = paper; in.rollWidth = 0; return CalculateWallpaper(in); }},
      {"每卷长度", [&] { auto in = paper; in.rollLength = kNaN; return CalculateWallpaper(in); }},
      {"花距", [&] { auto in = paper; in.repeat = -0.5; return CalculateWallpaper(in); }},
      {"层高加花距超过每卷长度", [&] { auto in = paper; in.height = 9; in.repeat = 1.5; return CalculateWallpaper(in); }},
      {"地面面积", [&] { auto in = planks; in.area = kNaN; return CalculatePlanks(in); }},
      {"地板长度", [&] { auto in = planks; in.plankLength = 0; return CalculatePlanks(in); }},
      {"地板宽度", [&] { auto in = planks; in.plankWidth = 1e9; return CalculatePlanks(in); }},
      {"每箱块数", [&] { auto in = planks; in.perBox = 0; in.bySquareMetre = true; return CalculatePlanks(in); }},
      {"损耗", [&] { auto in = planks; in.wastePercent = 101; return CalculatePlanks(in); }},
      {"周长", [&] { auto in = skirting; in.perimeter = 0; return CalculateSkirting(in); }},
      {"周长", [&] { auto in = skirting; in.perimeter = kNaN; return CalculateSkirting(in); }},
      {"门洞宽度", [&] { auto in = skirting; in.doorWidths = -1; return CalculateSkirting(in); }},
      {"门洞宽度不能超过周长", [&] { auto in = skirting; in.doorWidths = 16; return CalculateSkirting(in); }},
      {"每根长度", [&] { auto in = skirting; in.pieceLength = 0; return CalculateSkirting(in); }},
      {"每根长度", [&] { auto in = skirting; in.pieceLength = 2400; return CalculateSkirting(in); }},  // mm in a metre box
  };
  for (const auto& c : cases) {
    const CalcResult r = c.run();
    EXPECT_FALSE(r.ok) << c.hint;
    EXPECT_NE(Gbk::ToUtf8(r.hint).find(c.hint), std::string::npos) << c.hint << " / " << Gbk::ToUtf8(r.hint);
    EXPECT_TRUE(r.working.empty()) << c.hint;
    EXPECT_EQ(r.quantity, 0) << c.hint;
  }
  // The hint says what the box takes.
  auto in = tiles;
  in.tileLength = kNaN;
  EXPECT_EQ(Gbk::ToUtf8(CalculateTiles(in).hint), "「瓷砖长度」应填 10 到 5000 之间的数(毫米)");
  auto p = paint;
  p.coverage = -1;
  EXPECT_EQ(Gbk::ToUtf8(CalculatePaint(p).hint), "「每桶每遍可刷」应填大于 0、不超过 1000 的数(平方米)");
  p = paint;
  p.coats = 2.5;
  EXPECT_EQ(Gbk::ToUtf8(CalculatePaint(p).hint), "「遍数」应填 1 到 10 之间的整数");
}

// The largest figures the boxes take still give finite, whole quantities.
TEST(Calculators, LargestInputsStayFinite) {
  const CalcResult tiles = CalculateTiles({false, 10000, 0, 10, 10, 0, 100, 1, kTyped});
  ASSERT_TRUE(tiles.ok);
  EXPECT_EQ(tiles.quantity, 200000000);
  EXPECT_EQ(tiles.second, 200000000);
  const CalcResult paper = CalculateWallpaper({1000, 0, 0.01, 0.1, 100, 0, kTyped});
  ASSERT_TRUE(paper.ok);
  EXPECT_EQ(paper.second, 10000);
  EXPECT_EQ(paper.quantity, 1);
}
