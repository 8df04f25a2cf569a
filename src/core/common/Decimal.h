#pragma once
// Exact decimal arithmetic on prices, quantities and sizes as they are typed:
// 3.8 × 4.5 × 1.05 is 17.955 here, not the 17.954999… of binary floats, so a
// half cent or a half hundredth rounds the way it is written on paper.
// A value is a 128-bit integer and a count of decimals; what does not fit
// (more than 38 digits) is reported, and the caller falls back to doubles.
#include <string>
#include <string_view>

namespace domivex {

class Decimal {
 public:
  Decimal() = default;
  static Decimal Whole(long long value) { return Decimal(value, 0); }

  // The leading number of the text as NumberValue reads it (white space
  // skipped, sign, digits, fraction; the rest ignored), exactly; a text without
  // a number is 0. False when the number has an exponent or too many digits.
  static bool ReadLeading(std::string_view text, Decimal& out);
  // The same, but the trimmed text must be nothing but the number.
  static bool ReadWhole(std::string_view text, Decimal& out);

  bool IsZero() const { return units_ == 0; }
  bool IsNegative() const { return units_ < 0; }
  int Compare(const Decimal& other) const;  // -1, 0, 1; both must be comparable (they always are below 1e30)

  // False when the result does not fit.
  static bool Add(const Decimal& a, const Decimal& b, Decimal& out);
  static bool Subtract(const Decimal& a, const Decimal& b, Decimal& out);
  static bool Multiply(const Decimal& a, const Decimal& b, Decimal& out);

  // The value ÷ 10^places, exactly (a percentage as a fraction: places 2).
  bool Shifted(int places, Decimal& out) const { return Make(units_, scale_ + places, out); }

  enum class Rounding { HalfAwayFromZero, Up, Down };  // Up: towards +infinity, Down: towards -infinity
  // The value with at most `decimals` decimals.
  bool Round(int decimals, Rounding rounding, Decimal& out) const;
  // a ÷ b with `decimals` decimals; false for b = 0 or when it does not fit.
  static bool Divide(const Decimal& a, const Decimal& b, int decimals, Rounding rounding, Decimal& out);

  // Exactly `decimals` decimals, rounded half away from zero ("17.960000"); never "-0".
  std::string Fixed(int decimals) const;
  // At most `decimals` decimals, rounded half away from zero, no trailing zeros ("17.96", "3").
  std::string Trimmed(int decimals) const;
  // The exact value, no trailing zeros ("0.362404", "6").
  std::string Exact() const { return Fixed(scale_); }
  double ToDouble() const;
  // Whole cents, rounded half away from zero; false when out of ±limit.
  bool ToCents(long long limit, long long& cents) const;

 private:
  Decimal(__int128 units, int scale) : units_(units), scale_(scale) {}
  static bool Make(__int128 units, int scale, Decimal& out);

  __int128 units_ = 0;  // value = units_ ÷ 10^scale_
  int scale_ = 0;
};

}  // namespace domivex
