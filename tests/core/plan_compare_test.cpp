// Two small plans compared by work and by item; every figure below was worked
// out by hand from the item lines.
#include <gtest/gtest.h>

#include "core/test_util.h"
#include "plans/Plan.h"
#include "plans/PlanCompare.h"

using namespace domivex;
using testutil::G;

namespace {

// `tail`: the blocks after the items (fees).
CPlan MakePlan(const std::string& id, const std::string& name, const std::string& itemsUtf8,
               const std::string& tail = "") {
  // Wraps the items in the tags of a complete plan with 3 rooms, 2 halls, 1 kitchen and 2
  // bathrooms. The id is not part of the text, so it is set after parsing.
  CPlan plan;
  plan.ParsePlanText(G("[TASK_NAME]\r\n" + name + "\r\n[TASK_ROOM]\r\n3\r\n[TASK_HALL]\r\n2\r\n[TASK_KITCHEN]\r\n1\r\n"
                       "[TASK_WC]\r\n2\r\n[CLASS_BEGIN]\r\n" + itemsUtf8 + "[CLASS_END]\r\n" + tail));
  plan.id = id;
  return plan;
}

// The first plan: 22,817.50 in all; the ceiling is a guide row with nothing to pay.
const char kOld[] =
    "水电改造\tPPR水管\t25\t10\t250.000000\tunit=米\t\r\n"
    "水电改造\t开关插座\t12\t3\t36.000000\tunit=个\t\r\n"
    "瓷砖\t地砖 800×800\t120.5\t153\t18436.500000\tunit=平方米\t\r\n"
    "吊顶\r\n"
    "防水\t柔性防水涂料\t895\t1\t895.000000\t\r\n"
    "瓷砖\t墙砖 300×600\t80\t40\t3200.000000\t\r\n"
    "油漆\t乳胶漆\t35\t0\t0.000000\t\r\n";

// The second: 24,260.00; tiles cheaper, a wall tile of another size, no
// waterproofing, paint bought, doors and pipe lagging added.
const char kNew[] =
    "瓷砖\t地砖 800×800\t98\t153\t14994.000000\tunit=平方米\t\r\n"
    "水电改造\t开关插座\t12.000000\t3.000000\t36.000000\tunit=个\t\r\n"
    "水电改造\tPPR水管\t28\t10\t280.000000\tunit=米\t\r\n"
    "瓷砖\t墙砖 300×450\t70\t40\t2800.000000\t\r\n"
    "油漆\t乳胶漆\t35\t20\t700.000000\t\r\n"
    "门窗\t实木门\t1800\t3\t5400.000000\t\r\n"
    "水电改造\t水管保温\t5\t10\t50.000000\t\r\n";

// An amount out of range comes out as the message 金额超出范围 and not as digits, which the overflow
// checks below rely on.
std::string Money(CentsAmount amount) { return FormatCents(amount); }

// Gives npos when the text is absent. The from offset lets a check skip an earlier table that may
// hold the same text.
size_t Find(const std::string& page, const std::string& utf8, size_t from = 0) { return page.find(G(utf8), from); }

}  // namespace

