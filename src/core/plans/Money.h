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

// "19,617.50", "-1,234.50", "0.00"; locale-independent. Non-finite values and 1e16 and more give the out-of-range text.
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

// Money as the budget adds it up: each line rounded to whole cents, totals the
// exact sum of those lines. `fits` is false when the amount cannot be shown
// (a total of "inf", or 1e16 yuan and more).
struct CentsAmount {
  bool fits = true;
  std::int64_t cents = 0;
};

// The leading number of the text in cents, rounded half away from zero from its
// decimal digits; a text without a number is 0.
CentsAmount TextCents(std::string_view text);
// That amount as FormatCents writes it: a price "0.125" is "0.13".
std::string FormatMoneyText(std::string_view text);
// The item's total text rounded half up to cents; a blank or a word counts as 0.
CentsAmount LineCents(const PlanItem& item);
// The sum of the items' rounded lines; out of range when any line or the sum is.
CentsAmount SumLineCents(const std::vector<PlanItem>& items);
CentsAmount AddCents(CentsAmount a, CentsAmount b);
// "1,234.50" (grouped) or "1234.50"; the out-of-range text when it does not fit.
std::string FormatCents(CentsAmount amount, bool grouped = true);
// The same amount as RoundToCents gives it, for the capital numerals.
bool ToCents(CentsAmount amount, Cents& out);

// On screen: a price with at least two decimals ("1500" → "1500.00", "0.125"
// stays), a quantity without trailing zeros; a text that is not a plain
// number is shown as it is. Never "-0".
std::string DisplayPrice(std::string_view text);
std::string DisplayQuantity(std::string_view text);
// The line as the totals count it: two decimals, the out-of-range text, a
// blank for a blank total and the words of a total that is not a number.
std::string DisplayLineTotal(const PlanItem& item);

}  // namespace domivex
