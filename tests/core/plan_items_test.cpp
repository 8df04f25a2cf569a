/*
 * Checks what happens to a CPlan's item list as it is edited, and which operations reach the disk.
 * Each test drives one plan joined to a two-row guide table and a temporary file, then looks at
 * the item texts, the modified flag and, through Saves(), whether the file's bytes have changed.
 * The expectations split the operations in two: field edits and moves only set the flag, while
 * adding items and deleting ticked ones write the file and leave the flag at 0.
 */
#include <gtest/gtest.h>

#include "core/test_util.h"
#include "plans/Plan.h"
#include "plans/WorkGuide.h"

using namespace domivex;
using testutil::G;

namespace {

class PlanItemsTest : public testing::Test {
 protected:
  void SetUp() override {
    // The closing "-" matters: a guide row needs three comma-separated pieces, or LookupGuide
    // finds no guide for it.
    guide.LoadGuideText(G("[CLASS_NUM]\r\n9\r\n[CLASS_BEGIN]\r\n防水|TEXT,做闭水试验,-\r\n瓷砖|TEXT,留伸缩缝,-\r\n[CLASS_END]\r\n"));
    plan.guideTable = &guide;
    plan.path = dir / "task_1.ini";
    plan.name = G("新房");
    plan.onModifiedChanged = [this] { ++titleRefreshes; };
  }
  // Compares the file with the bytes seen at the last call and then remembers the new ones, so
  // each call also moves the baseline. Several writes between two calls count as one, and a
  // rewrite with the same bytes counts as none.
  int Saves() {
    const std::string now = testutil::ReadBytes(plan.path);
    const bool changed = now != lastFile;
    lastFile = now;
    return changed ? 1 : 0;
  }
  testutil::TempDir dir;
  CWorkGuideTable guide;
  CPlan plan;
  int titleRefreshes = 0;
  std::string lastFile;
};

}  // namespace

TEST_F(PlanItemsTest, EditingNormalisesAndMarks) {
  plan.AddItem(G("防水"), "", "", "");
  // AddItem has already written the file. Without this call that write would be counted by the
  // check after the edits.
  Saves();
  plan.SetItemField(0, ItemField::UnitPrice, " 25 ");
  plan.SetItemField(0, ItemField::Quantity, "10");
  EXPECT_EQ(plan.items[0].unitPrice, "25.000000");
  EXPECT_EQ(plan.items[0].quantity, "10.000000");
  EXPECT_EQ(plan.items[0].total, "250.000000");
  EXPECT_EQ(plan.modified, 1);
  EXPECT_EQ(Saves(), 0) << "edits only mark";

  // Only the leading number is kept, so "12元" becomes 12.000000 and the total follows: 12 * 10 =
  // 120.
  plan.SetItemField(0, ItemField::UnitPrice, G("12元"));
  EXPECT_EQ(plan.items[0].unitPrice, "12.000000");
  EXPECT_EQ(plan.items[0].total, "120.000000");

  // The guide is looked up by the exact category, so the leading space means no match and clears
  // the guide.
  plan.SetItemField(0, ItemField::Category, G(" 瓷砖"));
  EXPECT_EQ(plan.items[0].category, G(" 瓷砖")) << "category kept untrimmed";
  EXPECT_EQ(plan.items[0].guide, "");
  plan.SetItemField(0, ItemField::Category, G("瓷砖"));
  EXPECT_EQ(plan.items[0].guide, G("留伸缩缝"));
  plan.SetItemField(0, ItemField::Material, G("  抛光砖 "));
  EXPECT_EQ(plan.items[0].material, G("  抛光砖 "));

  plan.SetItemField(5, ItemField::Material, "x");
  plan.SetItemField(-1, ItemField::Material, "x");
  EXPECT_EQ(plan.items.size(), 1u);
}

TEST_F(PlanItemsTest, AddKeepsTextsAndSaves) {
  // Unlike SetItemField, AddItem keeps price and quantity as typed; only the total is computed,
  // 12.5 * 3 = 37.500000.
  const int at = plan.AddItem(G("防水"), G("涂料"), "12.5", "3");
  EXPECT_EQ(at, 0);
  EXPECT_EQ(plan.items[0].unitPrice, "12.5");
  EXPECT_EQ(plan.items[0].quantity, "3");
  EXPECT_EQ(plan.items[0].total, "37.500000");
  EXPECT_EQ(plan.items[0].guide, G("做闭水试验"));
  EXPECT_EQ(plan.items[0].tick, "000");
  EXPECT_EQ(plan.modified, 0);
  EXPECT_EQ(Saves(), 1);

  plan.AddItem("x", "", "", "");
  EXPECT_EQ(plan.items[1].total, "0.000000");
  plan.RecalcItemTotal(1);
  EXPECT_EQ(plan.items[1].total, "0.000000");
}

