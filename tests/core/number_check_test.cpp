// The one check behind every box where a number is typed.
#include <gtest/gtest.h>

#include "core/test_util.h"
#include "plans/NumberCheck.h"

using namespace domivex;
using testutil::G;
using V = NumberCheck::Verdict;

// Runs each typed text through CheckNumber under the rules of its kind and compares all parts of
// the result: the verdict, the text to store, the credit mark and the hint.
TEST(NumberCheck, WhatEachBoxTakes) {
  const struct {
    // The kind decides what is allowed. "1,000" is refused as a price but taken as a fee, and "-3"
    // is a credit as a price but Negative as a size.
    NumberKind kind;
    const char* typed;
    // The form is judged before the range: as waste, "1e9" is NotANumber although its value is too
    // large as well, while "1000000000" is OutOfRange.
    V verdict;
    // Compared for accepted rows only. Full-width characters become ASCII, outer spaces and a
    // leading plus go, but grouping commas and a percent sign stay as typed.
    const char* stored;
    // Set for a price below zero. "-0" keeps its sign in the stored text, yet it takes nothing off
    // and so is no credit.
    bool credit;
  } cases[] = {
      {NumberKind::Price, "12.5", V::Ok, "12.5", false},
      {NumberKind::Price, " １２．５ ", V::Ok, "12.5", false},  // full width, spaces around
      {NumberKind::Price, "", V::Empty, "", false},
      {NumberKind::Price, "   ", V::Empty, "", false},
      {NumberKind::Price, "abc", V::NotANumber, "", false},
      {NumberKind::Price, "12abc", V::NotANumber, "", false},   // no longer read as 12
      {NumberKind::Price, "0.75元", V::NotANumber, "", false},
      {NumberKind::Price, "1e9", V::NotANumber, "", false},
      {NumberKind::Price, "1,000", V::NotANumber, "", false},   // prices stay plain numbers
      {NumberKind::Price, "1.2.3", V::NotANumber, "", false},
      {NumberKind::Price, "-", V::NotANumber, "", false},
      {NumberKind::Price, "-3", V::Ok, "-3", true},             // a credit, said beside it
      {NumberKind::Price, "－３", V::Ok, "-3", true},
      {NumberKind::Price, "-0", V::Ok, "-0", false},
      {NumberKind::Price, "+5", V::Ok, "5", false},
      {NumberKind::Price, "999999999999.99", V::Ok, "999999999999.99", false},
      {NumberKind::Price, "1000000000000", V::OutOfRange, "", false},
      {NumberKind::Quantity, "2.5", V::Ok, "2.5", false},
      {NumberKind::Quantity, "-2", V::Negative, "", false},
      {NumberKind::Quantity, "0", V::Ok, "0", false},
      {NumberKind::Waste, "10", V::Ok, "10", false},
      {NumberKind::Waste, "-50", V::Negative, "", false},
      {NumberKind::Waste, "1e9", V::NotANumber, "", false},
      {NumberKind::Waste, "1000000000", V::OutOfRange, "", false},
      {NumberKind::Waste, "100.5", V::OutOfRange, "", false},
      {NumberKind::Actual, "1,200.50", V::Ok, "1,200.50", false},  // amounts as a bank writes them
      {NumberKind::Actual, "-500", V::Negative, "", false},
      {NumberKind::Actual, "abc", V::NotANumber, "", false},
      {NumberKind::Actual, "12.345", V::NotANumber, "", false},    // cents at most
      {NumberKind::Size, "3.6", V::Ok, "3.6", false},
      {NumberKind::Size, "-3", V::Negative, "", false},
      {NumberKind::Size, "1001", V::OutOfRange, "", false},
      {NumberKind::Fee, "5%", V::Ok, "5%", false},
      {NumberKind::Fee, "1,000", V::Ok, "1,000", false},
      {NumberKind::Fee, "-5", V::Negative, "", false},
  };
  for (const auto& c : cases) {
    const NumberCheck check = CheckNumber(G(c.typed), c.kind);
    EXPECT_EQ(check.verdict, c.verdict) << c.typed << " kind " << static_cast<int>(c.kind);
    // An empty box is accepted too, with its own verdict, so callers can tell nothing typed from a
    // number.
    EXPECT_EQ(check.Accepted(), c.verdict == V::Ok || c.verdict == V::Empty) << c.typed;
    if (check.Accepted()) EXPECT_EQ(check.text, c.stored) << c.typed;
    EXPECT_EQ(check.credit, c.credit) << c.typed;
    // Every refusal and every credit says why; a plain number says nothing.
    EXPECT_EQ(check.hint.empty(), check.Accepted() && !check.credit) << c.typed;
  }
  // The hint depends on the kind as well as the text: the same "-1" is refused as a quantity but
  // explained as a deduction when it is a price.
  EXPECT_EQ(CheckNumber("abc", NumberKind::Price).hint, G("不是数字,未采用"));
  EXPECT_EQ(CheckNumber("-1", NumberKind::Quantity).hint, G("不能为负数,未采用"));
  EXPECT_EQ(CheckNumber("-1", NumberKind::Price).hint, G("负单价表示抵扣,从合计中减去"));
}
