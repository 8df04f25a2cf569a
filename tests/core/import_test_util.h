#pragma once
// Workbooks written part by part for the import tests, so that a test can put
// anything in them: hidden sheets, formulas without values, a DOCTYPE.
#include <string>
#include <utility>
#include <vector>

#include "import/ImportSheet.h"

namespace testutil {

using Entries = std::vector<std::pair<std::string, std::string>>;

// A zip written entry by entry; `stored` leaves the data uncompressed so a test can alter it in place.
bool WriteZip(const std::string& path, const Entries& entries, bool stored = false);

struct SheetPart {
  std::string name = "S";
  std::string state;      // "", "hidden", "veryHidden"
  std::string sheetData;  // the rows
  std::string before;     // a whole part's text instead, when set (e.g. a DOCTYPE)
};

// The parts of a workbook with these sheets, shared strings (the <si> elements),
// styles (the whole part, or none) and what goes into <workbook> after <sheets>.
Entries Workbook(const std::vector<SheetPart>& sheets, const std::string& sharedStrings = "",
                 const std::string& styles = "", const std::string& workbookExtra = "");
inline Entries Workbook(const std::string& sheetData, const std::string& sharedStrings = "") {
  return Workbook(std::vector<SheetPart>{{"S", "", sheetData, ""}}, sharedStrings);
}

// The sheet as rows of cell texts, gaps kept as empty rows and cells.
std::vector<std::vector<std::string>> Dense(const domivex::CImportSheet& sheet);

// A one-sheet .xls (BIFF8 in a compound document): texts through the shared
// string table, numbers as NUMBER records. `cells` are (row, column, text or number).
struct XlsCell {
  int row, column;
  std::string text;
  bool number = false;
};
std::string MinimalXls(const std::vector<std::pair<std::string, std::vector<XlsCell>>>& sheets,
                      const std::string& streamName = "Workbook", const std::vector<int>& hidden = {});

}  // namespace testutil
