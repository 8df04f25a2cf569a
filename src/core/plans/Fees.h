#pragma once
// What a Chinese quote sheet adds below the items: 管理费 and 不可预见费 as a
// percentage of the direct cost, 设计费 as an amount, 优惠 as an amount or a
// percentage, and 税金 as a percentage of the sum before tax. All in whole
// cents, each fee line rounded to cents on its own, so the sheet adds up.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plans/Money.h"

namespace domivex {

class CPlan;

// The fees as typed (decimal texts; empty for none). Kept in the plan file's
// [FEE_BEGIN] block as name=value lines.
struct PlanFees {
  std::string managementPercent;
  std::string designAmount;
  std::string contingencyPercent;
  std::string discount;  // "500" (an amount) or "5%" (of the sum before it)
  std::string taxPercent;
  // Lines of the block that this version does not know, written back as they came.
  std::string unknownLines;
  bool Empty() const;
};

// A decimal amount ("1234.5", "１２３４.５０") in exact cents; false for
// anything else or more than two decimals.
bool ParseAmountCents(std::string_view text, std::int64_t& cents);
// A percentage ("5", "3.41") in ten-thousandths of a percent; false for
// anything else, a negative, more than four decimals or above 1000.
bool ParsePercent(std::string_view text, std::int64_t& tenThousandths);
// cents × percent, rounded half away from zero to a cent.
CentsAmount PercentOf(CentsAmount base, std::int64_t tenThousandths);

struct FeeLines {
  CentsAmount direct;       // 直接费: the items' rounded lines
  CentsAmount management;   // 管理费
  CentsAmount design;       // 设计费
  CentsAmount contingency;  // 不可预见费
  CentsAmount discount;     // 优惠, a positive amount that is taken off
  CentsAmount beforeTax;    // 税前合计
  CentsAmount tax;          // 税金
  CentsAmount total;        // 合计
  CentsAmount beforeDiscount;   // what the discount is taken from
  bool discountCapped = false;  // the discount asked for more than that, and was cut to it
};

// One line below the items as every page shows it: its label (GBK) and amount;
// `minus` for what is taken off (the discount).
struct FeeRow {
  std::string label;
  CentsAmount amount;
  bool minus = false;
};
// 直接费, each fee charged, then 税前合计 and 税金 when there is tax; the total is the caller's.
std::vector<FeeRow> FeeRows(const FeeLines& lines);

// False (with `badField` naming it in GBK) when a fee is not a number.
bool CheckFees(const PlanFees& fees, std::string& badField);
// The lines of the plan's budget; fees that are not numbers count as none.
FeeLines ComputeFees(const CPlan& plan);

// The block text after "[CLASS_END]" ("" when there are no fees), and its reader.
std::string FeeBlock(const PlanFees& fees);
PlanFees ReadFeeLines(std::string_view block);

}  // namespace domivex
