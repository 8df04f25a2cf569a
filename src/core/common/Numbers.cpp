/*
 * Converts between number texts and values without regard to the process locale. NumberValue skips
 * white space, has LeadingNumberLength measure the number and gives just that span to strtod_l,
 * while IntegerValue reads digits itself and clamps. FormatFixed goes the other way. The parsers
 * know ASCII digits only, so full-width GBK input has to pass through AsciiNumberText first.
 */
#include "common/Numbers.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace domivex {

namespace {

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Created on first use and kept for the rest of the process, so later conversions share one locale
// object.
locale_t CLocale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

}  // namespace

std::size_t LeadingNumberLength(std::string_view text, std::size_t at) {
  size_t i = at;
  const size_t n = text.size();
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  while (i < n && IsDigit(text[i])) ++i, ++digits;
  // Digits may stand on either side of the point: "5." and ".5" are numbers, but "." alone leaves
  // digits at 0.
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && IsDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    // j looks ahead so that an "e" without digits stays outside the number: "2e+" has length 1,
    // "2e+3" has length 4.
    size_t j = i + 1;
    if (j < n && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < n && IsDigit(text[j])) {
      while (j < n && IsDigit(text[j])) ++j;
      i = j;
    }
  }
  return i - at;
}

double NumberValue(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && IsSpace(text[start])) ++start;
  const size_t length = LeadingNumberLength(text, start);
  if (length == 0) return 0.0;
  // The span is a plain decimal number; strtod_l reads it with a '.' whatever
  // the process locale says, and handles overflow the way strtod does.
  std::string number(text.substr(start, length));
  return strtod_l(number.c_str(), nullptr, CLocale());
}

std::string FormatFixed(double value) {
  // Up to 309 integer digits, sign, point and six decimals.
  char buffer[400];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  if (result.ec != std::errc()) return "0.000000";
  return std::string(buffer, result.ptr);
}

std::string AsciiNumberText(std::string_view gbk) {
  std::string out;
  out.reserve(gbk.size());
  for (size_t i = 0; i < gbk.size(); ++i) {
    const auto lead = static_cast<unsigned char>(gbk[i]);
    // A lead byte at the very end has no partner and is copied as it is.
    if (lead < 0x80 || i + 1 >= gbk.size()) {
      out += gbk[i];
      continue;
    }
    // Whole two-byte characters only, so a trail byte is never read as a lead.
    const auto trail = static_cast<unsigned char>(gbk[i + 1]);
    ++i;
    // Full-width digits are A3 B0 to A3 B9, so A3 B5 becomes '5'.
    if (lead == 0xA3 && trail >= 0xB0 && trail <= 0xB9) {
      out += static_cast<char>('0' + (trail - 0xB0));
    } else if (lead == 0xA3 && (trail == 0xAE || trail == 0xAD || trail == 0xA5 || trail == 0xAC)) {
      out += trail == 0xAE ? '.' : trail == 0xAD ? '-' : trail == 0xA5 ? '%' : ',';
    } else {
      out += static_cast<char>(lead);
      out += static_cast<char>(trail);
    }
  }
  return out;
}

int IntegerValue(std::string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  while (i < n && IsDigit(text[i])) {
    value = value * 10 + (text[i++] - '0');
    // Stopping at INT_MAX + 1 keeps a long run of digits from overflowing, yet still lets
    // -2147483648 through exactly.
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  if (value < INT_MIN) value = INT_MIN;
  return static_cast<int>(value);
}

}  // namespace domivex
