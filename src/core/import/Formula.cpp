/*
 * Works out sheet formulas by recursive descent over their text, without building a tree. ValueOf
 * remembers the result of each formula; Evaluate parses one text, and a reference in it leads
 * through CellValue back to ValueOf, so formulas are resolved on demand whatever their order.
 * Failure travels as a flag in the parser state and as false returns. WorkOutFormulas changes the
 * sheet only at the end, while EvaluateFormula just reads it.
 */
#include "import/Formula.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

namespace domivex {

namespace {

// Counts Evaluate calls still waiting on one another, that is, formulas referring to formulas not
// yet worked out.
constexpr int kMaxNesting = 64;
// Cells visited by all formulas together: bounds the time a hostile file can take.
constexpr long kMaxVisits = 20'000'000;

// The column takes the low 20 bits, so it must stay below 1048576. Row 2, column 3 gives 2097155.
long long Key(int row, int column) { return (static_cast<long long>(row) << 20) | column; }

class CEvaluator {
 public:
  // Without a formula list, references see only the stored cells. If two formulas name the same
  // cell, the index keeps the later one.
  CEvaluator(const CImportSheet& sheet, const std::vector<SheetFormula>* formulas) : sheet_(sheet), formulas_(formulas) {
    if (formulas_) {
      for (std::size_t i = 0; i < formulas_->size(); ++i) index_[Key((*formulas_)[i].row, (*formulas_)[i].column)] = i;
      state_.assign(formulas_->size(), 0);
      values_.assign(formulas_->size(), 0);
    }
  }

  // Value of formula i; memoised; false when it cannot be worked out.
  bool ValueOf(std::size_t i, double& value) {
    if (state_[i] == 2) {
      value = values_[i];
      return true;
    }
    if (state_[i] != 0) return false;  // 1: a cycle; 3: failed before
    // Set before evaluating: when A1 refers to B1 and B1 back to A1, the second visit to A1 finds
    // 1 and fails where it would otherwise recurse without end.
    state_[i] = 1;
    const SheetFormula& f = (*formulas_)[i];
    double v = 0;
    // The text is written as seen from the anchor cell. For a formula three rows below its anchor,
    // A3 in the text means A6.
    const bool ok = Evaluate(f.text, f.row - f.anchorRow, f.column - f.anchorColumn, v);
    state_[i] = ok ? 2 : 3;
    values_[i] = v;
    value = v;
    return ok;
  }

  bool Evaluate(std::string_view text, int rowShift, int columnShift, double& value) {
    if (++depth_ > kMaxNesting) {
      --depth_;
      return false;
    }
    // A reference may start another Evaluate in the middle of this one, and both use p_, so the
    // outer position is put aside and restored.
    Parser saved = p_;
    p_ = Parser{text, 0, rowShift, columnShift, true};
    if (!p_.text.empty() && p_.text[0] == '=') ++p_.at;
    double v = Expression();
    Space();
    // Leftover text makes the formula fail, so "1+2 x" does not pass as 3.
    const bool ok = p_.ok && p_.at == p_.text.size() && std::isfinite(v);
    p_ = saved;
    --depth_;
    // Adding 0.0 turns a negative zero into a plain one.
    if (ok) value = v + 0.0;
    return ok;
  }

 private:
  struct Parser {
    std::string_view text;
    std::size_t at = 0;
    int rowShift = 0, columnShift = 0;
    bool ok = true;
  };

  void Space() {
    while (p_.at < p_.text.size() && (p_.text[p_.at] == ' ' || p_.text[p_.at] == '\n' || p_.text[p_.at] == '\r')) ++p_.at;
  }
  bool Eat(char c) {
    Space();
    if (p_.at < p_.text.size() && p_.text[p_.at] == c) {
      ++p_.at;
      return true;
    }
    return false;
  }
  // Returns 0 so that callers can leave in one statement. The flag stays down until Evaluate
  // restores the outer parser, and the loops in Expression and Term stop on it.
  double Fail() {
    p_.ok = false;
    return 0;
  }

  double Expression() {
    double v = Term();
    for (;;) {
      if (!p_.ok) return 0;
      if (Eat('+')) {
        v += Term();
      } else if (Eat('-')) {
        v -= Term();
      } else {
        return v;
      }
    }
  }
  double Term() {
    double v = Factor();
    for (;;) {
      if (!p_.ok) return 0;
      if (Eat('*')) {
        v *= Factor();
      } else if (Eat('/')) {
        const double d = Factor();
        if (d == 0) return Fail();
        v /= d;
      } else {
        return v;
      }
    }
  }
  double Factor() {
    // The sign applies after the percent: -50% is -(0.5).
    if (Eat('-')) return -Factor();
    if (Eat('+')) return Factor();
    double v = Primary();
    if (Eat('%')) v /= 100;
    return v;
  }

