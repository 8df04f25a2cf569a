/*
 * Turns a sheet's cells into the items of a plan. GuessColumns settles which column holds which
 * field, from a header row or else from the cells' content. BuildImportItems then walks the data
 * rows once, sets totals, fees and section headings aside, reads the rest as items and reports
 * what it could not take as it stood. Both lean on ReadImportNumber to tell a number from a text.
 * Texts stay UTF-8 until an item is filled in, where they become GBK. AppendImportedItems puts
 * finished items into a plan, links them to rooms and saves it.
 */
#include "import/ItemImport.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "common/Gbk.h"
#include "common/Numbers.h"
#include "plans/Rooms.h"
#include "plans/WorkGuide.h"

namespace domivex {

namespace {

// ---- UTF-8 text ----

// Bytes of the white space (ASCII, U+3000, U+00A0) at text[i]; 0 when none.
std::size_t SpaceAt(std::string_view t, std::size_t i) {
  // i must be below t.size(), as t[i] is read unchecked; compare clips its range, so the longer
  // spaces may be tested near the end.
  const unsigned char b = static_cast<unsigned char>(t[i]);
  if (b == ' ' || b == '\t' || b == '\r' || b == '\n' || b == '\v' || b == '\f') return 1;
  if (t.compare(i, 3, "\xE3\x80\x80") == 0) return 3;
  if (t.compare(i, 2, "\xC2\xA0") == 0) return 2;
  return 0;
}

std::string_view TrimText(std::string_view t) {
  std::size_t n;
  while (!t.empty() && (n = SpaceAt(t, 0)) > 0) t.remove_prefix(n);
  // From the back the wide spaces have to be matched as whole sequences: a last byte of 0x80 or
  // 0xA0 may also end some other character.
  for (;;) {
    if (t.empty()) break;
    if (t.size() >= 3 && t.substr(t.size() - 3) == "\xE3\x80\x80") {
      t.remove_suffix(3);
    } else if (t.size() >= 2 && t.substr(t.size() - 2) == "\xC2\xA0") {
      t.remove_suffix(2);
    } else if (SpaceAt(t, t.size() - 1) == 1) {
      t.remove_suffix(1);
    } else {
      break;
    }
  }
  return t;
}

bool IsBlank(std::string_view t) { return TrimText(t).empty(); }

bool Contains(std::string_view t, std::string_view part) { return t.find(part) != std::string_view::npos; }
bool StartsWith(std::string_view t, std::string_view s) { return t.substr(0, s.size()) == s; }
bool EndsWith(std::string_view t, std::string_view s) { return t.size() >= s.size() && t.substr(t.size() - s.size()) == s; }

// Goes by the lead byte alone; a stray continuation byte counts as 1, so a walk over the text
// moves on in any case.
std::size_t CharLength(unsigned char lead) { return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1; }

int CountChars(std::string_view t) {
  int n = 0;
  // Counts the bytes that are not UTF-8 continuation bytes, which is one for each character.
  for (unsigned char c : t) n += (c & 0xC0) != 0x80;
  return n;
}

// The first `chars` characters.
std::string_view LeftChars(std::string_view t, int chars) {
  std::size_t i = 0;
  for (int k = 0; k < chars && i < t.size(); ++k) i += CharLength(static_cast<unsigned char>(t[i]));
  // A last character that is cut short can carry i past the end, hence the min.
  return t.substr(0, std::min(i, t.size()));
}

// One line of a plan file: no TAB or line break may stay in a field.
std::string Flatten(std::string_view t) {
  std::string out(t);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n') {
      // Erasing the CR leaves the LF at i, which the next test turns into a space, so a CR LF pair
      // gives one space and not two.
      out.erase(i, 1);
    }
    if (out[i] == '\r' || out[i] == '\n' || out[i] == '\t') out[i] = ' ';
  }
  return out;
}

// A cell's text as a problem line shows it: on one line, at most a few words.
std::string Snippet(std::string_view t) {
  constexpr int kChars = 24;
  // Cuts to 25 characters before flattening, so a cell of thousands of characters is not copied
  // whole. The length test below uses the original text, because flattening can shorten it.
  std::string flat = Flatten(LeftChars(t, kChars + 1));
  if (CountChars(t) > kChars) flat = std::string(LeftChars(flat, kChars)) + "…";
  return flat;
}

// Spaces (full-width too) and colons taken out: "合  计：" → "合计".
std::string LabelOf(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  for (std::size_t i = 0; i < t.size();) {
    if (const std::size_t n = SpaceAt(t, i)) {
      i += n;
    } else if (t[i] == ':') {
      ++i;
    } else if (t.compare(i, 3, "：") == 0) {
      i += 3;
    } else {
      // Copying byte by byte is sound: the spaces and the wide colon begin with lead bytes, which
      // do not occur inside another UTF-8 character.
      out += t[i++];
    }
  }
  return out;
}

// The pattern must take the text first and may then take one %lld. Results over 511 bytes are cut,
// so callers pass short fixed names here and append cell texts outside.
std::string Format(const char* pattern, const std::string& a, long long n = 0) {
  char text[512];
  std::snprintf(text, sizeof text, pattern, a.c_str(), n);
  return text;
}

// ---- columns ----

const char* const kOwnHeader[] = {"序号", "装修内容", "材料/型号/说明", "单价", "数量"};

// Our export's header, with the unit column or from before it had one.
bool IsOwnHeader(const CImportSheet& sheet, int row) {
  // All five names must stand in columns 0 to 4 exactly; a sheet with a column put in before them
  // goes through the general header search instead.
  for (int c = 0; c < 5; ++c) {
    if (TrimText(sheet.Text(row, c)) != kOwnHeader[c]) return false;
  }
  // Columns after the total (an actual amount, a note) leave the mapping as it is.
  const std::string_view f = TrimText(sheet.Text(row, 5)), g = TrimText(sheet.Text(row, 6));
  return (f == "单位" && g == "总计") || f == "总计";
}

// Kept apart from -1, which means no field, and from the field numbers, which start at 0.
constexpr int kAmountHeader = -2;

