/*
 * Follows a budget draft from room sizes to plan items. Rooms, given directly or split from a
 * total area, are matched by kind to works in the rules table; a work takes its quantity from a
 * room measure and its price, if there is one, from the library. The resulting lines are only
 * proposals until KeepDraft copies the ones still marked keep into a plan, whose quantities
 * ApplyRoomTies can then recompute. Chinese literals pass through G, because names are compared as
 * GBK bytes.
 */
#include <gtest/gtest.h>

#include "common/Decimal.h"
#include "core/test_util.h"
#include "plans/Plan.h"
#include "plans/Rooms.h"
#include "prices/Draft.h"
#include "prices/PriceLibrary.h"

using namespace domivex;
using testutil::G;

TEST(Draft, RulesAreReadFromTheirTable) {
  const DraftRules& rules = DefaultDraftRules();
  EXPECT_EQ(rules.skippedLines, 0);
  EXPECT_EQ(rules.kinds.size(), 4u);
  EXPECT_EQ(rules.shares.size(), 4u);
  EXPECT_GE(rules.works.size(), 10u);
  struct Case {
    const char* name;
    const char* kind;
  };
  // Several names share one kind, and a trailing number does not prevent a match. A name with no
  // kind gives an empty string, not a default.
  const Case cases[] = {{"主卧", "卧室"}, {"次卧2", "卧室"}, {"书房", "卧室"}, {"主卫", "卫生间"}, {"洗手间", "卫生间"},
                        {"厨房", "厨房"}, {"餐厅", "客厅"},  {"阳台", ""}};
  for (const Case& c : cases) EXPECT_EQ(RoomKind(rules, G(c.name)), G(c.kind)) << c.name;
}

TEST(Draft, TheTotalAreaIsSplitByTheUsualShares) {
  // 3室2厅1厨2卫 of 100 m²: shares 30+30, 15×3, 7, 5×2 = 122.
  const std::vector<PlanRoom> rooms = RoomsFromArea(3, 2, 1, 2, "100");
  ASSERT_EQ(rooms.size(), 8u);
  const char* names[] = {"客厅", "餐厅", "主卧", "次卧", "次卧3", "厨房", "卫生间", "卫生间2"};
  double sum = 0;
  for (size_t i = 0; i < rooms.size(); ++i) {
    EXPECT_EQ(rooms[i].name, G(names[i]));
    EXPECT_EQ(rooms[i].id, std::to_string(i + 1));
    const RoomAreas areas = MeasureRoom(rooms[i]);
    ASSERT_TRUE(areas.valid);
    sum += areas.floor;
  }
  // Sides are held as text, so a floor area may miss its exact share slightly; hence a tolerance
  // per room and a wider one for the sum.
  EXPECT_NEAR(MeasureRoom(rooms[0]).floor, 100.0 * 30 / 122, 0.05);  // 24.59
  EXPECT_NEAR(MeasureRoom(rooms[5]).floor, 100.0 * 7 / 122, 0.05);
  EXPECT_NEAR(sum, 100, 0.2);
  // An area of zero, text that is no number, or a flat without rooms gives an empty list, not
  // rooms of size zero.
  EXPECT_TRUE(RoomsFromArea(3, 2, 1, 2, "0").empty());
  EXPECT_TRUE(RoomsFromArea(3, 2, 1, 2, "abc").empty());
  EXPECT_TRUE(RoomsFromArea(0, 0, 0, 0, "100").empty());
}

