#pragma once
// One check for every box where a number is typed: prices, quantities, waste,
// actual amounts and room sizes. What fails is never stored; the hint says why.
#include <string>
#include <string_view>

namespace domivex {

enum class NumberKind {
  Price,     // any sign: a negative price is a credit
  Quantity,  // zero or more
  Waste,     // percent, 0 to 100
  Actual,    // money spent, zero or more, cents at most, thousands commas taken
  Size,      // metres or square metres, 0 to 1,000
  Fee,       // an amount or a percentage ("5%"), zero or more
};

struct NumberCheck {
  enum class Verdict { Empty, Ok, NotANumber, Negative, OutOfRange };
  Verdict verdict = Verdict::Empty;
  std::string text;     // the ASCII decimal to store (full-width and commas gone)
  bool credit = false;  // a negative price, taken off the sum
  std::string hint;     // GBK; why it is refused, or what a credit means; empty when plain
  bool Accepted() const { return verdict == Verdict::Ok || verdict == Verdict::Empty; }
};

NumberCheck CheckNumber(std::string_view typed, NumberKind kind);

}  // namespace domivex
