// Writes the files bench/compare_import.sh reads: a price list of ROWS rows as
// Excel writes it (shared strings), and the hostile files the import must
// refuse or read in bounded memory and time.
// Usage: import_samples FOLDER [ROWS]
#include <xlsxwriter.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

const char kMain[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// Used in two ways: as the namespace behind r:id in the workbook part, and as the prefix of each
// relationship type, so adding "/worksheet" gives the type of the sheet link.
const char kRel[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const char kPackage[] = "http://schemas.openxmlformats.org/package/2006/relationships";

const char* const kWorks[] = {"水电改造", "墙面", "地面", "吊顶", "木作", "防水", "门窗", "灯具"};
const char* const kUnits[] = {"米", "平方米", "桶", "个", "项", "公斤"};

// Packs each name and data pair as one deflated entry, in the order given. False means that the
// archive could not be created or that closing it failed.
bool WriteZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zip) return false;
  for (const auto& [name, data] : entries) {
    // Level 9 shrinks the very repetitive parts to a small file that unpacks to hundreds of
    // megabytes. The last argument turns on zip64 for the entry.
    zipOpenNewFileInZip64(zip, name.c_str(), nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9, 1);
    // The length goes in as an unsigned int, so one entry must stay below 4 GiB.
    zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size()));
    zipCloseFileInZip(zip);
  }
  // Closing writes the zip's central directory, without which readers cannot find the entries.
  return zipClose(zip, nullptr) == ZIP_OK;
}

