#pragma once
// Items from a spreadsheet: the first sheet of an .xlsx workbook or a CSV file
// read into rows of cell texts, the columns guessed from the header (our own
// export mapped exactly), and the rows turned into plan items with the bad
// ones listed rather than dropped.
#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <vector>

#include "plans/Plan.h"

class QByteArray;

namespace domivex {

// The cells of a sheet, row by row (row 0 is the sheet's first row). Gaps in
// the sheet are kept as empty rows and cells, so indexes are the sheet's own.
struct ImportSheet {
  QString error;  // empty when the file was read; otherwise what the user is told
  QList<QStringList> rows;
};

// Reads an .xlsx (told by its contents, not its name) or a CSV file.
ImportSheet ReadImportFile(const QString& path);
// A CSV or TAB-separated text: UTF-8 (with or without BOM), UTF-16 with BOM, or GBK.
ImportSheet ParseCsv(const QByteArray& bytes);

enum class ImportField { Category, Material, Unit, Price, Quantity };
constexpr int kImportFieldCount = 5;

struct ImportColumns {
  // The sheet column (0 = A) of each field, indexed by ImportField; -1 when not imported.
  std::array<int, kImportFieldCount> column{-1, -1, -1, -1, -1};
  int headerRow = -1;    // -1 when the sheet has no header row
  int firstDataRow = 0;  // the first row that holds items
  bool ownExport = false;  // the sheet is our own budget export

  int& operator[](ImportField f) { return column[static_cast<int>(f)]; }
  int operator[](ImportField f) const { return column[static_cast<int>(f)]; }
};

// Our own export by its header row; otherwise the header row and the columns
// guessed from their names (or, without a header, from what the columns hold).
ImportColumns GuessColumns(const QList<QStringList>& rows);

// A row that was not imported (or was, with a change the user should know of).
struct ImportProblem {
  int row = 0;  // the sheet row, 0-based
  QString text;
  bool imported = false;
};

struct ImportOutcome {
  std::vector<PlanItem> items;  // GBK texts; price and quantity as "%f" texts, the total as the editor makes it
  std::vector<int> itemRows;    // the sheet row of each item
  std::vector<ImportProblem> problems;
};

ImportOutcome BuildImportItems(const QList<QStringList>& rows, const ImportColumns& columns);

// A price or quantity as a sheet holds it: full-width digits, a currency sign
// and thousands separators are taken; false for anything but a finite number.
bool ReadImportNumber(const QString& text, double& value);

// Appends the items to the plan as adding an item does: guides looked up, the
// plan saved at once. 0 when saved, 1 when the file could not be written (the
// items stay in the plan, which then counts as modified).
int AppendImportedItems(CPlan& plan, const std::vector<PlanItem>& items);

}  // namespace domivex
