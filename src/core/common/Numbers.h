#pragma once
// Prices, quantities and totals live as texts; these convert them for arithmetic.
// Neither depends on the process locale: a plan written under a decimal-comma
// locale must hold the same bytes as anywhere else.
#include <cstddef>
#include <string>
#include <string_view>

namespace domivex {

// The leading decimal number of the text (white space skipped, optional sign,
// digits, optional fraction, optional exponent); 0 when there is none.
double NumberValue(std::string_view text);

// Length of the decimal number that starts at `at` (optional sign, digits,
// optional fraction, optional exponent), no white space skipped; 0 when none.
std::size_t LeadingNumberLength(std::string_view text, std::size_t at = 0);

// printf "%f": fixed notation, six decimals, no grouping, always a '.'.
std::string FormatFixed(double value);

// GBK text with the full-width digits, point, comma, minus and percent sign that
// Chinese input methods type turned into ASCII; other characters unchanged.
std::string AsciiNumberText(std::string_view gbk);

// Leading integer (white space, optional sign, digits), clamped to int; 0 when none.
int IntegerValue(std::string_view text);

}  // namespace domivex
