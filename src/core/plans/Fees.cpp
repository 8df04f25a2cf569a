/*
 * Turns the fee texts of a plan into the money lines below its items, and reads and writes those
 * texts as a block of the plan file. ComputeFees adds up the item lines, takes each fee from that
 * sum, then the discount, then the tax; FeeRows picks the lines worth showing. The parsers work on
 * integers throughout, so no binary fraction enters the sums. An amount that does not fit carries
 * its flag through every later step. CheckFees reports a bad text, whereas ComputeFees passes over
 * it.
 */
#include "plans/Fees.h"

#include <algorithm>

#include "common/Gbk.h"
#include "common/Numbers.h"
#include "common/TextEncode.h"
#include "plans/Plan.h"

namespace domivex {

namespace {

constexpr std::int64_t kLimitCents = 1'000'000'000'000'000'000;  // 1e16 yuan, as for the lines

// Digits with at most `decimals` decimals, scaled by 10^decimals; no sign.
bool ParseScaled(std::string_view text, int decimals, std::int64_t& out) {
  if (text.empty()) return false;
  std::int64_t whole = 0, fraction = 0;
  int seen = -1;  // decimals read after the point; -1 before it
  bool digits = false;
  for (char c : text) {
    if (c == '.') {
      if (seen >= 0) return false;
      seen = 0;
      continue;
    }
    if (c < '0' || c > '9') return false;
    digits = true;
    if (seen >= 0) {
      // Extra decimals are refused, not rounded: "1.234" fails when two are allowed.
      if (++seen > decimals) return false;
      fraction = fraction * 10 + (c - '0');
    } else {
      if (whole > kLimitCents) return false;
      whole = whole * 10 + (c - '0');
    }
  }
  // A lone "." gets this far without a digit.
  if (!digits) return false;
  // Pads the fraction to full width: with two decimals "1234.5" has fraction 5, made 50, and the
  // result is 1234 × 100 + 50 = 123450.
  for (int i = std::max(seen, 0); i < decimals; ++i) fraction *= 10;
  std::int64_t scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  // Compared by division, so that the multiplication below cannot overflow.
  if (whole > kLimitCents / scale) return false;
  out = whole * scale + fraction;
  return true;
}

// Keeps the flag, so an amount that does not fit still spoils the sum it is added to.
CentsAmount Negate(CentsAmount a) { return {a.fits, -a.cents}; }

}  // namespace

// Unknown lines count too, or a block holding nothing else would be lost on the next save. The
// texts are not trimmed here, so one of blanks alone is not empty.
bool PlanFees::Empty() const {
  return managementPercent.empty() && designAmount.empty() && contingencyPercent.empty() && discount.empty() &&
         taxPercent.empty() && unknownLines.empty();
}

namespace {

// "1,234,567.8" as "1234567.8" when every comma sits between groups of three,
// as amounts copied from a spreadsheet or a bank come; anything else is left
// as it is, to be refused.
std::string WithoutThousandsCommas(std::string_view text) {
  const size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  if (whole.find(',') == std::string_view::npos) return std::string(text);
  std::string out;
  size_t start = 0;
  for (bool first = true;; first = false) {
    const size_t comma = whole.find(',', start);
    const std::string_view group = whole.substr(start, comma == std::string_view::npos ? whole.size() - start : comma - start);
    const bool digits = !group.empty() && std::all_of(group.begin(), group.end(), [](char c) { return c >= '0' && c <= '9'; });
    // The first group has one to three digits and each later one exactly three. "12,34" therefore
    // comes back with its comma, which ParseScaled refuses.
    if (!digits || (first ? group.size() > 3 : group.size() != 3)) return std::string(text);
    out += group;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // The decimals are copied unchecked; a comma among them makes ParseScaled fail.
  if (dot != std::string::npos) out += text.substr(dot);
  return out;
}

}  // namespace

// The sign comes off first because neither the comma check nor ParseScaled takes one; a "+" is
// refused. On failure `cents` keeps its old value.
bool ParseAmountCents(std::string_view text, std::int64_t& cents) {
  const std::string ascii = AsciiNumberText(text);
  std::string_view t = TrimView(ascii);
  bool negative = false;
  if (!t.empty() && t[0] == '-') {
    negative = true;
    t.remove_prefix(1);
  }
  // `t` is only a view, so this string has to live as long as the parsing below.
  const std::string grouped = WithoutThousandsCommas(t);
  t = grouped;
  std::int64_t value = 0;
  // ParseScaled lets exactly 1e16 yuan and its decimals through; the second test shuts them out.
  if (!ParseScaled(t, 2, value) || value >= kLimitCents) return false;
  cents = negative ? -value : value;
  return true;
}

// "3.41%" and "3.41" both give 34100. ParseScaled takes no sign, so a negative percentage fails by
// itself.
bool ParsePercent(std::string_view text, std::int64_t& tenThousandths) {
  const std::string ascii = AsciiNumberText(text);
  std::string_view t = TrimView(ascii);
  if (!t.empty() && t.back() == '%') t = TrimView(t.substr(0, t.size() - 1));
  std::int64_t value = 0;
  if (!ParseScaled(t, 4, value) || value > 1000 * 10000) return false;
  tenThousandths = value;
  return true;
}

CentsAmount PercentOf(CentsAmount base, std::int64_t tenThousandths) {
  if (!base.fits) return {false, 0};
  // cents × p / 100 / 10^4, half away from zero, in 128 bits so nothing overflows.
  const __int128 product = static_cast<__int128>(base.cents) * tenThousandths;
  const __int128 divisor = 1'000'000;
  __int128 q = product / divisor;
  const __int128 r = product % divisor;
  // Division truncates toward zero and the remainder has the product's sign, hence one test for
  // each side. 5% of 150 cents is 7500000 / 1000000 = 7, remainder 500000, which rounds to 8; for
  // -150 it is -8.
  if (r * 2 >= divisor) ++q;
  if (r * 2 <= -divisor) --q;
  if (q >= kLimitCents || q <= -kLimitCents) return {false, 0};
  return {true, static_cast<std::int64_t>(q)};
}

// Blank fees pass. Checking stops at the first bad one, and `badField` is written only then.
bool CheckFees(const PlanFees& fees, std::string& badField) {
  std::int64_t v = 0;
  const struct {
    const std::string* text;
    bool percent;
    const char* name;
  } fields[] = {{&fees.managementPercent, true, "管理费"},
                {&fees.designAmount, false, "设计费"},
                {&fees.contingencyPercent, true, "不可预见费"},
                {&fees.taxPercent, true, "税金"}};
  for (const auto& f : fields) {
    if (TrimView(*f.text).empty()) continue;
    // The test for a negative matters for amounts alone, since ParseAmountCents accepts a minus
    // sign.
    if (!(f.percent ? ParsePercent(*f.text, v) : ParseAmountCents(*f.text, v)) || v < 0) {
      badField = Gbk::FromUtf8(f.name);
      return false;
    }
  }
  const std::string discount = AsciiNumberText(fees.discount);
  if (!TrimView(discount).empty()) {
    // The last character decides between percentage and amount. ComputeFees decides the same way,
    // and the two must stay in step, or a discount accepted here would be computed as something
    // else.
    const bool percent = TrimView(discount).back() == '%';
    if (!(percent ? ParsePercent(discount, v) : ParseAmountCents(discount, v)) || v < 0) {
      badField = Gbk::FromUtf8("优惠");
      return false;
    }
  }
  return true;
}

// Example: direct 10000.00, management 5% (500.00), design 800.00 and contingency 2% (200.00) make
// 11500.00. A 5% discount takes off 575.00 and leaves 10925.00; tax of 3.41% is 372.5425, rounded
// to 372.54, and the total is 11297.54.
FeeLines ComputeFees(const CPlan& plan) {
  FeeLines lines;
  const PlanFees& fees = plan.fees;
  lines.direct = SumLineCents(plan.items);
  std::int64_t v = 0;
  // A parser writes `v` only on success and it is used only then, so one variable serves all fees.
  // A line whose text does not parse keeps its default, a fitting 0.
  if (ParsePercent(fees.managementPercent, v)) lines.management = PercentOf(lines.direct, v);
  if (ParseAmountCents(fees.designAmount, v) && v >= 0) lines.design = {true, v};
  if (ParsePercent(fees.contingencyPercent, v)) lines.contingency = PercentOf(lines.direct, v);
  const CentsAmount beforeDiscount =
      AddCents(AddCents(AddCents(lines.direct, lines.management), lines.design), lines.contingency);
  // The discount comes off before tax: tax is paid on what is charged.
  const std::string discount = AsciiNumberText(fees.discount);
  if (!TrimView(discount).empty() && TrimView(discount).back() == '%') {
    if (ParsePercent(discount, v)) lines.discount = PercentOf(beforeDiscount, v);
  } else if (ParseAmountCents(discount, v) && v >= 0) {
    lines.discount = {true, v};
  }
  // A discount never takes more than there is: no total below zero, whatever the file says.
  lines.beforeDiscount = beforeDiscount;
  // A discount of 500.00 on a sum of 300.00 becomes 300.00. Both flags are tested first because
  // the cents of an amount that does not fit mean nothing.
  if (lines.discount.fits && beforeDiscount.fits && lines.discount.cents > std::max<std::int64_t>(beforeDiscount.cents, 0)) {
    lines.discount.cents = std::max<std::int64_t>(beforeDiscount.cents, 0);
    lines.discountCapped = true;
  }
  // The discount is held as a positive amount, so it is subtracted by adding its negative.
  lines.beforeTax = AddCents(beforeDiscount, Negate(lines.discount));
  if (ParsePercent(fees.taxPercent, v)) lines.tax = PercentOf(lines.beforeTax, v);
  lines.total = AddCents(lines.beforeTax, lines.tax);
  return lines;
}

std::vector<FeeRow> FeeRows(const FeeLines& lines) {
  std::vector<FeeRow> rows;
  auto add = [&](const char* label, CentsAmount amount, bool minus = false) {
    rows.push_back({Gbk::FromUtf8(label), amount, minus});
  };
  add("直接费", lines.direct);
  // An amount that does not fit holds 0 cents, so the flag is tested as well; otherwise the row
  // would vanish instead of showing as out of range.
  if (!lines.management.fits || lines.management.cents != 0) add("管理费", lines.management);
  if (!lines.design.fits || lines.design.cents != 0) add("设计费", lines.design);
  if (!lines.contingency.fits || lines.contingency.cents != 0) add("不可预见费", lines.contingency);
  if (!lines.discount.fits || lines.discount.cents != 0) add("优惠", lines.discount, true);
  // Without tax the sum before tax equals the total, and its row would say the same thing twice.
  if (!lines.tax.fits || lines.tax.cents != 0) {
    add("税前合计", lines.beforeTax);
    add("税金", lines.tax);
  }
  return rows;
}

std::string FeeBlock(const PlanFees& fees) {
  if (fees.Empty()) return {};
  std::string out = "[FEE_BEGIN]\r\n";
  const std::pair<const char*, const std::string*> fields[] = {{"management", &fees.managementPercent},
                                                              {"design", &fees.designAmount},
                                                              {"contingency", &fees.contingencyPercent},
                                                              {"discount", &fees.discount},
                                                              {"tax", &fees.taxPercent}};
  for (const auto& [name, value] : fields) {
    if (TrimView(*value).empty()) continue;
    out += name;
    out += '=';
    // The reader takes one fee per line, so a break inside a value would cut it short.
    out += CollapseBreaks(Trim(*value));
    out += "\r\n";
  }
  return out + fees.unknownLines + "[FEE_END]\r\n";
}

// Takes the lines between the block's marks, without the marks. A name that appears twice keeps
// its last value, and blank lines are dropped.
PlanFees ReadFeeLines(std::string_view block) {
  PlanFees fees;
  size_t at = 0;
  while (at < block.size()) {
    size_t end = block.find('\n', at);
    if (end == std::string_view::npos) end = block.size();
    // Includes the line feed, so that an unknown line can be written back byte for byte.
    const std::string_view raw = block.substr(at, std::min(end + 1, block.size()) - at);
    const std::string_view line = TrimView(raw);
    at = end + 1;
    if (line.empty()) continue;
    const size_t eq = line.find('=');
    // A line without "=" gets an empty name and so ends up among the unknown lines.
    const std::string_view name = line.substr(0, eq == std::string_view::npos ? 0 : eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : TrimView(line.substr(eq + 1));
    std::string* known = name == "management"    ? &fees.managementPercent
                         : name == "design"      ? &fees.designAmount
                         : name == "contingency" ? &fees.contingencyPercent
                         : name == "discount"    ? &fees.discount
                         : name == "tax"         ? &fees.taxPercent
                                                 : nullptr;
    if (known) {
      *known = value;
    } else {
      fees.unknownLines.append(raw);
      // A last line cut off without a break gets one, or FeeBlock would put "[FEE_END]" on the
      // same line.
      if (raw.back() != '\n') fees.unknownLines += "\r\n";
    }
  }
  return fees;
}

}  // namespace domivex