// A one-sheet workbook whose sheet part and shared strings are given whole.
bool WriteBook(const std::string& path, const std::string& sheet, const std::string& strings = "") {
  // The links form a chain: _rels/.rels leads to the workbook, whose rId1 leads through the
  // workbook's own .rels part to sheet1.xml. The names and ids must agree across these parts.
  std::vector<std::pair<std::string, std::string>> entries = {
      {"_rels/.rels", std::string("<Relationships xmlns=\"") + kPackage + "\"><Relationship Id=\"rId1\" Type=\"" + kRel +
                          "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
      {"xl/workbook.xml", std::string("<workbook xmlns=\"") + kMain + "\" xmlns:r=\"" + kRel +
                              "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels", std::string("<Relationships xmlns=\"") + kPackage + "\"><Relationship Id=\"rId1\" Type=\"" +
                                         kRel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" +
                                         kRel + "/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"},
      {"xl/worksheets/sheet1.xml", sheet},
  };
  // The link to sharedStrings.xml is always written, but the part itself is added only when there
  // are strings.
  if (!strings.empty()) entries.push_back({"xl/sharedStrings.xml", strings});
  return WriteZip(path, entries);
}

std::string Sheet(const std::string& rows) {
  return std::string("<worksheet xmlns=\"") + kMain + "\"><sheetData>" + rows + "</sheetData></worksheet>";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: import_samples FOLDER [ROWS]\n");
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "/";
  // Text that is not a number counts as 0 and so gives one row.
  const int rows = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100'000;

  // The price list: 序号, 单价, 产品名称, 单位, 数量, 类别, 金额 (a formula with its result).
  lxw_workbook* book = workbook_new((dir + "list.xlsx").c_str());
  lxw_worksheet* sheet = workbook_add_worksheet(book, "报价");
  const char* header[] = {"序号", "单价(元)", "产品名称", "单位", "数量", "类别", "金额"};
  for (int c = 0; c < 7; ++c) worksheet_write_string(sheet, 0, c, header[c], nullptr);
  for (int i = 0; i < rows; ++i) {
    // Row 0 holds the header, so item i goes to row i + 1.
    const int r = i + 1;
    const double price = 10 + (i % 997) * 0.37, quantity = 1 + i % 23;
    worksheet_write_number(sheet, r, 0, i + 1, nullptr);
    worksheet_write_number(sheet, r, 1, price, nullptr);
    // Only 5,000 different names occur, so a long list repeats its shared strings.
    worksheet_write_string(sheet, r, 2, ("品牌材料 型号 " + std::to_string(i % 5000)).c_str(), nullptr);
    // The divisors 6 here and 8 for kWorks are the array lengths and must change with them.
    worksheet_write_string(sheet, r, 3, kUnits[i % 6], nullptr);
    worksheet_write_number(sheet, r, 4, quantity, nullptr);
    worksheet_write_string(sheet, r, 5, kWorks[i % 8], nullptr);
    // Formulas count rows from 1, the library from 0: the first item, at r = 1, gets
    // =ROUND(B2*E2,2).
    const std::string formula = "=ROUND(B" + std::to_string(r + 1) + "*E" + std::to_string(r + 1) + ",2)";
    // The library does not calculate formulas, so the result is passed along for readers that take
    // the stored value.
    worksheet_write_formula_num(sheet, r, 6, formula.c_str(), nullptr, price * quantity);
  }
  // Closing writes the file and frees the workbook and its sheets.
  workbook_close(book);

  // One entity of 4,000 characters used 100,000 times.
  std::string uses;
  for (int i = 0; i < 100'000; ++i) uses += "&e;";
  // Written without Sheet() because the DOCTYPE must come before the root element. About 300 KB of
  // references expand to 400 million characters.
  WriteBook(dir + "entities.xlsx", "<?xml version=\"1.0\"?><!DOCTYPE worksheet [<!ENTITY e \"" + std::string(4000, 'A') +
                                       "\">]><worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" + uses +
                                       "</t></is></c></row></sheetData></worksheet>");
  // Elements nested a million deep.
  std::string nested;
  // The elements are never closed, so a parser reaches the full depth before it meets the
  // mismatched end tag.
  for (int i = 0; i < 1'000'000; ++i) nested += "<a>";
  WriteBook(dir + "nested.xlsx", Sheet("<row r=\"1\"><c r=\"A1\"><v>" + nested + "</v></c></row>"));
  // 60 million empty shared strings.
  std::string empty = std::string("<sst xmlns=\"") + kMain + "\">";
  // Reserved above the final size, so the string does not grow by copying itself while both copies
  // are in memory.
  empty.reserve(300'000'000);
  for (int i = 0; i < 50'000'000; ++i) empty += "<si/>";
  empty += "</sst>";
  // The single cell points at string 0, so the sheet does use the table.
  WriteBook(dir + "strings.xlsx", Sheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>"), empty);
  // Gives the memory back before the next large part is built.
  empty.clear();
  empty.shrink_to_fit();
  // A million rows of seven cells.
  std::string million;
  million.reserve(150'000'000);
  // The rows and cells carry no r attribute, so a reader has to work out their positions by
  // counting.
  for (int r = 1; r <= 1'000'000; ++r) million += "<row><c><v>1</v></c><c><v>2</v></c><c><v>3</v></c><c><v>4</v></c><c><v>5</v></c><c><v>6</v></c><c><v>7</v></c></row>";
  WriteBook(dir + "million.xlsx", Sheet(million));
  million.clear();
  million.shrink_to_fit();
  // 250 MB of spaces, between the elements and in a cell.
  const std::string spaces(125'000'000, ' ');
  // The first run of spaces lies between elements and can be ignored; the second belongs to the
  // cell's text after the x.
  WriteBook(dir + "spaces.xlsx", Sheet("<row r=\"1\">" + spaces + "<c r=\"A1\" t=\"inlineStr\"><is><t>x" + spaces +
                                       "</t></is></c></row>"));
  // 160,000 rows that cannot be imported, and a 100 MB cell.
  {
    std::ofstream csv(dir + "bad_rows.csv", std::ios::binary);
    csv << "类别,单价\n";
    // The price is a word instead of a number, so each row gives the import a problem to record.
    for (int i = 0; i < 160'000; ++i) csv << "水电,面议\n";
  }
  {
    std::ofstream csv(dir + "huge_cell.csv", std::ios::binary);
    // The quotes make the long run one field, with the price 5 still to be found after it.
    csv << "类别,材料,单价\n墙面,\"" << std::string(100'000'000, 'x') << "\",5\n";
  }
  return 0;
}
