/*
 * Exports small plans to .xlsx files and reads the XML inside the zip, so both the stored values
 * and the formulas can be checked without a spreadsheet program. A cell is found by its reference,
 * and a text cell needs a second lookup in the shared strings, which serve all sheets of the
 * workbook. The expected references depend on the layout: name in row 1, rooms in row 2, headings
 * in row 4, items from row 5 and the total right below the last item.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>

#include "core/budget_test_util.h"
#include "core/test_util.h"
#include "plans/Plan.h"
#include "plans/XlsxExport.h"

using namespace domivex;
using testutil::G;

namespace {

// The <c> element of a cell, e.g. Cell(xml, "D5"); empty when the cell is not there.
std::string Cell(const std::string& xml, const std::string& ref) {
  // The closing quote after the reference keeps A1 from matching A10. The lazy match tries "/>"
  // first, so a cell without content ends there and does not run on into the next cell.
  const std::regex cell("<c r=\"" + ref + "\"[^>]*?(/>|>.*?</c>)");
  std::smatch m;
  return std::regex_search(xml, m, cell) ? m.str() : std::string();
}

// A shared string's text by index.
std::string SharedString(const std::string& xml, int index) {
  // Takes the first text run of each entry and leaves XML entities as they are, which is why an
  // expected text below contains &amp; and &lt;.
  const std::regex si("<si>.*?<t[^>]*>(.*?)</t>.*?</si>");
  int i = 0;
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), si); it != std::sregex_iterator(); ++it, ++i) {
    if (i == index) return (*it)[1];
  }
  return {};
}

// The text of a string cell ("s" type), or the <v> of a number cell.
std::string CellText(const std::string& sheet, const std::string& strings, const std::string& ref) {
  const std::string c = Cell(sheet, ref);
  std::smatch m;
  if (!std::regex_search(c, m, std::regex("<v>(.*?)</v>"))) return {};
  // For a text cell the <v> holds a zero-based index into the shared strings, not the text itself.
  if (c.find("t=\"s\"") != std::string::npos) return SharedString(strings, std::stoi(m[1]));
  return m[1];
}

}  // namespace

TEST(BudgetXlsx, NumbersFormulaAndHeading) {
  testutil::TempDir dir;
  CPlan plan;
  plan.name = G("新房");
  plan.rooms = "3";
  plan.halls = "2";
  plan.kitchens = "1";
  plan.bathrooms = "2";
  plan.items.push_back({"000", G("水电"), G("PPR水管"), "25.000000", "10.000000", "250.000000", ""});
  plan.items.push_back({"000", G("瓷砖"), "", G("面议"), "2.5", "0.000000", ""});
  // Becomes row 7. Its blank fields, one of them a single space, must give cells without a value
  // rather than zeros.
  plan.items.push_back({"000", G("拆除"), "", "", " ", "", ""});
  plan.items.push_back({"000", G("地板"), G("实木 & <复合>"), "-12.5", "3", "-37.500000", ""});
  const std::string path = dir / "plan.xlsx";
  ASSERT_EQ(ExportPlanXlsx(plan, path), 0);

  const std::string sheet = budgettest::ReadZipEntry(path, "xl/worksheets/sheet1.xml");
  const std::string strings = budgettest::ReadZipEntry(path, "xl/sharedStrings.xml");
  ASSERT_FALSE(sheet.empty());
  EXPECT_EQ(CellText(sheet, strings, "A1"), "新房");
  EXPECT_EQ(CellText(sheet, strings, "A2"), "3室2厅1厨2卫");
  const char* headings[] = {"序号", "装修内容", "材料/型号/说明", "单价", "数量", "单位", "总计"};
  for (int c = 0; c < 7; ++c) EXPECT_EQ(CellText(sheet, strings, std::string(1, 'A' + c) + "4"), headings[c]);

  // Numbers are number cells, words stay words.
  const struct {
    const char* ref;
    bool number;
    const char* text;
  } cells[] = {{"A5", true, "1"},   {"B5", false, "水电"},   {"C5", false, "PPR水管"}, {"D5", true, "25"},
               {"E5", true, "10"},  {"G5", true, "250"},     {"D6", false, "面议"},    {"E6", true, "2.5"},
               {"G6", true, "0"},   {"C8", false, "实木 &amp; &lt;复合&gt;"},         {"D8", true, "-12.5"},
               {"G8", true, "-37.5"}, {"F9", false, "合计"}};
  for (const auto& c : cells) {
    const std::string cell = Cell(sheet, c.ref);
    // A number cell has no t="s". The type matters as much as the text, since a spreadsheet leaves
    // numbers stored as text out of a SUM.
    EXPECT_EQ(cell.find("t=\"s\"") == std::string::npos, c.number) << c.ref << ": " << cell;
    EXPECT_EQ(CellText(sheet, strings, c.ref), c.text) << c.ref;
  }
  for (const char* blank : {"C7", "D7", "E7", "F7", "G7"}) {
    EXPECT_EQ(Cell(sheet, blank).find("<v>"), std::string::npos) << blank << " stays an empty cell";
  }
  // The formula is stored with its result, 250 + 0 - 37.5 = 212.5, so a reader that does not
  // calculate still shows the total.
  EXPECT_NE(Cell(sheet, "G9").find("<f>SUM(G5:G8)</f><v>212.5</v>"), std::string::npos) << Cell(sheet, "G9");
  EXPECT_NE(Cell(sheet, "G5").find("<f>ROUND(D5*E5,2)</f><v>250</v>"), std::string::npos) << Cell(sheet, "G5");
  EXPECT_EQ(Cell(sheet, "G6").find("<f>"), std::string::npos) << "a price in words makes no formula";

  // Widths fitted to the widest text: column C holds "材料/型号/说明" (14 columns wide) and more.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(sheet, m, std::regex("<col min=\"3\" max=\"3\" width=\"([0-9.]+)\"")));
  // A Chinese character counts as two columns, so "实木 & <复合>" needs 13 and the heading stays the
  // widest at 14. The limits leave room for some padding.
  EXPECT_GE(std::stod(m[1]), 16.0);
  EXPECT_LE(std::stod(m[1]), 20.0);
}

TEST(BudgetXlsx, EmptyPlanAndUnwritableFolder) {
  testutil::TempDir dir;
  CPlan plan;
  ASSERT_EQ(ExportPlanXlsx(plan, dir / "empty.xlsx"), 0);
  const std::string sheet = budgettest::ReadZipEntry(dir / "empty.xlsx", "xl/worksheets/sheet1.xml");
  // Without items the total moves up to row 5. A SUM over no rows would have to include its own
  // cell, so the formula is a plain 0.
  EXPECT_NE(Cell(sheet, "G5").find("<f>0</f>"), std::string::npos) << Cell(sheet, "G5");

  // A failed export keeps the file that was there.
  testutil::WriteBytes(dir / "old.xlsx", "old");
  EXPECT_EQ(ExportPlanXlsx(plan, dir / "missing/old.xlsx"), 1);
  ::chmod(dir.path().c_str(), 0555);
  const bool writable = ::access(dir.path().c_str(), W_OK) == 0;  // root writes anyway
  // With the folder read-only no new file can be put in it, so the export has to fail and leave
  // the old bytes alone.
  if (!writable) {
    EXPECT_EQ(ExportPlanXlsx(plan, dir / "old.xlsx"), 1);
    EXPECT_EQ(testutil::ReadBytes(dir / "old.xlsx"), "old");
  }
  ::chmod(dir.path().c_str(), 0755);
}

// Lines are rounded to cents by formula and the total adds the rounded lines, so
// the workbook shows what the budget sheet shows.
TEST(BudgetXlsx, RoundedLinesAndOutOfRange) {
  testutil::TempDir dir;
  CPlan plan;
  plan.name = "x";
  plan.items.push_back({"000", "a", "", "1.125", "3", "3.375000", ""});
  plan.items.push_back({"000", "b", "", "1.125", "3", "3.375000", ""});
  ASSERT_EQ(ExportPlanXlsx(plan, dir / "a.xlsx"), 0);
  std::string sheet = budgettest::ReadZipEntry(dir / "a.xlsx", "xl/worksheets/sheet1.xml");
  EXPECT_NE(Cell(sheet, "G5").find("<f>ROUND(D5*E5,2)</f><v>3.38</v>"), std::string::npos) << Cell(sheet, "G5");
  EXPECT_NE(Cell(sheet, "G6").find("<f>ROUND(D6*E6,2)</f><v>3.38</v>"), std::string::npos) << Cell(sheet, "G6");
  // The sum refers to the rounded cells, 3.38 + 3.38. Adding the bare products would show 6.75.
  EXPECT_NE(Cell(sheet, "G7").find("<f>SUM(G5:G6)</f><v>6.76</v>"), std::string::npos) << Cell(sheet, "G7");

  plan.items.push_back({"000", "c", "", "1e308", "10", "inf", ""});
  ASSERT_EQ(ExportPlanXlsx(plan, dir / "b.xlsx"), 0);
  sheet = budgettest::ReadZipEntry(dir / "b.xlsx", "xl/worksheets/sheet1.xml");
  const std::string strings = budgettest::ReadZipEntry(dir / "b.xlsx", "xl/sharedStrings.xml");
  // The third item is now row 7 and the total row 8. Both carry words in place of a number, since
  // one line out of range leaves no valid sum.
  EXPECT_EQ(CellText(sheet, strings, "G7"), "金额超出范围");
  EXPECT_EQ(CellText(sheet, strings, "G8"), "金额超出范围");
  EXPECT_EQ(sheet.find("inf"), std::string::npos);
}

TEST(BudgetXlsx, UnitsAndARoomsSheet) {
  testutil::TempDir dir;
  CPlan plan;
  plan.name = "x";
  plan.roomList.push_back({"1", G("客厅"), "5", "3", "2.9", "3.2"});
  plan.items.push_back({"000", G("瓷砖"), "", "120", "15.75", "1890.000000", "", "unit=" + G("平方米") + "\t" + "room=1"});
  ASSERT_EQ(ExportPlanXlsx(plan, dir / "r.xlsx"), 0);
  const std::string sheet = budgettest::ReadZipEntry(dir / "r.xlsx", "xl/worksheets/sheet1.xml");
  const std::string strings = budgettest::ReadZipEntry(dir / "r.xlsx", "xl/sharedStrings.xml");
  EXPECT_EQ(CellText(sheet, strings, "F5"), "平方米");
  // The rooms get a sheet of their own, with the first room in row 2.
  const std::string rooms = budgettest::ReadZipEntry(dir / "r.xlsx", "xl/worksheets/sheet2.xml");
  ASSERT_FALSE(rooms.empty());
  EXPECT_EQ(CellText(rooms, strings, "A2"), "客厅");
  EXPECT_EQ(CellText(rooms, strings, "D2"), "2.9");
  // The wall area: 2 × (5 + 3) × 2.9 - 3.2 = 43.2.
  EXPECT_EQ(CellText(rooms, strings, "G2"), "43.2");
  // A sheet's name is kept in workbook.xml, not in the sheet's own XML.
  EXPECT_NE(budgettest::ReadZipEntry(dir / "r.xlsx", "xl/workbook.xml").find("name=\"房间\""), std::string::npos);
}