TEST(Draft, UsualWorksOfEachRoomTiedToItsMeasuresAndPriced) {
  CPlan plan;
  // The last figure is the openings, taken off the walls: (5 + 4) × 2 × 2.8 - 4 = 46.4 for the
  // living room.
  plan.roomList = {{"1", G("客厅"), "5", "4", "2.8", "4"},
                   {"2", G("主卧"), "4", "3.5", "2.8", "3"},
                   {"3", G("卫生间"), "2", "2", "2.6", "1.5"},
                   {"4", G("阳台"), "3", "1.5", "2.8", "0"}};
  CPriceLibrary library;
  library.Add({G("瓷砖"), G("800×800抛光砖"), G("平方米"), "90", "2026-01-01", G("店")});
  library.Add({G("瓷砖"), G("800×800抛光砖"), G("平方米"), "100", "2026-01-01", G("店")});
  library.Add({G("防水"), G("聚合物水泥防水涂料(刷两遍)"), G("平方米"), "76", "2026-01-01", G("店")});
  // Another tile's price never prices the bathroom's.
  library.Add({G("瓷砖"), "", G("平方米"), "500", "2026-01-01", G("店")});
  const std::vector<DraftLine> lines = MakeDraft(plan, library);
  struct Expected {
    const char* room;
    const char* category;
    const char* quantity;
    const char* price;  // "" when the library has none
  };
  const Expected expected[] = {
      {"客厅", "瓷砖", "21.000000", "95.000000"},         // floor 20 + 5%, median of 90 and 100
      {"卫生间", "瓷砖", "4.200000", ""},                  // floor tiles
      {"卫生间", "瓷砖", "20.270000", ""},                 // wall tiles: walls 19.3 + 5%
      {"主卧", "地板", "14.700000", ""},
      {"客厅", "墙面乳胶漆", "66.400000", ""},              // walls 46.4 + ceiling 20
      {"主卧", "墙面乳胶漆", "53.000000", ""},
      {"卫生间", "防水", "4.000000", "76.000000"},
      {"卫生间", "防水", "14.400000", "76.000000"},        // walls to 1.8 m
      {"卫生间", "吊顶", "4.000000", ""},
      {"客厅", "踢脚线", "18.900000", ""},
      {"主卧", "踢脚线", "15.750000", ""},
      {"全屋", "水电改造", "42.500000", ""},               // every floor, the balcony's too
  };
  // Order matters as well as count: lines run work by work, and within a work in the order of the
  // plan's rooms. The balcony has no kind, so it appears only in the whole-flat line: 20 + 14 + 4
  // + 4.5 = 42.5.
  ASSERT_EQ(lines.size(), std::size(expected));
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lines[i].room, G(expected[i].room));
    EXPECT_EQ(lines[i].item.category, G(expected[i].category));
    EXPECT_EQ(lines[i].item.quantity, expected[i].quantity);
    EXPECT_EQ(lines[i].item.unitPrice, expected[i].price);
    // Tests the first character of the expected price, so an empty string means the line must be
    // unpriced.
    EXPECT_EQ(lines[i].priced, *expected[i].price != 0);
    EXPECT_TRUE(lines[i].keep);
  }
  EXPECT_EQ(lines[0].item.total, "1995.000000");
  // The room stays tied: its quantity follows a change of size in the plan.
  std::vector<DraftLine> kept = lines;
  for (size_t i = 1; i < kept.size(); ++i) kept[i].keep = false;
  CPlan made;
  made.roomList = plan.roomList;
  KeepDraft(made, kept);
  ASSERT_EQ(made.items.size(), 1u);
  // 6 × 4 = 24, and the 5% waste is applied again: 25.2.
  made.roomList[0].length = "6";
  ApplyRoomTies(made);
  EXPECT_EQ(made.items[0].quantity, "25.200000");
}

TEST(Draft, OnlyTheFlatsSizesAndTheSampleGiveAPricedDraft) {
  testutil::TempDir dir;
  CPriceLibrary sample;
  // Nothing has been put in the directory, yet loading must succeed and yield the sample prices.
  ASSERT_TRUE(sample.Load(CPriceLibrary::DefaultPath(dir.path())));
  ASSERT_TRUE(sample.IsSample());
  CPlan plan;
  plan.roomList = RoomsFromArea(2, 1, 1, 1, "89.5");
  ASSERT_EQ(plan.roomList.size(), 5u);
  const std::vector<DraftLine> lines = MakeDraft(plan, sample);
  EXPECT_GE(lines.size(), 12u);
  // A work added to the rules for these rooms needs a matching sample price, or this fails.
  for (const DraftLine& line : lines) EXPECT_TRUE(line.priced) << Gbk::ToUtf8(line.item.category + " " + line.item.material);
  KeepDraft(plan, lines);
  EXPECT_EQ(plan.items.size(), lines.size());
}
