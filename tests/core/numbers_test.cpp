/*
 * Checks how typed text becomes numbers and how numbers become text again, first with doubles and
 * then with exact decimals. The double side reads as much of the start of a text as forms a number
 * and falls back to 0. The Decimal side reports failure through its return value and writes its
 * result to the last parameter, so each step is asserted before its result is used. Rounding
 * happens only where a number of decimals is given.
 */
#include <gtest/gtest.h>

#include "common/Decimal.h"
#include "common/Numbers.h"
#include "core/test_util.h"

using namespace domivex;

TEST(Numbers, LeadingDecimalValue) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"12.5", 12.5},      {"  12.5abc", 12.5}, {"12元", 12},   {"-3", -3},   {"+4.25", 4.25},
      {".5", 0.5},         {"5.", 5},           {"1e3", 1000},  {"1e", 1},    {"2E-2x", 0.02},
      {"abc", 0},          {"", 0},             {"-", 0},       {".", 0},     {"0x10", 0},
      {"inf", 0},          {"nan", 0},          {"12,5", 12},   {"\t\n7", 7}, {"1 000", 1},
  };
  // The longest start that forms a number counts: "1e" gives 1 because the exponent has no digits,
  // and "0x10" stops at the x and gives 0. The words inf and nan are not read as values.
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(NumberValue(c.text), c.value) << c.text;
}

TEST(Numbers, FixedFormatIsPrintfF) {
  EXPECT_EQ(FormatFixed(250), "250.000000");
  EXPECT_EQ(FormatFixed(37.5), "37.500000");
  EXPECT_EQ(FormatFixed(0), "0.000000");
  EXPECT_EQ(FormatFixed(-1.25), "-1.250000");
  EXPECT_EQ(FormatFixed(0.1 + 0.2), "0.300000");
  // Six decimals are always written, so 0.0000015 rounds up to the last place while 1e-7 vanishes.
  EXPECT_EQ(FormatFixed(0.0000015), "0.000002");
  EXPECT_EQ(FormatFixed(1e-7), "0.000000");
  EXPECT_EQ(FormatFixed(1e20), "100000000000000000000.000000");
  // 1e400 is too large for a double and becomes infinity, which prints as a word and not as
  // digits.
  EXPECT_EQ(FormatFixed(NumberValue("1e400")), "inf");
}

TEST(Numbers, IntegerValue) {
  EXPECT_EQ(IntegerValue(" 42 rows"), 42);
  EXPECT_EQ(IntegerValue("-7"), -7);
  EXPECT_EQ(IntegerValue("x"), 0);
  // Values past the int range stop at its ends. The lower end is written as a subtraction because
  // 2147483648 itself does not fit an int.
  EXPECT_EQ(IntegerValue("99999999999999999999"), 2147483647);
  EXPECT_EQ(IntegerValue("-99999999999999999999"), -2147483647 - 1);
}

TEST(Numbers, FullWidthNumberTextBecomesAscii) {
  EXPECT_EQ(AsciiNumberText(testutil::G("１２３．５０")), "123.50");
  EXPECT_EQ(AsciiNumberText(testutil::G("－５％")), "-5%");
  // 埃 ends in the byte that leads full-width digits; 的 must not become a digit.
  EXPECT_EQ(AsciiNumberText(testutil::G("埃的１")), testutil::G("埃的") + "1");
  // Text without full-width characters comes back unchanged, including the unit after the number.
  EXPECT_EQ(AsciiNumberText(testutil::G("12元")), testutil::G("12元"));
}