TEST(PlanCompare, DifferenceAndPercentTexts) {
  const struct {
    // Amounts in cents, so 100000 is 1,000.00.
    std::int64_t first, second;
    const char* difference;
    // The change divided by the size of the first amount, with one decimal. From -10000 to -5000
    // is +5000 over 10000, so +50.0% and not a negative share.
    const char* percent;
  } cases[] = {
      {100000, 125000, "+250.00", "+25.0%"},
      {100000, 0, "-1,000.00", "-100.0%"},
      {100000, 100000, "0.00", "0.0%"},
      {2000, 2001, "+0.01", "+0.1%"},    // 0.05% rounds up
      {2000, 1999, "-0.01", "-0.1%"},    // and away from zero below
      {4000, 4001, "+0.01", "0.0%"},     // 0.025%
      {300, 400, "+1.00", "+33.3%"},
      {300, 500, "+2.00", "+66.7%"},
      {0, 5000, "+50.00", "—"},          // nothing to take a share of
      {0, 0, "0.00", "—"},
      {-10000, -5000, "+50.00", "+50.0%"},  // a credit line: the share of its size
      {1, 100000000000000001, "+1,000,000,000,000,000.00", "+10000000000000000000.0%"},
  };
  for (const auto& c : cases) {
    // The first member says whether the amount is in range. When it is false, the cents carry no
    // meaning.
    const CentsAmount first{true, c.first};
    // The order is first, then second: the result is second minus first, so a rise is positive.
    const CentsAmount difference = DifferenceCents(first, {true, c.second});
    ASSERT_TRUE(difference.fits) << c.first << " " << c.second;
    EXPECT_EQ(difference.cents, c.second - c.first);
    EXPECT_EQ(FormatDifference(difference), c.difference) << c.first << " " << c.second;
    // The last row needs more than 64 bits on the way: 10^17 cents over 1 cent is 10^20 tenths of
    // a percent, past the signed 64-bit limit of about 9.2 × 10^18.
    EXPECT_EQ(FormatPercent(first, difference), G(c.percent)) << c.first << " " << c.second;
  }
  // Out of range on either side: no difference and no share.
  const CentsAmount outside{false, 0};
  EXPECT_FALSE(DifferenceCents(outside, {true, 100}).fits);
  EXPECT_FALSE(DifferenceCents({true, 100}, outside).fits);
  // The difference of 1,999,999,999,999,999,998 cents would fit 64 bits, but it is beyond the
  // range allowed for an amount.
  EXPECT_FALSE(DifferenceCents({true, -999999999999999999}, {true, 999999999999999999}).fits) << "the sum of the sizes";
  EXPECT_EQ(FormatDifference(outside), G("金额超出范围"));
  EXPECT_EQ(FormatPercent(outside, {true, 100}), G("—"));
  EXPECT_EQ(FormatPercent({true, 100}, outside), G("—"));
}

