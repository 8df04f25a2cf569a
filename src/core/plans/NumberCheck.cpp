/*
 * Decides whether a typed number may be stored, and says why when it may not. CheckNumber makes
 * the text ASCII and trims it, then takes one of two ways: actual amounts go through
 * ParseAmountCents, all other kinds through PlainDecimal and the limits of their kind. Each
 * refusal is built by Refuse, which leaves the stored text empty.
 */
#include "plans/NumberCheck.h"

#include <algorithm>

#include "common/Gbk.h"
#include "common/Numbers.h"
#include "common/TextEncode.h"
#include "plans/Fees.h"

namespace domivex {

namespace {

DOMIVEX_GBK_TEXT(NotANumberHint, "不是数字,未采用")
DOMIVEX_GBK_TEXT(NegativeHint, "不能为负数,未采用")
DOMIVEX_GBK_TEXT(TooLargeHint, "数字太大,未采用")
DOMIVEX_GBK_TEXT(WasteRangeHint, "损耗应在 0 到 100 之间,未采用")
DOMIVEX_GBK_TEXT(SizeRangeHint, "尺寸应在 0 到 1000 之间,未采用")
DOMIVEX_GBK_TEXT(CentsHint, "金额最多两位小数,未采用")
DOMIVEX_GBK_TEXT(CreditHint, "负单价表示抵扣,从合计中减去")

// Twelve digits before the point: a line of price × quantity still fits the sums.
constexpr size_t kMaxWholeDigits = 12;

// "-12.5", "3", ".5", "7." and nothing else: no exponent, no grouping, no words.
bool PlainDecimal(std::string_view text, bool& negative, size_t& wholeDigits) {
  negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  bool digits = false, point = false;
  wholeDigits = 0;
  for (char c : text) {
    if (c == '.') {
      if (point) return false;
      point = true;
    } else if (c >= '0' && c <= '9') {
      digits = true;
      if (!point) ++wholeDigits;
    } else {
      return false;
    }
  }
  return digits;
}

NumberCheck Refuse(NumberCheck::Verdict verdict, std::string hint) {
  NumberCheck check;
  check.verdict = verdict;
  check.hint = std::move(hint);
  return check;
}

}  // namespace

NumberCheck CheckNumber(std::string_view typed, NumberKind kind) {
  const std::string ascii = AsciiNumberText(typed);
  const std::string_view text = TrimView(ascii);
  NumberCheck check;
  // A blank box returns the default verdict, Empty, which counts as accepted.
  if (text.empty()) return check;
  if (kind == NumberKind::Actual) {
    std::int64_t cents = 0;
    // ParseAmountCents only says no, so the text is read again without commas to pick the hint:
    // "abc" is no number, thirteen whole digits are too large, and 1234.567 has too many decimals.
    if (!ParseAmountCents(text, cents)) {
      std::string plain(text);
      plain.erase(std::remove(plain.begin(), plain.end(), ','), plain.end());
      bool negative = false;
      size_t whole = 0;
      if (!PlainDecimal(plain, negative, whole)) return Refuse(NumberCheck::Verdict::NotANumber, NotANumberHint());
      if (whole > kMaxWholeDigits) return Refuse(NumberCheck::Verdict::OutOfRange, TooLargeHint());
      return Refuse(NumberCheck::Verdict::NotANumber, CentsHint());
    }
    if (cents < 0) return Refuse(NumberCheck::Verdict::Negative, NegativeHint());
    // 1e14 cents are 1e12 yuan, the first amount with thirteen whole digits, so the limit agrees
    // with kMaxWholeDigits.
    if (cents >= 100'000'000'000'000) return Refuse(NumberCheck::Verdict::OutOfRange, TooLargeHint());
    check.verdict = NumberCheck::Verdict::Ok;
    check.text = std::string(text);
    return check;
  }
  std::string plain(text);
  if (kind == NumberKind::Fee) {
    // The fee dialog says which fee is wrong; here only the shape counts.
    if (!plain.empty() && plain.back() == '%') plain = std::string(TrimView(std::string_view(plain).substr(0, plain.size() - 1)));
    plain.erase(std::remove(plain.begin(), plain.end(), ','), plain.end());
  }
  bool negative = false;
  size_t wholeDigits = 0;
  if (!PlainDecimal(plain, negative, wholeDigits)) return Refuse(NumberCheck::Verdict::NotANumber, NotANumberHint());
  const double value = NumberValue(text);
  // "-0" is no credit.
  negative = negative && value != 0;
  // Comes before the range tests, which can then check the upper end alone: -5 for waste is
  // refused here.
  if (negative && kind != NumberKind::Price) return Refuse(NumberCheck::Verdict::Negative, NegativeHint());
  if (wholeDigits > kMaxWholeDigits) return Refuse(NumberCheck::Verdict::OutOfRange, TooLargeHint());
  if (kind == NumberKind::Waste && value > 100) return Refuse(NumberCheck::Verdict::OutOfRange, WasteRangeHint());
  if (kind == NumberKind::Size && value > 1000) return Refuse(NumberCheck::Verdict::OutOfRange, SizeRangeHint());
  check.verdict = NumberCheck::Verdict::Ok;
  check.text = std::string(text);
  // "+5" is stored as "5".
  if (text[0] == '+') check.text.erase(0, 1);
  // The one accepted case that carries a hint, so a hint by itself does not mean refusal.
  if (negative) {
    check.credit = true;
    check.hint = CreditHint();
  }
  return check;
}

}  // namespace domivex