// What a header cell names: "单价(元)" is the price, "项目名称" the material,
// "合价" the amount column.
int FieldOfHeader(std::string_view cell) {
  std::string_view t = TrimText(cell);
  // A unit in brackets at the end says nothing of the field.
  for (const auto& [open, close] : {std::pair{"(", ")"}, std::pair{"（", "）"}}) {
    // "单价(元)" is cut at its last opening bracket to "单价". A header that is nothing but a bracket
    // becomes empty and names no field.
    if (EndsWith(t, close)) {
      const std::size_t at = t.rfind(open);
      if (at != std::string_view::npos) t = TrimText(t.substr(0, at));
    }
  }
  if (t.empty()) return -1;
  struct Names {
    ImportField field;
    std::vector<std::string_view> exact, parts;
  };
  static const std::vector<Names> names = {
      {ImportField::Unit, {"单位"}, {"单位"}},
      {ImportField::Price, {"单价", "价格", "报价", "综合单价"}, {"单价", "价格", "报价"}},
      {ImportField::Quantity, {"数量", "工程量"}, {"数量", "工程量"}},
      {ImportField::Category,
       {"装修内容", "类别", "项目", "分类", "工程项目", "施工项目", "工程类别"},
       {"装修内容", "类别"}},
      {ImportField::Material,
       {"材料/型号/说明", "材料", "名称", "型号", "说明", "品名", "规格", "项目名称"},
       {"材料", "名称", "型号", "说明", "品名", "规格"}},
      {ImportField::Note, {"备注"}, {"备注"}},
  };
  // Whole names of all fields are tried before any part of a name. So "项目名称" is found as the
  // material here, before the test for "项目" at the end could make it the category.
  for (const Names& n : names) {
    for (std::string_view e : n.exact) {
      if (t == e) return static_cast<int>(n.field);
    }
  }
  // Amounts and totals are no prices, whatever else their header says.
  for (std::string_view word : {"总", "合计", "金额", "小计", "合价"}) {
    if (Contains(t, word)) return kAmountHeader;
  }
  // The order of the table decides when several parts fit: "材料单价" holds both "单价" and "材料" and is
  // the price, because Price stands before Material.
  for (const Names& n : names) {
    for (std::string_view part : n.parts) {
      if (Contains(t, part)) return static_cast<int>(n.field);
    }
  }
  if (Contains(t, "项目")) return static_cast<int>(ImportField::Category);
  return -1;
}

// Without a header: text columns hold the work and the material (a column of
// short words the unit), number columns the price and then the quantity.
void GuessFromContent(const CImportSheet& sheet, ImportColumns& columns) {
  const int sampleEnd = std::min(sheet.RowEnd(), 20);
  const int width = std::min(sheet.ColumnEnd(), 200);
  for (int c = 0; c < width; ++c) {
    int numbers = 0, texts = 0, longest = 0;
    for (int r = 0; r < sampleEnd; ++r) {
      const std::string_view cell = TrimText(sheet.Text(r, c));
      if (cell.empty()) continue;
      double value = 0;
      if (ReadImportNumber(cell, value)) {
        ++numbers;
      } else {
        ++texts;
        longest = std::max(longest, CountChars(cell));
      }
    }
    if (numbers == 0 && texts == 0) continue;
    // Gives column c the field if no earlier column has it; false lets the caller try its second
    // choice.
    auto take = [&columns, c](ImportField f) {
      if (columns[f] >= 0) return false;
      columns[f] = c;
      return true;
    };
    // A column with as many texts as numbers counts as text.
    if (numbers > texts) {
      if (!take(ImportField::Price)) take(ImportField::Quantity);
    } else if (longest <= 3 && columns[ImportField::Category] >= 0) {
      if (!take(ImportField::Unit)) take(ImportField::Material);
    } else if (!take(ImportField::Category)) {
      take(ImportField::Material);
    }
  }
}

// ---- rows that are not items ----

enum class TotalKind { None, Sub, Direct, Grand };

// 小计, 合计, 总计, 总价, 工程总造价, 直接费合计 …, also after a prefix ("主卧小计").
TotalKind TotalOf(const std::string& label) {
  if (label.empty() || CountChars(label) > 16) return TotalKind::None;
  // Tested first because "直接费小计" and "直接费合计" also end in the words for a subtotal and a grand
  // total below.
  for (std::string_view direct : {"直接费", "直接费合计", "直接费小计", "直接工程费", "工程直接费"}) {
    if (EndsWith(label, direct)) return TotalKind::Direct;
  }
  if (EndsWith(label, "小计")) return TotalKind::Sub;
  for (std::string_view grand : {"合计", "总计", "共计", "总价", "总造价", "总金额", "总额", "合计金额", "总报价"}) {
    if (EndsWith(label, grand)) return TotalKind::Grand;
  }
  return TotalKind::None;
}

// `itemLike`: the row has a price and a quantity, as an item line has; then
// only the fee's own name (maybe with a note in brackets) makes it a fee row.
bool FeeOf(const std::string& label, bool itemLike, FeeKind& kind) {
  if (label.empty() || CountChars(label) > 24) return false;
  struct Word {
    std::string_view word;
    FeeKind kind;
  };
  static const Word words[] = {{"管理费", FeeKind::Management}, {"设计费", FeeKind::Design},
                               {"不可预见费", FeeKind::Contingency}, {"优惠", FeeKind::Discount},
                               {"折扣", FeeKind::Discount},        {"税金", FeeKind::Tax},
                               {"税费", FeeKind::Tax},             {"增值税", FeeKind::Tax}};
  // The label names the fee ("管理费", "管理费(直接费×5%)", "工程管理费"), not a
  // text that mentions one ("含管理费" in a row of its own words still ends with it,
  // so notes are never read for labels).
  const std::string title = SectionTitle(label);
  // A numbered label is judged without its number: "一、管理费" is compared as "管理费".
  const std::string_view named = title.empty() ? std::string_view(label) : std::string_view(title);
  for (const Word& w : words) {
    // The name alone or the name with a bracket right after it, as in "管理费(直接费×5%)", passes even
    // on a row with price and quantity.
    const bool own = named == w.word || (StartsWith(named, w.word) && (named.substr(w.word.size(), 1) == "(" ||
                                                                      named.substr(w.word.size(), 3) == "（"));
    // Without price and quantity a looser match is enough: "工程管理费" ends with the word and is a fee
    // there, but on an item-like row it stays an item.
    if (own || (!itemLike && (StartsWith(named, w.word) || EndsWith(named, w.word)))) {
      kind = w.kind;
      return true;
    }
  }
  return label == "税" || label == "税率";
}