// Follows one comparison from the totals through the works to single items, then swaps the plans.
// The expected rows depend on the order of lines in kOld and kNew, so a change there moves the
// indexes used here.
TEST(PlanCompare, ByWorkAndByItem) {
  const CPlan first = MakePlan("task_a", "旧房", kOld);
  const CPlan second = MakePlan("task_b", "新房", kNew);
  const PlanComparison c = ComparePlans(first, second);

  // The paint line with quantity 0 still counts as an item, which makes six. Only the line with a
  // work name and no fields is left out.
  EXPECT_EQ(c.firstCount, 6) << "the guide row holds nothing";
  EXPECT_EQ(c.secondCount, 7);
  // 250 + 36 + 18,436.50 + 895 + 3,200 + 0.
  EXPECT_EQ(Money(c.first), "22,817.50");
  EXPECT_EQ(Money(c.second), "24,260.00");
  EXPECT_EQ(FormatDifference(c.difference), "+1,442.50");
  // 1,442.50 / 22,817.50 is 6.32%.
  EXPECT_EQ(FormatPercent(c.first, c.difference), "+6.3%");
  EXPECT_TRUE(c.fees.empty()) << "no fees, no fee lines";
  // Without fees the grand total equals the sum of the items.
  EXPECT_EQ(Money(c.total.first), "22,817.50");
  EXPECT_EQ(Money(c.total.second), "24,260.00");

  // Works in the first plan's order, then the one only the second has.
  const struct {
    const char* name;
    // A work that one plan lacks counts as 0.00 on that side, so its difference is the whole
    // amount of the other side.
    const char* first;
    const char* second;
    const char* difference;
    const char* percent;
    // Rows after pairing, not lines of either plan: 水电改造 has two lines in the first plan and three
    // in the second, and they give three rows.
    size_t items;
  } works[] = {
      {"水电改造", "286.00", "366.00", "+80.00", "+28.0%", 3},
      {"瓷砖", "21,636.50", "17,794.00", "-3,842.50", "-17.8%", 2},
      {"防水", "895.00", "0.00", "-895.00", "-100.0%", 1},
      {"油漆", "0.00", "700.00", "+700.00", "—", 1},
      {"门窗", "0.00", "5,400.00", "+5,400.00", "—", 1},
  };
  // Must stop the test on a mismatch, because the loop indexes categories by the length of the
  // table.
  ASSERT_EQ(c.categories.size(), std::size(works));
  for (size_t i = 0; i < std::size(works); ++i) {
    const CategoryComparison& w = c.categories[i];
    EXPECT_EQ(w.category, G(works[i].name)) << i;
    EXPECT_EQ(Money(w.first), works[i].first) << works[i].name;
    EXPECT_EQ(Money(w.second), works[i].second) << works[i].name;
    EXPECT_EQ(FormatDifference(w.difference), works[i].difference) << works[i].name;
    EXPECT_EQ(FormatPercent(w.first, w.difference), G(works[i].percent)) << works[i].name;
    EXPECT_EQ(w.items.size(), works[i].items) << works[i].name;
  }

  // Items: by material wherever they stand, then by order; the rest added or removed.
  const struct {
    // Positions in categories and in the items of that work, both counted from zero.
    size_t work, item;
    CompareStatus status;
    // Empty when the item is missing on that side, which matches the empty material of an absent
    // side.
    const char* firstMaterial;
    const char* secondMaterial;
    const char* difference;
    const char* percent;
  } items[] = {
      {0, 0, CompareStatus::Changed, "PPR水管", "PPR水管", "+30.00", "+12.0%"},
      {0, 1, CompareStatus::Same, "开关插座", "开关插座", "0.00", "0.0%"},  // 12 and 12.000000 are one price
      {0, 2, CompareStatus::Added, "", "水管保温", "+50.00", "—"},
      {1, 0, CompareStatus::Changed, "地砖 800×800", "地砖 800×800", "-3,442.50", "-18.7%"},
      {1, 1, CompareStatus::Changed, "墙砖 300×600", "墙砖 300×450", "-400.00", "-12.5%"},
      {2, 0, CompareStatus::Removed, "柔性防水涂料", "", "-895.00", "-100.0%"},
      {3, 0, CompareStatus::Changed, "乳胶漆", "乳胶漆", "+700.00", "—"},  // from nothing: no share
      {4, 0, CompareStatus::Added, "", "实木门", "+5,400.00", "—"},
  };
  for (const auto& e : items) {
    const ItemComparison& row = c.categories[e.work].items[e.item];
    EXPECT_EQ(row.status, e.status) << e.work << "/" << e.item;
    // The status and the present marks must agree: an added item has no first side and a removed
    // one has no second side.
    EXPECT_EQ(row.first.present, e.status != CompareStatus::Added);
    EXPECT_EQ(row.second.present, e.status != CompareStatus::Removed);
    // The two sides keep their own names. The wall tiles of different size are each left over
    // after matching by name, so they are paired by order and count as one changed item.
    EXPECT_EQ(row.first.material, G(e.firstMaterial)) << e.work << "/" << e.item;
    EXPECT_EQ(row.second.material, G(e.secondMaterial)) << e.work << "/" << e.item;
    EXPECT_EQ(FormatDifference(row.difference), e.difference) << e.secondMaterial;
    // The share is taken from the amount of the same row, not from that of the work or the plan.
    EXPECT_EQ(FormatPercent(row.first.amount, row.difference), G(e.percent)) << e.secondMaterial;
  }
  // The unit comes from the unit= field of the item line.
  EXPECT_EQ(c.categories[0].items[0].first.unit, G("米"));

  // The other way round every difference changes its sign.
  const PlanComparison back = ComparePlans(second, first);
  EXPECT_EQ(FormatDifference(back.difference), "-1,442.50");
  // The order now follows the other plan, whose first line is a tile. The set of five works stays
  // the same.
  EXPECT_EQ(back.categories[0].category, G("瓷砖"));
  EXPECT_EQ(back.categories.size(), 5u);
}

