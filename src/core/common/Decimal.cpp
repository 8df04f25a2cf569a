#include "common/Decimal.h"

#include <charconv>
#include <cstdint>

#include "common/Numbers.h"
#include "common/TextEncode.h"

namespace domivex {

namespace {

constexpr int kMaxScale = 38;

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Has no overflow check: 10^38 is the largest power of ten a signed 128-bit integer holds, so n
// must not exceed kMaxScale.
__int128 Power(int n) {
  __int128 p = 1;
  for (int i = 0; i < n; ++i) p *= 10;
  return p;
}

__int128 Magnitude(__int128 v) { return v < 0 ? -v : v; }

// Expects a value of 0 or more. The buffer fills from its end because the lowest digit comes out
// first; 39 digits is the longest result.
std::string Digits(__int128 magnitude) {
  if (magnitude == 0) return "0";
  char buffer[48];
  int at = sizeof buffer;
  while (magnitude > 0) {
    buffer[--at] = static_cast<char>('0' + static_cast<int>(magnitude % 10));
    magnitude /= 10;
  }
  return std::string(buffer + at, sizeof buffer - at);
}

// A number span (sign, digits, fraction) as units and scale; false for an exponent or too many digits.
bool ParseSpan(std::string_view number, __int128& units, int& scale) {
  // The span must not be empty, as its first character is read at once; ReadLeading handles a
  // length of 0 before calling.
  bool negative = false;
  size_t i = 0;
  if (number[i] == '+' || number[i] == '-') negative = number[i++] == '-';
  units = 0;
  scale = 0;
  bool fraction = false;
  // Up to 18 digits in 64 bits (the usual amount), the rest in 128.
  uint64_t small = 0;
  int smallDigits = 0;
  bool wide = false;
  for (; i < number.size(); ++i) {
    const char c = number[i];
    if (c == '.') {
      fraction = true;
      continue;
    }
    if (c < '0' || c > '9') return false;  // an exponent: left to the caller's doubles
    if (!wide && smallDigits < 18) {
      small = small * 10 + static_cast<uint64_t>(c - '0');
      ++smallDigits;
    } else {
      // The 19th digit, leading zeros included, moves the sum into units once; from there each
      // step is checked for overflow.
      if (!wide) {
        units = static_cast<__int128>(small);
        wide = true;
      }
      if (__builtin_mul_overflow(units, 10, &units) || __builtin_add_overflow(units, c - '0', &units)) return false;
    }
    if (fraction && ++scale > kMaxScale) return false;
  }
  if (!wide) units = static_cast<__int128>(small);
  if (negative) units = -units;
  return true;

}

}  // namespace

bool Decimal::Make(__int128 units, int scale, Decimal& out) {
  // Trailing zeros of the fraction only make later products overflow sooner.
  // Amounts and quantities fit 64 bits, where dividing is many times cheaper.
  if (units >= INT64_MIN && units <= INT64_MAX) {
    auto small = static_cast<int64_t>(units);
    while (scale > 0 && small % 10 == 0) {
      small /= 10;
      --scale;
    }
    units = small;
  }
  // Has work left only for values beyond 64 bits. In either loop 1710 with scale 2 becomes 171
  // with scale 1, and zero ends at scale 0.
  while (scale > 0 && units % 10 == 0) {
    units /= 10;
    --scale;
  }
  // Checked after stripping, so a product of scale 40 still fits if two zeros go.
  if (scale > kMaxScale) return false;
  out = Decimal(units, scale);
  return true;
}

bool Decimal::ReadLeading(std::string_view text, Decimal& out) {
  size_t start = 0;
  while (start < text.size() && IsSpace(text[start])) ++start;
  const size_t length = LeadingNumberLength(text, start);
  if (length == 0) {
    out = Decimal();
    return true;
  }
  __int128 units = 0;
  int scale = 0;
  return ParseSpan(text.substr(start, length), units, scale) && Make(units, scale, out);
}

bool Decimal::ReadWhole(std::string_view text, Decimal& out) {
  const std::string_view trimmed = TrimView(text);
  const size_t length = LeadingNumberLength(trimmed);
  if (length == 0 || length != trimmed.size()) return false;
  return ReadLeading(trimmed, out);
}

int Decimal::Compare(const Decimal& other) const {
  Decimal difference;
  if (Subtract(*this, other, difference)) return difference.units_ < 0 ? -1 : difference.units_ > 0 ? 1 : 0;
  const double a = ToDouble(), b = other.ToDouble();
  return a < b ? -1 : a > b ? 1 : 0;
}

bool Decimal::Add(const Decimal& a, const Decimal& b, Decimal& out) {
  __int128 x = a.units_, y = b.units_;
  const int scale = a.scale_ > b.scale_ ? a.scale_ : b.scale_;
  // Both values are brought to the larger scale: 1.5 + 0.25 becomes 150 + 25 = 175 with scale 2.
  if (__builtin_mul_overflow(x, Power(scale - a.scale_), &x) || __builtin_mul_overflow(y, Power(scale - b.scale_), &y)) {
    return false;
  }
  __int128 sum = 0;
  return !__builtin_add_overflow(x, y, &sum) && Make(sum, scale, out);
}

bool Decimal::Subtract(const Decimal& a, const Decimal& b, Decimal& out) {
  return Add(a, Decimal(-b.units_, b.scale_), out);
}

bool Decimal::Multiply(const Decimal& a, const Decimal& b, Decimal& out) {
  __int128 product = 0;
  if (__builtin_mul_overflow(a.units_, b.units_, &product)) return false;
  return Make(product, a.scale_ + b.scale_, out);
}

bool Decimal::Round(int decimals, Rounding rounding, Decimal& out) const {
  if (scale_ <= decimals) {
    out = *this;
    return true;
  }
  const __int128 divisor = Power(scale_ - decimals);
  __int128 whole = units_ / divisor;
  const __int128 rest = units_ % divisor;  // the sign of units_
  if (rounding == Rounding::HalfAwayFromZero) {
    // Tests 2 × rest >= divisor without doubling, which could overflow at a divisor of 10^38. For
    // -2.345 to 2 decimals, whole is -234 and rest -5, so 5 >= 5 gives -235.
    if (Magnitude(rest) >= divisor - Magnitude(rest)) whole += units_ < 0 ? -1 : 1;
  } else if (rounding == Rounding::Up && rest > 0) {
    ++whole;  // truncation already moved a negative value up
  } else if (rounding == Rounding::Down && rest < 0) {
    --whole;
  }
  return Make(whole, decimals, out);
}

bool Decimal::Divide(const Decimal& a, const Decimal& b, int decimals, Rounding rounding, Decimal& out) {
  if (b.units_ == 0 || decimals < 0 || decimals > kMaxScale) return false;
  // a ÷ b × 10^decimals = (A × 10^(sb + decimals)) ÷ (B × 10^sa).
  __int128 numerator = Magnitude(a.units_), denominator = Magnitude(b.units_);
  const int shift = b.scale_ + decimals - a.scale_;
  if (shift > kMaxScale || -shift > kMaxScale) return false;
  if (shift >= 0 ? __builtin_mul_overflow(numerator, Power(shift), &numerator)
                 : __builtin_mul_overflow(denominator, Power(-shift), &denominator)) {
    return false;
  }
  // The sign comes from the operands because the quotient may be 0: -1 ÷ 3 rounded Down to 0
  // decimals has quotient 0 and rest 1, and must become -1.
  const bool negative = (a.units_ < 0) != (b.units_ < 0) && a.units_ != 0;
  __int128 quotient = numerator / denominator;
  const __int128 rest = numerator % denominator;
  if (rounding == Rounding::HalfAwayFromZero) {
    if (rest >= denominator - rest) ++quotient;
  } else if (rest > 0 && negative == (rounding == Rounding::Down)) {
    ++quotient;  // away from zero: up for a positive quotient, down for a negative one
  }
  return Make(negative ? -quotient : quotient, decimals, out);
}

std::string Decimal::Fixed(int decimals) const {
  Decimal rounded;
  Round(decimals, Rounding::HalfAwayFromZero, rounded);
  std::string digits = Digits(Magnitude(rounded.units_));
  // Leaves at least one digit before the point: 0.05 is "5" with scale 2 and becomes "005".
  if (static_cast<int>(digits.size()) <= rounded.scale_) digits.insert(0, rounded.scale_ + 1 - digits.size(), '0');
  std::string out = rounded.units_ < 0 ? "-" : "";
  out += digits.substr(0, digits.size() - rounded.scale_);
  if (decimals > 0) {
    out += '.';
    out += digits.substr(digits.size() - rounded.scale_);
    out.append(decimals - rounded.scale_, '0');
  }
  return out;
}

std::string Decimal::Trimmed(int decimals) const {
  std::string text = Fixed(decimals);
  // Without a point the zeros belong to the whole number, and "100" would shrink to "1".
  if (text.find('.') == std::string::npos) return text;
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

double Decimal::ToDouble() const {
  // Fixed at the value's own scale rounds nothing, so the only rounding is from_chars picking the
  // nearest double.
  const std::string text = Fixed(scale_);
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

bool Decimal::ToCents(long long limit, long long& cents) const {
  Decimal rounded;
  if (!Round(2, Rounding::HalfAwayFromZero, rounded)) return false;
  __int128 value = 0;
  // Make may have stripped the cents: 2.5 is 25 with scale 1 and becomes 250. The limit itself is
  // already out of range.
  if (__builtin_mul_overflow(rounded.units_, Power(2 - rounded.scale_), &value) || Magnitude(value) >= limit) return false;
  cents = static_cast<long long>(value);
  return true;
}

}  // namespace domivex