  // A cell reference at the parser: column letters and row digits, each maybe anchored by "$".
  bool Reference(int& row, int& column) {
    Space();
    std::size_t i = p_.at;
    const std::string_view t = p_.text;
    const bool absColumn = i < t.size() && t[i] == '$';
    if (absColumn) ++i;
    int c = 0, letters = 0;
    while (i < t.size() && ((t[i] >= 'A' && t[i] <= 'Z') || (t[i] >= 'a' && t[i] <= 'z')) && letters < 4) {
      // Base 26 with A as 1: AB is 1 * 26 + 2 = 28, which becomes column 27 counted from 0.
      // Clearing bit 0x20 makes the letter upper case.
      c = c * 26 + ((t[i] & ~0x20) - 'A' + 1);
      ++i, ++letters;
    }
    // The loop takes up to four letters so that a longer name is refused here and not cut to a
    // column of three.
    if (letters == 0 || letters > 3) return false;
    const bool absRow = i < t.size() && t[i] == '$';
    if (absRow) ++i;
    int r = 0, digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9' && digits < 8) r = r * 10 + (t[i++] - '0'), ++digits;
    if (digits == 0 || r < 1) return false;
    // "SUM(" and the like are names, not references.
    if (i < t.size() && (t[i] == '(' || t[i] == '!' || (t[i] >= 'A' && t[i] <= 'Z') || t[i] == '_')) return false;
    // A part anchored by "$" ignores the shift; the others move with the formula.
    row = r - 1 + (absRow ? 0 : p_.rowShift);
    column = c - 1 + (absColumn ? 0 : p_.columnShift);
    if (row < 0 || column < 0 || row >= kImportMaxSheetRows || column >= kImportMaxSheetColumns) return false;
    // The position moves past the reference only on success, so a caller can read the same text as
    // a function name.
    p_.at = i;
    return true;
  }

  // A cell's value: a number, a blank as 0, a formula worked out; anything else fails.
  bool CellValue(int row, int column, bool inSum, double& value) {
    if (++visits_ > kMaxVisits) return false;
    if (formulas_) {
      const auto it = index_.find(Key(row, column));
      if (it != index_.end()) {
        if (ValueOf(it->second, value)) return true;
        // A formula that fails may still fall back on its stored cell, but only if it is marked as
        // cached.
        if (!(*formulas_)[it->second].cached) return false;
      }
    }
    const ImportCell* cell = sheet_.Find(row, column);
    if (!cell) {
      value = 0;
      return true;
    }
    if (cell->kind == CellKind::Formula) return false;
    std::string_view t = cell->Text();
    bool percent = false;
    // A text such as 12% counts as 0.12.
    if (!t.empty() && t.back() == '%') {
      percent = true;
      t.remove_suffix(1);
    }
    const char* end = t.data() + t.size();
    double v = 0;
    const auto r = std::from_chars(t.data(), end, v);
    if (r.ec != std::errc() || r.ptr != end || !std::isfinite(v)) {
      // SUM passes over texts, arithmetic cannot.
      if (inSum && cell->kind == CellKind::Text) {
        value = 0;
        return true;
      }
      return false;
    }
    value = percent ? v / 100 : v;
    return true;
  }

  double Sum() {
    double total = 0;
    if (Eat(')')) return 0;
    do {
      int r1, c1;
      // Remembered because only the character after a reference tells whether it stands alone. In
      // SUM(A1*2) the "*" sends the parser back here to read A1*2 as an expression.
      const std::size_t mark = p_.at;
      if (Reference(r1, c1)) {
        int r2 = r1, c2 = c1;
        if (Eat(':') && !Reference(r2, c2)) return Fail();
        // Corners may come in either order: B3:A1 is summed as A1:B3.
        if (r2 < r1) std::swap(r1, r2);
        if (c2 < c1) std::swap(c1, c2);
        Space();
        if (p_.at < p_.text.size() && p_.text[p_.at] != ',' && p_.text[p_.at] != ')') {
          // A reference that starts a longer expression ("A1*2").
          p_.at = mark;
          total += Expression();
        } else {
          total += RangeSum(r1, c1, r2, c2);
        }
      } else {
        total += Expression();
      }
      if (!p_.ok) return 0;
    } while (Eat(','));
    if (!Eat(')')) return Fail();
    return total;
  }

