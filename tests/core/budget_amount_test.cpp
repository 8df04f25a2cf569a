#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/test_util.h"
#include "common/Numbers.h"
#include "plans/ChineseAmount.h"
#include "plans/Money.h"
#include "plans/Plan.h"

using namespace domivex;
using testutil::G;

TEST(BudgetAmount, ChineseCapitals) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0, "零元整"},
      {0.05, "伍分"},
      {0.5, "伍角整"},
      {0.55, "伍角伍分"},
      {1.005, "壹元零壹分"},  // half up on the typed decimal, not on its binary neighbour
      {10, "壹拾元整"},
      {10.5, "壹拾元伍角整"},
      {10.05, "壹拾元零伍分"},
      {1005, "壹仟零伍元整"},
      {1050, "壹仟零伍拾元整"},
      {100005, "壹拾万零伍元整"},
      {19617.5, "壹万玖仟陆佰壹拾柒元伍角整"},
      {19617.499999999996, "壹万玖仟陆佰壹拾柒元伍角整"},
      {100100000, "壹亿零壹拾万元整"},
      {1000000000.01, "壹拾亿元零壹分"},
      {1000100000000, "壹万零壹亿元整"},
      {-10.5, "负壹拾元伍角整"},
      {-0.05, "负伍分"},
      {-0.001, "零元整"},
      {0.999, "壹元整"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChineseCapitalAmount(c.value), G(c.text)) << c.value;
  }
  EXPECT_EQ(ChineseCapitalAmount(1e16), "");
  EXPECT_EQ(ChineseCapitalAmount(std::numeric_limits<double>::infinity()), "");
  EXPECT_EQ(ChineseCapitalAmount(std::nan("")), "");
}

TEST(BudgetAmount, MoneyAndQuantities) {
  const struct {
    double value;
    const char* money;
  } cases[] = {{0, "0.00"},           {19617.5, "19,617.50"},     {-1234.5, "-1,234.50"}, {999.995, "1,000.00"},
               {-0.001, "0.00"},      {1234567.891, "1,234,567.89"}, {100, "100.00"},      {0.125, "0.13"},
               {1e16, "金额超出范围"}};
  for (const auto& c : cases) EXPECT_EQ(FormatMoney(c.value), G(c.money)) << c.value;
  EXPECT_EQ(FormatQuantity(10), "10");
  EXPECT_EQ(FormatQuantity(2.5), "2.5");
  EXPECT_EQ(FormatQuantity(-0.0), "0");
  EXPECT_EQ(FormatQuantity(0.125), "0.125");
}

TEST(BudgetAmount, NumberChecks) {
  const struct {
    const char* text;
    bool starts;
    bool whole;
  } cases[] = {{"12.5", true, true},  {"  -3 ", true, true}, {"12元", true, false}, {"abc", false, false},
               {"", false, false},    {".5", true, true},    {"-", false, false},   {"1e3", true, true},
               {"x12", false, false}, {" +.", false, false}};
  for (const auto& c : cases) {
    double value = 0;
    EXPECT_EQ(StartsWithNumber(G(c.text)), c.starts) << c.text;
    EXPECT_EQ(IsWholeNumber(G(c.text), value), c.whole) << c.text;
  }
}

TEST(BudgetAmount, SumFollowsTheReportRule) {
  std::vector<PlanItem> items(4);
  items[0].total = "250.000000";
  items[1].total = " -37.500000 ";
  items[2].total = "abc";
  items[3].total = "";
  EXPECT_DOUBLE_EQ(SumItemTotals(items), 212.5);
}

