#pragma once
// Money as budget documents show it: two decimals, thousands separators, and
// the checks that tell a typed number from a text that merely counts as 0.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace domivex {

struct PlanItem;

// An amount rounded half up to whole cents, as written on paper.
struct Cents {
  bool negative = false;
  std::uint64_t yuan = 0;
  int cents = 0;  // 0..99
};

// False when the amount is not finite or too large to write out (1e16 and more).
bool RoundToCents(double value, Cents& out);

// "19,617.50", "-1,234.50", "0.00"; locale-independent. Non-finite values give "-".
std::string FormatMoney(double value);

// A quantity without trailing zeros: 10.000000 → "10", 2.500000 → "2.5".
std::string FormatQuantity(double value);

// True when the text, after leading white space, begins with the number that
// NumberValue reads (sign, digits, optional fraction).
bool StartsWithNumber(std::string_view text);

// True when the trimmed text is nothing but such a number; `value` gets it.
bool IsWholeNumber(std::string_view text, double& value);

// The plan total the report sums: every non-empty (trimmed) item total's value.
double SumItemTotals(const std::vector<PlanItem>& items);

}  // namespace domivex
