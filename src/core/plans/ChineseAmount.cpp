/*
 * Spells an amount in capital numerals. A double is first rounded into Cents; the Cents overload
 * then writes the sign, the yuan and the 角 and 分. Integer cuts the yuan at 亿 or 万 until Group can
 * spell each piece. The text grows in UTF-8 and becomes GBK once, on return.
 */
#include "plans/ChineseAmount.h"

#include <cstdint>

#include "common/Gbk.h"
#include "plans/Money.h"

namespace domivex {

namespace {

const char* const kDigits[] = {"零", "壹", "贰", "叁", "肆", "伍", "陆", "柒", "捌", "玖"};
const char* const kPlaces[] = {"", "拾", "佰", "仟"};

// 1..9999: zeros inside collapse to one 零, none at either end.
std::string Group(unsigned n) {
  std::string out;
  bool zero = false;
  unsigned divisor = 1000;
  for (int place = 3; place >= 0; --place, divisor /= 10) {
    const unsigned d = n / divisor % 10;
    if (d == 0) {
      // Only remembered here and written before the next nonzero digit, so 1005 gives 壹仟零伍 and
      // 1500 ends without 零.
      zero = !out.empty();
      continue;
    }
    if (zero) out += kDigits[0];
    zero = false;
    out += kDigits[d];
    out += kPlaces[place];
  }
  return out;
}

// 1 and more; 亿 above 万, so 1,0001,0000,0000 reads 壹万零壹亿.
std::string Integer(std::uint64_t n) {
  if (n < 10000) return Group(static_cast<unsigned>(n));
  const std::uint64_t split = n >= 100000000ULL ? 100000000ULL : 10000ULL;
  std::string out = Integer(n / split) + (split == 10000ULL ? "万" : "亿");
  const std::uint64_t low = n % split;
  if (low > 0) {
    // The lower part lacks its top digit: 10005 leaves 5, below 1000, and reads 壹万零伍.
    if (low < split / 10) out += kDigits[0];
    out += Integer(low);
  }
  return out;
}

}  // namespace

std::string ChineseCapitalAmount(double value) {
  Cents c;
  if (!RoundToCents(value, c)) return {};
  return ChineseCapitalAmount(c);
}

std::string ChineseCapitalAmount(const Cents& c) {
  const int jiao = c.cents / 10, fen = c.cents % 10;
  if (c.yuan == 0 && c.cents == 0) return Gbk::FromUtf8("零元整");
  std::string out = c.negative ? "负" : "";
  if (c.yuan > 0) out += Integer(c.yuan) + "元";
  if (c.cents == 0) {
    out += "整";
  } else {
    if (jiao > 0) {
      out += kDigits[jiao];
      out += "角";
    } else if (c.yuan > 0) {
      // 5.03 reads 伍元零叁分, but 0.03 is just 叁分.
      out += kDigits[0];
    }
    if (fen > 0) {
      out += kDigits[fen];
      out += "分";
    } else {
      out += "整";
    }
  }
  return Gbk::FromUtf8(out);
}

}  // namespace domivex
