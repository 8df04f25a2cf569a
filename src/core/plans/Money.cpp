/*
 * Converts between typed texts, doubles and whole cents, and formats the results for pages and
 * screen. Exact sums go from LineCents through AddCents to FormatCents, staying in 64-bit cents;
 * RoundToCents serves amounts that exist only as a double. Cents holds a sign and a magnitude for
 * writing out, CentsAmount a signed count for adding. An amount that does not fit is flagged,
 * stays flagged through each addition and is finally shown as the out-of-range text.
 */
#include "plans/Money.h"

#include <charconv>
#include <cmath>

#include "common/Decimal.h"
#include "common/Numbers.h"
#include "common/TextEncode.h"
#include "plans/Plan.h"
#include "plans/PlanTexts.h"

namespace domivex {

namespace {

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A sum stays showable below 1e16 yuan; below that no two lines can overflow.
constexpr std::int64_t kCentsLimit = 1'000'000'000'000'000'000;

// "inf", "-nan" and the like: what "%f" writes for a product that overflowed.
bool IsNotANumberWord(std::string_view text) {
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  if (text.size() < 3) return false;
  auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
  const std::string head{lower(text[0]), lower(text[1]), lower(text[2])};
  // Three letters are enough, so "infinity" and "-nan(ind)" match too.
  return head == "inf" || head == "nan";
}

// Drops zeros only after the second decimal: "0.125000" becomes "0.125" and "1500.000000" becomes
// "1500.00". Adding 0.0 turns -0 into 0.
std::string TwoDecimalsAtLeast(double value) {
  std::string text = FormatFixed(value + 0.0);
  const size_t point = text.find('.');
  if (point == std::string::npos) return text;
  size_t end = text.size();
  while (end > point + 3 && text[end - 1] == '0') --end;
  text.resize(end);
  // A tiny negative such as -0.0000001 is not zero, yet prints as zero with a sign.
  if (text == "-0.00") text = "0.00";
  return text;
}

}  // namespace

bool RoundToCents(double value, Cents& out) {
  // The limit also keeps the yuan within 64 bits and the printed digits within the buffer.
  if (!std::isfinite(value) || std::fabs(value) >= 1e16) return false;
  // Nine decimals hide the binary noise of sums (19617.499999999996) so that
  // the half-up rounding below works on the decimal value the user typed.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::fixed, 9);
  if (result.ec != std::errc()) return false;
  const std::string_view text(buffer, result.ptr - buffer);
  const size_t point = text.find('.');
  std::uint64_t yuan = 0;
  for (size_t i = 0; i < point; ++i) yuan = yuan * 10 + (text[i] - '0');
  int cents = (text[point + 1] - '0') * 10 + (text[point + 2] - '0');
  // The sign is left out of the digits, so halves round away from zero. 1.005, stored slightly
  // below that, prints as 1.005000000 and gives 1.01.
  if (text[point + 3] >= '5') ++cents;
  // 9.996 has cents 99 and rounds up to 100, which carries into the yuan: 10.00.
  if (cents == 100) {
    cents = 0;
    ++yuan;
  }
  out.yuan = yuan;
  out.cents = cents;
  // -0.001 rounds to nothing and must not show as "-0.00".
  out.negative = value < 0 && (yuan != 0 || cents != 0);
  return true;
}

std::string FormatMoney(double value) {
  Cents c;
  if (!RoundToCents(value, c)) return plantext::AmountOutOfRange();
  const std::string digits = std::to_string(c.yuan);
  std::string out = c.negative ? "-" : "";
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits still to come are a multiple of three: 19617 has three left
    // after "19".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  out += '.';
  out += static_cast<char>('0' + c.cents / 10);
  out += static_cast<char>('0' + c.cents % 10);
  return out;
}

std::string FormatQuantity(double value) {
  std::string text = FormatFixed(value);
  const size_t point = text.find('.');
  if (point == std::string::npos) return text;
  size_t end = text.size();
  while (end > point + 1 && text[end - 1] == '0') --end;
  // With no decimals left the point goes too.
  if (end == point + 1) end = point;
  text.resize(end);
  if (text == "-0") text = "0";
  return text;
}

bool StartsWithNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  return LeadingNumberLength(text, i) > 0;
}

