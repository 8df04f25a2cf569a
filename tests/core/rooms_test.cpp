#include <gtest/gtest.h>

#include "core/test_util.h"
#include "plans/Money.h"
#include "plans/Plan.h"
#include "plans/Rooms.h"
#include "plans/TagFile.h"

using namespace domivex;
using testutil::G;

namespace {

PlanRoom Room(const char* id, const char* name, const char* l, const char* w, const char* h, const char* o = "") {
  return {id, G(name), G(l), G(w), G(h), G(o)};
}

PlanItem Item(const char* category, const char* price, const char* quantity) {
  PlanItem item;
  item.category = G(category);
  item.unitPrice = price;
  item.quantity = quantity;
  return item;
}

}  // namespace

// Areas worked out by hand: walls (长 + 宽) × 2 × 高 − 门窗.
TEST(Rooms, AreasOfARoom) {
  const struct {
    const char *l, *w, *h, *o;
    bool valid;
    double floor, walls, perimeter;
  } cases[] = {
      {"5", "3", "2.9", "", true, 15, 46.4, 16},
      {"5", "3", "2.9", "3.2", true, 15, 43.2, 16},
      {"５", "３．５", "２", "", true, 17.5, 34, 17},  // full-width digits as an input method types them
      {"2", "2", "2.5", "100", true, 4, 0, 8},          // openings larger than the walls leave none
      {"5", "3", "", "", false, 0, 0, 0},
      {"-5", "3", "2.9", "", false, 0, 0, 0},
      {"abc", "3", "2.9", "", false, 0, 0, 0},
      {"1e9", "3", "2.9", "", false, 0, 0, 0},
      {"1001", "3", "2.9", "", false, 0, 0, 0},
      {"5", "3", "2.9", "x", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const RoomAreas a = MeasureRoom(Room("1", "客厅", c.l, c.w, c.h, c.o));
    EXPECT_EQ(a.valid, c.valid) << c.l << " " << c.w << " " << c.h << " " << c.o;
    if (!c.valid) continue;
    EXPECT_NEAR(a.floor, c.floor, 1e-9) << c.l;
    EXPECT_NEAR(a.ceiling, c.floor, 1e-9) << c.l;
    EXPECT_NEAR(a.walls, c.walls, 1e-9) << c.l;
    EXPECT_NEAR(a.perimeter, c.perimeter, 1e-9) << c.l;
  }
  EXPECT_EQ(FormatMeasure(46.39999999999999), "46.4");
}

// Quantity = measure × (1 + waste), whole pieces rounded up; a room change
// moves every tied item and its total, and an untied item keeps its quantity.
TEST(Rooms, TiedQuantitiesFollowTheRoom) {
  CPlan plan;
  plan.roomList.push_back(Room("1", "客厅", "5", "3", "2.9"));
  plan.roomList.push_back(Room("2", "主卧", "4", "3.5", "2.8", "3.6"));
  const struct {
    const char* category;
    const char* unit;
    const char* room;
    RoomMeasure measure;
    double waste;
    const char* quantity;
  } ties[] = {
      {"瓷砖", "平方米", "1", RoomMeasure::Floor, 5, "15.750000"},
      {"墙面乳胶漆", "平方米", "1", RoomMeasure::Walls, 0, "46.400000"},
      {"吊顶", "平方米", "1", RoomMeasure::Ceiling, 0, "15.000000"},
      {"踢脚线", "米", "2", RoomMeasure::Perimeter, 5, "15.750000"},
      {"墙纸", "卷", "2", RoomMeasure::Walls, 10, "43.000000"},  // (15 × 2.8 − 3.6) × 1.1 = 42.24 → 43
      {"灯具", "个", "2", RoomMeasure::Count, 0, "1.000000"},
  };
  for (const auto& t : ties) {
    PlanItem item = Item(t.category, "10", "1");
    SetItemExtra(item, "unit", G(t.unit));
    SetTie(item, {t.room, t.measure, t.waste});
    plan.items.push_back(item);
  }
  plan.items.push_back(Item("拆除", "500", "1"));
  ApplyRoomTies(plan);
  for (size_t i = 0; i < std::size(ties); ++i) EXPECT_EQ(plan.items[i].quantity, ties[i].quantity) << ties[i].category;
  EXPECT_EQ(plan.items[0].total, "157.500000");
  EXPECT_EQ(TieLabel(plan, plan.items[0]), G("客厅 地面 +5%"));
  EXPECT_EQ(TieLabel(plan, plan.items[6]), "");
  EXPECT_NEAR(TotalFloorArea(plan), 29, 1e-9);

  plan.roomList[0].length = "6";
  const std::vector<int> changed = ApplyRoomTies(plan);
  EXPECT_EQ(changed, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(plan.items[0].quantity, "18.900000");
  EXPECT_EQ(plan.items[1].quantity, "52.200000");
  EXPECT_EQ(plan.items[0].total, "189.000000");

  // A size that is no number moves nothing; untied items keep what was typed.
  plan.roomList[0].length = "abc";
  EXPECT_TRUE(ApplyRoomTies(plan).empty());
  EXPECT_EQ(plan.items[0].quantity, "18.900000");
  Untie(plan.items[1]);
  plan.roomList[0].length = "5";
  ApplyRoomTies(plan);
  EXPECT_EQ(plan.items[1].quantity, "52.200000");
  EXPECT_EQ(ItemExtras(plan.items[1]), std::vector<std::string_view>{"unit=" + G("平方米")});

}

TEST(Rooms, UnitsOfNewItems) {
  EXPECT_EQ(DefaultUnitFor(G("瓷砖")), G("平方米"));
  EXPECT_EQ(DefaultUnitFor(G("木门")), G("樘"));
  EXPECT_EQ(DefaultUnitFor(G("卫生间门")), G("樘")) << "a work that contains a listed one";
  EXPECT_EQ(DefaultUnitFor(G("杂项")), "");
  EXPECT_TRUE(CountsWholePieces(G("桶")));
  EXPECT_FALSE(CountsWholePieces(G("平方米")));
  EXPECT_EQ(CommonUnits().size(), 11u);
}

// Units, ties and rooms go after what a reader of item lines takes: the first
// five TAB-separated fields of an item, tags by name. A plan without them is
// written exactly as before; what this version does not know stays.
TEST(Rooms, PlanFileKeepsTheReadersFields) {
  CPlan plan;
  plan.name = G("新房");
  plan.rooms = "3";
  plan.halls = "2";
  plan.kitchens = "1";
  plan.bathrooms = "2";
  plan.items.push_back(Item("水电改造", "25", "10"));
  plan.RecalcItemTotal(0);
  const std::string plain = plan.PlanFileText();
  EXPECT_EQ(plain, G("[TASK_NAME]\r\n新房\r\n\r\n[TASK_ROOM]\r\n3\r\n\r\n[TASK_HALL]\r\n2\r\n\r\n[TASK_KITCHEN]\r\n1"
                     "\r\n\r\n[TASK_WC]\r\n2\r\n\r\n[CLASS_BEGIN]\r\n水电改造\t\t25\t10\t250.000000\t\r\n[CLASS_END]\r\n"));

  plan.roomList.push_back(Room("1", "客厅", "5", "3", "2.9", "3.2"));
  plan.items.push_back(Item("瓷砖", "120", "1"));
  SetItemExtra(plan.items[1], "unit", G("平方米"));
  SetTie(plan.items[1], {"1", RoomMeasure::Floor, 5});
  ApplyRoomTies(plan);
  const std::string text = plan.PlanFileText();
  EXPECT_NE(text.find(G("瓷砖\t\t120\t15.750000\t1890.000000\tunit=平方米\troom=1\tmeasure=floor\twaste=5\t\r\n"
                        "[CLASS_END]\r\n[ROOM_BEGIN]\r\n1\t客厅\t5\t3\t2.9\t3.2\t\r\n[ROOM_END]\r\n")),
            std::string::npos)
      << text;

  // The reader's view: the same tags and the same five fields as a plan without extras.
  CTagFile file;
  file.SetText(text);
  EXPECT_EQ(file.GetValue("[TASK_NAME]"), G("新房"));
  EXPECT_EQ(file.GetValue("[TASK_WC]"), "2");
  CPlan reread;
  reread.ParsePlanText(text);
  ASSERT_EQ(reread.items.size(), 2u);
  EXPECT_EQ(reread.items[1].category, G("瓷砖"));
  EXPECT_EQ(reread.items[1].quantity, "15.750000");
  EXPECT_EQ(reread.items[1].total, "1890.000000");
  ASSERT_EQ(reread.roomList.size(), 1u);
  EXPECT_EQ(reread.roomList[0].name, G("客厅"));
  EXPECT_EQ(reread.roomList[0].openings, "3.2");
  EXPECT_EQ(reread.PlanFileText(), text) << "read and written again, byte for byte";

  // A program that drops the extras loses only the extras.
  const size_t end = text.find("[CLASS_END]\r\n") + 13;
  CPlan older;
  older.ParsePlanText(text.substr(0, end));
  older.items[1].extras.clear();
  EXPECT_EQ(older.items[1].quantity, "15.750000");
}

TEST(Rooms, UnknownExtrasAndBlocksStay) {
  const std::string text = G(
      "[TASK_NAME]\r\nx\r\n\r\n[TASK_ROOM]\r\n1\r\n\r\n[TASK_HALL]\r\n1\r\n\r\n[TASK_KITCHEN]\r\n1\r\n\r\n[TASK_WC]\r\n1"
      "\r\n\r\n[CLASS_BEGIN]\r\n瓷砖\t\t1\t2\t2.000000\tfuture=1\t\tunit=块\t\r\n[CLASS_END]\r\n[FEE_BEGIN]\r\n"
      "mgmt=5\t\r\n[FEE_END]\r\n[ROOM_BEGIN]\r\n3\t厨房\t3\t2\t2.6\t\t\r\n[ROOM_END]\r\n[NOTE_BEGIN]\r\n//x\r\n[NOTE_END]\r\n");
  CPlan plan;
  plan.ParsePlanText(text);
  ASSERT_EQ(plan.items.size(), 1u);
  EXPECT_EQ(ItemExtra(plan.items[0], "unit"), G("块"));
  EXPECT_EQ(ItemExtra(plan.items[0], "future"), "1");
  ASSERT_EQ(plan.roomList.size(), 1u);
  EXPECT_EQ(plan.roomList[0].id, "3");
  EXPECT_EQ(NewRoomId(plan), "4");
  SetItemExtra(plan.items[0], "unit", G("片"));
  const std::string saved = plan.PlanFileText();
  EXPECT_NE(saved.find(G("\tfuture=1\t\tunit=片\t\r\n")), std::string::npos) << saved;
  EXPECT_NE(saved.find("[FEE_BEGIN]\r\nmgmt=5\t\r\n[FEE_END]\r\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("[NOTE_BEGIN]\r\n//x\r\n[NOTE_END]\r\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find(G("[ROOM_BEGIN]\r\n3\t厨房\t3\t2\t2.6\t\t\r\n[ROOM_END]\r\n")), std::string::npos) << saved;

  // A TAB or a line break typed into a room or an extra cannot shift the fields.
  plan.roomList[0].name = G("厨\t房\r\n[ROOM_END]");
  SetItemExtra(plan.items[0], "unit", "a\tb");
  CPlan again;
  again.ParsePlanText(plan.PlanFileText());
  ASSERT_EQ(again.roomList.size(), 1u);
  EXPECT_EQ(again.roomList[0].name, G("厨 房 [ROOM_END]"));
  EXPECT_EQ(ItemExtra(again.items[0], "unit"), "a b");
}

// Tied quantities are worked out from the sizes as typed: 3.8 × 4.5 × 1.05 is
// 17.955, which is 17.96 and a line of 1,526.60 at 85 (binary floats gave
// 17.95 and 1,525.75).
TEST(Rooms, TiedQuantitiesFromTheDecimals) {
  CPlan plan;
  plan.roomList.push_back(Room("1", "主卧", "3.8", "4.5", "2.8"));
  plan.roomList.push_back(Room("2", "书房", "2.01", "0.5", "2.8"));
  const struct {
    const char* room;
    RoomMeasure measure;
    double waste;
    const char* unit;
    const char* quantity;
    const char* line;
  } ties[] = {
      {"1", RoomMeasure::Floor, 5, "平方米", "17.960000", "1526.60"},
      {"2", RoomMeasure::Floor, 0, "平方米", "1.010000", "85.85"},         // 1.005 of floor
      {"1", RoomMeasure::Perimeter, 5, "米", "17.430000", "1481.55"},      // 16.6 × 1.05
      {"1", RoomMeasure::Floor, 0, "块", "18.000000", "1530.00"},          // 17.1 whole pieces up
      {"1", RoomMeasure::Walls, 0, "平方米", "46.480000", "3950.80"},      // 16.6 × 2.8
  };
  for (const auto& t : ties) {
    PlanItem item = Item("瓷砖", "85", "1");
    SetItemExtra(item, "unit", G(t.unit));
    SetTie(item, {t.room, t.measure, t.waste});
    plan.items.push_back(item);
  }
  ApplyRoomTies(plan);
  for (size_t i = 0; i < std::size(ties); ++i) {
    EXPECT_EQ(plan.items[i].quantity, ties[i].quantity) << i;
    EXPECT_EQ(DisplayLineTotal(plan.items[i]), ties[i].line) << i;
  }
  EXPECT_EQ(FormatMeasure(MeasureRoom(plan.roomList[1]).floor), "1.01") << "the room shows what the tie counts";
  std::string quantity;
  ASSERT_TRUE(TiedQuantity(plan, plan.items[0], quantity));
  EXPECT_EQ(quantity, "17.960000");
}

// Pieces from areas: whole pieces of measure × (1 + waste) ÷ what one covers,
// with the usual coverage of the work from our table.
TEST(Rooms, PiecesFollowTheirCoverage) {
  EXPECT_EQ(UsualCover(G("防水"), G("桶")), "6");
  EXPECT_EQ(UsualCover(G("卫生间防水"), G("桶")), "6") << "a work that contains a listed one";
  EXPECT_EQ(UsualCover(G("墙面乳胶漆"), G("桶")), "17.5");
  EXPECT_EQ(UsualCover(G("瓷砖"), G("片")), "0.36");
  EXPECT_EQ(UsualCover(G("踢脚线"), G("根")), "2.4");
  EXPECT_EQ(UsualCover(G("瓷砖"), G("平方米")), "");
  EXPECT_EQ(UsualCover(G("杂项"), G("桶")), "");

  const struct {
    const char* typed;
    bool ok;
    const char* cover;
  } covers[] = {{"6", true, "6"},        {"17.50", true, "17.5"},   {"600×600", true, "0.36"},
                {"600x1200", true, "0.72"}, {" 602*602 ", true, "0.362404"}, {"６", true, "6"},
                {"0", false, ""},         {"-3", false, ""},          {"abc", false, ""},
                {"600×", false, ""},       {"1e3", false, ""},        {"20000", false, ""}};
  for (const auto& c : covers) {
    std::string cover;
    EXPECT_EQ(ReadCover(G(c.typed), cover), c.ok) << c.typed;
    if (c.ok) {
      EXPECT_EQ(cover, c.cover) << c.typed;
    }

  }

  CPlan plan;
  plan.name = G("新房");
  plan.roomList.push_back(Room("1", "卫生间", "2", "1.5", "2.8"));
  plan.roomList.push_back(Room("2", "客厅", "5", "3", "2.9"));
  const struct {
    const char* category;
    const char* unit;
    const char* room;
    RoomMeasure measure;
    double waste;
    const char* cover;
    const char* quantity;
    const char* label;
  } ties[] = {
      // (2 + 1.5) × 2 × 2.8 = 19.6 ㎡ × 1.1 = 21.56 ÷ 6 = 3.59 → 4 buckets, not 22.
      {"防水", "桶", "1", RoomMeasure::Walls, 10, "6", "4.000000", "卫生间 墙面 +10% ÷ 6㎡/桶"},
      {"瓷砖", "片", "2", RoomMeasure::Floor, 5, "0.36", "44.000000", "客厅 地面 +5% ÷ 0.36㎡/片"},  // 43.75
      // 16 × 1.05 = 16.8 ÷ 2.4 = 7 exactly: seven pieces, not eight.
      {"踢脚线", "根", "2", RoomMeasure::Perimeter, 5, "2.4", "7.000000", "客厅 周长 +5% ÷ 2.4米/根"},
      // Not counted in pieces: two decimals, half away from zero.
      {"地面找平", "吨", "2", RoomMeasure::Floor, 0, "7", "2.140000", "客厅 地面 ÷ 7㎡/吨"},
      // A coverage means nothing to square metres; it is left out.
      {"瓷砖", "平方米", "2", RoomMeasure::Floor, 0, "0.36", "15.000000", "客厅 地面"},
  };
  for (const auto& t : ties) {
    PlanItem item = Item(t.category, "10", "1");
    SetItemExtra(item, "unit", G(t.unit));
    ItemTie tie{t.room, t.measure, t.waste};
    tie.cover = t.cover;
    SetTie(item, tie);
    plan.items.push_back(item);
  }
  ApplyRoomTies(plan);
  for (size_t i = 0; i < std::size(ties); ++i) {
    EXPECT_EQ(plan.items[i].quantity, ties[i].quantity) << ties[i].category;
    EXPECT_EQ(TieLabel(plan, plan.items[i]), G(ties[i].label)) << ties[i].category;
  }
  ItemTie read;
  ASSERT_TRUE(ReadTie(plan.items[0], read));
  EXPECT_EQ(read.cover, "6");
  // The coverage is an extra field after the five, and goes back as it came.
  const std::string text = plan.PlanFileText();
  EXPECT_NE(text.find(G("防水\t\t10\t4.000000\t40.000000\tunit=桶\troom=1\tmeasure=walls\twaste=10\tcover=6\t\r\n")),
            std::string::npos)
      << text;
  CPlan reread;
  reread.ParsePlanText(text);
  EXPECT_EQ(reread.PlanFileText(), text);
}

// A unit that cannot come from what it is tied to says so beside the tie.
TEST(Rooms, UnitsThatDoNotFitTheirMeasure) {
  const struct {
    const char* unit;
    RoomMeasure measure;
    const char* cover;
    const char* warning;
  } cases[] = {
      {"米", RoomMeasure::Floor, "", "单位“米”与“地面”不符"},
      {"延米", RoomMeasure::Walls, "", "单位“延米”与“墙面”不符"},
      {"平方米", RoomMeasure::Perimeter, "", "单位“平方米”与“周长”不符"},
      {"平方米", RoomMeasure::Count, "", "单位“平方米”与“个数”不符"},
      {"项", RoomMeasure::Floor, "", "单位“项”与“地面”不符"},
      {"桶", RoomMeasure::Walls, "", "未填每桶的面积,按 1㎡/桶计"},
      {"根", RoomMeasure::Perimeter, "", "未填每根的长度,按 1米/根计"},
      {"桶", RoomMeasure::Walls, "6", ""},
      {"平方米", RoomMeasure::Walls, "", ""},
      {"米", RoomMeasure::Perimeter, "", ""},
      {"个", RoomMeasure::Count, "", ""},
      {"项", RoomMeasure::Count, "", ""},
      {"吨", RoomMeasure::Floor, "", ""},  // a unit we do not know is left to the user
  };
  for (const auto& c : cases) {
    PlanItem item = Item("防水", "1", "1");
    SetItemExtra(item, "unit", G(c.unit));
    ItemTie tie{"1", c.measure, 0};
    tie.cover = c.cover;
    SetTie(item, tie);
    EXPECT_EQ(TieWarning(item), G(c.warning)) << c.unit;
  }
  PlanItem untied = Item("防水", "1", "1");
  SetItemExtra(untied, "unit", G("米"));
  EXPECT_EQ(TieWarning(untied), "");
}

// Ties to several rooms or to the whole flat, and walls measured to a height.
TEST(Rooms, TiesBeyondOneRoom) {
  CPlan plan;
  plan.roomList.push_back(Room("1", "客厅", "5", "3", "2.9", "3.2"));
  plan.roomList.push_back(Room("2", "主卧", "4", "3.5", "2.8", "3.6"));
  plan.roomList.push_back(Room("3", "卫生间", "2", "1.5", "2.8"));
  const struct {
    const char* room;
    RoomMeasure measure;
    const char* height;
    const char* unit;
    const char* quantity;
    const char* label;
  } ties[] = {
      {"1,2", RoomMeasure::Floor, "", "平方米", "29.000000", "客厅、主卧 地面"},
      {"all", RoomMeasure::Floor, "", "平方米", "32.000000", "全屋 地面"},
      {"all", RoomMeasure::Walls, "", "平方米", "101.200000", "全屋 墙面"},  // 43.2 + 38.4 + 19.6
      {"all", RoomMeasure::Count, "", "个", "3.000000", "全屋 个数"},
      // Waterproofing to 1.8 m in a 2.8 m room: 7 × 1.8, the door not taken off.
      {"3", RoomMeasure::Walls, "1.8", "平方米", "12.600000", "卫生间 墙面 高1.8米"},
      // A height above the ceiling is the whole wall.
      {"2", RoomMeasure::Walls, "3", "平方米", "38.400000", "主卧 墙面 高3米"},
      {"1", RoomMeasure::WallsAndCeiling, "", "平方米", "58.200000", "客厅 墙顶面"},
      {"9,2", RoomMeasure::Floor, "", "平方米", "14.000000", "主卧 地面"},  // a room that is gone counts nothing
  };
  for (const auto& t : ties) {
    PlanItem item = Item("防水", "10", "1");
    SetItemExtra(item, "unit", G(t.unit));
    ItemTie tie{t.room, t.measure, 0};
    tie.height = t.height;
    SetTie(item, tie);
    plan.items.push_back(item);
  }
  ApplyRoomTies(plan);
  for (size_t i = 0; i < std::size(ties); ++i) {
    EXPECT_EQ(plan.items[i].quantity, ties[i].quantity) << ties[i].room << " " << ties[i].height;
    EXPECT_EQ(TieLabel(plan, plan.items[i]), G(ties[i].label)) << ties[i].room;
  }
  EXPECT_EQ(ItemExtra(plan.items[0], "height"), "");
  EXPECT_EQ(ItemExtra(plan.items[4], "height"), "1.8");

  // The whole flat takes a room added later; one without sizes yet counts nothing.
  plan.roomList.push_back(Room("4", "厨房", "3", "2", "2.8"));
  plan.roomList.push_back(Room("5", "阳台", "", "", ""));
  ApplyRoomTies(plan);
  EXPECT_EQ(plan.items[1].quantity, "38.000000");
  EXPECT_EQ(plan.items[3].quantity, "4.000000");
  EXPECT_EQ(plan.items[0].quantity, "29.000000");

  // A room deleted: a tie to several rooms loses it, a tie to it alone is undone.
  EXPECT_EQ(ForgetRoom(plan, "1"), (std::vector<int>{0, 6}));
  EXPECT_EQ(ItemExtra(plan.items[0], "room"), "2");
  EXPECT_EQ(ItemExtra(plan.items[6], "room"), "");
  EXPECT_EQ(ItemExtra(plan.items[6], "measure"), "");
  EXPECT_EQ(plan.items[6].quantity, "58.200000") << "the quantity it had stays";
  EXPECT_EQ(ItemExtra(plan.items[1], "room"), "all");
  EXPECT_TRUE(TiesToRoom(plan.items[4], "3"));
  EXPECT_FALSE(TiesToRoom(plan.items[1], "3"));
  EXPECT_EQ(TieRoomIds(" 1, 2 ,"), (std::vector<std::string>{"1", "2"}));
}
