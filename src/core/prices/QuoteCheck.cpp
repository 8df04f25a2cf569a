/*
 * Compares a contractor's quote with its own sums, a plan's room sizes, the price library's
 * medians and a set of rules, and turns the findings into an HTML page. CheckQuote builds a
 * Checker, which has the sheet turned into items, describes each item as a Line, and runs the
 * checks over these lines; they append to a shared list that Run sorts by money. Room measures are
 * worked out once and cached. The rules come from text through ReadQuoteRules, with an embedded
 * set as the default. Texts of the findings and the page are built for GBK, while sheet cells
 * arrive as UTF-8.
 */
#include "prices/QuoteCheck.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "common/Gbk.h"
#include "common/Numbers.h"
#include "common/TextEncode.h"
#include "common/AppFolder.h"
#include "common/FileUtil.h"
#include "plans/Fees.h"
#include "plans/PageText.h"
#include "plans/Plan.h"
#include "plans/Rooms.h"
#include "prices/PriceLibrary.h"
#include "prices/PriceTexts.h"

namespace domivex {

namespace embedded {
// Read together with its size and not as a C string, so the array needs no terminating zero.
extern const unsigned char quote_rules[];
extern const std::size_t quote_rules_size;
}  // namespace embedded

namespace {

using quotetext::Metre;
using quotetext::SquareMetre;

// The parts are trimmed views into the text, which must outlive them. Empty parts are kept: an
// empty text gives one, and two separators in a row give one between them, so callers must be
// ready for empty words.
std::vector<std::string_view> Split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (true) {
    const std::size_t next = text.find(separator, at);
    parts.push_back(TrimView(text.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at)));
    if (next == std::string_view::npos) return parts;
    at = next + separator.size();
  }
}

// The ways sheets write the two units that rooms measure.
std::string NormalUnit(std::string_view unit) {
  // A unit in neither list comes back trimmed but otherwise unchanged, so it still equals the same
  // spelling elsewhere. The lists are converted to GBK once, at the first call.
  const std::string u = Trim(unit);
  static const std::vector<std::string> squares = {Gbk::FromUtf8("㎡"), "m2", "M2", Gbk::FromUtf8("m²"),
                                                   Gbk::FromUtf8("平米"), Gbk::FromUtf8("平方"),
                                                   Gbk::FromUtf8("平方米")};
  static const std::vector<std::string> metres = {"m", "M", Gbk::FromUtf8("米"), Gbk::FromUtf8("延米")};
  if (std::find(squares.begin(), squares.end(), u) != squares.end()) return SquareMetre();
  if (std::find(metres.begin(), metres.end(), u) != metres.end()) return Metre();
  return u;
}

// A number as a sheet holds it (UTF-8), exactly: commas, a currency sign and
// full-width digits are taken.
bool SheetDecimal(std::string_view utf8, Decimal& out) {
  std::string ascii = AsciiNumberText(Gbk::FromUtf8(utf8));
  std::string clean;
  // Commas and spaces go before the sign is looked for, so "$ 1,280.50" becomes "$1280.50" and
  // then "1280.50".
  for (char c : ascii) {
    if (c != ',' && c != ' ') clean += c;
  }
  for (const std::string& sign : {Gbk::FromUtf8("￥"), Gbk::FromUtf8("¥"), std::string("$")}) {
    // Only a sign at the very front is removed; one further in stays and is left for ReadWhole to
    // judge.
    if (clean.rfind(sign, 0) == 0) clean.erase(0, sign.size());
  }
  return !clean.empty() && Decimal::ReadWhole(clean, out);
}

