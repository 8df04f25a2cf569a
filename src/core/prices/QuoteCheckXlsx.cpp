// The checked quote as a workbook: the contractor's sheet as it came, with the
// findings beside the lines they are about, and the findings on a sheet of their own.
#include <xlsxwriter.h>

#include <cstdlib>
#include <map>
#include <string>

#include "common/Gbk.h"
#include "import/ImportSheet.h"
#include "prices/QuoteCheck.h"
#include "prices/Workbook.h"

namespace domivex {

// Both sheets are built inside the callback, so a false return when a sheet cannot be added makes
// WriteWorkbook drop its temporary file and return 1, leaving a file already at the path as it
// was.
int ExportQuoteCheckXlsx(const CImportSheet& sheet, const QuoteCheck& check, const std::string& path) {
  return WriteWorkbook(path, [&](lxw_workbook* book) {
    lxw_worksheet* quote = workbook_add_worksheet(book, "报价单");
    lxw_worksheet* list = workbook_add_worksheet(book, "审核结果");
    if (!quote || !list) return false;
    lxw_format* bold = workbook_add_format(book);
    format_set_bold(bold);
    lxw_format* flagged = workbook_add_format(book);
    format_set_font_color(flagged, 0xC00000);
    format_set_text_wrap(flagged);
    lxw_format* money = workbook_add_format(book);
    format_set_num_format(money, "#,##0.00");

    // One cell holds everything about a row: two findings on row 7 become one note with a line
    // break between them, which the wrapped format shows as two lines. A finding with row -1 has
    // no line to stand beside and appears only in the second sheet.
    std::map<int, std::string> notes;  // UTF-8, by sheet row
    for (const QuoteFinding& f : check.findings) {
      if (f.row < 0) continue;
      std::string& note = notes[f.row];
      if (!note.empty()) note += "\n";
      note += Gbk::ToUtf8(FindingKindLabel(f.kind) + ": " + f.text);
    }
    const lxw_col_t findingsColumn = static_cast<lxw_col_t>(sheet.ColumnEnd());
    for (const CImportSheet::Row& row : sheet.Rows()) {
      const ImportCell* cells = sheet.CellsOf(row);
      for (std::uint32_t i = 0; i < row.count; ++i) {
        const std::string text(cells[i].Text());
        // Numbers are stored as numbers so the copy can still be calculated with. strtod takes
        // "2.5" with a point because WriteWorkbook has switched this thread to the C locale before
        // calling here.
        if (cells[i].kind == CellKind::Number) {
          worksheet_write_number(quote, row.index, cells[i].column, std::strtod(text.c_str(), nullptr), nullptr);
        } else {
          worksheet_write_string(quote, row.index, cells[i].column, text.c_str(), nullptr);
        }
      }
    }
    if (!sheet.Rows().empty()) worksheet_write_string(quote, sheet.Rows().front().index, findingsColumn, "审核", bold);
    // Notes use the same sheet row index as the copied cells, so they stay level with their lines
    // even where the sheet has gaps between rows.
    for (const auto& [row, note] : notes) worksheet_write_string(quote, row, findingsColumn, note.c_str(), flagged);
    worksheet_set_column(quote, findingsColumn, findingsColumn, 50, nullptr);

    const char* headings[] = {"序号", "类别", "报价单行", "报价", "对照", "金额(元)"};
    for (int c = 0; c < 6; ++c) worksheet_write_string(list, 0, c, headings[c], bold);
    // Row 0 holds the headings, so r serves both as the sheet row and as the running number
    // starting at 1.
    lxw_row_t r = 1;
    for (const QuoteFinding& f : check.findings) {
      worksheet_write_number(list, r, 0, r, nullptr);
      const std::string texts[] = {FindingKindLabel(f.kind), f.line, f.figure, f.against};
      for (int c = 0; c < 4; ++c) worksheet_write_string(list, r, c + 1, Gbk::ToUtf8(texts[c]).c_str(), nullptr);
      // Cents become yuan only here, for display: 123456 is written as 1234.56 and shown as
      // 1,234.56.
      worksheet_write_number(list, r, 5, static_cast<double>(f.money.cents) / 100, money);
      ++r;
    }
    const double widths[] = {6, 8, 24, 16, 36, 12};
    for (int c = 0; c < 6; ++c) worksheet_set_column(list, c, c, widths[c], nullptr);
    return true;
  });
}

}  // namespace domivex