// "Whole" refers to the text, not to an integer: "2.5" passes and "2.5 m" does not. `value` is
// untouched on false.
bool IsWholeNumber(std::string_view text, double& value) {
  const std::string_view trimmed = TrimView(text);
  const size_t length = LeadingNumberLength(trimmed);
  if (length == 0 || length != trimmed.size()) return false;
  value = NumberValue(trimmed);
  return true;
}

double SumItemTotals(const std::vector<PlanItem>& items) {
  double sum = 0;
  for (const PlanItem& item : items) {
    const std::string_view total = TrimView(item.total);
    if (!total.empty()) sum += NumberValue(total);
  }
  return sum;
}

CentsAmount TextCents(std::string_view text) {
  // Exactly as written: 9050735.985 is .99, where its double (…984999) gave .98.
  Decimal exact;
  if (Decimal::ReadLeading(text, exact)) {
    long long cents = 0;
    if (!exact.ToCents(kCentsLimit, cents)) return {false, 0};
    return {true, cents};
  }
  // An exponent or more digits than fit: the double, as plans always were read.
  Cents c;
  if (!RoundToCents(NumberValue(text), c)) return {false, 0};
  const std::int64_t cents = static_cast<std::int64_t>(c.yuan) * 100 + c.cents;
  return {true, c.negative ? -cents : cents};
}

std::string FormatMoneyText(std::string_view text) { return FormatCents(TextCents(text)); }

CentsAmount LineCents(const PlanItem& item) {
  const std::string_view total = TrimView(item.total);
  if (total.empty()) return {};
  // A word such as "free" counts as 0 and still fits; "inf" makes the line, and with it the sum,
  // out of range.
  if (!StartsWithNumber(total)) return {!IsNotANumberWord(total), 0};
  return TextCents(total);
}

CentsAmount AddCents(CentsAmount a, CentsAmount b) {
  if (!a.fits || !b.fits) return {false, 0};
  // Amounts that fit are below 1e18 in size, so their sum stays under 2e18 and inside 64 bits.
  const std::int64_t sum = a.cents + b.cents;
  if (sum >= kCentsLimit || sum <= -kCentsLimit) return {false, 0};
  return {true, sum};
}

CentsAmount SumLineCents(const std::vector<PlanItem>& items) {
  CentsAmount sum;
  for (const PlanItem& item : items) sum = AddCents(sum, LineCents(item));
  return sum;
}

bool ToCents(CentsAmount amount, Cents& out) {
  if (!amount.fits || amount.cents >= kCentsLimit || amount.cents <= -kCentsLimit) return false;
  // Split from the magnitude, so -123450 gives 1234 yuan and 50 cents with the sign apart, not a
  // negative remainder.
  const std::uint64_t magnitude = static_cast<std::uint64_t>(amount.cents < 0 ? -amount.cents : amount.cents);
  out.negative = amount.cents < 0;
  out.yuan = magnitude / 100;
  out.cents = static_cast<int>(magnitude % 100);
  return true;
}

std::string FormatCents(CentsAmount amount, bool grouped) {
  Cents c;
  if (!ToCents(amount, c)) return plantext::AmountOutOfRange();
  const std::string digits = std::to_string(c.yuan);
  std::string out = c.negative ? "-" : "";
  for (size_t i = 0; i < digits.size(); ++i) {
    if (grouped && i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  out += '.';
  out += static_cast<char>('0' + c.cents / 10);
  out += static_cast<char>('0' + c.cents % 10);
  return out;
}

std::string DisplayPrice(std::string_view text) {
  double value = 0;
  // A very long run of digits can read as infinity; it too is shown as typed.
  if (!IsWholeNumber(text, value) || !std::isfinite(value)) return std::string(text);
  return TwoDecimalsAtLeast(value);
}

std::string DisplayQuantity(std::string_view text) {
  double value = 0;
  if (!IsWholeNumber(text, value) || !std::isfinite(value)) return std::string(text);
  return FormatQuantity(value);
}

std::string DisplayLineTotal(const PlanItem& item) {
  const CentsAmount line = LineCents(item);
  double value = 0;
  // "12.5 approx" is shown in its own words though it counts as 12.50. A blank total also leaves
  // here, as an empty text.
  if (line.fits && !IsWholeNumber(item.total, value)) return std::string(TrimView(item.total));
  return FormatCents(line, false);
}

}  // namespace domivex