CentsAmount Cents(const Decimal& d) {
  long long cents = 0;
  // The limit is 10^15 cents, that is 10^13 yuan. An amount that ToCents refuses is marked as not
  // fitting, and its 0 is no result.
  if (!d.ToCents(1'000'000'000'000'000LL, cents)) return {false, 0};
  return {true, cents};
}

// a × b rounded to cents; out of range when it does not fit.
CentsAmount Times(const Decimal& a, const Decimal& b) {
  Decimal product;
  if (!Decimal::Multiply(a, b, product)) return {false, 0};
  return Cents(product);
}

Decimal Minus(const Decimal& a, const Decimal& b) {
  Decimal out;
  Decimal::Subtract(a, b, out);
  return out;
}

// For display only: the checks compare the exact decimals, so two values that differ can look
// alike in a finding's text.
std::string Shown(const Decimal& d) { return d.Trimmed(2); }

// Turns a UTF-8 literal of the source into GBK, the encoding that the page declares.
std::string U(const char* utf8) { return Gbk::FromUtf8(utf8); }

// Made for a single Run, which moves the findings out at its end. It keeps references to all its
// arguments, so these must live as long as the object.
class Checker {
 public:
  Checker(const CImportSheet& sheet, const ImportColumns& columns, const CPlan& plan, const CPriceLibrary& library,
          const QuoteRules& rules)
      : sheet_(sheet), columns_(columns), plan_(plan), library_(library), rules_(rules) {
    ImportOptions options;
    outcome_ = BuildImportItems(sheet, columns, options);
  }

  QuoteCheck Run() {
    QuoteCheck check;
    check.lines = static_cast<int>(outcome_.items.size());
    lines_.resize(outcome_.items.size());
    // Every line is described before the first check, because later checks look across lines:
    // CheckTwice names an earlier line and CheckMissing searches them all.
    for (std::size_t i = 0; i < outcome_.items.size(); ++i) Describe(i);
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      CheckArithmetic(i);
      CheckQuantity(i);
      CheckPrice(i);
    }
    CheckTwice();
    CheckMissing();
    CheckFees();
    CheckTotal();
    // Largest amount first, then by row. A missing item has row -1 and so comes before the sheet's
    // lines of equal money; findings equal in both keep the order of the checks.
    std::stable_sort(findings_.begin(), findings_.end(), [](const QuoteFinding& a, const QuoteFinding& b) {
      if (a.money.cents != b.money.cents) return a.money.cents > b.money.cents;
      return a.row < b.row;
    });
    CentsAmount all;
    // One line can appear in several findings, for instance with too much quantity and too high a
    // price, and each adds its money here.
    for (const QuoteFinding& f : findings_) all = AddCents(all, f.money);
    check.findingsMoney = all;
    // The total written in the sheet is preferred; the one worked out from the items stands in
    // only where the sheet has none.
    check.quoteTotal = outcome_.hasSheetTotal ? outcome_.sheetTotal : outcome_.importTotal;
    check.findings = std::move(findings_);
    return check;
  }

 private:
  struct Line {
    std::string name;     // category and material
    std::string label;    // the name and its row, as findings show it
    std::string unit;     // normalised
    std::string roomId;   // the plan's room, empty when the line names none
    std::string roomName;
    Decimal price, quantity;
    // True only when both price and quantity could be read. Checks that calculate with them must
    // test it first.
    bool numbers = false;
    // Counted from 0 as in the sheet; texts for people show it plus 1.
    int row = 0;
  };

  void Describe(std::size_t i) {
    const PlanItem& item = outcome_.items[i];
    Line& line = lines_[i];
    line.name = Trim(Trim(item.category) + " " + Trim(item.material));
    // itemRows runs parallel to items and is read without a bounds check, unlike itemRooms below,
    // which may be shorter.
    line.row = outcome_.itemRows[i];
    line.label = line.name + U("(第") + std::to_string(line.row + 1) + U("行)");
    line.unit = NormalUnit(ItemExtra(item, "unit"));
    // A price that cannot be read leaves the quantity unread too, so neither has meaning while
    // numbers is false.
    line.numbers = Decimal::ReadWhole(item.unitPrice, line.price) && Decimal::ReadWhole(item.quantity, line.quantity);
    // The room: the section's heading, or a room the line's own name mentions (the longest).
    const std::string section = i < outcome_.itemRooms.size() ? outcome_.itemRooms[i] : std::string();
    const PlanRoom* found = nullptr;
    for (const PlanRoom& room : plan_.roomList) {
      // A section heading must equal the room's name in full and takes precedence over anything
      // the line's own name says.
      if (!section.empty() && room.name == section) {
        found = &room;
        break;
      }
    }
    if (!found) {
      for (const PlanRoom& room : plan_.roomList) {
        // With rooms 卧室 and 主卧室, a line 主卧室乳胶漆 contains both names, and the longer one is right.
        // Among names of equal length the first room in the plan stays.
        if (!room.name.empty() && line.name.find(room.name) != std::string::npos &&
            (!found || room.name.size() > found->name.size())) {
          found = &room;
        }
      }
    }
    if (found) {
      line.roomId = found->id;
      line.roomName = found->name;
    }
  }

  // A measure of a room ("walls+ceiling", "walls@1.8"), or of the whole flat, from the rooms' sizes.
  bool Measure(const std::string& roomField, const std::string& measures, Decimal& out) {
    // The plan does not change during a run, so a result holds for every later line with the same
    // room and measure.
    const std::string key = roomField + '\x1f' + measures;
    if (auto it = measures_.find(key); it != measures_.end()) {
      out = it->second.second;
      // Failures are cached as well, and the sum then holds only the parts before the failing one.
      // Callers must look at the result before using the value.
      return it->second.first;
    }
    Decimal sum;
    bool ok = true;
    for (std::string_view part : Split(measures, "+")) {
      ItemTie tie;
      tie.roomId = roomField;
      std::string_view name = part.substr(0, part.find('@'));
      tie.measure = MeasureFromKey(name);
      if (part.find('@') != std::string_view::npos) tie.height = std::string(part.substr(part.find('@') + 1));
      PlanItem probe;
      // The quantity is asked for through a made-up item tied to the room, so it comes from the
      // same calculation as a plan's own tied quantities. The item's unit has to suit the measure:
      // metres for a perimeter, square metres for the rest.
      SetItemExtra(probe, "unit", tie.measure == RoomMeasure::Perimeter ? Metre() : SquareMetre());
      SetTie(probe, tie);
      std::string text;
      Decimal value;
      if (tie.measure == RoomMeasure::None || !TiedQuantity(plan_, probe, text) || !Decimal::ReadWhole(text, value) ||
          !Decimal::Add(sum, value, sum)) {
        // One part that cannot be measured fails the whole sum, as a partial sum would make the
        // quote's quantity look too large.
        ok = false;
        break;
      }
    }
    measures_[key] = {ok, sum};
    out = sum;
    return ok;
  }

  const QuoteRules::Quantity* QuantityRule(const Line& line) const {
    for (const QuoteRules::Quantity& rule : rules_.quantities) {
      // The first matching rule wins, so in the rules text a narrow keyword must stand before a
      // wider one that it contains.
      if (line.name.find(rule.keyword) != std::string::npos) return &rule;
    }
    return nullptr;
  }

  void Add(FindingKind kind, int row, std::string line, std::string figure, std::string against, CentsAmount money,
           std::string text) {
    findings_.push_back({kind, row, std::move(line), std::move(figure), std::move(against), money, std::move(text)});
  }

  void CheckArithmetic(std::size_t i) {
    const Line& line = lines_[i];
    if (columns_.amountColumn < 0 || !line.numbers) return;
    const ImportCell* cell = sheet_.Find(line.row, columns_.amountColumn);
    Decimal amount;
    // A formula cell is not compared, and neither is a cell whose text is no number.
    if (!cell || cell->kind == CellKind::Formula || !SheetDecimal(cell->Text(), amount)) return;
    const CentsAmount written = Cents(amount), product = Times(line.price, line.quantity);
    if (!written.fits || !product.fits) return;
    sheetLines_ = AddCents(sheetLines_, written);
    // With price 85 and quantity 12.5 the product is 1062.50; a written 1100 gives a difference of
    // 3750 cents.
    const std::int64_t diff = written.cents - product.cents;
    // A cent either way is a rounding of the sheet's own.
    if (diff >= -1 && diff <= 1) return;
    // The money is the size of the difference, so an amount written too low also counts as
    // positive; only the text tells the two directions apart.
    Add(FindingKind::LineSum, line.row, line.label, U("合价 ") + FormatCents(written),
        U("单价 ") + Shown(line.price) + " × " + U("数量 ") + Shown(line.quantity) + " = " + FormatCents(product),
        {true, diff < 0 ? -diff : diff},
        line.label + U(": 合价不等于单价乘数量, ") + (diff > 0 ? U("多算 ") : U("少算 ")) +
            FormatCents({true, diff < 0 ? -diff : diff}));
  }

  void CheckQuantity(std::size_t i) {
    const Line& line = lines_[i];
    if (!line.numbers) return;
    const QuoteRules::Quantity* rule = QuantityRule(line);
    // Quantities compare only in the same unit. Both sides are normalised, so a rule in 平方米 also
    // fits a line in m2.
    if (!rule || NormalUnit(rule->unit) != line.unit) return;
    // A line that names no room is held against the whole flat.
    const std::string roomField = line.roomId.empty() ? std::string(kWholeFlat) : line.roomId;
    Decimal measured;
    // A measure of zero gives nothing to compare with; without this test any quantity above zero
    // would be reported.
    if (!Measure(roomField, rule->measure, measured) || measured.IsZero()) return;
    Decimal share, factor, allowed;
    // Shifting by two places turns percent into a share. With 40 measured and 5 percent tolerance,
    // up to 42 is allowed.
    rule->tolerancePercent.Shifted(2, share);
    Decimal::Add(Decimal::Whole(1), share, factor);
    Decimal::Multiply(measured, factor, allowed);
    if (line.quantity.Compare(allowed) <= 0) return;
    // Once over the tolerance, the whole excess above the measure counts: for 45 against 40 that
    // is 5 times the price, not 3.
    const CentsAmount money = Times(Minus(line.quantity, measured), line.price);
    const std::string where = line.roomId.empty() ? quotetext::WholeFlat() : line.roomName;
    Add(FindingKind::Quantity, line.row, line.label, Shown(line.quantity) + " " + line.unit,
        where + " " + MeasureText(rule->measure) + " " + Shown(measured) + " " + line.unit + U(", 可多 ") +
            Shown(rule->tolerancePercent) + "%",
        money,
        line.label + U(": 数量 ") + Shown(line.quantity) + U(" 多于") + where + U("量出的 ") + Shown(measured) + " " +
            line.unit);
  }

  static std::string MeasureText(const std::string& measures) {
    std::string out;
    // Takes the measures apart in the same way as Measure, so a change to their notation has to be
    // made in both.
    for (std::string_view part : Split(measures, "+")) {
      const RoomMeasure m = MeasureFromKey(part.substr(0, part.find('@')));
      if (!out.empty()) out += "+";
      out += MeasureLabel(m);
      if (part.find('@') != std::string_view::npos) {
        out += U("(高") + std::string(part.substr(part.find('@') + 1)) + U("米)");
      }
    }
    return out;
  }

  bool LibraryMedian(const PlanItem& item, const std::string& unit, Decimal& median) const {
    const std::string raw = Trim(ItemExtra(item, "unit"));
    // The library keeps units as they were typed, so the line's own spelling is tried before the
    // normalised one. For each unit the material comes first and then the work alone, which means
    // a work price in the line's spelling beats a material price in the normalised one.
    for (const std::string& u : {raw, unit}) {
      if (library_.Median(item.category, item.material, u, median)) return true;
      if (!Trim(item.material).empty() && !Trim(item.category).empty() &&
          library_.Median(item.category, "", u, median)) {
        return true;
      }
    }
    return false;
  }

  void CheckPrice(std::size_t i) {
    const Line& line = lines_[i];
    if (!line.numbers || line.price.IsNegative() || line.price.IsZero()) return;
    Decimal median;
    if (!LibraryMedian(outcome_.items[i], line.unit, median)) return;
    Decimal share, factor, limit;
    // With a median of 100 and 20 percent allowed, the limit is 120 and a price of exactly 120
    // passes. A price of 130 at quantity 10 is reported with 300, counted from the median and not
    // from the limit.
    rules_.priceSharePercent.Shifted(2, share);
    Decimal::Add(Decimal::Whole(1), share, factor);
    Decimal::Multiply(median, factor, limit);
    if (line.price.Compare(limit) <= 0) return;
    Add(FindingKind::Price, line.row, line.label, U("单价 ") + Shown(line.price),
        U("价格库中位价 ") + Shown(median) + U(", 可高 ") + Shown(rules_.priceSharePercent) + "%",
        Times(Minus(line.price, median), line.quantity),
        line.label + U(": 单价 ") + Shown(line.price) + U(" 高于价格库中位价 ") + Shown(median));
  }

  void CheckTwice() {
    std::map<std::string, std::size_t> seen;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      const Line& line = lines_[i];
      if (line.name.empty() || !line.numbers || line.quantity.IsZero()) continue;
      // Without a room, the same line is only the same charge when its quantity is too.
      std::string key = line.name + '\x1f' + line.unit + '\x1f' + line.roomId;
      if (line.roomId.empty()) key += '\x1f' + line.quantity.Exact();
      // emplace keeps the first line of a key, so a third occurrence is also reported against the
      // first. Each repeat counts with its full price times quantity.
      const auto [it, fresh] = seen.emplace(key, i);
      if (fresh) continue;
      const Line& first = lines_[it->second];
      Add(FindingKind::Twice, line.row, line.label, Shown(line.quantity) + " " + line.unit,
          U("第") + std::to_string(first.row + 1) + U("行 ") + first.name, Times(line.price, line.quantity),
          line.label + U(": 与第") + std::to_string(first.row + 1) + U("行重复收费"));
    }
  }

  bool Mentions(const Line& line, const std::vector<std::string>& words) const {
    for (const std::string& w : words) {
      // An empty word must be passed over, because find gives 0 for it and every line would match.
      if (!w.empty() && line.name.find(w) != std::string::npos) return true;
    }
    return false;
  }

  void CheckMissing() {
    // A quote without items would otherwise have every usual item reported as missing.
    if (lines_.empty()) return;
    for (const QuoteRules::Usual& rule : rules_.usual) {
      const bool flat =
          std::find(rule.roomWords.begin(), rule.roomWords.end(), quotetext::WholeFlat()) != rule.roomWords.end();
      if (flat) {
        bool present = false;
        for (const Line& line : lines_) present = present || Mentions(line, rule.workWords);
        if (!present) Missing(rule, kWholeFlat, quotetext::WholeFlat());
        continue;
      }
      for (const PlanRoom& room : plan_.roomList) {
        bool isKind = false;
        // Rooms are matched by what their names contain, so the word 卧室 covers both 主卧室 and 次卧室.
        for (const std::string& w : rule.roomWords) isKind = isKind || (!w.empty() && room.name.find(w) != std::string::npos);
        if (!isKind) continue;
        bool present = false;
        for (const Line& line : lines_) {
          // A line without a room counts as present for each room, since it may cover all of them.
          // A line for another room does not.
          present = present || (Mentions(line, rule.workWords) && (line.roomId.empty() || line.roomId == room.id));
        }
        if (!present) Missing(rule, room.id, room.name);
      }
    }
  }

  void Missing(const QuoteRules::Usual& rule, const std::string& roomField, const std::string& roomName) {
    // What it would cost: the library's median for the measure of the room.
    CentsAmount money;
    std::string against = U("常规项目");
    Decimal measured, median;
    // The estimate needs both a measure and a median per square metre. When either is lacking the
    // item is still reported, but without an estimate.
    if (Measure(roomField, rule.measure, measured) && library_.Median(rule.work, "", SquareMetre(), median)) {
      money = Times(measured, median);
      against += U(", 约 ") + Shown(measured) + " " + SquareMetre() + U(" × 中位价 ") + Shown(median);
    }
    // The row is -1 because no row of the sheet belongs to this finding.
    Add(FindingKind::Missing, -1, roomName + " " + rule.work, U("没有"), against, money,
        roomName + U(": 报价单里没有") + rule.work);
  }

  void CheckFees() {
    // A temporary plan with the quote's items and fees lets ComputeFees supply the bases that the
    // rates apply to; the user's plan is not touched.
    CPlan scratch;
    scratch.items = outcome_.items;
    scratch.fees = outcome_.planFees;
    const FeeLines lines = ComputeFees(scratch);
    for (const FeeOffer& offer : outcome_.fees) {
      for (const QuoteRules::Fee& rule : rules_.fees) {
        if (rule.kind != offer.kind) continue;
        std::string value = offer.value;
        value.erase(std::remove(value.begin(), value.end(), '%'), value.end());
        Decimal rate;
        // A fee written as an amount has no rate to hold against a usual one.
        if (offer.value.find('%') == std::string::npos && offer.kind == FeeKind::Discount) continue;
        if (!Decimal::ReadWhole(value, rate) || rate.Compare(rule.maxPercent) <= 0) continue;
        // Tax is measured on the amount before tax, the other kinds on the direct cost.
        const CentsAmount base = offer.kind == FeeKind::Tax ? lines.beforeTax : lines.direct;
        Decimal baseYuan, over, share;
        // The base comes in cents and is brought to yuan before the multiplication: 5000000 cents
        // are 50000. A rate of 10 percent against a maximum of 8 gives a share of 0.02 and a
        // finding of 1000.00.
        Decimal::Divide(Decimal::Whole(base.cents), Decimal::Whole(100), 2, Decimal::Rounding::HalfAwayFromZero,
                        baseYuan);
        Minus(rate, rule.maxPercent).Shifted(2, share);
        over = share;
        Add(FindingKind::Fee, offer.row, rule.label + U("(第") + std::to_string(offer.row + 1) + U("行)"),
            Shown(rate) + "%", U("常见最高 ") + Shown(rule.maxPercent) + "%",
            Times(baseYuan, over), rule.label + " " + Shown(rate) + U("% 高于常见的 ") + Shown(rule.maxPercent) + "%");
      }
    }
  }

  void CheckTotal() {
    if (!outcome_.hasSheetTotal || !outcome_.sheetTotal.fits) return;
    // The sheet's own lines (its 合价, or price × quantity where it has none), and its fees.
    CentsAmount lines;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      const Line& line = lines_[i];
      Decimal amount;
      const ImportCell* cell = columns_.amountColumn >= 0 ? sheet_.Find(line.row, columns_.amountColumn) : nullptr;
      // The written amount is used even where it differs from price times quantity. That
      // difference is CheckArithmetic's finding, and the total is judged by the figures the sheet
      // itself shows.
      if (cell && cell->kind != CellKind::Formula && SheetDecimal(cell->Text(), amount)) {
        lines = AddCents(lines, Cents(amount));
      } else {
        lines = AddCents(lines, LineCents(outcome_.items[i]));
      }
    }
    // Its fee rows as written (a discount taken off); the fees worked out where a row has no amount.
    CentsAmount fees{true, outcome_.importTotal.cents - outcome_.itemsTotal.cents};
    CentsAmount written;
    // Starts false for a quote without fee rows, so the difference of the import's two totals then
    // stays in use.
    bool allWritten = !outcome_.fees.empty();
    for (const FeeOffer& offer : outcome_.fees) {
      Decimal amount;
      const ImportCell* cell = columns_.amountColumn >= 0 ? sheet_.Find(offer.row, columns_.amountColumn) : nullptr;
      if (!cell || cell->kind == CellKind::Formula || !SheetDecimal(cell->Text(), amount)) {
        // A single fee row without a readable amount drops all the written ones. Mixing written
        // and calculated fees could count one of them twice or not at all.
        allWritten = false;
        break;
      }
      CentsAmount c = Cents(amount);
      // A discount may be written as 500 or as -500; both must lower the sum.
      if (offer.kind == FeeKind::Discount && c.cents > 0) c.cents = -c.cents;
      written = AddCents(written, c);
    }
    if (allWritten) fees = written;
    // Where the sheet's total covers only the direct cost, adding the fees would report a
    // difference that is none.
    CentsAmount expected = outcome_.sheetTotalIsDirect ? lines : AddCents(lines, fees);
    if (!expected.fits) return;
    // With lines of 1062.50 and 500 and a fee of 100, 1662.50 is expected. A written 1700 is then
    // 37.50 too high; one cent either way is let through.
    const std::int64_t diff = outcome_.sheetTotal.cents - expected.cents;
    if (diff >= -1 && diff <= 1) return;
    const std::string label = U("合计(第") + std::to_string(outcome_.sheetTotalRow + 1) + U("行)");
    Add(FindingKind::Total, outcome_.sheetTotalRow, label, FormatCents(outcome_.sheetTotal),
        U("各行相加 ") + FormatCents(expected), {true, diff < 0 ? -diff : diff},
        label + U(": 不等于各行之和, ") + (diff > 0 ? U("多算 ") : U("少算 ")) +
            FormatCents({true, diff < 0 ? -diff : diff}));
  }

  const CImportSheet& sheet_;
  const ImportColumns& columns_;
  const CPlan& plan_;
  const CPriceLibrary& library_;
  const QuoteRules& rules_;
  ImportOutcome outcome_;
  // Runs parallel to the outcome's items: the same index means the same line in both.
  std::vector<Line> lines_;
  std::vector<QuoteFinding> findings_;
  // From room and measure text to whether it could be measured, and the sum.
  std::unordered_map<std::string, std::pair<bool, Decimal>> measures_;
  CentsAmount sheetLines_;
};

}  // namespace

