/*
 * Builds budget pages from small plans and searches the HTML for exact fragments, so a change to
 * the markup, the spacing or the number format fails here even when the figures are right. Order
 * is tested by comparing the positions of texts within one page, and repetition through Count. The
 * cases go from which rows are printed, through grouping, cents and overflow, to text escaping,
 * the written file and the charts, which share the plan's items with the table.
 */
#include <gtest/gtest.h>

#include "core/test_util.h"
#include "plans/BudgetSheet.h"
#include "plans/Charts.h"
#include "plans/Plan.h"
#include "plans/Report.h"

using namespace domivex;
using testutil::G;

namespace {

// Four of the six items are printed, and their totals make 250 + 18,436.50 + 36 + 895 = 19,617.50.
// The empty bathroom count is on purpose: the page shows it as a dash. Tests below depend on these
// figures and on the order of the items, so a new item changes several expectations.
CPlan SamplePlan() {
  CPlan plan;
  plan.id = "task_20260101120000000001";
  plan.name = G("新房<b>");
  plan.rooms = "3";
  plan.halls = "2";
  plan.kitchens = "1";
  plan.bathrooms = "";
  // category, material, price, quantity, total
  plan.items.push_back({"000", G("水电"), G("PPR水管"), "25.000000", "10.000000", "250.000000", ""});
  plan.items.push_back({"000", G("拆除"), "", "", "", "", ""});                              // guide row, never filled
  plan.items.push_back({"000", G("瓷砖"), G("<script>x</script>"), "0.000000", "1.000000", "0.000000", ""});  // empty
  plan.items.push_back({"000", G("瓷砖"), G("地砖 800×800"), "120.5", "153", "18436.500000", ""});
  plan.items.push_back({"000", G("水电"), G("开关插座"), "12元", "3", "36.000000", ""});
  plan.items.push_back({"000", "", G("运费"), "895", "1", "895.000000", ""});
  return plan;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(BudgetSheet, EmptyItems) {
  const struct {
    const char* price;
    const char* total;
    bool empty;
  } cases[] = {{"", "", true},       {"0.000000", "0.000000", true}, {"abc", " ", true},
               {"5", "0.000000", false}, {"0", "12", false},        {"-3", "-3", false}};
  // A row is dropped only when neither its price nor its total holds a number other than zero.
  // Words count as zero, so "abc" with a blank total is empty, while a price of 5 with a zero
  // total is kept.
  for (const auto& c : cases) {
    PlanItem item;
    item.unitPrice = c.price;
    item.total = c.total;
    EXPECT_EQ(IsEmptyBudgetItem(item), c.empty) << c.price << "|" << c.total;
  }
}

TEST(BudgetSheet, GroupsSkipsAndTotals) {
  CPlan plan = SamplePlan();
  const std::string page = BuildBudgetSheet(plan, G("2026年12月16日"));
  EXPECT_EQ(page.find("{{"), std::string::npos) << "every placeholder is filled";
  EXPECT_NE(page.find(G("<title>新房&lt;b&gt; 装修预算单</title>")), std::string::npos);
  EXPECT_NE(page.find(G("户型:3室2厅1厨-卫")), std::string::npos);
  EXPECT_NE(page.find(G("日期:2026年12月16日")), std::string::npos);
  EXPECT_NE(page.find(G("共 4 项")), std::string::npos);

  // Empty rows are gone: the guide row and the zero-priced tile row.
  EXPECT_EQ(page.find(G("拆除")), std::string::npos);
  // Only the skipped tile row holds this word, so the line tests the skipping. Escaping is tested
  // by the plan's name in the title above.
  EXPECT_EQ(page.find("script"), std::string::npos);
  EXPECT_EQ(Count(page, "<td class=\"no\">"), 4u);

  // Groups in the order their work first appears, items of a group together.
  const size_t water = page.find(G(">水电<")), pipe = page.find(G("PPR水管")), sockets = page.find(G("开关插座")),
               tiles = page.find(G(">瓷砖<")), floor = page.find(G("地砖 800×800")), other = page.find(G(">未分类<"));
  ASSERT_NE(water, std::string::npos);
  EXPECT_LT(water, pipe);
  // The sockets come after the tiles in the plan, but they belong to the group opened by the pipe
  // and so move up to it.
  EXPECT_LT(pipe, sockets);
  EXPECT_LT(sockets, tiles);
  EXPECT_LT(tiles, floor);
  EXPECT_LT(floor, other);
  EXPECT_NE(page.find(G("小计</td><td class=\"num\">286.00</td>")), std::string::npos) << "water: 250 + 36";
  // The tiles have two items in the plan but only one printed row, so water is the one group left
  // with a subtotal. Skipped rows do not count towards it.
  EXPECT_EQ(Count(page, G("小计")), 1u) << "a group of one item needs no subtotal";

  // The price was typed as "12元": its leading number is used, and 12 × 3 gives the 36.00. An item
  // without a unit still gets its cell, filled with a space that does not collapse.
  EXPECT_NE(page.find("<td class=\"num\">12.00</td><td class=\"num\">3</td><td class=\"unit\">&nbsp;</td><td class=\"num\">36.00</td>"),
            std::string::npos);
  EXPECT_NE(page.find("<td class=\"num\">120.50</td><td class=\"num\">153</td><td class=\"unit\">&nbsp;</td><td class=\"num\">18,436.50</td>"),
            std::string::npos);
  EXPECT_NE(page.find("&yen;19,617.50"), std::string::npos);
  EXPECT_NE(page.find(G("壹万玖仟陆佰壹拾柒元伍角整")), std::string::npos);
}

TEST(BudgetSheet, LinesInCentsAddUpAndOverflowSaysSo) {
  CPlan plan;
  plan.name = "x";
  plan.items.push_back({"000", G("瓷砖"), "a", "1.125", "3", "3.375000", ""});
  plan.items.push_back({"000", G("瓷砖"), "b", "1.125", "3", "3.375000", ""});
  std::string page = BuildBudgetSheet(plan, "d");
  // Each line is 1.125 × 3 = 3.375, printed as 3.38. Adding first and rounding later would give
  // 6.75, which does not match the two printed lines.
  EXPECT_EQ(Count(page, "<td class=\"num\">3.38</td></tr>"), 2u);
  EXPECT_NE(page.find(G("小计</td><td class=\"num\">6.76</td>")), std::string::npos);
  EXPECT_NE(page.find("&yen;6.76"), std::string::npos);
  EXPECT_NE(page.find(G("陆元柒角陆分")), std::string::npos);

  plan.items.push_back({"000", G("地板"), "c", "1e308", "10", "inf", ""});
  page = BuildBudgetSheet(plan, "d");
  EXPECT_EQ(page.find("inf<"), std::string::npos);
  EXPECT_EQ(page.find("&yen;"), std::string::npos) << "no amount is shown for a total that cannot be";
  // There is no fifth place: the floor group has a single item and so no subtotal, and the cost
  // chart is left out when an amount is out of range.
  EXPECT_EQ(Count(page, G("金额超出范围")), 4u) << "the price, the line, the total and its capital numerals";
  EXPECT_NE(page.find(G("合计金额(大写):金额超出范围")), std::string::npos);
}

// Units in their own column, the rooms' sizes and areas above the items, and
// the items grouped by the room they are tied to.
TEST(BudgetSheet, UnitsRoomsAndGroupingByRoom) {
  CPlan plan;
  plan.name = "x";
  // With these sizes the floor is 5 × 3 = 15 and the perimeter 2 × (5 + 3) = 16. The walls are 16
  // × 2.9 = 46.4 less the last field, 3.2, which gives the 43.2 expected below.
  plan.roomList.push_back({"1", G("客厅"), "5", "3", "2.9", "3.2"});
  plan.roomList.push_back({"2", G("主卧<b>"), "4", "3.5", "2.8", ""});
  plan.items.push_back({"000", G("瓷砖"), G("地砖"), "120", "15.75", "1890.000000", "",
                        "unit=" + G("平方米") + "\troom=1\tmeasure=floor\twaste=5"});
  plan.items.push_back({"000", G("墙面乳胶漆"), "", "30", "42", "1260.000000", "", "room=2\tmeasure=walls"});
  plan.items.push_back({"000", G("拆除"), "", "500", "1", "500.000000", "", "unit=" + G("项")});
  // No room has the id 9. The item must still be printed and counted, under the heading for items
  // without a room.
  plan.items.push_back({"000", G("瓷砖"), G("墙砖"), "100", "10", "1000.000000", "", "room=9\tmeasure=walls"});

  std::string page = BuildBudgetSheet(plan, "d");
  EXPECT_NE(page.find(G("<td class=\"unit\">平方米</td><td class=\"num\">1,890.00</td>")), std::string::npos);
  const size_t rooms = page.find("<table class=\"rooms\">"), items = page.find(G("<th>序号</th>"));
  ASSERT_NE(rooms, std::string::npos);
  EXPECT_LT(rooms, items) << "the rooms come before the items";
  EXPECT_NE(page.find(G("<td class=\"name\">客厅</td><td class=\"num\">5</td><td class=\"num\">3</td><td "
                        "class=\"num\">2.9</td><td class=\"num\">3.2</td><td class=\"num\">15</td><td "
                        "class=\"num\">43.2</td><td class=\"num\">15</td><td class=\"num\">16</td>")),
            std::string::npos);
  EXPECT_NE(page.find(G("主卧&lt;b&gt;")), std::string::npos);
  // 5 × 3 for the first room and 4 × 3.5 for the second: 15 + 14 = 29.
  EXPECT_NE(page.find(G("地面合计</td><td class=\"num\">29</td>")), std::string::npos);
  EXPECT_NE(page.find(G(">瓷砖<")), std::string::npos) << "by work by default";

  page = BuildBudgetSheet(plan, "d", SheetGrouping::Room);
  const size_t living = page.find(G("<td colspan=\"6\">客厅</td>")), bedroom = page.find(G("<td colspan=\"6\">主卧&lt;b&gt;</td>"));
  size_t none = page.find(G("<td colspan=\"6\">未关联房间</td>"));
  ASSERT_NE(living, std::string::npos);
  ASSERT_NE(bedroom, std::string::npos);
  ASSERT_NE(none, std::string::npos);
  EXPECT_LT(living, bedroom);
  EXPECT_LT(bedroom, none);
  EXPECT_NE(page.find(G("瓷砖 - 地砖")), std::string::npos);
  EXPECT_GT(page.find(G("拆除")), none) << "an untied item, and one tied to a room that is gone, go last";
  EXPECT_GT(page.find(G("瓷砖 - 墙砖")), none);
  // The untied item and the one whose room is gone share one group: 500 + 1,000. Grouping by room
  // moves rows but leaves the total alone: 1,890 + 1,260 + 500 + 1,000 = 4,650.
  EXPECT_NE(page.find(G("小计</td><td class=\"num\">1,500.00</td>")), std::string::npos);
  EXPECT_NE(page.find("&yen;4,650.00"), std::string::npos);

  // Items of several rooms or the whole flat: a group each, after the rooms and before what has none.
  plan.items.push_back({"000", G("防水"), "", "10", "1", "10.000000", "", "room=all\tmeasure=floor"});
  plan.items.push_back({"000", G("踢脚线"), "", "10", "2", "20.000000", "", "room=2,1\tmeasure=perimeter"});
  page = BuildBudgetSheet(plan, "d", SheetGrouping::Room);
  const size_t flat = page.find(G("<td colspan=\"6\">全屋</td>"));
  // The heading names the rooms in the order of the item's ids, "2,1", not in the order of the
  // room list.
  const size_t both = page.find(G("<td colspan=\"6\">主卧&lt;b&gt;、客厅</td>"));
  // The page was built again with more groups, so the earlier position no longer applies and is
  // looked up anew.
  none = page.find(G("<td colspan=\"6\">未关联房间</td>"));
  ASSERT_NE(flat, std::string::npos) << page;
  ASSERT_NE(both, std::string::npos);
  EXPECT_LT(page.find(G("<td colspan=\"6\">主卧&lt;b&gt;</td>")), flat);
  EXPECT_LT(flat, both);
  EXPECT_LT(both, none);
  EXPECT_GT(page.find(G("防水")), flat);
  EXPECT_LT(page.find(G("防水")), both);
}

TEST(BudgetSheet, PlaceholdersInUserTextStay) {
  CPlan plan;
  // Text typed by the user may look like a placeholder. It has to come out as typed, so a value
  // that has been filled in must not be searched for placeholders again.
  plan.name = "{{ROWS}} LIST TITLE";
  plan.items.push_back({"000", "{{TOTAL}}", "", "1", "1", "1.000000", ""});
  const std::string page = BuildBudgetSheet(plan, "{{DATE}}");
  EXPECT_EQ(Count(page, "{{ROWS}} LIST TITLE"), 2u);
  EXPECT_EQ(Count(page, "{{TOTAL}}"), 2u) << "the work's group heading and its bar in the chart";
  EXPECT_EQ(Count(page, "{{DATE}}"), 1u);
  // If the name's {{ROWS}} were filled in as well, the item's row would appear more than once.
  EXPECT_EQ(Count(page, "<td class=\"no\">"), 1u);
}

TEST(BudgetSheet, WrittenToTempAndReportUntouched) {
  testutil::TempDir dir;
  CPlan plan = SamplePlan();
  plan.id = "../../evil";
  // Taken before the sheet is written, so that the comparison at the end shows whether writing the
  // sheet changed what the report page contains.
  const std::string report = BuildReportPage(plan);
  const std::string path = WriteBudgetSheet(plan, dir.path(), "d");
  EXPECT_EQ(path, dir / "temp/budget_evil.html") << "the id cannot lead out of temp/";
  EXPECT_EQ(testutil::ReadBytes(path), BuildBudgetSheet(plan, "d"));
  EXPECT_FALSE(testutil::Exists(dir / "data/report.html"));
  EXPECT_EQ(BuildReportPage(plan), report);

  testutil::WriteBytes(dir / "blocked", "x");  // a file where the folder should be
  // The temp folder cannot be made below a plain file. The empty path is how the caller learns
  // that no sheet was written.
  EXPECT_EQ(WriteBudgetSheet(plan, dir / "blocked/", "d"), "");
}

// The printed charts: bars as long as their amounts, labels as words, none for
// amounts that cannot be shown.
TEST(BudgetSheet, ChartsAreDrawnInThePage) {
  CPlan plan;
  plan.name = "x";
  plan.items.push_back({"000", G("瓷砖<i>"), "", "1", "1", "300.000000", "", {"actual=450"}});
  plan.items.push_back({"000", G("拆除"), "", "1", "1", "150.000000", "", {}});
  plan.items.push_back({"000", G("吊顶"), "", "", "", "", "", {}});  // costs nothing: no bar
  const std::vector<ChartBar> bars = CostByCategory(plan);
  ASSERT_EQ(bars.size(), 2u);
  const std::string svg = BarChartSvg(bars, G("各项费用"), "", "");
  // Bars are scaled to the largest amount: 300 takes the full 420, and 150 takes 150 / 300 × 420 =
  // 210.
  EXPECT_NE(svg.find("width=\"420\" height=\"14\""), std::string::npos) << svg;  // the largest bar fills the area
  EXPECT_NE(svg.find("width=\"210\" height=\"14\""), std::string::npos) << "half the amount, half the bar";
  EXPECT_NE(svg.find(G("瓷砖&lt;i&gt;")), std::string::npos);
  EXPECT_NE(BuildBudgetSheet(plan, "d").find("<svg class=\"chart\""), std::string::npos);

  plan.items.push_back({"000", G("保洁"), "", "", "", "", "", {"actual=80"}});  // nothing budgeted, but paid
  const std::vector<ChartBar> versus = BudgetAgainstActual(plan);
  ASSERT_EQ(versus.size(), 3u) << "no row for a work with nothing budgeted or spent";
  // The second amount is the one paid, 450 or 45000 cents. A work with none recorded has hasSecond
  // false, which keeps "not entered" apart from a payment of zero.
  EXPECT_TRUE(versus[0].hasSecond);
  EXPECT_EQ(versus[0].second.cents, 45000);
  EXPECT_FALSE(versus[1].hasSecond);
  EXPECT_EQ(versus[2].label, G("保洁"));
  EXPECT_EQ(versus[2].second.cents, 8000);

  plan.items.push_back({"000", "y", "", "1e308", "10", "inf", ""});
  // One amount out of range drops the whole chart, because the other bars would have no largest
  // amount to be scaled to.
  EXPECT_EQ(BarChartSvg(CostByCategory(plan), "t", "", ""), "");
}