TEST(PlanCompare, SameMaterialTwiceAndUnitChange) {
  // Two identical lines pair in order; a changed unit alone is a change.
  const CPlan first = MakePlan("a", "甲", "木作\t踢脚线\t10\t5\t50.000000\tunit=米\t\r\n木作\t踢脚线\t10\t6\t60.000000\t\r\n");
  // The first line differs from its partner in the unit only, and the third has no partner in the
  // first plan.
  const CPlan second = MakePlan("b", "乙", "木作\t踢脚线\t10\t5\t50.000000\tunit=根\t\r\n木作\t踢脚线\t10\t6\t60.000000\t\r\n"
                                          "木作\t踢脚线\t10\t1\t10.000000\t\r\n");
  const PlanComparison c = ComparePlans(first, second);
  ASSERT_EQ(c.categories.size(), 1u);
  const auto& rows = c.categories[0].items;
  ASSERT_EQ(rows.size(), 3u);
  // Price, quantity and amount are equal on both sides, so the status does not follow from the
  // money alone.
  EXPECT_EQ(rows[0].status, CompareStatus::Changed);
  EXPECT_EQ(rows[1].status, CompareStatus::Same);
  // Shows which line was paired: the second row holds the line of 60.00, not the first one of the
  // same name.
  EXPECT_EQ(Money(rows[1].first.amount), "60.00");
  EXPECT_EQ(rows[2].status, CompareStatus::Added);
  // 120.00 against 110.00, the one extra line.
  EXPECT_EQ(FormatDifference(c.difference), "+10.00");
}

TEST(PlanCompare, EmptyPlansAndOutOfRange) {
  // The only line names a work without any fields, so the plan has no items at all.
  const CPlan empty = MakePlan("a", "空", "吊顶\r\n");
  const PlanComparison none = ComparePlans(empty, empty);
  EXPECT_TRUE(none.categories.empty());
  EXPECT_EQ(Money(none.first), "0.00");
  // A first total of zero leaves nothing to take a share of, so a dash appears instead of 0.0%.
  EXPECT_EQ(FormatPercent(none.first, none.difference), G("—"));

  // A line that overflowed ("inf"), and two lines each showable whose sum is not.
  const CPlan first = MakePlan("a", "甲", "瓷砖\t地砖\t1e300\t1e300\tinf\t\r\n防水\t涂料\t100\t1\t100.000000\t\r\n");
  // Each of the two large lines is 6 × 10^17 cents and in range. Their sum of 1.2 × 10^18 is not,
  // although it would still fit 64 bits.
  const CPlan second = MakePlan("b", "乙",
                                "瓷砖\t地砖\t10\t1\t10.000000\t\r\n"
                                "防水\t涂料\t6000000000000000\t1\t6000000000000000.000000\t\r\n"
                                "防水\t堵漏王\t6000000000000000\t1\t6000000000000000.000000\t\r\n");
  const PlanComparison c = ComparePlans(first, second);
  ASSERT_EQ(c.categories.size(), 2u);
  const CategoryComparison& tiles = c.categories[0];
  // One line out of range puts the whole work out of range on that side, while the other side
  // still shows its amount.
  EXPECT_EQ(Money(tiles.first), G("金额超出范围"));
  EXPECT_EQ(Money(tiles.second), "10.00");
  EXPECT_EQ(FormatDifference(tiles.difference), G("金额超出范围"));
  EXPECT_EQ(FormatPercent(tiles.first, tiles.difference), G("—"));
  const CategoryComparison& water = c.categories[1];
  // The first line of 100.00 is paired by order with the first large one, since no names match.
  EXPECT_EQ(FormatDifference(water.items[0].difference), "+5,999,999,999,999,900.00") << "each line still shows";
  EXPECT_EQ(FormatPercent(water.items[0].first.amount, water.items[0].difference), "+5999999999999900.0%");
  EXPECT_EQ(Money(water.second), G("金额超出范围"));
  EXPECT_EQ(FormatDifference(water.difference), G("金额超出范围"));
  // The two totals fail for different reasons: the first through the overflowed tile line, the
  // second through the sum of two lines that are each in range.
  EXPECT_EQ(Money(c.first), G("金额超出范围"));
  EXPECT_EQ(Money(c.second), G("金额超出范围"));
  EXPECT_EQ(FormatDifference(c.difference), G("金额超出范围"));
}