QuoteRules ReadQuoteRules(std::string_view text) {
  QuoteRules rules;
  // Only the fees named in the text shall apply, so whatever a fresh QuoteRules holds is dropped
  // first.
  rules.fees.clear();
  // A heading line sets the section for all lines up to the next heading. Lines before the first
  // heading belong to none and count as skipped.
  enum { None, Quantities, Usual, Fees, Price } section = None;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view trimmed = TrimView(line);
    if (trimmed.empty() || trimmed.substr(0, 2) == "//") continue;
    if (trimmed == quotetext::SectionQuantities()) { section = Quantities; continue; }
    if (trimmed == quotetext::SectionUsual()) { section = Usual; continue; }
    if (trimmed == quotetext::SectionFees()) { section = Fees; continue; }
    if (trimmed == quotetext::SectionPrice()) { section = Price; continue; }
    // The untrimmed line is split here, because trimming would remove a leading TAB and move every
    // column one to the left.
    const std::vector<std::string_view> f = Split(line, "\t");
    bool ok = false;
    if (section == Quantities && f.size() >= 4) {
      QuoteRules::Quantity q{std::string(f[0]), std::string(f[1]), std::string(f[2]), {}};
      // An empty keyword is refused because QuantityRule would find it in every line. Zero
      // tolerance is allowed, a negative one is not.
      ok = !q.keyword.empty() && Decimal::ReadWhole(f[3], q.tolerancePercent) && !q.tolerancePercent.IsNegative();
      if (ok) rules.quantities.push_back(std::move(q));
    } else if (section == Usual && f.size() >= 4) {
      QuoteRules::Usual u;
      for (std::string_view w : Split(f[0], quotetext::WordSeparator())) u.roomWords.emplace_back(w);
      for (std::string_view w : Split(f[1], quotetext::WordSeparator())) u.workWords.emplace_back(w);
      u.work = std::string(f[2]);
      u.measure = std::string(f[3]);
      // The measure is not checked here. One that cannot be worked out later only leaves the
      // missing item without an estimate.
      ok = !u.work.empty();
      if (ok) rules.usual.push_back(std::move(u));
    } else if (section == Fees && f.size() >= 2) {
      QuoteRules::Fee fee{FeeKind::Management, std::string(f[0]), {}};
      // The kind set at construction is only a starting value; the label decides below, and an
      // unknown label makes the line count as skipped.
      ok = Decimal::ReadWhole(f[1], fee.maxPercent);
      if (fee.label == quotetext::Management()) {
        fee.kind = FeeKind::Management;
      } else if (fee.label == quotetext::Contingency()) {
        fee.kind = FeeKind::Contingency;
      } else if (fee.label == quotetext::Tax()) {
        fee.kind = FeeKind::Tax;
      } else {
        ok = false;
      }
      if (ok) rules.fees.push_back(std::move(fee));
    } else if (section == Price && f.size() >= 2) {
      // Only the second column is read, and a later line replaces the value of an earlier one.
      ok = Decimal::ReadWhole(f[1], rules.priceSharePercent);
    }
    if (!ok) ++rules.skippedLines;
  }
  return rules;
}