// Chinese numerals of section numbering.
bool IsNumeral(std::string_view t, std::size_t i, std::size_t& length) {
  static const std::string_view numerals[] = {"一", "二", "三", "四", "五", "六", "七", "八", "九", "十", "百", "零", "〇"};
  for (std::string_view n : numerals) {
    // Sets length for the caller to step over: 3 bytes for a Chinese numeral, 1 for a digit. i
    // must be below t.size(), since t[i] is read after this loop.
    if (t.compare(i, n.size(), n) == 0) {
      length = n.size();
      return true;
    }
  }
  if (t[i] >= '0' && t[i] <= '9') {
    length = 1;
    return true;
  }
  return false;
}

}  // namespace

// Gives the title without its number, or an empty string when the text does not start with section
// numbering. "(二)厨房" gives "厨房", "第一部分 客厅" gives "客厅", and "1.5" gives nothing.
std::string SectionTitle(std::string_view text) {
  std::string_view t = TrimText(text);
  if (t.empty()) return {};
  std::size_t i = 0, n = 0;
  bool numbered = false;
  // Moves i over a run of numerals, so "十二" is taken as a whole; false when there is none at i.
  auto numerals = [&]() {
    const std::size_t start = i;
    while (i < t.size() && IsNumeral(t, i, n)) i += n;
    return i > start;
  };
  if (StartsWith(t, "（") || StartsWith(t, "(")) {
    i = StartsWith(t, "（") ? 3 : 1;
    // The closing bracket may be of the other width than the opening one, as in "（1)".
    if (numerals() && (t.compare(i, 3, "）") == 0 || t.compare(i, 1, ")") == 0)) {
      i += t.compare(i, 3, "）") == 0 ? 3 : 1;
      numbered = true;
    }
  } else if (StartsWith(t, "第")) {
    i = 3;
    if (numerals()) {
      // "部分" must come before "部", or "第一部分" would leave "分" at the head of the title.
      for (std::string_view part : {"部分", "章", "节", "项", "部"}) {
        if (t.compare(i, part.size(), part) == 0) {
          i += part.size();
          numbered = true;
          break;
        }
      }
    }
  } else {
    // Only the first character is looked at: a number that starts with a digit needs "、" after it,
    // while "一" may also be followed by a point or a space.
    const bool chinese = !(t[0] >= '0' && t[0] <= '9');
    if (numerals()) {
      // "一、" "二." "三．"; digits only with "、" (1.5 is a number, 1、客厅 a heading).
      for (std::string_view mark : {"、", "．", ".", " ", "\xE3\x80\x80"}) {
        if (t.compare(i, mark.size(), mark) == 0 && (chinese || mark == "、")) {
          i += mark.size();
          numbered = true;
          break;
        }
      }
    }
  }
  if (!numbered) return {};
  std::string_view title = TrimText(t.substr(i));
  while (EndsWith(title, ":") || EndsWith(title, "：")) title = TrimText(title.substr(0, title.size() - (EndsWith(title, ":") ? 1 : 3)));
  // A numbered text of more than 30 characters is no heading, so a long numbered work description
  // can still become an item.
  if (title.empty() || CountChars(title) > 30) return {};
  return std::string(title);
}

bool IsRoomName(std::string_view title) {
  std::string t(TrimText(title));
  for (std::string_view suffix : {"部分", "区域", "区", "空间", "工程", "装修"}) {
    // At most one suffix is taken off, and "区域" is tried before "区". The size test keeps a title
    // that is only the suffix from becoming empty.
    if (EndsWith(t, suffix) && t.size() > suffix.size()) {
      t.resize(t.size() - suffix.size());
      break;
    }
  }
  static const std::string_view rooms[] = {
      "客厅",   "餐厅",   "客餐厅", "主卧",   "次卧",   "卧室",   "主卧室", "次卧室", "儿童房", "老人房",
      "书房",   "厨房",   "卫生间", "主卫",   "次卫",   "公卫",   "客卫",   "阳台",   "生活阳台", "玄关",
      "过道",   "走廊",   "衣帽间", "储物间", "储藏室", "楼梯",   "门厅",   "保姆房", "洗衣房", "多功能房",
      "茶室",   "影音室", "客房",   "主卫生间", "次卫生间", "露台",   "花园",   "地下室", "阁楼",   "餐客厅"};
  for (std::string_view r : rooms) {
    if (t == r) return true;
  }
  // "客厅及餐厅", "主卧、次卧": rooms joined.
  for (std::string_view joint : {"及", "和", "与", "、", "/"}) {
    const std::size_t at = t.find(joint);
    // Both sides of the joint must be rooms. "主卧、次卧及书房" splits at "及" first, then its left side at
    // "、". Each call gets a shorter text, so the recursion ends, and an empty side is no room.
    if (at != std::string::npos && at > 0) return IsRoomName(t.substr(0, at)) && IsRoomName(t.substr(at + joint.size()));
  }
  return false;
}

ImportColumns GuessColumns(const CImportSheet& sheet) {
  ImportColumns columns;
  const int scan = std::min(sheet.RowEnd(), 30);
  for (int r = 0; r < scan; ++r) {
    // FindRow first, so a row without cells does not cost the column lookups.
    if (!sheet.FindRow(r) || !IsOwnHeader(sheet, r)) continue;
    columns.ownExport = true;
    columns.headerRow = r;
    columns.firstDataRow = r + 1;
    // Column 0 holds the export's running number and is mapped to no field.
    columns[ImportField::Category] = 1;
    columns[ImportField::Material] = 2;
    columns[ImportField::Price] = 3;
    columns[ImportField::Quantity] = 4;
    const bool unit = TrimText(sheet.Text(r, 5)) == "单位";
    if (unit) columns[ImportField::Unit] = 5;
    // With a unit column the total is in column 6 and a note in 7; without one they are in 5 and
    // 6.
    columns.amountColumn = unit ? 6 : 5;
    // Notes, when the plan had any, follow the total.
    if (TrimText(sheet.Text(r, columns.amountColumn + 1)) == "备注") columns[ImportField::Note] = columns.amountColumn + 1;
    return columns;

  }
  // The header is the row among the first twenty that names the most fields (two at least).
  int best = 1;
  for (const CImportSheet::Row& row : sheet.Rows()) {
    if (row.index >= 20) break;
    ImportColumns found;
    int named = 0;
    const ImportCell* cells = sheet.CellsOf(row);
    for (std::uint32_t k = 0; k < row.count; ++k) {
      const int f = FieldOfHeader(cells[k].Text());
      // An amount column is remembered but does not count as a named field, since it fills nothing
      // in an item.
      if (f == kAmountHeader) {
        if (found.amountColumn < 0) found.amountColumn = cells[k].column;
        continue;
      }
      // The first column that names a field keeps it; a second "名称" further right is passed over.
      if (f < 0 || found.column[f] >= 0) continue;
      found.column[f] = cells[k].column;
      ++named;
    }
    if (named > best) {
      best = named;
      // Replaces the whole mapping, the amount column included, so nothing of a weaker header row
      // stays behind.
      columns = found;
      columns.headerRow = row.index;
      columns.firstDataRow = row.index + 1;
    }
  }
  if (columns.headerRow < 0) GuessFromContent(sheet, columns);
  return columns;
}