// Looks for exact fragments of the finished page, so changes to tags, class names or the order of
// columns show up here. Names and materials with markup must come out as text.
TEST(PlanCompare, PageShowsBothPlansEscaped) {
  CPlan first = MakePlan("task_a", "旧房<b>", kOld);
  CPlan second = MakePlan("task_b", "新房&二期", kNew);
  // Item 1 is the socket line of kNew. With the new name it no longer matches by material and is
  // paired by order, so the page shows both names with an arrow.
  second.items[1].material = G("开关<script>alert(1)</script>");
  // A room count left empty shows as a dash in the heading, here as -卫.
  second.bathrooms.clear();
  const std::string page = BuildComparePage(first, second, G("2026年12月16日"));
  // Neither plan contains double braces, so any found would be left over from the template.
  EXPECT_EQ(page.find("{{"), std::string::npos) << "every placeholder is filled";
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_NE(Find(page, "<title>旧房&lt;b&gt; 与 新房&amp;二期 方案比较</title>"), std::string::npos);
  EXPECT_NE(Find(page, "方案一:旧房&lt;b&gt;(3室2厅1厨2卫)"), std::string::npos);
  EXPECT_NE(Find(page, "方案二:新房&amp;二期(3室2厅1厨-卫)"), std::string::npos);
  EXPECT_NE(Find(page, "合计 &yen;22,817.50"), std::string::npos);
  EXPECT_NE(Find(page, "共 7 项"), std::string::npos);
  EXPECT_NE(Find(page, "日期:2026年12月16日"), std::string::npos);

  // The summary by work, then the items; each in the order of the works.
  const size_t summary = Find(page, "按装修内容"), detail = Find(page, "按项目");
  ASSERT_LT(summary, detail);
  // The search starts at the summary heading. The class up marks a rise and is set on both the
  // difference and the percent.
  EXPECT_NE(Find(page, "<td class=\"text\">水电改造</td><td class=\"num\">286.00</td><td class=\"num\">366.00</td>"
                       "<td class=\"num up\">+80.00</td><td class=\"num up\">+28.0%</td>", summary),
            std::string::npos);
  EXPECT_LT(Find(page, ">油漆<", summary), Find(page, ">门窗<", summary));
  // The percent cell is a dash without the up class, because there is no share to colour.
  EXPECT_NE(Find(page, "<td class=\"num\">0.00</td><td class=\"num\">5,400.00</td><td class=\"num up\">+5,400.00</td>"
                       "<td class=\"num\">—</td>"),
            std::string::npos);
  // The closing row of the item table spans three columns: the work, the number and the name.
  EXPECT_NE(Find(page, "<tr class=\"total\"><td colspan=\"3\">合计</td><td class=\"num\">22,817.50</td>"
                       "<td class=\"num\">24,260.00</td><td class=\"num up\">+1,442.50</td><td class=\"num up\">+6.3%</td>"),
            std::string::npos);

  // Rows: both sides with price × quantity and unit, the mark of an added or
  // removed item, the absent side as a dash, savings in their own colour.
  EXPECT_NE(Find(page, "<td class=\"side\">250.00<span class=\"detail\">25.00 × 10 米</span></td>"
                       "<td class=\"side\">280.00<span class=\"detail\">28.00 × 10 米</span></td>",
                 detail),
            std::string::npos);
  // The row number counts through the work, so this added item is number 3 after the two paired
  // ones.
  EXPECT_NE(Find(page, "<tr class=\"added\"><td class=\"no\">3</td><td class=\"text\"><span class=\"mark\">新增</span>水管保温</td>"
                       "<td class=\"side absent\">—</td>"),
            std::string::npos);
  EXPECT_NE(Find(page, "<tr class=\"removed\">"), std::string::npos);
  EXPECT_NE(Find(page, "<span class=\"mark\">删除</span>柔性防水涂料</td><td class=\"side\">895.00"), std::string::npos);
  // Both names appear only when they differ. An unchanged name is written once.
  EXPECT_NE(Find(page, "<td class=\"text\">墙砖 300×600 → 墙砖 300×450</td>"), std::string::npos);
  EXPECT_NE(Find(page, "<td class=\"num down\">-400.00</td><td class=\"num down\">-12.5%</td>"), std::string::npos);
  EXPECT_NE(Find(page, "开关插座 → 开关&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  // The label spans two columns here because the cell of the work still covers the first one.
  EXPECT_NE(Find(page, "<tr class=\"subtotal\"><td colspan=\"2\">小计</td><td class=\"num\">21,636.50</td>"), std::string::npos);
  // The work beside its items and their subtotal, so no page ends on a heading.
  EXPECT_NE(Find(page, "<tr class=\"changed\"><td class=\"work\" rowspan=\"4\">水电改造</td><td class=\"no\">1</td>"
                       "<td class=\"text\">PPR水管</td>"),
            std::string::npos);
  // A work with a single item has no subtotal row, so its cell spans one row. Three items and a
  // subtotal make the four rows checked above.
  EXPECT_NE(Find(page, "<tr class=\"removed\"><td class=\"work\" rowspan=\"1\">防水</td>"), std::string::npos);
  EXPECT_EQ(Find(page, "吊顶"), std::string::npos) << "the guide row takes no part";

  // A name that looks like a placeholder stays as typed.
  CPlan odd = MakePlan("task_c", "{{ITEM_ROWS}}", "");
  // Inserted values must not be searched for placeholders again, or the plan's name would be
  // replaced by the item rows.
  const std::string oddPage = BuildComparePage(odd, odd, "x");
  EXPECT_NE(oddPage.find("<title>{{ITEM_ROWS}}"), std::string::npos);
}

TEST(PlanCompare, WrittenBelowTempWithSafeName) {
  testutil::TempDir dir;
  CPlan first = MakePlan("task_20261216093000000001", "甲", kOld);
  // The id becomes part of a file name. Dots and slashes are dropped, so ../../evil/task_2 turns
  // into eviltask_2 and stays inside temp.
  CPlan second = MakePlan("../../evil/task_2", "乙", kNew);
  // Nothing here creates the temp folder, so the call has to make it.
  const std::string path = WriteComparePage(first, second, dir.path(), "d");
  EXPECT_EQ(path, dir / "temp/compare_task_20261216093000000001_eviltask_2.html");
  ASSERT_TRUE(testutil::Exists(path));
  // The file holds exactly what BuildComparePage returns, without any conversion on the way.
  EXPECT_EQ(testutil::ReadBytes(path), BuildComparePage(first, second, "d"));

  // A folder that cannot be written: no path.
  testutil::WriteBytes(dir / "blocked", "x");
  // blocked is a plain file, so no folder can be made below it. The empty path is the only sign of
  // failure.
  EXPECT_EQ(WriteComparePage(first, second, dir / "blocked/", "d"), "");
}

TEST(PlanCompare, FeesBelowTheItems) {
  // 10% management and 3% tax against a discount of 500 before tax.
  CPlan first = MakePlan("task_a", "旧房", kOld, "[FEE_BEGIN]\r\nmanagement=10\r\ntax=3\r\n[FEE_END]\r\n");
  CPlan second = MakePlan("task_b", "新房", kNew, "[FEE_BEGIN]\r\ndiscount=500\r\n[FEE_END]\r\n");
  // Makes sure the fee block was read at all before the amounts are compared.
  ASSERT_FALSE(first.fees.Empty());
  // For the first plan, 10% of 22,817.50 is 2,281.75, giving 25,099.25 before tax. The 3% tax is
  // taken from that sum, so it includes the management fee.
  const PlanComparison c = ComparePlans(first, second);
  const struct {
    const char* label;
    const char* first;
    const char* second;
    const char* difference;
    const char* percent;
  } lines[] = {
      {"直接费", "22,817.50", "24,260.00", "+1,442.50", "+6.3%"},
      {"管理费", "2,281.75", "0.00", "-2,281.75", "-100.0%"},
      {"优惠", "0.00", "-500.00", "-500.00", "—"},
      {"税前合计", "25,099.25", "23,760.00", "-1,339.25", "-5.3%"},
      {"税金", "752.98", "0.00", "-752.98", "-100.0%"},  // 752.9775
  };
  // A fee line appears when at least one plan uses it, and the plan without it shows 0.00.
  ASSERT_EQ(c.fees.size(), std::size(lines)) << "no design fee or contingency in either";
  for (size_t i = 0; i < std::size(lines); ++i) {
    const AmountComparison& line = c.fees[i];
    EXPECT_EQ(line.label, G(lines[i].label));
    EXPECT_EQ(Money(line.first), lines[i].first) << lines[i].label;
    EXPECT_EQ(Money(line.second), lines[i].second) << lines[i].label;
    EXPECT_EQ(FormatDifference(line.difference), lines[i].difference) << lines[i].label;
    EXPECT_EQ(FormatPercent(line.first, line.difference), G(lines[i].percent)) << lines[i].label;
  }
  // The rounded tax goes into the total: 25,099.25 + 752.98 = 25,852.23.
  EXPECT_EQ(Money(c.total.first), "25,852.23");
  EXPECT_EQ(Money(c.total.second), "23,760.00");
  EXPECT_EQ(FormatDifference(c.total.difference), "-2,092.23");
  EXPECT_EQ(FormatPercent(c.total.first, c.total.difference), "-8.1%");

  // On the page: the plans' totals with fees, the fee lines before 合计, and
  // the items' own sum called the direct cost.
  const std::string page = BuildComparePage(first, second, "d");
  EXPECT_NE(Find(page, "合计 &yen;25,852.23"), std::string::npos);
  EXPECT_NE(Find(page, "合计 &yen;23,760.00"), std::string::npos);
  const size_t fee = Find(page, "<tr class=\"fee\"><td class=\"text\">管理费</td><td class=\"num\">2,281.75</td>");
  const size_t total = Find(page, "<tr class=\"total\"><td>合计</td><td class=\"num\">25,852.23</td>"
                                  "<td class=\"num\">23,760.00</td><td class=\"num down\">-2,092.23</td>");
  // Both must be found before their order is compared. npos is the largest size_t, so a missing
  // total row would pass the less-than check.
  ASSERT_NE(fee, std::string::npos);
  ASSERT_NE(total, std::string::npos);
  EXPECT_LT(fee, total);
  // With fees, the item table closes with the direct cost, so its sum is not taken for the total
  // to pay.
  EXPECT_NE(Find(page, "<tr class=\"total\"><td colspan=\"3\">直接费</td><td class=\"num\">22,817.50</td>"),
            std::string::npos);

  // Fees in one plan only still show the lines for both.
  CPlan plain = MakePlan("task_c", "简装", kNew);
  const PlanComparison one = ComparePlans(plain, first);
  // Direct cost, management fee, total before tax and tax. Neither plan has a discount here, so
  // that line is left out.
  ASSERT_EQ(one.fees.size(), 4u);
  // Index 1 is the management fee, which the plan without fees shows as zero.
  EXPECT_EQ(Money(one.fees[1].first), "0.00");
  EXPECT_EQ(FormatDifference(one.total.difference), "+1,592.23") << "25,852.23 - 24,260.00";
}
