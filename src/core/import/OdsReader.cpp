// OpenDocument spreadsheets (.ods, as LibreOffice and WPS save them): the
// content part read with the same zip and XML reading as .xlsx. Rows and cells
// repeated by count are advanced over, never laid out, unless they hold
// something, and then each copy counts against the cell limit.
#include <charconv>
#include <cmath>
#include <set>
#include <string>

#include "import/Formula.h"
#include "import/ImportTexts.h"
#include "import/ZipParts.h"

namespace domivex {

namespace {

int Repeat(std::string_view text) {
  int n = 1;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), n);
  return r.ec == std::errc() && n >= 1 ? n : 1;
}

// A cell's shown text: its paragraphs on lines of their own, spaces and tabs
// as written; notes left out. The reader is just past the cell's start.
bool ReadCellText(CXmlReader& xml, std::string& out, bool& cut) {
  out.clear();
  cut = false;
  const int depth = xml.Depth();
  int paragraphs = 0, inParagraph = 0;
  auto add = [&](std::string_view text) {
    if (out.size() + text.size() > kZipTextLimit) {
      cut = true;
      return;
    }
    out += text;
  };
  for (;;) {
    switch (xml.Next()) {
      case CXmlReader::Event::Start: {
        const std::string_view name = xml.Name();
        if (name == "annotation") {
          if (!xml.Skip()) return false;
        } else if (name == "p" || name == "h") {
          if (paragraphs++ > 0) add("\n");
          ++inParagraph;
        } else if (name == "s") {
          add(std::string(std::min(Repeat(xml.PrefixedAttribute("c")), 1000), ' '));
        } else if (name == "tab") {
          add("\t");
        } else if (name == "line-break") {
          add("\n");
        }
        break;
      }
      case CXmlReader::Event::End:
        if (xml.Depth() < depth) return true;
        if (xml.Name() == "p" || xml.Name() == "h") --inParagraph;
        break;
      case CXmlReader::Event::Text:
        if (inParagraph > 0) add(xml.Text());
        cut = cut || xml.TextCut();
        break;
      case CXmlReader::Event::Done:
      case CXmlReader::Event::Failed:
        return false;
    }
  }
}

}  // namespace

ImportBook ReadOdsBook(CZip& zip) {
  ImportBook book;
  book.format = "ods";
  std::set<std::string> hiddenStyles;
  std::int64_t cells = 0;
  zip.ExpectTotal(zip.DeclaredSize("content.xml"));
  const Outcome o = zip.Parse("content.xml", [&](CXmlReader& xml) {
    std::string styleName, text;
    CImportSheet* sheet = nullptr;
    int row = 0, column = 0, rowRepeat = 1;
    // The cells of the row being read, laid down once per repeat at its end.
    struct Pending {
      int column, repeat;
      std::string text;
      CellKind kind;
      bool cut;
    };
    std::vector<Pending> rowCells;
    for (;;) {
      const CXmlReader::Event e = xml.Next();
      if (e == CXmlReader::Event::Done || e == CXmlReader::Event::Failed) return Outcome::Ok;
      if (e == CXmlReader::Event::End && sheet && xml.Name() == "table-row") {
        // Rows past the sheet's end are only the sheet's trailing blank rows.
        for (int k = 0; k < rowRepeat && !rowCells.empty() && row < kImportMaxSheetRows; ++k, ++row) {
          for (const Pending& p : rowCells) {
            for (int c = 0; c < p.repeat && p.column + c < kImportMaxSheetColumns; ++c) {
              if (++cells > kImportMaxCells) return Outcome::TooManyCells;
              sheet->Add(row, p.column + c, p.text, p.kind, p.cut);
            }
          }
          if (sheet->TextBytes() > kImportMaxTextBytes) return Outcome::TooMuchText;
        }
        if (rowCells.empty()) row = static_cast<int>(std::min<std::int64_t>(kImportMaxSheetRows, static_cast<std::int64_t>(row) + rowRepeat));
        continue;
      }
      if (e != CXmlReader::Event::Start) continue;
      const std::string_view name = xml.Name();
      if (name == "style") {
        styleName = xml.PrefixedAttribute("name");
      } else if (name == "table-properties" && xml.PrefixedAttribute("display") == "false") {
        hiddenStyles.insert(styleName);
      } else if (name == "table") {
        if (book.sheets.size() >= static_cast<std::size_t>(kImportMaxSheets)) return Outcome::Ok;
        book.sheets.push_back(std::make_unique<CImportSheet>());
        sheet = book.sheets.back().get();
        sheet->name = CleanCellText(xml.PrefixedAttribute("name"), 31);
        sheet->hidden = hiddenStyles.count(std::string(xml.PrefixedAttribute("style-name"))) > 0;
        row = 0;
      } else if (name == "table-row" && sheet) {
        rowRepeat = Repeat(xml.PrefixedAttribute("number-rows-repeated"));
        column = 0;
        rowCells.clear();
      } else if ((name == "table-cell" || name == "covered-table-cell") && sheet) {
        const int repeat = Repeat(xml.PrefixedAttribute("number-columns-repeated"));
        const std::string type(xml.PrefixedAttribute("value-type"));
        const std::string value(xml.PrefixedAttribute("value"));
        const std::string formula(xml.PrefixedAttribute("formula"));
        bool cut = false;
        if (!ReadCellText(xml, text, cut)) return Outcome::Ok;  // the reader's fault
        CellKind kind = CellKind::Text;
        double v = 0;
        if ((type == "float" || type == "currency") &&
            std::from_chars(value.data(), value.data() + value.size(), v).ec == std::errc() && std::isfinite(v)) {
          // The value itself, not its rounded display.
          text = NumberText(v);
          kind = CellKind::Number;
        } else if (type.empty() && !formula.empty() && text.empty()) {
          text = formula;  // a formula the file holds no value for
          kind = CellKind::Formula;
        }
        if (!text.empty() && column < kImportMaxSheetColumns) rowCells.push_back({column, repeat, text, kind, cut});
        column = static_cast<int>(std::min<std::int64_t>(kImportMaxSheetColumns, static_cast<std::int64_t>(column) + repeat));
      }
    }
  });
  if (o != Outcome::Ok) {
    book.sheets.clear();
    book.error = Reason(o == Outcome::Missing ? Outcome::Broken : o);
    return book;
  }
  if (book.sheets.empty()) book.error = importtext::kBrokenSheet;
  for (auto& sheet : book.sheets) sheet->Finish();
  return book;
}

}  // namespace domivex
