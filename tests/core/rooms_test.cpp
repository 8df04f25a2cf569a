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
  EXPECT_EQ(plan.items[1].extras, std::vector<std::string>{"unit=" + G("平方米")});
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
