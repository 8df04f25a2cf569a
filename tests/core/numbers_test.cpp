#include <gtest/gtest.h>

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
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(NumberValue(c.text), c.value) << c.text;
}

TEST(Numbers, FixedFormatIsPrintfF) {
  EXPECT_EQ(FormatFixed(250), "250.000000");
  EXPECT_EQ(FormatFixed(37.5), "37.500000");
  EXPECT_EQ(FormatFixed(0), "0.000000");
  EXPECT_EQ(FormatFixed(-1.25), "-1.250000");
  EXPECT_EQ(FormatFixed(0.1 + 0.2), "0.300000");
  EXPECT_EQ(FormatFixed(0.0000015), "0.000002");
  EXPECT_EQ(FormatFixed(1e-7), "0.000000");
  EXPECT_EQ(FormatFixed(1e20), "100000000000000000000.000000");
  EXPECT_EQ(FormatFixed(NumberValue("1e400")), "inf");
}

TEST(Numbers, IntegerValue) {
  EXPECT_EQ(IntegerValue(" 42 rows"), 42);
  EXPECT_EQ(IntegerValue("-7"), -7);
  EXPECT_EQ(IntegerValue("x"), 0);
  EXPECT_EQ(IntegerValue("99999999999999999999"), 2147483647);
  EXPECT_EQ(IntegerValue("-99999999999999999999"), -2147483647 - 1);
}

TEST(Numbers, FullWidthNumberTextBecomesAscii) {
  EXPECT_EQ(AsciiNumberText(testutil::G("１２３．５０")), "123.50");
  EXPECT_EQ(AsciiNumberText(testutil::G("－５％")), "-5%");
  // 埃 ends in the byte that leads full-width digits; 的 must not become a digit.
  EXPECT_EQ(AsciiNumberText(testutil::G("埃的１")), testutil::G("埃的") + "1");
  EXPECT_EQ(AsciiNumberText(testutil::G("12元")), testutil::G("12元"));
}
