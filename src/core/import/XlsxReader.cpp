// .xlsx: a zip of XML parts, read with minizip and our own streaming XML
// reader, one part at a time and never whole.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include "import/Formula.h"
#include "import/ImportSheet.h"
#include "import/ImportTexts.h"
#include "import/XmlReader.h"
#include "import/ZipParts.h"

namespace domivex {

namespace {

// A part's name from a relationship target: absolute ("/xl/...") or relative to `folder`.
std::string ResolvePart(const std::string& folder, const std::string& target) {
  const std::string path = !target.empty() && target[0] == '/' ? target.substr(1) : folder + target;
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    const std::string piece = path.substr(at, slash - at);
    if (piece == "..") {
      if (!out.empty()) out.pop_back();
    } else if (!piece.empty() && piece != ".") {
      out.push_back(piece);
    }
    at = slash + 1;
  }
  std::string joined;
  for (const std::string& p : out) joined += (joined.empty() ? "" : "/") + p;
  return joined;
}

std::string FolderOf(const std::string& part) {
  const std::size_t slash = part.rfind('/');
  return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

bool EndsWith(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

struct Relationship {
  std::string id, type, target;
};

Outcome ReadRelationships(CZip& zip, const std::string& part, std::vector<Relationship>& out) {
  return zip.Parse(part, [&out](CXmlReader& xml) {
    return Walk(xml, [&out](CXmlReader& x) {
      if (x.Name() == "Relationship" && x.Attribute("TargetMode") != "External" && out.size() < 10'000) {
        out.push_back({std::string(x.Attribute("Id")), std::string(x.Attribute("Type")), std::string(x.Attribute("Target"))});
      }
      return Outcome::Ok;
    });
  });
}

// Characters XML cannot carry are written as _xHHHH_ in sheet texts (_x005F_ is "_" itself).
void DecodeEscapes(std::string& text) {
  if (text.find("_x") == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    unsigned value = 0;
    if (text[i] == '_' && i + 7 <= text.size() && text[i + 1] == 'x' && text[i + 6] == '_' &&
        std::from_chars(text.data() + i + 2, text.data() + i + 6, value, 16).ptr == text.data() + i + 6) {
      if (value < 0x80) {
        out += static_cast<char>(value);
      } else if (value < 0x800) {
        out += static_cast<char>(0xC0 | (value >> 6));
        out += static_cast<char>(0x80 | (value & 0x3F));
      } else if (value < 0xD800 || value > 0xDFFF) {
        out += static_cast<char>(0xE0 | (value >> 12));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
      }
      i += 7;
    } else {
      out += text[i++];
    }
  }
  text.swap(out);
}

// The text of an <si> or <is> (the reader just past its start): plain <t> or
// rich-text runs; phonetic guides left out.
bool ReadRichText(CXmlReader& xml, std::string& out, bool& cut) {
  out.clear();
  cut = false;
  const int depth = xml.Depth();
  std::string piece;
  for (;;) {
    switch (xml.Next()) {
      case CXmlReader::Event::Start:
        if (xml.Name() == "t") {
          bool pieceCut = false;
          if (!xml.ReadElementText(piece, pieceCut)) return false;
          cut = cut || pieceCut;
          if (out.size() + piece.size() <= kZipTextLimit) {
            out += piece;
          } else {
            cut = true;
          }
        } else if (xml.Name() == "rPh" || xml.Name() == "phoneticPr") {
          if (!xml.Skip()) return false;
        }
        break;
      case CXmlReader::Event::End:
        if (xml.Depth() < depth) {
          DecodeEscapes(out);
          return true;
        }
        break;
      case CXmlReader::Event::Done:
      case CXmlReader::Event::Failed:
        return false;
      default:
        break;
    }
  }
}

// The workbook's shared strings, cleaned once, in one block of memory that the sheets keep.
struct SharedStrings {
  std::string arena;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;  // offset, length
  std::vector<bool> cut;
  std::string_view At(std::size_t i) const { return std::string_view(arena).substr(spans[i].first, spans[i].second); }
};

Outcome ReadSharedStrings(CZip& zip, const std::string& part, SharedStrings& strings) {
  return zip.Parse(part, [&strings](CXmlReader& xml) {
    std::string text;
    return Walk(xml, [&](CXmlReader& x) {
      if (x.Name() != "si") return Outcome::Ok;
      bool cut = false;
      if (!ReadRichText(x, text, cut)) return Outcome::Ok;  // the reader's fault
      bool cleanCut = false;
      const std::string clean = CleanCellText(text, kImportMaxCellChars, &cleanCut);
      if (strings.spans.size() >= static_cast<std::size_t>(kImportMaxCells)) return Outcome::TooManyCells;
      if (strings.arena.size() + clean.size() > static_cast<std::size_t>(kImportMaxSharedBytes)) return Outcome::TooMuchText;
      strings.spans.emplace_back(static_cast<std::uint32_t>(strings.arena.size()), static_cast<std::uint32_t>(clean.size()));
      strings.cut.push_back(cut || cleanCut);
      strings.arena += clean;
      return Outcome::Ok;
    });
  });
}

// How a number cell is shown, from its style.
struct NumberFormat {
  enum Kind : std::uint8_t { General, Percent, Date, DateTime, Time } kind = General;
  std::uint8_t decimals = 0;  // of a percentage
  bool chineseDate = false;   // 2026年3月5日
};

NumberFormat FormatOfCode(std::string_view code) {
  NumberFormat f;
  // Only the first section (positive numbers) counts; quoted and bracketed parts say nothing of the kind.
  bool quoted = false, date = false, time = false, percent = false, afterPoint = false;
  int zerosAfterPoint = 0;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (quoted) continue;
    if (c == '\\' || c == '_' || c == '*') {
      ++i;
      continue;
    }
    if (c == '[') {
      const std::size_t close = code.find(']', i);
      if (close == std::string_view::npos) break;
      const std::string_view inside = code.substr(i + 1, close - i - 1);
      if (inside == "h" || inside == "hh" || inside == "m" || inside == "mm" || inside == "s" || inside == "ss") time = true;
      i = close;
      continue;
    }
    if (c == ';') break;
    switch (c) {
      case 'y': case 'Y': case 'd': case 'D': date = true; break;
      case 'h': case 'H': case 's': case 'S': time = true; break;
      case 'm': case 'M': date = true; break;  // minutes only beside hours; counted as a date part here
      case '%': percent = true; break;
      case '.': afterPoint = true; break;
      case '0': if (afterPoint && !percent) ++zerosAfterPoint; break;
      default:
        break;
    }
  }
  if (date || time) {
    f.kind = date && time ? NumberFormat::DateTime : date ? NumberFormat::Date : NumberFormat::Time;
    // "h:mm" has an m but no day: a time.
    if (time && code.find('y') == std::string_view::npos && code.find('Y') == std::string_view::npos &&
        code.find('d') == std::string_view::npos && code.find('D') == std::string_view::npos) {
      f.kind = NumberFormat::Time;
    }
    f.chineseDate = code.find("年") != std::string_view::npos;
  } else if (percent) {
    f.kind = NumberFormat::Percent;
    f.decimals = static_cast<std::uint8_t>(std::min(zerosAfterPoint, 10));
  }
  return f;
}

NumberFormat BuiltinFormat(int id) {
  NumberFormat f;
  if (id == 9) {
    f.kind = NumberFormat::Percent;
  } else if (id == 10) {
    f.kind = NumberFormat::Percent;
    f.decimals = 2;
  } else if ((id >= 14 && id <= 17) || (id >= 27 && id <= 31) || (id >= 34 && id <= 36) || (id >= 50 && id <= 58)) {
    f.kind = NumberFormat::Date;
    f.chineseDate = id >= 27;
  } else if (id == 22) {
    f.kind = NumberFormat::DateTime;
  } else if ((id >= 18 && id <= 21) || (id >= 45 && id <= 47) || id == 32 || id == 33) {
    f.kind = NumberFormat::Time;
  }
  return f;
}

Outcome ReadStyles(CZip& zip, const std::string& part, std::vector<NumberFormat>& formats) {
  std::map<int, NumberFormat> custom;
  std::vector<int> ids;
  const Outcome o = zip.Parse(part, [&](CXmlReader& xml) {
    int cellXfsDepth = -1;
    for (;;) {
      const CXmlReader::Event e = xml.Next();
      if (e == CXmlReader::Event::Done || e == CXmlReader::Event::Failed) return Outcome::Ok;
      if (e == CXmlReader::Event::End && xml.Depth() < cellXfsDepth) cellXfsDepth = -1;
      if (e != CXmlReader::Event::Start) continue;
      if (xml.Name() == "numFmt" && custom.size() < 10'000) {
        int id = 0;
        const std::string_view v = xml.Attribute("numFmtId");
        if (std::from_chars(v.data(), v.data() + v.size(), id).ec == std::errc()) {
          custom[id] = FormatOfCode(xml.Attribute("formatCode"));
        }
      } else if (xml.Name() == "cellXfs") {
        cellXfsDepth = xml.Depth();
      } else if (xml.Name() == "xf" && cellXfsDepth >= 0 && xml.Depth() == cellXfsDepth + 1 && ids.size() < 65'536) {
        int id = 0;
        const std::string_view v = xml.Attribute("numFmtId");
        std::from_chars(v.data(), v.data() + v.size(), id);
        ids.push_back(id);
      }
    }
  });
  for (int id : ids) {
    const auto it = custom.find(id);
    formats.push_back(it != custom.end() ? it->second : BuiltinFormat(id));
  }
  return o;
}

// Days since 1970-01-01 → civil date (Howard Hinnant's algorithm).
void CivilFromDays(long long z, int& y, unsigned& m, unsigned& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long yy = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(yy + (m <= 2));
}

// A number as its style shows it: a date, a time, a percentage, or plain.
std::string ShowNumber(double v, const NumberFormat& f, bool date1904) {
  char text[64];
  switch (f.kind) {
    case NumberFormat::General:
      break;
    case NumberFormat::Percent:
    {
      // to_chars: a decimal point whatever the process locale.
      const auto written = std::to_chars(text, text + sizeof text - 1, v * 100 + 0.0, std::chars_format::fixed, f.decimals);
      return std::string(text, written.ptr) + "%";
    }
    case NumberFormat::Date:
    case NumberFormat::DateTime:
    case NumberFormat::Time: {
      if (!(v >= 0 && v < 2958466)) break;  // outside 1900–9999: shown as the number
      long long days = static_cast<long long>(std::floor(v));
      long long seconds = std::llround((v - static_cast<double>(days)) * 86400);
      if (seconds >= 86400) ++days, seconds -= 86400;
      std::string out;
      if (f.kind != NumberFormat::Time) {
        // Serial 60 is the 29 February 1900 that spreadsheets count and the calendar does not.
        long long fromEpoch = date1904 ? days + 24107 : days < 60 ? days - 25568 : days - 25569;
        int y;
        unsigned m, d;
        CivilFromDays(fromEpoch, y, m, d);
        if (!date1904 && days == 60) y = 1900, m = 2, d = 29;
        if (f.chineseDate) {
          std::snprintf(text, sizeof text, "%d年%u月%u日", y, m, d);
        } else {
          std::snprintf(text, sizeof text, "%04d-%02u-%02u", y, m, d);
        }
        out = text;
      }
      if (f.kind != NumberFormat::Date) {
        std::snprintf(text, sizeof text, "%s%02lld:%02lld", out.empty() ? "" : " ", seconds / 3600, seconds / 60 % 60);
        out += text;
        if (seconds % 60) {
          std::snprintf(text, sizeof text, ":%02lld", seconds % 60);
          out += text;
        }
      }
      return out;
    }
  }
  return NumberText(v);
}

// "C12" → column 2, row 11; false for anything that is not a cell within a sheet.
bool ReadCellRef(std::string_view ref, int& column, int& row) {
  std::size_t i = 0;
  int c = 0, r = 0;
  while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
    c = c * 26 + ((ref[i] & ~0x20) - 'A' + 1);
    if (c > kImportMaxSheetColumns) return false;
    ++i;
  }
  if (i == 0 || i == ref.size()) return false;
  for (; i < ref.size(); ++i) {
    if (ref[i] < '0' || ref[i] > '9') return false;
    r = r * 10 + (ref[i] - '0');
    if (r > kImportMaxSheetRows) return false;
  }
  if (r < 1) return false;
  column = c - 1;
  row = r - 1;
  return true;
}

bool ReadInt(std::string_view text, int& value) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

struct BookState {
  SharedStrings* strings = nullptr;
  std::shared_ptr<const void> keepStrings;
  const std::vector<NumberFormat>* formats = nullptr;
  bool date1904 = false;
  bool recalculate = false;  // the writer asked for every formula to be worked out again on opening
  std::int64_t cells = 0;
  std::int64_t textBytes = 0;
};

Outcome ReadWorksheet(CZip& zip, const std::string& part, BookState& book, CImportSheet& sheet) {
  std::vector<SheetFormula> formulas;
  struct Shared {
    std::string text;
    int row, column;
  };
  std::map<int, Shared> sharedFormulas;
  const Outcome o = zip.Parse(part, [&](CXmlReader& xml) {
    int row = -1;
    int column = -1;
    std::string value, formula, inlineText;
    const std::int64_t textBefore = sheet.TextBytes();
    for (;;) {
      const CXmlReader::Event e = xml.Next();
      if (e == CXmlReader::Event::Done || e == CXmlReader::Event::Failed) return Outcome::Ok;
      if (e != CXmlReader::Event::Start) continue;
      const std::string_view name = xml.Name();
      if (name == "row") {
        int r = 0;
        const std::string_view attr = xml.Attribute("r");
        // Rows without a number follow the one before.
        if (!attr.empty()) {
          if (!ReadInt(attr, r) || r < 1 || r > kImportMaxSheetRows) return Outcome::Broken;
          row = r - 1;
        } else if (++row >= kImportMaxSheetRows) {
          return Outcome::Broken;
        }
        column = -1;
        continue;
      }
      if (name != "c") continue;
      if (row < 0) row = 0;
      int cellRow = row;
      const std::string_view ref = xml.Attribute("r");
      if (ref.empty()) {
        ++column;
      } else if (!ReadCellRef(ref, column, cellRow)) {
        return Outcome::Broken;
      }
      if (column >= kImportMaxSheetColumns) return Outcome::Broken;
      const std::string type(xml.Attribute("t"));
      inlineText.clear();
      int style = 0;
      ReadInt(xml.Attribute("s"), style);
      bool hasValue = false, hasFormula = false, cut = false;
      std::string formulaType;
      int sharedIndex = -1;
      value.clear();
      formula.clear();
      const int depth = xml.Depth();
      for (;;) {
        const CXmlReader::Event ce = xml.Next();
        if (ce == CXmlReader::Event::Done || ce == CXmlReader::Event::Failed) return Outcome::Ok;
        if (ce == CXmlReader::Event::End && xml.Depth() < depth) break;
        if (ce != CXmlReader::Event::Start) continue;
        bool partCut = false;
        if (xml.Name() == "v") {
          if (!xml.ReadElementText(value, partCut)) return Outcome::Ok;
          hasValue = true;
        } else if (xml.Name() == "f") {
          formulaType = xml.Attribute("t");
          if (!ReadInt(xml.Attribute("si"), sharedIndex)) sharedIndex = -1;
          if (!xml.ReadElementText(formula, partCut)) return Outcome::Ok;
          hasFormula = true;
        } else if (xml.Name() == "is") {
          if (!ReadRichText(xml, inlineText, partCut)) return Outcome::Ok;
        } else if (!xml.Skip()) {
          return Outcome::Ok;
        }
        cut = cut || partCut;
      }
      // A cell with nothing in it (only a style) is no cell here.
      if (!hasValue && !hasFormula && type != "inlineStr") continue;
      // Formulas shared along a range are written once, at the range's first cell.
      std::string formulaText;
      int anchorRow = cellRow, anchorColumn = column;
      if (hasFormula && formulaType == "shared" && sharedIndex >= 0) {
        if (!formula.empty()) {
          if (sharedFormulas.size() < 100'000) sharedFormulas[sharedIndex] = {formula, cellRow, column};
          formulaText = formula;
        } else if (const auto it = sharedFormulas.find(sharedIndex); it != sharedFormulas.end()) {
          formulaText = it->second.text;
          anchorRow = it->second.row;
          anchorColumn = it->second.column;
        }
      } else if (hasFormula) {
        formulaText = formula;
      }
      // A formula without a value, or one whose writer asked for all to be worked
      // out again on opening, is worked out once the sheet is read.
      const bool valueKnown = hasValue && !(value.empty() && type != "str");
      // Such writers store 0 for every formula they did not work out themselves.
      const bool staleZero = book.recalculate && type != "str" && (value == "0" || value == "0.0");
      const bool pending = !formulaText.empty() && (!valueKnown || staleZero);
      if (pending) formulas.push_back({cellRow, column, formulaText, anchorRow, anchorColumn, valueKnown});

      if (++book.cells > kImportMaxCells) return Outcome::TooManyCells;
      if (type == "s") {
        int index = -1;
        if (!hasValue) continue;
        if (!ReadInt(value, index) || index < 0 || static_cast<std::size_t>(index) >= book.strings->spans.size()) {
          return Outcome::Broken;
        }
        sheet.AddKept(cellRow, column, book.strings->At(static_cast<std::size_t>(index)), book.strings->cut[index]);
      } else if (type == "inlineStr") {
        sheet.Add(cellRow, column, inlineText, CellKind::Text, cut);
      } else if (pending && !valueKnown) {
        // Kept as the formula until it is worked out.
        sheet.Add(cellRow, column, "=" + formulaText, CellKind::Formula);
      } else if (type == "str") {
        DecodeEscapes(value);
        sheet.Add(cellRow, column, value, CellKind::Text, cut);
      } else if (type == "b") {
        if (hasValue && !value.empty()) sheet.Add(cellRow, column, value == "1" ? "TRUE" : "FALSE");
      } else if (type == "e" || type == "d") {
        sheet.Add(cellRow, column, value);
      } else if (hasValue && !value.empty()) {
        double v = 0;
        std::string_view t = value;
        while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
        while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
        if (!t.empty() && t.front() == '+') t.remove_prefix(1);
        const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
        if (r.ec == std::errc() && r.ptr == t.data() + t.size() && std::isfinite(v)) {
          const NumberFormat format = style >= 0 && static_cast<std::size_t>(style) < book.formats->size()
                                          ? (*book.formats)[static_cast<std::size_t>(style)]
                                          : NumberFormat();
          sheet.Add(cellRow, column, ShowNumber(v, format, book.date1904),
                    format.kind == NumberFormat::General ? CellKind::Number : CellKind::Text);
        } else {
          sheet.Add(cellRow, column, value);
        }
      }
      if (book.textBytes + (sheet.TextBytes() - textBefore) > kImportMaxTextBytes) return Outcome::TooMuchText;
    }
  });
  book.textBytes += sheet.TextBytes();
  if (o != Outcome::Ok) return o;
  sheet.Finish();
  WorkOutFormulas(sheet, formulas);
  return Outcome::Ok;
}

}  // namespace

ImportBook ReadXlsxFile(const std::string& path, ImportControl* control) {
  ImportBook book;
  book.format = "xlsx";
  CZip zip(path, control);
  auto fail = [&book](Outcome o) {
    book.sheets.clear();
    book.error = Reason(o);
    return std::move(book);
  };
  if (!zip.Ok()) return fail(Outcome::NotZip);
  // An OpenDocument spreadsheet (LibreOffice, WPS) is a zip too.
  if (zip.Has("mimetype") && zip.Has("content.xml")) {
    ImportBook ods = ReadOdsBook(zip);
    if (control) control->permille.store(1000);
    return ods;
  }
  // The workbook part is named by the package's relationships; xl/workbook.xml in practice.
  std::string workbookPart = "xl/workbook.xml";
  std::vector<Relationship> rels;
  Outcome o = ReadRelationships(zip, "_rels/.rels", rels);
  if (o != Outcome::Ok && o != Outcome::Missing) return fail(o);
  for (const Relationship& rel : rels) {
    if (EndsWith(rel.type, "/officeDocument")) {
      workbookPart = ResolvePart("", rel.target);
      break;
    }
  }
  struct SheetEntry {
    std::string name, id;
    bool hidden;
  };
  std::vector<SheetEntry> entries;
  BookState state;
  o = zip.Parse(workbookPart, [&](CXmlReader& xml) {
    return Walk(xml, [&](CXmlReader& x) {
      if (x.Name() == "sheet" && entries.size() < static_cast<std::size_t>(kImportMaxSheets)) {
        const std::string_view visible = x.Attribute("state");
        entries.push_back({std::string(x.Attribute("name")), std::string(x.PrefixedAttribute("id")),
                           visible == "hidden" || visible == "veryHidden"});
      } else if (x.Name() == "workbookPr") {
        state.date1904 = x.Attribute("date1904") == "1" || x.Attribute("date1904") == "true";
      } else if (x.Name() == "calcPr") {
        state.recalculate = x.Attribute("fullCalcOnLoad") == "1" || x.Attribute("fullCalcOnLoad") == "true";
      }
      return Outcome::Ok;
    });
  });
  if (o != Outcome::Ok) return fail(o);
  const std::string folder = FolderOf(workbookPart);
  rels.clear();
  o = ReadRelationships(zip, folder + "_rels/" + workbookPart.substr(folder.size()) + ".rels", rels);
  if (o != Outcome::Ok) return fail(o == Outcome::Missing ? Outcome::Broken : o);
  std::string sharedPart, stylesPart;
  for (const Relationship& rel : rels) {
    if (EndsWith(rel.type, "/sharedStrings")) sharedPart = ResolvePart(folder, rel.target);
    if (EndsWith(rel.type, "/styles")) stylesPart = ResolvePart(folder, rel.target);
  }
  // Worksheets in tab order; chart and dialog sheets have no cells.
  std::vector<std::pair<SheetEntry, std::string>> sheets;
  for (const SheetEntry& entry : entries) {
    for (const Relationship& rel : rels) {
      if (rel.id == entry.id && EndsWith(rel.type, "/worksheet")) sheets.emplace_back(entry, ResolvePart(folder, rel.target));
    }
  }
  if (sheets.empty()) return fail(Outcome::Broken);
  std::int64_t expected = 0;
  for (const auto& s : sheets) expected += zip.DeclaredSize(s.second);
  if (!sharedPart.empty()) expected += zip.DeclaredSize(sharedPart);
  zip.ExpectTotal(expected);

  auto strings = std::make_shared<SharedStrings>();
  if (!sharedPart.empty()) {
    o = ReadSharedStrings(zip, sharedPart, *strings);
    if (o != Outcome::Ok && o != Outcome::Missing) return fail(o);
  }
  std::vector<NumberFormat> formats;
  if (!stylesPart.empty()) {
    o = ReadStyles(zip, stylesPart, formats);
    // Styles only change how numbers are shown: a broken one is no reason to refuse the file.
    if (o == Outcome::Cancelled || o == Outcome::Doctype || o == Outcome::TooDeep || o == Outcome::PartTooLarge) return fail(o);
    if (o != Outcome::Ok) formats.clear();
  }
  state.strings = strings.get();
  state.formats = &formats;
  for (const auto& [entry, part] : sheets) {
    auto sheet = std::make_unique<CImportSheet>();
    sheet->name = CleanCellText(entry.name, 31);
    sheet->hidden = entry.hidden;
    sheet->keep = strings;
    o = ReadWorksheet(zip, part, state, *sheet);
    if (o != Outcome::Ok) return fail(o == Outcome::Missing ? Outcome::Broken : o);
    book.sheets.push_back(std::move(sheet));
  }
  if (control) control->permille.store(1000);
  return book;
}

}  // namespace domivex
