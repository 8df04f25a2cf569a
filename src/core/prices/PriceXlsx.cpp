// The price library as a workbook, and prices read from a workbook: our own
// export column by column, anything else as a contractor's quote.
#include <xlsxwriter.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "common/Gbk.h"
#include "common/TextEncode.h"
#include "import/ImportSheet.h"
#include "import/ItemImport.h"
#include "prices/PriceLibrary.h"
#include "prices/Workbook.h"

namespace domivex {

namespace {

// Written as the first row of the export and compared cell by cell on import, so a changed heading
// makes workbooks exported before the change read as quotes.
const char* const kHeadings[] = {"装修内容", "材料/型号", "单位", "单价", "日期", "来源"};
constexpr int kColumns = 6;

// A price written as a number cell only where the cell gives back the same decimal.
bool RoundTrips(const std::string& price, double& value) {
  value = std::strtod(price.c_str(), nullptr);
  char buf[64];
  // "85.00" prints as 85 and normalises to "85.00" again, while "12345678901.123456" loses
  // decimals at fifteen significant digits and is then written as text.
  std::snprintf(buf, sizeof buf, "%.15g", value);
  std::string back;
  return NormalisePrice(buf, back) && back == price;
}

// A spreadsheet's day number (1900 system) as "YYYY-MM-DD"; empty for none.
std::string SerialDate(double serial) {
  // The negated form also turns away NaN, which fails both comparisons. The last day taken is
  // 2958465, 31 December 9999.
  if (!(serial >= 1 && serial < 2958466) || static_cast<long>(serial) == 60) return {};
  // Day 60 is the 29 February 1900 that never was; the days after it count one more.
  const long whole = static_cast<long>(serial);
  // The first offset makes 1 January 1970 day 0, and 719468 moves the start to 1 March of year 0,
  // so that a leap day comes last in its year. Serial 46174 gives z = 740073.
  long z = whole - (whole > 60 ? 25569 : 25568) + 719468;  // days since 0000-03-01
  // The calendar repeats every 146097 days, or 400 years. For 740073 the era is 5 with 9588 days
  // left; yoe is 26, doy 92 and mp 3, counted from March, which gives 2026-06-01.
  const long era = z / 146097;
  const long doe = z - era * 146097;
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long y = yoe + era * 400;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long mp = (5 * doy + 2) / 153;
  const long d = doy - (153 * mp + 2) / 5 + 1;
  const long m = mp < 10 ? mp + 3 : mp - 9;
  // Years run from March in this count, so January and February belong to the next calendar year.
  if (m <= 2) ++y;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04ld-%02ld-%02ld", y, m, d);
  return buf;
}

}  // namespace

int ExportPricesXlsx(const CPriceLibrary& library, const std::string& path) {
  return WriteWorkbook(path, [&library](lxw_workbook* book) {
    lxw_worksheet* sheet = workbook_add_worksheet(book, "价格库");
    if (!sheet) return false;
    lxw_format* header = workbook_add_format(book);
    format_set_bold(header);
    format_set_bg_color(header, 0xE1EEF3);
    lxw_format* money = workbook_add_format(book);
    // Shows two to four decimals; the cell still holds the full value.
    format_set_num_format(money, "0.00##");
    for (int c = 0; c < kColumns; ++c) worksheet_write_string(sheet, 0, c, kHeadings[c], header);
    lxw_row_t row = 1;
    for (const PriceEntry& e : library.Entries()) {
      // The price has no pointer here because column 3 has its own branch, which must stay ahead
      // of the access through texts[c].
      const std::string* texts[] = {&e.work, &e.material, &e.unit, nullptr, &e.date, &e.source};
      for (int c = 0; c < kColumns; ++c) {
        if (c == 3) {
          double value = 0;
          if (RoundTrips(e.price, value)) {
            worksheet_write_number(sheet, row, c, value, money);
          } else {
            worksheet_write_string(sheet, row, c, e.price.c_str(), nullptr);
          }
        } else if (!texts[c]->empty()) {
          // The entries are GBK, while libxlsxwriter takes UTF-8.
          worksheet_write_string(sheet, row, c, Gbk::ToUtf8(*texts[c]).c_str(), nullptr);
        }
      }
      ++row;
    }
    const double widths[] = {14, 30, 8, 10, 12, 24};
    for (int c = 0; c < kColumns; ++c) worksheet_set_column(sheet, c, c, widths[c], nullptr);
    worksheet_freeze_panes(sheet, 1, 0);
    return true;
  });
}

PriceImportResult ImportPricesFile(CPriceLibrary& library, const std::string& path, const std::string& date) {
  PriceImportResult result;
  ImportBook book = ReadImportFile(path);
  if (!book.error.empty()) {
    result.error = book.error;
    return result;
  }
  if (book.sheets.empty()) {
    result.error = "文件里没有工作表";
    return result;
  }
  const CImportSheet& sheet = *book.sheets[static_cast<std::size_t>(book.FirstVisible())];
  const auto& rows = sheet.Rows();
  bool own = !rows.empty() && rows.front().index == 0;
  // All six headings must stand in the first row in this order; a single difference makes the
  // sheet a quote.
  for (int c = 0; own && c < kColumns; ++c) own = TrimView(sheet.Text(0, c)) == kHeadings[c];
  if (own) {
    result.ownExport = true;
    for (const auto& r : rows) {
      if (r.index == 0) continue;
      PriceEntry e;
      std::string* texts[] = {&e.work, &e.material, &e.unit, &e.price, &e.date, &e.source};
      for (int c = 0; c < kColumns; ++c) *texts[c] = Gbk::FromUtf8(sheet.Text(r.index, c));
      const ImportCell* dateCell = sheet.Find(r.index, 4);
      // A spreadsheet stores a real date as a day number. One that SerialDate refuses comes back
      // empty and takes the import's date, whereas a text that is no date stays and makes Add
      // refuse the row.
      if (dateCell && dateCell->kind == CellKind::Number) e.date = SerialDate(std::strtod(e.date.c_str(), nullptr));
      if (e.date.empty()) e.date = date;
      // Skipped counts refused rows and prices already in the library alike.
      library.Add(std::move(e)) ? ++result.added : ++result.skipped;
    }
    return result;
  }
  ImportOutcome outcome = BuildImportItems(sheet, GuessColumns(sheet));
  // Without a slash find_last_of gives npos, and adding 1 wraps to 0, so the whole path is the
  // name.
  std::string name = path.substr(path.find_last_of('/') + 1);
  // A file name from a foreign system may not be GBK already; keep what converts.
  name = Gbk::FromUtf8(CleanCellText(name, 80));
  result.added = library.AddFromQuote(outcome, name, date);
  result.skipped = static_cast<int>(outcome.items.size()) - result.added;
  return result;
}

}  // namespace domivex
