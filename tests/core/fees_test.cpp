#include <gtest/gtest.h>

#include "core/test_util.h"
#include "plans/Fees.h"
#include "plans/Plan.h"
#include "plans/Settlement.h"

using namespace domivex;
using testutil::G;

namespace {

CPlan PlanOf(std::initializer_list<const char*> totals) {
  CPlan plan;
  plan.name = "x";
  for (const char* total : totals) plan.items.push_back({"000", "a", "", "1", "1", total, ""});
  return plan;
}

}  // namespace

// Worked out by hand: each fee line rounded to cents on its own, the discount
// before tax, blank fees as none.
TEST(Fees, LinesOfABudget) {
  const struct {
    const char *management, *design, *contingency, *discount, *tax;
    std::int64_t managementCents, contingencyCents, discountCents, beforeTax, taxCents, total;
  } cases[] = {
      // direct 10,000.00
      {"", "", "", "", "", 0, 0, 0, 1000000, 0, 1000000},
      {"5", "", "", "", "", 50000, 0, 0, 1050000, 0, 1050000},
      {"5", "3000", "", "", "3.41", 50000, 0, 0, 1350000, 46035, 1396035},
      {"10", "", "3", "500", "", 100000, 30000, 50000, 1080000, 0, 1080000},
      {"", "", "", "5%", "10", 0, 0, 50000, 950000, 95000, 1045000},
      {"0", "0", "0", "0", "0", 0, 0, 0, 1000000, 0, 1000000},
      {"３.５", "", "", "", "", 35000, 0, 0, 1035000, 0, 1035000},  // full-width digits
      {"abc", "", "", "", "", 0, 0, 0, 1000000, 0, 1000000},        // not a number: counts as none
  };
  for (const auto& c : cases) {
    CPlan plan = PlanOf({"6000.000000", "4000.000000"});
    plan.fees = {G(c.management), c.design, c.contingency, c.discount, c.tax, ""};
    const FeeLines lines = ComputeFees(plan);
    EXPECT_EQ(lines.direct.cents, 1000000);
    EXPECT_EQ(lines.management.cents, c.managementCents) << c.management;
    EXPECT_EQ(lines.contingency.cents, c.contingencyCents) << c.contingency;
    EXPECT_EQ(lines.discount.cents, c.discountCents) << c.discount;
    EXPECT_EQ(lines.beforeTax.cents, c.beforeTax) << c.management << c.design << c.discount;
    EXPECT_EQ(lines.tax.cents, c.taxCents) << c.tax;
    EXPECT_EQ(lines.total.cents, c.total);
    EXPECT_TRUE(lines.total.fits);
  }

  // Rounding at each line: 3.41% of 333.33 is 11.366553 → 11.37, half a cent up.
  CPlan plan = PlanOf({"333.330000"});
  plan.fees.taxPercent = "3.41";
  plan.fees.managementPercent = "0.15";  // 0.499995 → 0.50
  const FeeLines lines = ComputeFees(plan);
  EXPECT_EQ(lines.management.cents, 50);
  EXPECT_EQ(lines.tax.cents, 1138);  // (33333 + 50) × 3.41% = 1138.36 → 1138
  EXPECT_EQ(lines.total.cents, 33333 + 50 + 1138);

  // A total that cannot be written out says so all the way down.
  plan = PlanOf({"inf"});
  plan.fees.taxPercent = "3";
  EXPECT_FALSE(ComputeFees(plan).total.fits);
}

TEST(Fees, WhatIsANumber) {
  const struct {
    const char* text;
    bool amount;
    std::int64_t cents;
    bool percent;
    std::int64_t tenThousandths;
  } cases[] = {{"3000", true, 300000, false, 0},          {"12.5", true, 1250, true, 125000},
               {"0.01", true, 1, true, 100},             {"3.415", false, 0, true, 34150},
               {"1.23456", false, 0, false, 0},          {"5%", false, 0, true, 50000},
               {"", false, 0, false, 0},                 {"abc", false, 0, false, 0},
               {"1e3", false, 0, false, 0},              {"1001", true, 100100, false, 0},
               {"-5", true, -500, false, 0},             {"１２.５", true, 1250, true, 125000},
               {"99999999999999999", false, 0, false, 0},
               // Thousands commas as a spreadsheet or a bank writes them: amounts only.
               {"1,000.50", true, 100050, false, 0},     {"12,345,678", true, 1234567800, false, 0},
               {"１，０００", true, 100000, false, 0},    {"-1,000", true, -100000, false, 0},
               {"1,00", false, 0, false, 0},             {"1,0000", false, 0, false, 0},
               {",100", false, 0, false, 0},             {"100,", false, 0, false, 0},
               {"1,,000", false, 0, false, 0},           {"1000,000", false, 0, false, 0},
               {"1.000,5", false, 0, false, 0}};
  for (const auto& c : cases) {
    std::int64_t cents = 0, p = 0;
    EXPECT_EQ(ParseAmountCents(G(c.text), cents), c.amount) << c.text;
    if (c.amount) {
      EXPECT_EQ(cents, c.cents) << c.text;
    }
    EXPECT_EQ(ParsePercent(G(c.text), p), c.percent) << c.text;
    if (c.percent) {
      EXPECT_EQ(p, c.tenThousandths) << c.text;
    }
  }
  std::string bad;
  EXPECT_TRUE(CheckFees({"5", "3000", "", "5%", "3.41", ""}, bad));
  EXPECT_FALSE(CheckFees({"5", "-3000", "", "", "", ""}, bad));
  EXPECT_EQ(bad, G("设计费"));
  EXPECT_FALSE(CheckFees({"", "", "", "5%%", "", ""}, bad));
  EXPECT_EQ(bad, G("优惠"));
}