// Rewrites wide characters to ASCII, checks the form by hand and gives from_chars only what
// passed, so "12元", "inf" or a formula is refused. value is written on success alone; a caller's
// default survives a failure.
bool ReadImportNumber(std::string_view text, double& value) {
  // Full-width digits, point, comma and signs as Chinese input methods type them; a currency sign before.
  std::string t;
  const std::string_view trimmed = TrimText(text);
  if (trimmed.size() > 64) return false;
  t.reserve(trimmed.size());
  for (std::size_t i = 0; i < trimmed.size();) {
    const unsigned char b = static_cast<unsigned char>(trimmed[i]);
    if (b == 0xEF && i + 2 < trimmed.size()) {
      const unsigned char b1 = static_cast<unsigned char>(trimmed[i + 1]), b2 = static_cast<unsigned char>(trimmed[i + 2]);
      // Puts the three UTF-8 bytes together: "５" is EF BC 95, which gives U+FF15 and so the digit
      // 5.
      const unsigned cp = ((b & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F);
      if (cp >= 0xFF10 && cp <= 0xFF19) {
        t += static_cast<char>('0' + (cp - 0xFF10));
      } else if (cp == 0xFF0E) {
        t += '.';
      } else if (cp == 0xFF0C) {
        t += ',';
      } else if (cp == 0xFF0D) {
        t += '-';
      } else if (cp == 0xFF0B) {
        t += '+';
      } else if (cp == 0xFFE5 && t.empty()) {
        // Both yen signs become one mark, accepted only as the first character. The sign of the
        // number must follow it: "¥-5" is read, "-¥5" is not.
        t += '$';
      } else {
        return false;
      }
      i += 3;
    } else if (trimmed.compare(i, 2, "\xC2\xA5") == 0 && t.empty()) {
      t += '$';
      i += 2;
    } else {
      t += static_cast<char>(b);
      ++i;
    }
  }
  std::string_view v = t;
  if (!v.empty() && v[0] == '$') v = TrimText(v.substr(1));
  // Plain ("-12.5", ".5", "5.", "1e3") or grouped by threes ("1,280.50").
  std::string plain;
  std::size_t i = 0;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) plain += v[i++];
  const std::size_t digitsStart = i;
  bool grouped = false;
  // Commas are left out of plain, but their places are checked against the original text below.
  while (i < v.size() && ((v[i] >= '0' && v[i] <= '9') || v[i] == ',')) {
    if (v[i] == ',') {
      grouped = true;
    } else {
      plain += v[i];
    }
    ++i;
  }
  if (grouped) {
    // 1–3 digits, then groups of exactly three.
    const std::string_view whole = v.substr(digitsStart, i - digitsStart);
    const std::size_t first = whole.find(',');
    if (first == 0 || first > 3) return false;
    // Each step covers a comma and three digits. In "1,280" the comma is at 1 and 1 + 4 reaches
    // the end, so it passes; in "12,34" 2 + 4 goes past the end and it is refused.
    for (std::size_t at = first; at < whole.size(); at += 4) {
      if (whole[at] != ',' || at + 4 > whole.size()) return false;
      for (std::size_t k = 1; k <= 3; ++k) {
        if (whole[at + k] < '0' || whole[at + k] > '9') return false;
      }
    }
  }
  // A sign in plain is no digit, so "-" and "." are refused while ".5" and "5." pass.
  const bool intDigits = plain.size() > (plain.empty() || (plain[0] != '+' && plain[0] != '-') ? 0u : 1u);
  bool fracDigits = false;
  if (i < v.size() && v[i] == '.') {
    plain += v[i++];
    while (i < v.size() && v[i] >= '0' && v[i] <= '9') plain += v[i++], fracDigits = true;
  }
  if (!intDigits && !fracDigits) return false;
  // Grouping and an exponent do not go together: "1,280e3" stops at the e and fails the end test.
  if (!grouped && i < v.size() && (v[i] == 'e' || v[i] == 'E')) {
    plain += v[i++];
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) plain += v[i++];
    bool expDigits = false;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9') plain += v[i++], expDigits = true;
    if (!expDigits) return false;
  }
  if (i != v.size()) return false;
  std::string_view p = plain;
  // from_chars takes no leading plus, though it does take one in the exponent.
  if (!p.empty() && p[0] == '+') p.remove_prefix(1);
  double d = 0;
  const auto r = std::from_chars(p.data(), p.data() + p.size(), d);
  // A number too large for a double, such as 1e999, comes back with an error and is refused here.
  if (r.ec != std::errc() || r.ptr != p.data() + p.size() || !std::isfinite(d)) return false;
  // Adding 0.0 turns a negative zero into a plain one, so "-0" does not show a sign later.
  value = d + 0.0;
  return true;
}

