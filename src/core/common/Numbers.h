#pragma once
// Prices, quantities and totals live as texts; these convert them for arithmetic.
// Neither depends on the process locale: a plan written under a decimal-comma
// locale must hold the same bytes as anywhere else.
#include <string>
#include <string_view>

namespace domivex {

// The leading decimal number of the text (white space skipped, optional sign,
// digits, optional fraction, optional exponent); 0 when there is none.
double NumberValue(std::string_view text);

// printf "%f": fixed notation, six decimals, no grouping, always a '.'.
std::string FormatFixed(double value);

// Leading integer (white space, optional sign, digits), clamped to int; 0 when none.
int IntegerValue(std::string_view text);

}  // namespace domivex