// Each line is rounded to cents and the total adds the rounded lines, so a
// printed sheet adds up; what cannot be written out says so instead of "inf".
TEST(BudgetAmount, LinesInCentsAndTheirSum) {
  const struct {
    const char* total;
    bool fits;
    std::int64_t cents;
    const char* shown;
  } lines[] = {{"3.375000", true, 338, "3.38"},        {" -37.500000 ", true, -3750, "-37.50"},
               {"0.285000", true, 29, "0.29"},          {"-0.000000", true, 0, "0.00"},
               {"-0.001", true, 0, "0.00"},             {"abc", true, 0, "abc"},
               {"", true, 0, ""},                       {"inf", false, 0, "金额超出范围"},
               {"-inf", false, 0, "金额超出范围"},      {"-nan", false, 0, "金额超出范围"},
               {"1e16", false, 0, "金额超出范围"},      {"9999999999999999.995", false, 0, "金额超出范围"},
               {"9999999999999999.99", true, 999999999999999999, "9999999999999999.99"},
               {"1234567890123.45", true, 123456789012345, "1234567890123.45"}};
  for (const auto& c : lines) {
    PlanItem item;
    item.total = c.total;
    const CentsAmount line = LineCents(item);
    EXPECT_EQ(line.fits, c.fits) << c.total;
    if (c.fits) {
      EXPECT_EQ(line.cents, c.cents) << c.total;
    }
    EXPECT_EQ(DisplayLineTotal(item), G(c.shown)) << c.total;
  }

  std::vector<PlanItem> items(2);
  items[0].total = items[1].total = "3.375000";  // 1.125 × 3 twice
  EXPECT_EQ(FormatCents(SumLineCents(items)), "6.76");
  items[1].total = "inf";
  EXPECT_FALSE(SumLineCents(items).fits) << "an overflowing line is never left out of the sum";
  // Lines that fit may still add up past what can be written.
  items[0].total = items[1].total = "6000000000000000";
  EXPECT_EQ(FormatCents(SumLineCents(items)), G("金额超出范围"));
  items[1].total = "-6000000000000000";
  EXPECT_EQ(FormatCents(SumLineCents(items)), "0.00");
  items[0].total = "1234567.5";
  items[1].total = "";
  EXPECT_EQ(FormatCents(SumLineCents(items)), "1,234,567.50");
  EXPECT_EQ(FormatCents(SumLineCents(items), false), "1234567.50");
}