namespace {

// A percentage written in the row: "5%", "直接费×5%", "５％"; false when none.
bool PercentIn(std::string_view text, double& percent) {
  std::size_t at = text.find('%');
  std::size_t signBytes = 1;
  if (at == std::string_view::npos) {
    at = text.find("％");
    signBytes = 3;
  }
  if (at == std::string_view::npos) return false;
  std::size_t start = at;
  while (start > 0 && ((text[start - 1] >= '0' && text[start - 1] <= '9') || text[start - 1] == '.')) --start;
  // No digit right before the sign, as in "5 %", counts as no percentage. A minus is not taken
  // along, so "-5%" is read as 5.
  if (start == at) return false;
  (void)signBytes;
  return ReadImportNumber(text.substr(start, at - start), percent);
}

// Four decimals with the closing zeros taken off: 5.0000 becomes "5" and 3.2500 becomes "3.25".
// The point is there in any case, so the zeros of 100 are not touched.
std::string PercentText(double percent) {
  char text[64];
  // to_chars: a decimal point whatever the process locale.
  const auto written = std::to_chars(text, text + sizeof text, percent, std::chars_format::fixed, 4);
  std::string s(text, written.ptr);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

bool CentsOf(double value, CentsAmount& out) {
  Cents c;
  // The bound on yuan keeps the product with 100 well inside 64 bits. Yuan 12, cents 34 and the
  // negative flag give -1234.
  if (!RoundToCents(value, c) || c.yuan > 9'000'000'000'000ULL) return false;
  const std::int64_t cents = static_cast<std::int64_t>(c.yuan) * 100 + c.cents;
  out = {true, c.negative ? -cents : cents};
  return true;
}

// Cut to the unit box's bytes, on a GBK character boundary.
std::string CutGbk(const std::string& gbk, std::size_t bytes) {
  std::size_t i = 0;
  while (i < gbk.size()) {
    const std::size_t n = Gbk::IsLead(static_cast<unsigned char>(gbk[i])) ? 2 : 1;
    // A character that would cross the limit is left out whole: with 5 bytes allowed, three
    // two-byte characters are cut to 4 bytes.
    if (i + n > bytes) break;
    i += n;
  }
  return gbk.substr(0, i);
}

// A row can give a rate, an amount, both or neither. OfferFees goes by the rate when there is one,
// except for the design fee, where the amount comes first.
struct RawFee {
  FeeKind kind;
  int row;
  std::string label;
  bool hasRate = false, hasAmount = false;
  double rate = 0;  // percent
  CentsAmount amount;
};

const char* FeeName(FeeKind kind) {
  switch (kind) {
    case FeeKind::Management:
      return "管理费";
    case FeeKind::Design:
      return "设计费";
    case FeeKind::Contingency:
      return "不可预见费";
    case FeeKind::Discount:
      return "优惠";
    case FeeKind::Tax:
      return "税金";
  }
  return "";
}

// The sheet's fee rows as the plan's fees: a rate as a rate; an amount where
// the plan keeps a rate is turned into the rate it comes to.
// A plan whose items come to `direct`, for the fee rules (one line holds the sum).
void PlanOfDirect(CentsAmount direct, CPlan& plan) {
  plan.items.assign(1, PlanItem());
  plan.items[0].total = FormatCents(direct, false);
}

// Each fee accepted is also written into the scratch plan, so that ComputeFees can give the base
// for a tax with the fees before it counted in. The order of the kinds in the loop matters for
// that.
void OfferFees(const std::vector<RawFee>& raw, CentsAmount direct, ImportOutcome& out) {
  if (raw.empty()) return;
  CPlan scratch;
  PlanOfDirect(direct, scratch);
  auto rateOf = [](CentsAmount amount, CentsAmount base, double& percent) {
    if (!amount.fits || !base.fits || base.cents == 0) return false;
    // Both are cents, so the unit falls out: 1,500.00 on 30,000.00 is 150000 × 100 / 3000000 = 5.
    // The rate is then rounded to two decimals. A negative base gives a negative rate, which is
    // refused, and a base of zero was turned away before the division.
    percent = static_cast<double>(std::llabs(amount.cents)) * 100.0 / static_cast<double>(base.cents);
    percent = std::round(percent * 100) / 100;
    return percent >= 0 && percent <= 1000;
  };
  // In the order the budget works them out, so a tax given as an amount finds its base.
  for (FeeKind kind : {FeeKind::Management, FeeKind::Design, FeeKind::Contingency, FeeKind::Discount, FeeKind::Tax}) {
    const auto it = std::find_if(raw.begin(), raw.end(), [kind](const RawFee& f) { return f.kind == kind; });
    if (it == raw.end()) continue;
    FeeOffer offer;
    offer.kind = kind;
    offer.row = it->row;
    offer.label = it->label;
    double percent = 0;
    std::string note;
    switch (kind) {
      case FeeKind::Management:
      case FeeKind::Contingency:
      case FeeKind::Tax: {
        // The tax is worked out on what stands before tax with the earlier fees in, the other two
        // on the items' sum.
        const CentsAmount base = kind == FeeKind::Tax ? ComputeFees(scratch).beforeTax : direct;
        if (it->hasRate) {
          percent = it->rate;
        } else if (!it->hasAmount || !rateOf(it->amount, base, percent)) {
          // Leaves the switch and goes on with the next kind, so a fee row without a usable rate
          // or amount makes no offer.
          continue;
        } else {
          note = "(按金额 " + FormatCents(it->amount) + " 折算)";
        }
        offer.value = PercentText(percent);
        (kind == FeeKind::Management ? scratch.fees.managementPercent
         : kind == FeeKind::Contingency ? scratch.fees.contingencyPercent
                                        : scratch.fees.taxPercent) = offer.value;
        offer.shown = std::string(FeeName(kind)) + " " + offer.value + "%" + note;
        break;
      }
      case FeeKind::Design: {
        CentsAmount amount = it->amount;
        if (!it->hasAmount) {
          if (!it->hasRate) continue;
          // A rate of 2.5 percent is handed on as 25000.
          std::int64_t tenThousandths = static_cast<std::int64_t>(std::llround(it->rate * 10000));
          amount = PercentOf(direct, tenThousandths);
        }
        if (!amount.fits) continue;
        amount.cents = std::llabs(amount.cents);
        offer.value = FormatCents(amount, false);
        scratch.fees.designAmount = offer.value;
        offer.shown = std::string(FeeName(kind)) + " " + FormatCents(amount) + " 元";
        break;
      }
      case FeeKind::Discount: {
        if (it->hasRate) {
          // The % sign stays in the value, unlike for the other fees, because the discount field
          // also takes a plain amount.
          offer.value = PercentText(it->rate) + "%";
          offer.shown = std::string(FeeName(kind)) + " " + offer.value;
        } else if (it->hasAmount && it->amount.fits) {
          // The sign is dropped, so a discount written as -500 and one written as 500 make the
          // same offer.
          const CentsAmount amount{true, std::llabs(it->amount.cents)};
          offer.value = FormatCents(amount, false);
          offer.shown = std::string(FeeName(kind)) + " " + FormatCents(amount) + " 元";
        } else {
          continue;
        }
        scratch.fees.discount = offer.value;
        break;
      }
    }
    out.fees.push_back(offer);
  }
  // Holds all offers together; the comparison with the sheet's grand total uses them.
  out.planFees = scratch.fees;
}

}  // namespace

// Each row is tried in a fixed order: total or fee, then section heading, then item, and the first
// match settles it. Rows of our own export skip the first two, as their labels are known to be
// items. With makeItems off the counts, row lists, sums and problems still come out, without the
// items.
ImportOutcome BuildImportItems(const CImportSheet& sheet, const ImportColumns& columns, const ImportOptions& options) {
  ImportOutcome out;
  auto problem = [&out](int row, std::string text, bool imported) {
    // The counts go on after the list is full, so they tell the true number of problem rows.
    ++out.problemCount;
    if (!imported) ++out.skippedCount;
    if (out.problems.size() < static_cast<std::size_t>(kImportListedProblems)) out.problems.push_back({row, std::move(text), imported});
  };
  auto mark = [](std::vector<int>& rows, int row) {
    if (rows.size() < static_cast<std::size_t>(kImportListedProblems)) rows.push_back(row);
  };
  const bool canImport = columns[ImportField::Category] >= 0 || columns[ImportField::Material] >= 0;
  if (!canImport) return out;
  const auto& rows = sheet.Rows();
  int end = sheet.RowEnd();
  if (sheet.unclosedQuoteRow >= 0 && !options.pastUnclosedQuote) end = std::min(end, sheet.unclosedQuoteRow);
  if (columns.ownExport) {
    // Below our export's items come the total and the fee lines: a label and an
    // amount at the right. Every item has its number in the first column.
    for (auto it = rows.rbegin(); it != rows.rend() && it->index >= columns.firstDataRow; ++it) {
      const ImportCell* cells = sheet.CellsOf(*it);
      bool summary = true;
      // Goes up from the last row; a row with nothing filled in columns 0 to 3 is a summary line.
      // The first row that has something there ends the walk, so a summary-like row between items
      // is not cut off.
      for (std::uint32_t k = 0; k < it->count && summary; ++k) summary = cells[k].column >= 4 || IsBlank(cells[k].Text());
      if (!summary) break;
      end = std::min(end, it->index);
    }
  }
  // Totals come from the plan's own rule, so an imported line adds up as a typed one.
  CPlan scratch;
  // One item is filled anew for each row, which lets RecalcItemTotal work on it at index 0.
  scratch.items.resize(1);
  std::vector<RawFee> fees;
  std::string sectionTitle;
  bool sectionIsRoom = false;
  CentsAmount grandTotal, directTotal;
  int grandRow = -1, directRow = -1;
  const int priceColumn = columns[ImportField::Price], quantityColumn = columns[ImportField::Quantity];
  auto begin = std::lower_bound(rows.begin(), rows.end(), std::max(0, columns.firstDataRow),
                                [](const CImportSheet::Row& r, int i) { return r.index < i; });
  // An upper bound: rows after end and rows that are no items are counted as well.
  const auto capacity = static_cast<std::size_t>(rows.end() - begin);
  out.itemRows.reserve(capacity);
  if (options.makeItems) {
    out.items.reserve(capacity);
    out.itemRooms.reserve(capacity);
  }
  // Works, units and rooms repeat down a sheet: each text is converted once.
  std::unordered_map<std::string, std::pair<std::string, bool>> converted;
  for (auto rowIt = begin; rowIt != rows.end() && rowIt->index < end; ++rowIt) {
    const int r = rowIt->index;
    const ImportCell* cells = sheet.CellsOf(*rowIt);
    const std::uint32_t count = rowIt->count;
    std::string_view texts[kImportFieldCount];
    const ImportCell* fieldCells[kImportFieldCount] = {};
    bool any = false;
    // Searches within this row's cells, which saves looking the row up again for every field.
    auto cellAt = [cells, count](int column) -> const ImportCell* {
      if (column < 0) return nullptr;
      const ImportCell* end = cells + count;
      const ImportCell* it =
          std::lower_bound(cells, end, column, [](const ImportCell& c, int col) { return c.column < col; });
      return it != end && it->column == column ? it : nullptr;
    };
    for (int f = 0; f < kImportFieldCount; ++f) {
      const ImportCell* cell = cellAt(columns.column[f]);
      fieldCells[f] = cell;
      texts[f] = cell ? cell->Text() : std::string_view();
      const bool number = f == static_cast<int>(ImportField::Price) || f == static_cast<int>(ImportField::Quantity);
      // Our own export keeps the outer spaces of its texts, so a category or material comes back
      // as it was written; numbers are trimmed in both cases.
      if (!columns.ownExport || number) texts[f] = TrimText(texts[f]);
      any = any || !IsBlank(texts[f]);
    }
    if (!columns.ownExport) {
      // Totals: never items; the last 合计 and 直接费 are kept to check the import against.
      TotalKind total = TotalKind::None;
      FeeKind feeKind{};
      bool fee = false;
      std::string feeLabel;
      int labelColumn = -1;
      double ignored = 0;
      // An empty text is no number, so both cells must be filled in for the row to count as
      // item-like.
      const bool itemLike = ReadImportNumber(texts[static_cast<int>(ImportField::Price)], ignored) &&
                            ReadImportNumber(texts[static_cast<int>(ImportField::Quantity)], ignored);
      for (std::uint32_t k = 0; k < count && total == TotalKind::None && !fee; ++k) {
        // Labels are short: long texts are items' words, not totals or fees.
        if (cells[k].kind != CellKind::Text || cells[k].length > 96) continue;
        const int column = cells[k].column;
        // Notes and units are not read for labels: a note that ends in "管理费" would otherwise turn
        // its item into a fee row.
        if (column == columns.amountColumn || column == columns[ImportField::Note] || column == columns[ImportField::Unit]) {
          continue;
        }
        const std::string label = LabelOf(cells[k].Text());
        total = TotalOf(label);
        if (total == TotalKind::None && FeeOf(label, itemLike, feeKind)) {
          fee = true;
          feeLabel = Flatten(TrimText(cells[k].Text()));
        }
        // Remembered so that the search for the row's amount passes over the label's own cell.
        labelColumn = cells[k].column;
      }
      if (total != TotalKind::None || fee) {
        // The row's amount: in the amount column, or else its last number.
        double amount = 0, value = 0;
        bool hasAmount = false;
        if (const ImportCell* a = cellAt(columns.amountColumn); a && ReadImportNumber(a->Text(), value)) {
          amount = value, hasAmount = true;
        }
        // Goes from right to left and stops at the first number found.
        for (std::uint32_t k = 0; k < count && !hasAmount; ++k) {
          const std::uint32_t back = count - 1 - k;
          if (cells[back].column != labelColumn && ReadImportNumber(cells[back].Text(), value)) amount = value, hasAmount = true;
        }
        if (total != TotalKind::None) {
          mark(out.totalRows, r);
          CentsAmount cents;
          if (hasAmount && CentsOf(amount, cents)) {
            // A later row overwrites an earlier one, so the last grand total counts. Subtotals are
            // listed but their amounts are not kept.
            if (total == TotalKind::Grand) grandTotal = cents, grandRow = r;
            if (total == TotalKind::Direct) directTotal = cents, directRow = r;
          }
          continue;
        }
        mark(out.feeRows, r);
        RawFee raw{feeKind, r, feeLabel, false, false, 0, {}};
        // Looks through all cells, the label's own too, so "管理费(直接费×5%)" gives the rate 5.
        for (std::uint32_t k = 0; k < count && !raw.hasRate; ++k) {
          double p = 0;
          if (PercentIn(cells[k].Text(), p) && p >= 0 && p <= 1000) raw.hasRate = true, raw.rate = p;
        }
        // A rate written as a fraction (0.05) in the price or quantity column.
        for (int column : {priceColumn, quantityColumn}) {
          const ImportCell* cell = cellAt(column);
          // 0.05 becomes 5 percent. The bounds are strict, so a quantity of 1 is not read as 100
          // percent, and a rate written with a percent sign goes first.
          if (!raw.hasRate && cell && ReadImportNumber(cell->Text(), value) && value > 0 && value < 1) {
            raw.hasRate = true, raw.rate = value * 100;
          }
        }
        if (hasAmount) raw.hasAmount = CentsOf(amount, raw.amount);
        // The first row of each kind is kept; a second 管理费 is listed in feeRows and goes no
        // further.
        if (std::none_of(fees.begin(), fees.end(), [&](const RawFee& f) { return f.kind == raw.kind; })) fees.push_back(raw);
        continue;
      }
      // A section: a heading ("一、客厅") or a room's name alone, without a price or
      // quantity (its subtotal may stand beside it).
      const bool numbers = !IsBlank(texts[static_cast<int>(ImportField::Price)]) ||
                           !IsBlank(texts[static_cast<int>(ImportField::Quantity)]);
      if (!numbers) {
        std::string title;
        int filled = 0;
        for (std::uint32_t k = 0; k < count; ++k) {
          if (IsBlank(cells[k].Text())) continue;
          ++filled;
          if (title.empty() && cells[k].kind == CellKind::Text) title = SectionTitle(cells[k].Text());
        }
        const bool amountBeside = cellAt(columns.amountColumn) && !IsBlank(cellAt(columns.amountColumn)->Text());
        // A bare room name counts if it is the row's only filled cell, or has just the amount
        // beside it: "客厅" with 3500 in the amount column is a section.
        if (title.empty() && filled == 1 + (amountBeside ? 1 : 0)) {
          for (std::uint32_t k = 0; k < count; ++k) {
            const std::string_view t = TrimText(cells[k].Text());
            if (!t.empty() && IsRoomName(t)) title = std::string(t);
          }
        }
        if (!title.empty()) {
          mark(out.sectionRows, r);
          // Holds for the rows below until the next heading; a subtotal in between does not end
          // it.
          sectionTitle = Flatten(title);
          sectionIsRoom = options.sections == SectionUse::Room ||
                          (options.sections == SectionUse::Guess && IsRoomName(sectionTitle));
          // The heading is still listed and kept out of the items; clearing the title only stops
          // it from marking the rows that follow.
          if (options.sections == SectionUse::Ignore) sectionTitle.clear();
          continue;
        }
      }
    }
    // A row with nothing in the mapped columns is passed over without a problem, even if other
    // columns are filled.
    if (!any) continue;
    const std::string_view category = texts[static_cast<int>(ImportField::Category)];
    const std::string_view material = texts[static_cast<int>(ImportField::Material)];
    const std::string_view unit = texts[static_cast<int>(ImportField::Unit)];
    const std::string_view note = texts[static_cast<int>(ImportField::Note)];
    const std::string_view priceText = texts[static_cast<int>(ImportField::Price)];
    const std::string_view quantityText = texts[static_cast<int>(ImportField::Quantity)];
    // All reasons are gathered first, so a row with two faulty cells makes one problem line and
    // counts once as skipped.
    std::vector<std::string> reasons;
    // Checked before the section's title is filled in, so a row with just a price is refused under
    // a heading too.
    if (IsBlank(category) && IsBlank(material)) reasons.push_back("没有装修内容和材料");
    // A blank price counts as 0 and a blank quantity as 1, as in a plan file;
    // a formula the file holds no value for is never taken for a blank.
    double price = 0, quantity = 1;
    const struct {
      const ImportCell* cell;
      std::string_view text;
      double* value;
      const char* name;
    } numbers[] = {{fieldCells[static_cast<int>(ImportField::Price)], priceText, &price, "单价"},
                   {fieldCells[static_cast<int>(ImportField::Quantity)], quantityText, &quantity, "数量"}};
    for (const auto& n : numbers) {
      // Comes before the number test, because such a cell's text is the formula and would be
      // reported as a faulty number.
      if (n.cell && n.cell->kind == CellKind::Formula) {
        reasons.push_back(Format("%s是公式「", n.name) + Snippet(n.text) + "」,文件中没有它的结果,也无法算出");
      } else if (!n.text.empty() && !ReadImportNumber(n.text, *n.value)) {
        reasons.push_back(Format("%s「", n.name) + Snippet(n.text) + "」不是数字");
      }
    }
    if (!reasons.empty()) {
      std::string text;
      for (const std::string& reason : reasons) text += (text.empty() ? "" : ",") + reason;
      problem(r, text + ",未导入", false);
      continue;
    }
    // The work a section gave, where the row names none itself.
    std::string flatCategory = Flatten(category);
    std::string room;
    if (!sectionTitle.empty()) {
      // A room section goes to the item's room and leaves the category alone; any other title
      // fills the category when the row has none.
      if (sectionIsRoom) {
        room = sectionTitle;
      } else if (IsBlank(flatCategory)) {
        flatCategory = sectionTitle;
      }
    }
    const std::string flatMaterial = Flatten(material);
    // TrimText gives a view into Flatten's temporary string, which lives until the end of this
    // statement, so the copy must be made here.
    const std::string flatUnit(TrimText(Flatten(unit)));
    const std::string flatNote(TrimText(Flatten(note)));
    PlanItem& item = scratch.items[0];
    // Clears what the last row left, such as a unit or note set as an extra.
    item = PlanItem();
    std::vector<std::string> notes;
    // Converts one field and adds to notes what was lost on the way. What is remembered is the
    // whole conversion and whether it fitted; the length is checked again for each cell, since cut
    // belongs to the cell and not to the text.
    auto toGbk = [&](const std::string& utf8, int field, const char* name) {
      std::string gbk;
      bool fits;
      const bool repeats = field != static_cast<int>(ImportField::Material) && field != static_cast<int>(ImportField::Note);
      const auto known = repeats ? converted.find(utf8) : converted.end();
      if (known != converted.end()) {
        gbk = known->second.first;
        fits = known->second.second;
      } else {
        gbk = Gbk::FromUtf8(utf8);
        // A character GBK cannot hold comes out as "?".
        fits = std::count(gbk.begin(), gbk.end(), '?') == std::count(utf8.begin(), utf8.end(), '?');
        if (repeats && converted.size() < 4096) converted.emplace(utf8, std::make_pair(gbk, fits));
      }
      if (!fits) notes.push_back("「" + Snippet(utf8) + "」中有无法保存的字符,已存为 ?");
      const ImportCell* cell = field >= 0 ? fieldCells[field] : nullptr;
      if ((cell && cell->cut) || CountChars(utf8) > kImportMaxNameChars) {
        // Cut as UTF-8 and converted again, since cutting the GBK bytes could split a character.
        gbk = Gbk::FromUtf8(LeftChars(utf8, kImportMaxNameChars));
        notes.push_back(Format("%s太长,只导入了前 %lld 个字", name, kImportMaxNameChars));
      }
      // Whatever the cell held, no control character goes into the plan.
      for (char& c : gbk) {
        // The second byte of a GBK character is 0x40 or above and not 0x7F, so this cannot damage
        // one.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
      }
      return gbk;
    };
    item.category = toGbk(flatCategory, static_cast<int>(ImportField::Category), "装修内容");
    item.material = toGbk(flatMaterial, static_cast<int>(ImportField::Material), "材料");
    item.unitPrice = FormatFixed(price);
    item.quantity = FormatFixed(quantity);
    if (!flatUnit.empty()) {
      std::string gbk = toGbk(flatUnit, static_cast<int>(ImportField::Unit), "单位");
      // The unit's limit is in GBK bytes, not characters, and comes on top of the length check in
      // toGbk.
      if (gbk.size() > static_cast<std::size_t>(kImportMaxUnitBytes)) {
        gbk = CutGbk(gbk, kImportMaxUnitBytes);
        notes.push_back("单位「" + Snippet(flatUnit) + "」太长,只导入了「" + Gbk::ToUtf8(gbk) + "」");
      }
      SetItemExtra(item, "unit", gbk);
    }
    if (!flatNote.empty()) SetItemExtra(item, "note", toGbk(flatNote, static_cast<int>(ImportField::Note), "备注"));
    // Needs the unit price and quantity set above; the sum below is taken from the same item.
    scratch.RecalcItemTotal(0);
    if (!notes.empty()) {
      std::string text;
      for (const std::string& n : notes) text += (text.empty() ? "" : ";") + n;
      // Passes true: the row is imported all the same, so it counts as a problem but not as
      // skipped.
      problem(r, text, true);
    }
    ++out.itemCount;
    // Must stay ahead of the move below, which leaves the item without its contents.
    out.itemsTotal = AddCents(out.itemsTotal, LineCents(item));
    out.itemRows.push_back(r);
    if (options.makeItems) {
      out.items.push_back(std::move(item));
      // Pushed for every item, empty when it has no room, so items and itemRooms share their
      // indexes.
      out.itemRooms.push_back(room.empty() ? std::string() : Gbk::FromUtf8(room));
    }
  }
  const CentsAmount direct = out.itemsTotal;
  // Waits until all rows are read, because turning an amount into a rate needs the sum of all
  // items.
  OfferFees(fees, direct, out);
  // The import checked against the sheet's own total: its 直接费 when it has one.
  if (directRow >= 0) {
    // A 直接费 is compared with the items' sum alone, so fees do not come into it, and it goes before
    // a grand total if the sheet has both.
    out.hasSheetTotal = out.sheetTotalIsDirect = true;
    out.sheetTotalRow = directRow;
    out.sheetTotal = directTotal;
    out.importTotal = direct;
  } else if (grandRow >= 0) {
    out.hasSheetTotal = true;
    out.sheetTotalRow = grandRow;
    out.sheetTotal = grandTotal;
    // A grand total is compared with the items plus the offered fees, worked out by the plan's own
    // rule.
    CPlan withFees;
    PlanOfDirect(direct, withFees);
    withFees.fees = out.planFees;
    out.importTotal = ComputeFees(withFees).total;
  }
  return out;
}

// Gives 0 for an empty list, before the plan is touched, and also when SavePlan gives 0, by which
// time the items have been added.
int AppendImportedItems(CPlan& plan, const std::vector<PlanItem>& items, const std::vector<std::string>& rooms) {
  if (items.empty()) return 0;
  plan.items.reserve(plan.items.size() + items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    plan.items.push_back(items[i]);
    PlanItem& item = plan.items.back();
    // Looked up by the item's GBK category; a plan without a guide table gives an empty guide.
    item.guide = plan.guideTable ? plan.guideTable->LookupGuide(item.category, "readme") : std::string();
    // rooms may be shorter than items; the items beyond it get no room.
    const std::string& room = i < rooms.size() ? rooms[i] : std::string();
    if (room.empty()) continue;
    // The plan's room of that name, or a new one whose sizes the user fills in.
    auto found = std::find_if(plan.roomList.begin(), plan.roomList.end(), [&](const PlanRoom& r) { return r.name == room; });
    if (found == plan.roomList.end()) {
      plan.roomList.push_back({NewRoomId(plan), room, "", "", "", ""});
      // push_back may move the list and leave found dangling, so it is set again. Later items with
      // the same name then find this room and share its id.
      found = plan.roomList.end() - 1;
    }
    SetItemExtra(item, "room", found->id);
  }
  plan.SetModified(0);
  if (plan.SavePlan() == 0) return 0;
  plan.SetModified(1);
  return 1;
}

}  // namespace domivex