  double RangeSum(int r1, int c1, int r2, int c2) {
    double total = 0;
    // Stored cells of the range, and formulas without a stored cell (none: every formula cell is stored).
    const auto& rows = sheet_.Rows();
    // A binary search, so the rows must be sorted by index. Only stored cells are visited, which
    // keeps a huge, mostly empty range cheap.
    auto it = std::lower_bound(rows.begin(), rows.end(), r1, [](const auto& r, int i) { return r.index < i; });
    for (; it != rows.end() && it->index <= r2; ++it) {
      const ImportCell* cells = sheet_.CellsOf(*it);
      for (std::uint32_t k = 0; k < it->count; ++k) {
        if (cells[k].column < c1 || cells[k].column > c2) continue;
        double v = 0;
        if (!CellValue(it->index, cells[k].column, true, v)) return Fail();
        total += v;
      }
      // Each row costs a visit too, so rows without a cell in the range also count towards the
      // limit.
      if (++visits_ > kMaxVisits) return Fail();
    }
    return total;
  }

  double Primary() {
    Space();
    if (!p_.ok || p_.at >= p_.text.size()) return Fail();
    const char c = p_.text[p_.at];
    if (c == '(') {
      ++p_.at;
      const double v = Expression();
      if (!Eat(')')) return Fail();
      return v;
    }
    if ((c >= '0' && c <= '9') || c == '.') {
      double v = 0;
      const auto r = std::from_chars(p_.text.data() + p_.at, p_.text.data() + p_.text.size(), v);
      if (r.ec != std::errc()) return Fail();
      p_.at = static_cast<std::size_t>(r.ptr - p_.text.data());
      return v;
    }
    int row, column;
    // Tried before function names: SUM has no digits after its letters and ROUND has too many
    // letters, so both are refused and read as names below.
    if (Reference(row, column)) {
      double v = 0;
      if (!CellValue(row, column, false, v)) return Fail();
      return v;
    }
    std::size_t end = p_.at;
    while (end < p_.text.size() && ((p_.text[end] >= 'A' && p_.text[end] <= 'Z') || (p_.text[end] >= 'a' && p_.text[end] <= 'z'))) {
      ++end;
    }
    std::string name(p_.text.substr(p_.at, end - p_.at));
    for (char& ch : name) ch = static_cast<char>(ch & ~0x20);
    p_.at = end;
    if (!Eat('(')) return Fail();
    if (name == "SUM") return Sum();
    if (name == "ROUND") {
      const double x = Expression();
      if (!Eat(',')) return Fail();
      const double digits = Expression();
      // Only whole digit counts from -15 to 15 are accepted.
      if (!Eat(')') || !p_.ok || digits != std::floor(digits) || std::fabs(digits) > 15) return Fail();
      return Round(x, static_cast<int>(digits));
    }
    return Fail();
  }

  // Half away from zero on the decimal a sheet shows (15 digits), as spreadsheets round.
  static double Round(double x, int digits) {
    const double scale = std::pow(10.0, digits);
    // to_chars and from_chars: the same whatever the process locale.
    char text[64];
    // 1.005 * 100 is slightly below 100.5 in binary. Fifteen digits write it as 100.5, which
    // rounds to 101 and gives 1.01 where the raw product would give 1.
    const auto written = std::to_chars(text, text + sizeof text, x * scale, std::chars_format::general, 15);
    double scaled = x * scale;
    std::from_chars(text, written.ptr, scaled);
    return std::round(scaled) / scale;
  }

  const CImportSheet& sheet_;
  const std::vector<SheetFormula>* formulas_;
  std::unordered_map<long long, std::size_t> index_;
  std::vector<char> state_;
  std::vector<double> values_;
  Parser p_;
  int depth_ = 0;
  long visits_ = 0;
};

}  // namespace

std::string NumberText(double value) {
  value += 0.0;
  char text[64];
  // Fixed notation below 1e15 keeps 100000 from being written as 1e+05.
  const auto r = std::fabs(value) < 1e15 ? std::to_chars(text, text + sizeof text, value, std::chars_format::fixed)
                                         : std::to_chars(text, text + sizeof text, value);
  return std::string(text, r.ptr);
}

void WorkOutFormulas(CImportSheet& sheet, const std::vector<SheetFormula>& formulas) {
  if (formulas.empty()) return;
  CEvaluator evaluator(sheet, &formulas);
  std::vector<std::pair<std::size_t, double>> results;
  for (std::size_t i = 0; i < formulas.size(); ++i) {
    double v = 0;
    // Formulas that fail are left out, so their cells keep what the sheet already had.
    if (evaluator.ValueOf(i, v)) results.emplace_back(i, v);
  }
  // Written after all are worked out, so each formula saw the file's own cells.
  for (const auto& [i, v] : results) sheet.Replace(formulas[i].row, formulas[i].column, NumberText(v), CellKind::Number);
}

bool EvaluateFormula(const CImportSheet& sheet, std::string_view formula, double& value) {
  CEvaluator evaluator(sheet, nullptr);
  return evaluator.Evaluate(formula, 0, 0, value);
}

}  // namespace domivex