TEST(BudgetAmount, NumbersAsTheScreenShowsThem) {
  const struct {
    const char* text;
    const char* price;
    const char* quantity;
  } cases[] = {{"1500.000000", "1500.00", "1500"}, {"123.5", "123.50", "123.5"}, {"0.125000", "0.125", "0.125"},
               {"2.500000", "2.50", "2.5"},        {"-0.000000", "0.00", "0"},   {" 7 ", "7.00", "7"},
               {"面议", "面议", "面议"},             {"12元", "12元", "12元"},       {"", "", ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(DisplayPrice(G(c.text)), G(c.price)) << c.text;
    EXPECT_EQ(DisplayQuantity(G(c.text)), G(c.quantity)) << c.text;
  }
}

TEST(BudgetAmount, ZeroTimesNegativeIsNoNegativeZero) {
  CPlan plan;
  plan.items.resize(1);
  plan.SetItemField(0, ItemField::UnitPrice, "0");
  plan.SetItemField(0, ItemField::Quantity, "-5");
  EXPECT_EQ(plan.items[0].total, "0.000000");
}

// Lines and quantities come from the decimal digits, rounded half away from
// zero: binary floats put 17.955 and 9050735.985 a hair below the half cent.
TEST(BudgetAmount, LinesFromTheDecimalsAsWritten) {
  const struct {
    const char* price;
    const char* quantity;
    const char* total;  // as RecalcItemTotal writes it
    const char* shown;  // the line in cents
  } lines[] = {
      {"85", "17.96", "1526.600000", "1526.60"},
      {"9050735.985", "1", "9050735.985000", "9050735.99"},
      {"1810147.197", "5", "9050735.985000", "9050735.99"},
      {"-9050735.985", "1", "-9050735.985000", "-9050735.99"},
      {"1.0000005", "1", "1.000001", "1.00"},  // six decimals, half away from zero
      {"0.1", "3", "0.300000", "0.30"},
      {"1.005", "1", "1.005000", "1.01"},
      {"25", "10", "250.000000", "250.00"},
      {"12元", " 3 ", "36.000000", "36.00"},  // a leading number counts, as before
      {"abc", "3", "0.000000", "0.00"},
      {"0", "-5", "0.000000", "0.00"},
      {"", "", "0.000000", "0.00"},
      {"1e3", "2", "2000.000000", "2000.00"},  // exponents stay with doubles, as plans always had them
  };
  for (const auto& c : lines) {
    CPlan plan;
    plan.items.resize(1);
    plan.items[0].unitPrice = G(c.price);
    plan.items[0].quantity = c.quantity;
    plan.RecalcItemTotal(0);
    EXPECT_EQ(plan.items[0].total, c.total) << c.price << " x " << c.quantity;
    EXPECT_EQ(DisplayLineTotal(plan.items[0]), c.shown) << c.price << " x " << c.quantity;
  }
  // More digits than the decimals hold: the double product, as before.
  CPlan plan;
  plan.items.resize(1);
  plan.items[0].unitPrice = "12345678901234567890123.456789012345";
  plan.items[0].quantity = "98765432109876.54321";
  plan.RecalcItemTotal(0);
  EXPECT_EQ(plan.items[0].total, FormatFixed(NumberValue(plan.items[0].unitPrice) * NumberValue(plan.items[0].quantity)));

  // Typed prices are held to six decimals the same way.
  plan.items[0].quantity = "1";
  plan.SetItemField(0, ItemField::UnitPrice, "0.1234565");
  EXPECT_EQ(plan.items[0].unitPrice, "0.123457");
  plan.SetItemField(0, ItemField::UnitPrice, "-0");
  EXPECT_EQ(plan.items[0].unitPrice, "0.000000");

  // A total as a plan file holds it, read to the cent from its digits.
  const struct {
    const char* total;
    std::int64_t cents;
  } totals[] = {{"9050735.985000", 905073599}, {"17.955", 1796},  {"-0.005", -1}, {"0.004999", 0},
                {"1234567890123.455", 123456789012346}, {"1e2", 10000}, {" 2.675 ", 268}};
  for (const auto& c : totals) {
    PlanItem item;
    item.total = c.total;
    EXPECT_EQ(LineCents(item).cents, c.cents) << c.total;
  }
  EXPECT_EQ(FormatMoneyText("9050735.985"), "9,050,735.99");
  EXPECT_EQ(FormatMoneyText("0.125"), "0.13");
  EXPECT_EQ(FormatMoneyText(G("单价")), "0.00");
}

// The capital amount by the rules of financial numerals: one 零 for each run
// of zeros inside the number, 零 where a group of four begins with zeros after
// a group that is not zero, 角 and 分 with and without 零, 整 after 元 or 角.
TEST(BudgetAmount, CapitalAmountZeros) {
  const struct {
    std::int64_t cents;
    const char* text;
  } cases[] = {
      {1'010'000, "壹万零壹佰元整"},
      {10'001'000, "壹拾万零壹拾元整"},
      {100'000'100, "壹佰万零壹元整"},
      {1'001'000'000, "壹仟零壹万元整"},
      {10'000'000'000, "壹亿元整"},
      {10'000'000'100, "壹亿零壹元整"},
      {5, "伍分"},
      {50, "伍角整"},
      {1'050, "壹拾元伍角整"},
      {1'005, "壹拾元零伍分"},
      {100'101, "壹仟零壹元零壹分"},
      {2'000'000'020, "贰仟万元贰角整"},
      {999'999'999'999'999'999, "玖仟玖佰玖拾玖万玖仟玖佰玖拾玖亿玖仟玖佰玖拾玖万玖仟玖佰玖拾玖元玖角玖分"},
      {100'010'000, "壹佰万零壹佰元整"},  // a group 0100 after a group
      {100'001'000, "壹佰万零壹拾元整"},  // 0010
      {10'000'100'000, "壹亿零壹仟元整"},  // 0000 1000: the zeros of the 万 group
      {1'000'100'000, "壹仟万壹仟元整"},   // a group that starts with its digit takes no 零
      {101'000, "壹仟零壹拾元整"},
      {10'110, "壹佰零壹元壹角整"},
      {11'000, "壹佰壹拾元整"},
      {2'000'500, "贰万零伍元整"},
      {1'000'050, "壹万元伍角整"},
      {100'000'000'000'000, "壹万亿元整"},
      {100'010'000'000'000, "壹万零壹亿元整"},
      {1, "壹分"},
      {-1'010'000, "负壹万零壹佰元整"},
  };
  for (const auto& c : cases) {
    Cents amount;
    ASSERT_TRUE(ToCents(CentsAmount{true, c.cents}, amount)) << c.cents;
    EXPECT_EQ(ChineseCapitalAmount(amount), G(c.text)) << c.cents << " " << c.text;
  }
}