TEST_F(PlanItemsTest, MovesClearTickAndOnlyMark) {
  for (const char* c : {"a", "b", "c"}) plan.AddItem(c, "", "", "");
  Saves();
  plan.ToggleTick(1);
  EXPECT_TRUE(plan.IsTicked(1));
  EXPECT_EQ(plan.MoveItemUp(0), -1);
  EXPECT_EQ(plan.MoveItemDown(2), -1);
  EXPECT_EQ(plan.modified, 0) << "moving an end item does nothing";

  // A move returns the item's new index, or -1 if it is already at that end.
  EXPECT_EQ(plan.MoveItemUp(1), 0);
  EXPECT_EQ(plan.items[0].category, "b");
  EXPECT_EQ(plan.items[0].tick, "000");
  EXPECT_EQ(plan.items[0].unitPrice, "0.00") << "empty price and quantity are filled in";
  EXPECT_EQ(plan.items[0].quantity, "1");
  EXPECT_EQ(plan.items[1].unitPrice, "") << "the other items keep their texts";
  EXPECT_EQ(plan.modified, 1);
  EXPECT_EQ(Saves(), 0);

  plan.ToggleTick(0);
  EXPECT_EQ(plan.MoveItemDown(0), 1);
  EXPECT_EQ(plan.items[1].category, "b");
  EXPECT_FALSE(plan.IsTicked(1));
  EXPECT_EQ(Saves(), 0);
  EXPECT_EQ(plan.PageTitle(), G("新房(-室-厅-厨-卫)(*)"));
}

TEST_F(PlanItemsTest, TicksAndDeletes) {
  for (const char* c : {"a", "b", "c", "d"}) plan.AddItem(c, "", "", "");
  Saves();
  const int refreshes = titleRefreshes;
  EXPECT_EQ(plan.DeleteTickedItems(), 0) << "nothing ticked";
  EXPECT_EQ(plan.items.size(), 4u);
  EXPECT_EQ(Saves(), 0);

  plan.ToggleTick(1);
  // Three toggles leave item 3 ticked, so "b" and "d" are the ones deleted.
  plan.ToggleTick(3);
  plan.ToggleTick(3);
  plan.ToggleTick(3);
  EXPECT_EQ(plan.items[1].tick, G("是"));
  EXPECT_EQ(titleRefreshes, refreshes) << "ticks do not mark";
  // Marked by hand so that the deletion has a flag to clear when it saves.
  plan.SetModified(1);
  EXPECT_EQ(plan.DeleteTickedItems(), 2);
  ASSERT_EQ(plan.items.size(), 2u);
  EXPECT_EQ(plan.items[0].category, "a");
  EXPECT_EQ(plan.items[1].category, "c");
  EXPECT_EQ(plan.modified, 0);
  EXPECT_EQ(Saves(), 1);

  // An item toggled on and off again holds 否, not the initial "000"; neither counts as ticked.
  plan.ToggleTick(0);
  plan.ToggleTick(0);
  EXPECT_EQ(plan.items[0].tick, G("否"));
  EXPECT_FALSE(plan.IsTicked(0));

  CPlan empty;
  EXPECT_EQ(empty.DeleteTickedItems(), 0);
}

TEST_F(PlanItemsTest, CaptionAndTrackChanges) {
  plan.rooms = "3";
  plan.halls = "2";
  plan.kitchens = "1";
  plan.bathrooms = "2";
  EXPECT_EQ(plan.PlanCaption(), G("新房(3室2厅1厨2卫)"));
  // With trackChanges at 0 an edit is still applied and normalised; only the marking is held back.
  plan.trackChanges = 0;
  plan.AddItem("x", "", "", "");
  plan.SetItemField(0, ItemField::Quantity, "2");
  EXPECT_EQ(plan.modified, 0) << "filling the edit area is not a change";
  EXPECT_EQ(plan.items[0].quantity, "2.000000");
  plan.trackChanges = 1;
  plan.SetItemField(0, ItemField::Quantity, "3");
  EXPECT_EQ(plan.PageTitle(), G("新房(3室2厅1厨2卫)(*)"));
  plan.SetModified(0);
  EXPECT_EQ(plan.PageTitle(), G("新房(3室2厅1厨2卫)"));
}