const QuoteRules& DefaultQuoteRules() {
  // Parsed once at the first call; the reference stays good for the rest of the program's run.
  static const QuoteRules rules = ReadQuoteRules(
      std::string_view(reinterpret_cast<const char*>(embedded::quote_rules), embedded::quote_rules_size));
  return rules;
}

QuoteCheck CheckQuote(const CImportSheet& sheet, const ImportColumns& columns, const CPlan& plan,
                      const CPriceLibrary& library, const QuoteRules& rules) {
  return Checker(sheet, columns, plan, library, rules).Run();
}

std::string BuildQuoteCheckPage(const QuoteCheck& check, const std::string& quoteName, const std::string& planName,
                                const std::string& date) {
  const std::string title = U("报价单审核");
  // The page declares GBK, so the names and the date passed in must be GBK too. They and the
  // findings' texts go through EscapeHtml, since a sheet may hold characters that HTML would read
  // as markup.
  std::string page =
      "<!DOCTYPE html>\r\n<html>\r\n<head>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\">\r\n"
      "<title>" + EscapeHtml(quoteName) + " " + title + "</title>\r\n<style>\r\n"
      "@page { size: A4; margin: 15mm; }\r\n"
      "body { font-family: \"SimSun\", \"WenQuanYi Zen Hei\", \"Noto Sans CJK SC\", serif; font-size: 13px; margin: 16px; }\r\n"
      "h1 { font-size: 22px; text-align: center; letter-spacing: 4px; margin: 0 0 6px 0; }\r\n"
      "table { width: 100%; border-collapse: collapse; }\r\n"
      "th, td { border: 1px solid #606060; padding: 3px 5px; }\r\n"
      "th { background: #e1eef3; }\r\ntd.num { text-align: right; white-space: nowrap; }\r\n"
      "tr.total td { font-weight: bold; }\r\ntr { page-break-inside: avoid; }\r\n</style>\r\n</head>\r\n<body>\r\n<h1>" +
      title + "</h1>\r\n<p>" + U("报价单:") + EscapeHtml(quoteName) + U(" &nbsp; 对照方案:") + EscapeHtml(planName) +
      U(" &nbsp; 日期:") + EscapeHtml(date) + "</p>\r\n<p>" + U("共 ") + std::to_string(check.lines) +
      U(" 行, 报价合计 ") + FormatCents(check.quoteTotal) + U(" 元; 发现 ") + std::to_string(check.findings.size()) +
      U(" 处问题, 涉及 ") + FormatCents(check.findingsMoney) + U(" 元.") + "</p>\r\n";
  // This branch returns early and has to close the body and the document itself, just as the end
  // of the table does below.
  if (check.findings.empty()) {
    page += "<p>" + U("没有发现问题.") + "</p>\r\n</body>\r\n</html>\r\n";
    return page;
  }
  page += "<table>\r\n<tr><th>" + U("序号") + "</th><th>" + U("类别") + "</th><th>" + U("报价单行") + "</th><th>" +
          U("报价") + "</th><th>" + U("对照") + "</th><th>" + U("金额(元)") + "</th></tr>\r\n";
  int n = 0;
  for (const QuoteFinding& f : check.findings) {
    // Rows keep the order that Run gave them and are numbered from 1. Only line, figure,
    // comparison and money are shown; the finding's full sentence is left for other uses.
    page += "<tr>" + PageCell("num", std::to_string(++n)) + PageCell("text", FindingKindLabel(f.kind)) +
            PageCell("text", EscapeHtml(f.line)) + PageCell("text", EscapeHtml(f.figure)) +
            PageCell("text", EscapeHtml(f.against)) + PageCell("num", FormatCents(f.money)) + "</tr>\r\n";
  }
  page += "<tr class=\"total\">" + PageCell("text", "") + PageCell("text", "") + PageCell("text", U("合计")) +
          PageCell("text", "") + PageCell("text", "") + PageCell("num", FormatCents(check.findingsMoney)) +
          "</tr>\r\n</table>\r\n</body>\r\n</html>\r\n";
  return page;
}

std::string WriteQuoteCheckPage(const QuoteCheck& check, const std::string& quoteName, const std::string& planName,
                                const std::string& appFolder, const std::string& date) {
  // The name is fixed, so each new page replaces the last one. The folder must end with its slash.
  const std::string path = appFolder + "temp/quote_check.html";
  CreateFolderPath(path);
  // An empty path tells the caller that nothing was written. A folder that could not be created
  // shows up here as well, as the write then fails.
  if (WriteFileReplace(path, BuildQuoteCheckPage(check, quoteName, planName, date)) != 0) return {};
  return path;
}

std::string FindingKindLabel(FindingKind kind) {
  // Without a default branch a compiler can warn when a new kind has no label; the return after
  // the switch serves values outside the enumeration.
  switch (kind) {
    case FindingKind::Quantity: return U("数量");
    case FindingKind::Price: return U("单价");
    case FindingKind::Missing: return U("缺项");
    case FindingKind::Twice: return U("重复");
    case FindingKind::Fee: return U("费用");
    case FindingKind::LineSum: return U("合价");
    case FindingKind::Total: return U("合计");
  }
  return {};
}

}  // namespace domivex