// Exact decimals: what the texts say, rounded the way paper rounds.
TEST(NumbersDecimal, ReadRoundAndDivide) {
  Decimal a, b, c;
  ASSERT_TRUE(Decimal::ReadLeading("  3.8元", a));
  ASSERT_TRUE(Decimal::ReadWhole("4.5", b));
  ASSERT_TRUE(Decimal::Multiply(a, b, c));
  ASSERT_TRUE(Decimal::ReadWhole("1.05", a));
  // c is a factor and the result at once, so Multiply must be done with its inputs before it
  // writes. The steps are 3.8 × 4.5 = 17.1 and 17.1 × 1.05 = 17.955.
  ASSERT_TRUE(Decimal::Multiply(c, a, c));
  EXPECT_EQ(c.Exact(), "17.955");
  EXPECT_EQ(c.Fixed(2), "17.96");
  EXPECT_EQ(c.Fixed(6), "17.955000");
  // Trimmed takes its number as a maximum and writes no trailing zeros, whereas Fixed fills up to
  // the full count.
  EXPECT_EQ(c.Trimmed(4), "17.955");
  EXPECT_FALSE(Decimal::ReadLeading("1e3", a)) << "exponents are left to doubles";
  EXPECT_FALSE(Decimal::ReadWhole("12元", a));
  // Text without a number still reads as zero with success. False is kept for numbers that Decimal
  // will not take.
  EXPECT_TRUE(Decimal::ReadLeading("abc", a));
  EXPECT_TRUE(a.IsZero());
  EXPECT_FALSE(Decimal::ReadWhole("1234567890123456789012345678901234567890", a)) << "forty digits";

  using R = Decimal::Rounding;
  const struct {
    const char* value;
    int decimals;
    // Up and Down move along the number line, not away from or towards zero: -1.5 goes up to -1
    // and -1.1 goes down to -2.
    R rounding;
    const char* rounded;
  } rounds[] = {
      {"2.675", 2, R::HalfAwayFromZero, "2.68"}, {"-2.675", 2, R::HalfAwayFromZero, "-2.68"},
      {"2.6749", 2, R::HalfAwayFromZero, "2.67"}, {"-0.004", 2, R::HalfAwayFromZero, "0"},
      {"16.0000001", 0, R::Up, "17"},            {"16", 0, R::Up, "16"},
      {"-1.5", 0, R::Up, "-1"},                  {"1.9", 0, R::Down, "1"},
      {"-1.1", 0, R::Down, "-2"},                {"3", 2, R::Down, "3"},
  };
  for (const auto& r : rounds) {
    ASSERT_TRUE(Decimal::ReadWhole(r.value, a)) << r.value;
    ASSERT_TRUE(a.Round(r.decimals, r.rounding, b)) << r.value;
    EXPECT_EQ(b.Exact(), r.rounded) << r.value;
  }

  const struct {
    const char* a;
    const char* b;
    int decimals;
    // The exact quotient is what gets rounded: 16.8 / 2.4 is 7 and stays 7 under Up, where a value
    // a hair above it would give 8.
    R rounding;
    const char* quotient;
  } divisions[] = {
      {"21.56", "6", 0, R::Up, "4"},       {"16.8", "2.4", 0, R::Up, "7"},  {"35", "3", 6, R::HalfAwayFromZero, "11.666667"},
      {"10", "2.9", 0, R::Down, "3"},      {"-1", "3", 2, R::HalfAwayFromZero, "-0.33"},
      {"-7", "2", 0, R::Up, "-3"},         {"-7", "2", 0, R::Down, "-4"},  {"7", "-2", 0, R::Down, "-4"},
  };
  for (const auto& d : divisions) {
    ASSERT_TRUE(Decimal::ReadWhole(d.a, a));
    ASSERT_TRUE(Decimal::ReadWhole(d.b, b));
    ASSERT_TRUE(Decimal::Divide(a, b, d.decimals, d.rounding, c)) << d.a << " / " << d.b;
    EXPECT_EQ(c.Exact(), d.quotient) << d.a << " / " << d.b;
  }
  EXPECT_FALSE(Decimal::Divide(a, Decimal(), 2, R::Up, c)) << "no division by zero";
  // Twenty nines squared have forty digits, more than a Decimal holds.
  ASSERT_TRUE(Decimal::ReadWhole("99999999999999999999", a));
  EXPECT_FALSE(Decimal::Multiply(a, a, c)) << "a product past 38 digits is said, not wrapped";
  long long cents = 0;
  ASSERT_TRUE(Decimal::ReadWhole("-9050735.985", a));
  // 905073598.5 cents round away from zero to 905073599. The first argument limits the size, so
  // the same amount is refused against 100.
  ASSERT_TRUE(a.ToCents(1'000'000'000'000'000'000, cents));
  EXPECT_EQ(cents, -905073599);
  EXPECT_FALSE(a.ToCents(100, cents));
}