// The fees live in their own block after the items; a plan without fees is
// written as before, and lines this version does not know stay.
TEST(Fees, KeptInThePlanFile) {
  CPlan plan = PlanOf({"100.000000"});
  const std::string plain = plan.PlanFileText();
  EXPECT_EQ(plain.find("[FEE_BEGIN]"), std::string::npos);
  EXPECT_EQ(plain.substr(plain.size() - 13), "[CLASS_END]\r\n");

  plan.fees = {"5", "3000", "", "5%", "3.41", ""};
  const std::string text = plan.PlanFileText();
  EXPECT_NE(text.find("[CLASS_END]\r\n[FEE_BEGIN]\r\nmanagement=5\r\ndesign=3000\r\ndiscount=5%\r\ntax=3.41\r\n"
                      "[FEE_END]\r\n"),
            std::string::npos)
      << text;
  CPlan again;
  again.ParsePlanText(text);
  EXPECT_EQ(again.fees.managementPercent, "5");
  EXPECT_EQ(again.fees.discount, "5%");
  EXPECT_EQ(again.PlanFileText(), text);

  again.ParsePlanText(text.substr(0, text.find("[FEE_END]")) + "rebate=7\r\n[FEE_END]\r\n");
  EXPECT_EQ(again.fees.taxPercent, "3.41");
  EXPECT_NE(again.PlanFileText().find("tax=3.41\r\nrebate=7\r\n[FEE_END]\r\n"), std::string::npos);
  // A block cut off at the end of the file still counts.
  again.ParsePlanText(text.substr(0, text.find("[FEE_END]")));
  EXPECT_EQ(again.fees.taxPercent, "3.41");
}

// Actual amounts and payments: kept in the file, added up in exact cents, and
// the settlement by category with what is over budget.
TEST(Settlement, ActualsPaymentsAndTheFinalAccount) {
  CPlan plan;
  plan.id = "task_1";
  plan.name = G("新房<b>");
  plan.items.push_back({"000", G("瓷砖"), "a", "100", "10", "1000.000000", "", {"actual=1200.50"}});
  plan.items.push_back({"000", G("瓷砖"), "b", "50", "2", "100.000000", "", {}});
  plan.items.push_back({"000", G("拆除"), "", "500", "1", "500.000000", "", {"actual=450"}});
  plan.items.push_back({"000", G("灯具"), "", "80", "1", "80.000000", "", {"actual=abc"}});
  plan.payments = {{"2026-12-01", G("装修公司"), G("首付"), "500.10", G("现金")},
                   {"2026-12-15", G("装修公司"), G("中期"), "600.2", ""},
                   {"2026-12-16", "x", "", G("面议"), ""}};
  plan.fees.designAmount = "100";

  EXPECT_TRUE(IsOverBudget(plan.items[0]));
  EXPECT_FALSE(IsOverBudget(plan.items[1])) << "no actual amount yet";
  EXPECT_FALSE(IsOverBudget(plan.items[2]));
  EXPECT_FALSE(ItemActual(plan.items[3]).known);
  const Settlement s = Settle(plan);
  ASSERT_EQ(s.rows.size(), 3u);
  EXPECT_EQ(s.rows[0].budget.cents, 110000);
  EXPECT_EQ(s.rows[0].actual.cents, 120050);
  EXPECT_TRUE(s.rows[0].over);
  EXPECT_FALSE(s.rows[1].over);
  EXPECT_EQ(s.rows[2].withActual, 0);
  EXPECT_EQ(s.budget.cents, 178000);  // 1,680.00 and the design fee
  EXPECT_EQ(s.actual.cents, 165050);
  EXPECT_EQ(s.paid.cents, 110030);    // 500.10 + 600.20, never 1100.3000000001
  EXPECT_EQ(s.badPayments, 1);
  EXPECT_EQ(s.remaining.cents, 67970);

  const std::string text = plan.PlanFileText();
  EXPECT_NE(text.find(G("[PAY_BEGIN]\r\n2026-12-01\t装修公司\t首付\t500.10\t现金\t\r\n")), std::string::npos) << text;
  CPlan again;
  again.ParsePlanText(text);
  ASSERT_EQ(again.payments.size(), 3u);
  EXPECT_EQ(again.payments[1].amount, "600.2");
  EXPECT_EQ(again.PlanFileText(), text);

  const std::string page = BuildSettlementPage(plan, "d");
  EXPECT_NE(page.find(G("<tr class=\"over\"><td class=\"text\">瓷砖</td><td class=\"num\">1,100.00</td><td "
                        "class=\"num\">1,200.50</td><td class=\"num\">100.50</td>")),
            std::string::npos);
  EXPECT_NE(page.find(G("新房&lt;b&gt; 结算单")), std::string::npos);
  EXPECT_NE(page.find(G("预算余额(预算-已付)</td><td class=\"num\">679.70</td>")), std::string::npos);
}

// No discount takes more than there is, so no total is ever below zero, even
// when a plan file asks for it (the fee dialog refuses it as typed).
TEST(Fees, DiscountNeverAboveTheSum) {
  const struct {
    const char *discount, *tax;
    std::int64_t discountCents, total;
    bool capped;
  } cases[] = {
      {"250", "10", 10000, 0, true},     // 优惠 250 on 100.00
      {"100", "10", 10000, 0, false},    // exactly the sum
      {"99.99", "10", 9999, 1, false},   // 0.01 left, tax 0.001 → 0.00
      {"150%", "", 10000, 0, true},
      {"50%", "10", 5000, 5500, false},
  };
  for (const auto& c : cases) {
    CPlan plan = PlanOf({"100.000000"});
    plan.fees.discount = c.discount;
    plan.fees.taxPercent = c.tax;
    const FeeLines lines = ComputeFees(plan);
    EXPECT_EQ(lines.discount.cents, c.discountCents) << c.discount;
    EXPECT_EQ(lines.total.cents, c.total) << c.discount;
    EXPECT_GE(lines.tax.cents, 0) << c.discount;
    EXPECT_EQ(lines.discountCapped, c.capped) << c.discount;
  }
}

// The settlement adds up on paper: works (only those with figures) to the direct
// cost, the fee lines, then the total; every difference filled; what is still owed.
TEST(Settlement, PageAddsUpWithFees) {
  CPlan plan;
  plan.name = "p";
  plan.items.push_back({"000", G("瓷砖"), "a", "100", "10", "1000.000000", "", {"actual=1100"}});
  plan.items.push_back({"000", G("拆除"), "", "500", "1", "500.000000", "", {}});
  plan.items.push_back({"000", G("灯具"), "", "0", "1", "0.000000", "", {}});  // nothing at all: left out
  plan.items.push_back({"000", G("窗帘"), "", "0", "1", "0.000000", "", {"actual=80"}});  // spent, not budgeted
  plan.fees.managementPercent = "10";
  plan.payments = {{"d", "x", "", "1000", ""}};
  const Settlement s = Settle(plan);
  EXPECT_EQ(s.budget.cents, 165000);          // 1,500.00 + 10%
  EXPECT_EQ(s.actual.cents, 118000);
  EXPECT_EQ(s.actualWithFees.cents, 133000);  // the fee as charged once work is paid for
  EXPECT_EQ(s.owed.cents, 33000);
  const std::string page = BuildSettlementPage(plan, "d");
  auto at = [&](const std::string& text) { return page.find(G(text.c_str())); };
  EXPECT_EQ(at("灯具"), std::string::npos);
  const size_t tiles = at("<td class=\"text\">瓷砖</td><td class=\"num\">1,000.00</td><td class=\"num\">1,100.00</td><td class=\"num\">100.00</td>");
  const size_t demolition = at("<td class=\"text\">拆除</td><td class=\"num\">500.00</td><td class=\"num\">0.00</td><td class=\"num\">-500.00</td>");
  const size_t curtains = at("<td class=\"text\">窗帘</td><td class=\"num\">0.00</td><td class=\"num\">80.00</td><td class=\"num\">80.00</td>");
  const size_t direct = at("<td class=\"text\">直接费</td><td class=\"num\">1,500.00</td><td class=\"num\">1,180.00</td><td class=\"num\">-320.00</td>");
  const size_t management = at("<td class=\"text\">管理费</td><td class=\"num\">150.00</td><td class=\"num\">150.00</td><td class=\"num\">0.00</td>");
  const size_t total = at("<td class=\"text\">合计(含费用)</td><td class=\"num\">1,650.00</td><td class=\"num\">1,330.00</td><td class=\"num\">-320.00</td>");
  for (size_t found : {tiles, demolition, curtains, direct, management, total}) ASSERT_NE(found, std::string::npos) << page;
  EXPECT_LT(curtains, direct);
  EXPECT_LT(direct, management);
  EXPECT_LT(management, total);
  EXPECT_NE(at("预算余额(预算-已付)</td><td class=\"num\">650.00</td>"), std::string::npos);
  EXPECT_NE(at("尚欠(实际-已付)</td><td class=\"num\">330.00</td>"), std::string::npos);
}
