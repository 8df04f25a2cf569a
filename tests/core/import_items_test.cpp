// Items from a sheet: a contractor's quote read as a person reads it (sections,
// subtotals, totals, fees, formulas, notes), texts kept within what the plan
// holds, and the problem list kept short whatever the sheet.
#include <gtest/gtest.h>
#include <locale.h>
#include <xlsxwriter.h>

#include <string>
#include <vector>

#include "core/import_test_util.h"
#include "core/test_util.h"
#include "import/ItemImport.h"
#include "plans/Plan.h"
#include "plans/Rooms.h"

using namespace domivex;
using testutil::G;

namespace {

// Builds a sheet by hand, so a test can skip the file readers. The outer index is the zero-based
// row and the inner one the column, so a row number expected in a test can be counted off in the
// literal: the header is row 0. Empty strings are passed to Add as well.
CImportSheet SheetOf(const std::vector<std::vector<std::string>>& rows) {
  CImportSheet sheet;
  for (size_t r = 0; r < rows.size(); ++r) {
    for (size_t c = 0; c < rows[r].size(); ++c) sheet.Add(static_cast<int>(r), static_cast<int>(c), rows[r][c]);
  }
  // The sheet is finished after its last Add and before anything reads it; the test that fills a
  // sheet cell by cell keeps the same order.
  sheet.Finish();
  return sheet;
}

// A quote as contractors send it: a merged title, the header, sections,
// subtotals, the direct cost, fees and the grand total, formulas with their
// results stored, notes, and a second sheet of materials.
void WriteQuote(const std::string& path) {
  // The library prints numbers with printf: under a decimal-comma locale it would write "0,05".
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  // uselocale changes the locale of the calling thread only and returns the one it had, which is
  // kept to be put back.
  const locale_t previous = uselocale(cLocale);
  // Puts the thread's locale back however the function is left, including the early return that a
  // failed ASSERT makes. Without it the "C" locale would stay set for the tests that run after
  // this one.
  struct Restore {
    locale_t previous;
    ~Restore() { uselocale(previous); }
  } restore{previous};
  // The library keeps everything in memory and owns the sheets and formats. The file is written,
  // and all of it freed, by workbook_close at the end.
  lxw_workbook* book = workbook_new(path.c_str());
  lxw_worksheet* sheet = workbook_add_worksheet(book, "报价单");
  lxw_format* percent = workbook_add_format(book);
  format_set_num_format(percent, "0%");
  // Rows and columns count from 0 here, while the formulas below use sheet references that count
  // from 1: the cell at (4, 3) is D5. The row numbers the test expects are the zero-based ones.
  worksheet_merge_range(sheet, 0, 0, 0, 6, "阳光装饰工程报价单", nullptr);
  worksheet_write_string(sheet, 1, 0, "客户:张先生   日期:2026年3月", nullptr);
  const char* header[] = {"序号", "项目名称", "单位", "工程量", "综合单价", "合价", "备注"};
  for (int c = 0; c < 7; ++c) worksheet_write_string(sheet, 2, c, header[c], nullptr);
  auto text = [sheet](int r, int c, const char* t) { worksheet_write_string(sheet, r, c, t, nullptr); };
  auto number = [sheet](int r, int c, double v) { worksheet_write_number(sheet, r, c, v, nullptr); };
  // The library does not calculate. The value passed with the formula is stored as its result, and
  // it is what a reader finds in the file, so each one must agree with the cells the formula
  // names.
  auto formula = [sheet](int r, int c, const char* f, double v) { worksheet_write_formula_num(sheet, r, c, f, nullptr, v); };
  worksheet_merge_range(sheet, 3, 0, 3, 6, "一、客厅", nullptr);
  // 45.5 × 28 = 1274 and, in the next row, 30 × 35 = 1050. The subtotal in row 6 is their sum,
  // 2324.
  number(4, 0, 1), text(4, 1, "墙面乳胶漆"), text(4, 2, "㎡"), number(4, 3, 45.5), number(4, 4, 28), formula(4, 5, "=D5*E5", 1274),
      text(4, 6, "立邦净味");
  number(5, 0, 2), text(5, 1, "地面找平"), text(5, 2, "㎡"), number(5, 3, 30), number(5, 4, 35), formula(5, 5, "=D6*E6", 1050);
  text(6, 1, "小计"), formula(6, 5, "=SUM(F5:F6)", 2324);
  // This heading is a plain cell in the first column, while the first one is merged across the
  // table. Both forms have to be found as sections.
  text(7, 0, "二、水电改造");
  // The note holds a line break, which must reach the item as a single space: "含开槽 及修补".
  number(8, 0, 3), text(8, 1, "强电布线"), text(8, 2, "米"), number(8, 3, 120), number(8, 4, 18.5), formula(8, 5, "=D9*E9", 2220),
      text(8, 6, "含开槽\n及修补");
  number(9, 0, 4), text(9, 1, "PPR 水管"), text(9, 2, "米"), number(9, 3, 40), number(9, 4, 45), number(9, 5, 1800);
  // The label has a full-width space between its two characters and its amount is a plain number,
  // yet row 10 must still count as a total and not as an item.
  text(10, 1, "小　计"), number(10, 5, 4020);
  text(11, 0, "（三）厨房");
  number(12, 0, 5), text(12, 1, "墙砖铺贴"), text(12, 2, "㎡"), number(12, 3, 20), number(12, 4, 65), number(12, 5, 1300),
      text(12, 6, "业主自购砖");
  text(13, 1, "厨房小计"), number(13, 5, 1300);
  // The three subtotals: 2324 + 4020 + 1300 = 7644. The import is checked against this row, since
  // it leaves the fees out.
  text(14, 1, "直接费合计"), formula(14, 5, "=F7+F11+F14", 7644);
  // 5% of 7644 is 382.2. The rate has a percent format, so the sheet shows "5%"; the tax rate in
  // the next row has none and stays 0.0341. Both ways of writing a rate must end as a percentage.
  text(15, 1, "管理费"), worksheet_write_number(sheet, 15, 4, 0.05, percent), number(15, 5, 382.2);
  // The tax is taken on the direct cost with the management fee: (7644 + 382.2) × 0.0341 = 273.69
  // after rounding.
  text(16, 1, "税金"), number(16, 4, 0.0341), number(16, 5, 273.69);
  text(17, 1, "优惠"), number(17, 5, -200);
  // 7644 + 382.2 + 273.69 − 200 = 8099.89, the discount being stored as a negative amount.
  text(18, 1, "工程总造价"), formula(18, 5, "=F15+F16+F17+F18", 8099.89);
  // A second sheet with other headings and no amount column, so the total of its one item has to
  // come from price times quantity.
  lxw_worksheet* materials = workbook_add_worksheet(book, "主材清单");
  worksheet_write_string(materials, 0, 0, "品名", nullptr);
  worksheet_write_string(materials, 0, 1, "单价", nullptr);
  worksheet_write_string(materials, 0, 2, "数量", nullptr);
  worksheet_write_string(materials, 1, 0, "马桶", nullptr);
  worksheet_write_number(materials, 1, 1, 1999, nullptr);
  worksheet_write_number(materials, 1, 2, 2, nullptr);
  // A failed ASSERT leaves only this helper, not the test that called it. The test then goes on to
  // read the file, where its own check of book.error stops it.
  ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);
}

}  // namespace

TEST(ImportItems, AContractorsQuoteComesInWhole) {
  testutil::TempDir dir;
  WriteQuote(dir / "quote.xlsx");
  const ImportBook book = ReadImportFile(dir / "quote.xlsx");
  ASSERT_EQ(book.error, "");
  ASSERT_EQ(book.sheets.size(), 2u);
  EXPECT_EQ(book.FirstVisible(), 0);
  const CImportSheet& sheet = *book.sheets[0];
  EXPECT_EQ(sheet.Text(15, 4), "5%");  // as the sheet shows it, not 0.05
  // The title and the customer line stand above the header, so the header row has to be found by
  // its headings and not taken to be row 0.
  const ImportColumns columns = GuessColumns(sheet);
  EXPECT_EQ(columns.headerRow, 2);
  EXPECT_EQ(columns[ImportField::Material], 1);
  EXPECT_EQ(columns[ImportField::Unit], 2);
  EXPECT_EQ(columns[ImportField::Quantity], 3);
  EXPECT_EQ(columns[ImportField::Price], 4);
  EXPECT_EQ(columns[ImportField::Note], 6);
  EXPECT_EQ(columns.amountColumn, 5);

  // With the default options each section is judged by its title: a room name goes to itemRooms,
  // anything else becomes the category of the items below it.
  const ImportOutcome outcome = BuildImportItems(sheet, columns);
  for (const ImportProblem& p : outcome.problems) ADD_FAILURE() << p.row << ": " << p.text;
  // Expected values are written in UTF-8 and converted with G before they are compared, because
  // items hold their texts in GBK. Prices, quantities and totals are text with six decimals.
  struct Want {
    const char *category, *material, *unit, *price, *quantity, *total, *note, *room;
  };
  const Want want[] = {
      {"", "墙面乳胶漆", "㎡", "28.000000", "45.500000", "1274.000000", "立邦净味", "客厅"},
      {"", "地面找平", "㎡", "35.000000", "30.000000", "1050.000000", "", "客厅"},
      {"水电改造", "强电布线", "米", "18.500000", "120.000000", "2220.000000", "含开槽 及修补", ""},
      {"水电改造", "PPR 水管", "米", "45.000000", "40.000000", "1800.000000", "", ""},
      {"", "墙砖铺贴", "㎡", "65.000000", "20.000000", "1300.000000", "业主自购砖", "厨房"},
  };
  // An ASSERT, because the loop below indexes items and itemRooms by the positions of want.
  ASSERT_EQ(outcome.items.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    const PlanItem& item = outcome.items[i];
    EXPECT_EQ(item.category, G(want[i].category));
    EXPECT_EQ(item.material, G(want[i].material));
    EXPECT_EQ(ItemExtra(item, "unit"), G(want[i].unit));
    EXPECT_EQ(item.unitPrice, want[i].price);
    EXPECT_EQ(item.quantity, want[i].quantity);
    EXPECT_EQ(item.total, want[i].total);
    EXPECT_EQ(ItemExtra(item, "note"), G(want[i].note));
    // itemRooms runs parallel to items: entry i is the room of item i, empty where the section was
    // not a room.
    EXPECT_EQ(outcome.itemRooms[i], G(want[i].room));
  }
  // Zero-based sheet rows. The three lists together account for each row below the header that is
  // not an item: headings, then subtotals with the direct cost and the grand total, then fees.
  EXPECT_EQ(outcome.sectionRows, (std::vector<int>{3, 7, 11}));
  EXPECT_EQ(outcome.totalRows, (std::vector<int>{6, 10, 13, 14, 18}));
  EXPECT_EQ(outcome.feeRows, (std::vector<int>{15, 16, 17}));
  // The fees as the plan keeps them: rates as rates, the discount as an amount.
  EXPECT_EQ(outcome.planFees.managementPercent, "5");
  // 0.0341 in the sheet becomes "3.41", a percentage like the management fee's "5", although only
  // that one was formatted as a percentage. The discount of −200 is kept without its sign.
  EXPECT_EQ(outcome.planFees.taxPercent, "3.41");
  EXPECT_EQ(outcome.planFees.discount, "200.00");
  EXPECT_EQ(outcome.planFees.designAmount, "");
  // Checked against the sheet's 直接费.
  EXPECT_TRUE(outcome.hasSheetTotal);
  EXPECT_TRUE(outcome.sheetTotalIsDirect);
  // The items add up to 1274 + 1050 + 2220 + 1800 + 1300 = 7644. Sums are compared in whole cents,
  // so no rounding of doubles can make two equal totals differ.
  EXPECT_EQ(outcome.sheetTotal.cents, 764400);
  EXPECT_EQ(outcome.importTotal.cents, 764400);

  // Sections as the work, every one of them; or as rooms.
  ImportOptions options;
  options.sections = SectionUse::Category;
  // SectionUse::Category overrides the judging by title: even 客厅, a room name, becomes a category
  // and leaves the item's room empty. SectionUse::Room does the reverse for 水电改造.
  ImportOutcome asWork = BuildImportItems(sheet, columns, options);
  ASSERT_EQ(asWork.items.size(), 5u);
  EXPECT_EQ(asWork.items[0].category, G("客厅"));
  EXPECT_EQ(asWork.itemRooms[0], "");
  options.sections = SectionUse::Room;
  asWork = BuildImportItems(sheet, columns, options);
  EXPECT_EQ(asWork.itemRooms[2], G("水电改造"));
  EXPECT_EQ(asWork.items[2].category, "");

  // The second sheet on its own.
  const ImportOutcome materials = BuildImportItems(*book.sheets[1], GuessColumns(*book.sheets[1]));
  // One item, 马桶: 1999 × 2 = 3998, worked out because this sheet has no amount column.
  ASSERT_EQ(materials.items.size(), 1u);
  EXPECT_EQ(materials.items[0].total, "3998.000000");
}

// The sheet's 1800 is 1000 + 500 + 300. The floor row has 面议 for a price and is left out, so the
// import comes to 1000 + 300 = 1300, and the gap of 500 is exactly the missing row. The total's
// label has spaces and a colon in it and must be recognised all the same.
TEST(ImportItems, TotalsAgainstTheSheetWithoutADirectCost) {
  // 合计 after the fees: compared with the items and the fees offered; a row left out shows.
  const CImportSheet sheet = SheetOf({{"名称", "单价", "数量", "金额"},
                                      {"瓷砖", "100", "10", "1000"},
                                      {"地板", "面议", "5", "500"},
                                      {"设计费", "", "", "300"},
                                      {"合 计 :", "", "", "1800"}});
  const ImportOutcome outcome = BuildImportItems(sheet, GuessColumns(sheet));
  ASSERT_EQ(outcome.items.size(), 1u);
  EXPECT_EQ(outcome.planFees.designAmount, "300.00");
  EXPECT_TRUE(outcome.hasSheetTotal);
  EXPECT_FALSE(outcome.sheetTotalIsDirect);
  EXPECT_EQ(outcome.sheetTotal.cents, 180000);
  EXPECT_EQ(outcome.importTotal.cents, 130000);
}

// The fee words stand in three places that must not make a fee: in notes, and at the start of a
// longer material name. The last row starts with a number like a heading, but is a fee.
TEST(ImportItems, WordsOfFeesInAnItemsTextLeaveItAnItem) {
  // A note that mentions a fee, a material named after one, a section with its
  // subtotal beside it: items and a section, no fee and no problem.
  const CImportSheet sheet = SheetOf({{"序号", "项目名称", "单位", "工程量", "单价", "合价", "备注"},
                                      {"一、客厅", "", "", "", "", "2000", ""},
                                      {"1", "吊顶", "㎡", "10", "200", "2000", "含管理费"},
                                      {"2", "税金计算器", "个", "1", "50", "50", "不含税金"},
                                      {"", "1、管理费(直接费×5%)", "", "", "", "102.5", ""}});
  const ImportOutcome outcome = BuildImportItems(sheet, GuessColumns(sheet));
  ASSERT_EQ(outcome.items.size(), 2u);
  EXPECT_EQ(outcome.itemRooms[0], G("客厅"));
  EXPECT_EQ(outcome.sectionRows, (std::vector<int>{1}));
  EXPECT_TRUE(outcome.problems.empty());
  EXPECT_EQ(outcome.feeRows, (std::vector<int>{4}));
  // The rate has no cell of its own here. "5" agrees with the label, and with the amount too: 5%
  // of 2000 + 50 is 102.5.
  EXPECT_EQ(outcome.planFees.managementPercent, "5");
}

// An empty title means the text is no heading. An ordinal needs a separator after it, so 一二三 is
// refused, and 1.5 is a number and not item 1 named 5. Spaces and a closing colon are trimmed off
// the title.
TEST(ImportItems, SectionHeadings) {
  struct Case {
    const char* text;
    const char* title;
    bool room;
  };
  const Case cases[] = {
      {"一、客厅", "客厅", true},         {"二、水电改造", "水电改造", false}, {"（三）厨房", "厨房", true},
      {"(4)卫生间", "卫生间", true},      {"十二．阳台", "阳台", true},        {"第一部分 拆除工程", "拆除工程", false},
      {"1、主卧及次卧", "主卧及次卧", true}, {"五、 油漆工程：", "油漆工程", false},
      {"客厅", "", true},                 {"1.5", "", false},                  {"墙面乳胶漆", "", false},
      {"一二三", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SectionTitle(c.text), c.title);
    if (*c.title) {
      EXPECT_EQ(IsRoomName(c.title), c.room);
    }
  }
  // A bare room name has no ordinal and so gives no title, and the loop checks rooms only for
  // titles; it is therefore asked directly here. A word that merely begins with a room name is not
  // a room.
  EXPECT_TRUE(IsRoomName("客厅"));
  EXPECT_FALSE(IsRoomName("厨房电器"));
}

// The sheet XML is written by hand, because these cells need formulas with no stored result.
// Formulas that can be worked out give values, the others a problem, and a result that is stored
// is taken as it stands.
TEST(ImportItems, FormulasWithoutStoredValuesAreWorkedOutOrRefused) {
  testutil::TempDir dir;
  const std::string rows =
      "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>名称</t></is></c><c r=\"B1\" t=\"inlineStr\"><is><t>单价</t></is></c>"
      "<c r=\"C1\" t=\"inlineStr\"><is><t>数量</t></is></c><c r=\"D1\" t=\"inlineStr\"><is><t>合价</t></is></c></row>"
      "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>瓷砖</t></is></c><c r=\"B2\"><f>ROUND(B5*1.1,2)</f></c>"
      "<c r=\"C2\"><v>10</v></c><c r=\"D2\"><f>B2*C2</f></c></row>"
      "<row r=\"3\"><c r=\"A3\" t=\"inlineStr\"><is><t>水泥</t></is></c><c r=\"B3\"><f>SUM(B5:B6)</f></c>"
      "<c r=\"C3\"><f>C2+2</f><v></v></c></row>"
      "<row r=\"4\"><c r=\"A4\" t=\"inlineStr\"><is><t>河沙</t></is></c><c r=\"B4\"><f>VLOOKUP(A4,F:G,2,0)</f></c>"
      "<c r=\"C4\"><v>3</v></c></row>"
      "<row r=\"5\"><c r=\"A5\" t=\"inlineStr\"><is><t>参考</t></is></c><c r=\"B5\"><v>50</v></c></row>"
      "<row r=\"6\"><c r=\"A6\" t=\"inlineStr\"><is><t>参考二</t></is></c><c r=\"B6\"><v>25.5</v></c></row>"
      "<row r=\"7\"><c r=\"A7\" t=\"inlineStr\"><is><t>白水泥</t></is></c><c r=\"B7\"><f t=\"shared\" ref=\"B7:B8\" si=\"0\">B5*2</f></c></row>"
      "<row r=\"8\"><c r=\"A8\" t=\"inlineStr\"><is><t>黑水泥</t></is></c><c r=\"B8\"><f t=\"shared\" si=\"0\"/></c></row>"
      "<row r=\"9\"><c r=\"A9\" t=\"inlineStr\"><is><t>循环</t></is></c><c r=\"B9\"><f>B9+1</f></c></row>"
      "<row r=\"10\"><c r=\"A10\" t=\"inlineStr\"><is><t>旧值</t></is></c><c r=\"B10\"><f>Sheet2!A1</f><v>7</v></c></row>";
  ASSERT_TRUE(testutil::WriteZip(dir / "f.xlsx", testutil::Workbook(rows)));
  const ImportBook book = ReadImportFile(dir / "f.xlsx");
  ASSERT_EQ(book.error, "");
  const CImportSheet& sheet = *book.sheets[0];
  // D2 is B2*C2, and B2 is itself a formula without a result: ROUND(50 × 1.1, 2) = 55, times 10
  // gives 550. Working out a cell therefore has to work out the cells it refers to first.
  EXPECT_EQ(sheet.Text(1, 3), "550");
  const ImportOutcome outcome = BuildImportItems(sheet, GuessColumns(sheet));
  struct Want {
    const char *material, *price, *quantity;
  };
  // B3 is 50 + 25.5 and C3 is 10 + 2, its empty value element counting as no result. B8 only
  // points to the shared formula of B7, moved down a row, so it is B6*2 = 51. The last row refers
  // to another sheet but has 7 stored. A row without a quantity gets 1.
  const Want want[] = {{"瓷砖", "55.000000", "10.000000"},  {"水泥", "75.500000", "12.000000"},
                       {"参考", "50.000000", "1.000000"},   {"参考二", "25.500000", "1.000000"},
                       {"白水泥", "100.000000", "1.000000"}, {"黑水泥", "51.000000", "1.000000"},
                       {"旧值", "7.000000", "1.000000"}};
  ASSERT_EQ(outcome.items.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(outcome.items[i].material, G(want[i].material));
    EXPECT_EQ(outcome.items[i].unitPrice, want[i].price);
    EXPECT_EQ(outcome.items[i].quantity, want[i].quantity);
  }
  // Rows 3 and 8 are sheet rows 4 and 9: the lookup that cannot be worked out, and the cell that
  // refers to itself, which must end in a problem and not in endless recursion.
  ASSERT_EQ(outcome.problems.size(), 2u);
  EXPECT_EQ(outcome.problems[0].row, 3);
  EXPECT_EQ(outcome.problems[0].text, "单价是公式「=VLOOKUP(A4,F:G,2,0)」,文件中没有它的结果,也无法算出,未导入");
  EXPECT_EQ(outcome.problems[1].row, 8);
}

// A cell's s attribute is an index into cellXfs. The style sheet also has an xf in cellStyleXfs,
// ahead of them; counting that one would shift each format by one. The last cell names style 9 of
// 6 and must come out as a plain 12.
TEST(ImportItems, DatesAndPercentagesAsTheSheetShowsThem) {
  testutil::TempDir dir;
  const std::string styles =
      "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><numFmts count=\"2\">"
      "<numFmt numFmtId=\"164\" formatCode=\"yyyy&quot;年&quot;m&quot;月&quot;d&quot;日&quot;\"/>"
      "<numFmt numFmtId=\"165\" formatCode=\"0.0%\"/></numFmts>"
      "<cellStyleXfs count=\"1\"><xf numFmtId=\"9\"/></cellStyleXfs>"
      "<cellXfs count=\"6\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"9\"/><xf numFmtId=\"164\"/>"
      "<xf numFmtId=\"165\"/><xf numFmtId=\"22\"/></cellXfs></styleSheet>";
  const std::string rows =
      "<row r=\"1\"><c r=\"A1\" s=\"1\"><v>46086</v></c><c r=\"B1\" s=\"2\"><v>0.05</v></c><c r=\"C1\" s=\"3\"><v>46086</v></c>"
      "<c r=\"D1\" s=\"4\"><v>0.0341</v></c><c r=\"E1\" s=\"5\"><v>46086.5</v></c><c r=\"F1\" s=\"0\"><v>0.05</v></c>"
      "<c r=\"G1\" s=\"9\"><v>12</v></c></row>";
  ASSERT_TRUE(testutil::WriteZip(dir / "d.xlsx", testutil::Workbook({{"S", "", rows, ""}}, "", styles)));
  const ImportBook book = ReadImportFile(dir / "d.xlsx");
  ASSERT_EQ(book.error, "");
  const std::vector<std::vector<std::string>> want = {
      {"2026-03-05", "5%", "2026年3月5日", "3.4%", "2026-03-05 12:00", "0.05", "12"}};
  // 46086 is the day number of 2026-03-05, and the added .5 is noon. 0.0341 under "0.0%" is
  // rounded to 3.4% as displayed, while the same 0.05 reads "5%" or "0.05" depending on its style.
  EXPECT_EQ(testutil::Dense(*book.sheets[0]), want);
}

// All three sheets hold the same row, so only the hidden state can decide. The hidden sheet stays
// in the list with its flag set, and FirstVisible gives an index into that full list.
TEST(ImportItems, HiddenSheetsAreNotTakenFirst) {
  testutil::TempDir dir;
  const std::string row = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>x</t></is></c></row>";
  ASSERT_TRUE(testutil::WriteZip(dir / "h.xlsx", testutil::Workbook({{"旧报价", "hidden", row, ""},
                                                                     {"报价单", "", row, ""},
                                                                     {"主材清单", "", row, ""}})));
  const ImportBook book = ReadImportFile(dir / "h.xlsx");
  ASSERT_EQ(book.error, "");
  ASSERT_EQ(book.sheets.size(), 3u);
  EXPECT_TRUE(book.sheets[0]->hidden);
  EXPECT_EQ(book.FirstVisible(), 1);
  EXPECT_EQ(book.sheets[1]->name, "报价单");
}

TEST(ImportItems, TextsAreCutToWhatTheEditorKeeps) {
  const std::string longName(40'000, 'a');
  const std::string longUnit = "平方米平方米平方米平方米平方米";  // 30 GBK bytes
  const ImportBook book = ParseCsv("类别,材料,单位,单价\n墙面," + longName + "," + longUnit + ",5\n地面,砖,块,6\n");
  ASSERT_EQ(book.error, "");
  const CImportSheet& sheet = *book.sheets[0];
  const ImportOutcome outcome = BuildImportItems(sheet, GuessColumns(sheet));
  ASSERT_EQ(outcome.items.size(), 2u);
  EXPECT_EQ(outcome.items[0].material, std::string(kImportMaxNameChars, 'a'));
  // Ten characters, 20 bytes in GBK. The cut falls between characters, so no half of a two-byte
  // character is left at the end.
  EXPECT_EQ(ItemExtra(outcome.items[0], "unit"), G("平方米平方米平方米平"));
  // Both cuts of one row share a single problem, joined by a semicolon. Its imported flag is set
  // because the row did become an item, unlike a row that was refused.
  ASSERT_EQ(outcome.problems.size(), 1u);
  EXPECT_EQ(outcome.problems[0].row, 1);
  EXPECT_TRUE(outcome.problems[0].imported);
  EXPECT_EQ(outcome.problems[0].text,
            "材料太长,只导入了前 32767 个字;单位「平方米平方米平方米平方米平方米」太长,只导入了「平方米平方米平方米平」");
}

TEST(ImportItems, ManyBadRowsGiveAShortList) {
  std::string csv = "类别,单价\n";
  for (int i = 0; i < 160'000; ++i) csv += "水电,面议\n";
  // A last row whose price is a megabyte of text. With the 160,000 rows above it that makes
  // 160,001 refused rows: the counts stay exact while the list stops at kImportListedProblems.
  csv += "墙面," + std::string(1 << 20, 'x') + "\n";
  const ImportBook book = ParseCsv(csv);
  ASSERT_EQ(book.error, "");
  const ImportOutcome outcome = BuildImportItems(*book.sheets[0], GuessColumns(*book.sheets[0]));
  EXPECT_EQ(outcome.problemCount, 160'001);
  EXPECT_EQ(outcome.skippedCount, 160'001);
  EXPECT_EQ(outcome.problems.size(), static_cast<size_t>(kImportListedProblems));
  for (const ImportProblem& p : outcome.problems) EXPECT_LT(p.text.size(), 200u);
  // A huge cell makes a short line too.
  const CImportSheet one = SheetOf({{"类别", "单价"}, {"墙面", std::string(1 << 20, 'x')}});
  const ImportOutcome single = BuildImportItems(one, GuessColumns(one));
  ASSERT_EQ(single.problems.size(), 1u);
  // Here the huge cell is in the only data row, so its message is certain to be listed. It quotes
  // the first 24 characters and an ellipsis.
  EXPECT_EQ(single.problems[0].text, "单价「" + std::string(24, 'x') + "…」不是数字,未导入");
}

// The cells are added directly, so what is tested is the cleaning done while items are built and
// not what a file reader removes earlier.
TEST(ImportItems, NoControlCharacterReachesAnItem) {
  CImportSheet sheet;
  sheet.Add(0, 0, "类别");
  sheet.Add(0, 1, "材料");
  sheet.Add(0, 2, "单位");
  sheet.Add(0, 3, "备注");
  static const char kNul[] = "水\0电\x01";
  // The length is given explicitly because the text has a NUL in the middle; a plain C string
  // would end there. The −1 drops the literal's own terminator.
  sheet.Add(1, 0, std::string(kNul, sizeof kNul - 1));
  sheet.Add(1, 1, "P\tP\r\nR\x1F");
  sheet.Add(1, 2, "米\x7F");
  sheet.Add(1, 3, "第一行\n第二行");
  sheet.Finish();
  const ImportOutcome outcome = BuildImportItems(sheet, GuessColumns(sheet));
  ASSERT_EQ(outcome.items.size(), 1u);
  const PlanItem& item = outcome.items[0];
  for (const std::string* text : {&item.category, &item.material}) {
    // Read as unsigned char, because GBK bytes of 0x80 and above would be negative in a signed
    // char and fail the comparison.
    for (unsigned char c : *text) EXPECT_GE(c, 0x20);
  }
  for (std::string_view extra : ItemExtras(item)) {
    for (unsigned char c : extra) EXPECT_GE(c, 0x20);
  }

  EXPECT_EQ(item.category, G("水电"));
  // The tab turns into a space, CR LF together into one space, and the last control character
  // disappears.
  EXPECT_EQ(item.material, "P P R");
  EXPECT_EQ(ItemExtra(item, "note"), G("第一行 第二行"));
}

TEST(ImportItems, PastAnUnclosedQuoteOnlyWhenAccepted) {
  std::string csv = "类别,材料,单价\n";
  // The fourth data row opens a quote that is never closed. With the header as row 0, this is also
  // row 4 of the sheet.
  for (int i = 1; i <= 10; ++i) csv += "水电,电线" + std::to_string(i) + (i == 4 ? ",\"12\n" : ",12\n");
  const ImportBook book = ParseCsv(csv);
  ASSERT_EQ(book.error, "");
  const CImportSheet& sheet = *book.sheets[0];
  const ImportColumns columns = GuessColumns(sheet);
  // By default the import stops before the row with the quote, giving rows 1 to 3. With
  // pastUnclosedQuote the rows after it are taken too; the row itself still fails, since its price
  // reads as a quote followed by 12.
  EXPECT_EQ(BuildImportItems(sheet, columns).items.size(), 3u);
  ImportOptions options;
  options.pastUnclosedQuote = true;
  const ImportOutcome all = BuildImportItems(sheet, columns, options);
  EXPECT_EQ(all.items.size(), 9u);  // the row with the quote has a price that is no number
  ASSERT_EQ(all.problems.size(), 1u);
  EXPECT_EQ(all.problems[0].row, 4);
}

TEST(ImportItems, NumbersAsSheetsHoldThem) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  // Full-width digits and signs, a leading currency sign and thousands separators are accepted.
  // Commas must split off groups of three, so "1,28" is refused and not guessed to be 1.28. Units,
  // percentages, hexadecimal, infinities and values too large for a double are refused as well.
  const Case cases[] = {
      {"25", true, 25},          {" 12.5 ", true, 12.5},       {"１２．５", true, 12.5},  {"－３", true, -3},
      {"1,280.50", true, 1280.5}, {"１，２８０", true, 1280},   {"¥35", true, 35},         {"￥ 1,000", true, 1000},
      {"1e3", true, 1000},       {".5", true, 0.5},            {"5.", true, 5},           {"+7", true, 7},
      {"\xE3\x80\x80" "8", true, 8},
      {"", false, 0},            {"面议", false, 0},           {"12元", false, 0},        {"1,28", false, 0},
      {"12,34,567", false, 0},   {"1e400", false, 0},          {"--1", false, 0},         {"1.2.3", false, 0},
      {"0x10", false, 0},        {"inf", false, 0},            {"nan", false, 0},         {",123", false, 0},
      {"5%", false, 0},          {".", false, 0},              {"1e", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A start value that no case expects, so a call that reports success without setting the
    // number is caught.
    double value = -99;
    EXPECT_EQ(ReadImportNumber(c.text, value), c.ok);
    if (c.ok) {
      EXPECT_DOUBLE_EQ(value, c.value);
    }
  }
}

TEST(ImportItems, SectionRoomsAreAddedToThePlan) {
  testutil::TempDir dir;
  CPlan plan;
  plan.id = "task_20261218093000000001";
  plan.path = dir / (plan.id + ".ini");
  plan.name = G("新房");
  // The plan already has 客厅 under the id "3". An imported room of that name must use this entry
  // and not add a second one.
  plan.roomList.push_back({"3", G("客厅"), "5", "4", "2.8", ""});
  std::vector<PlanItem> items(3);
  for (PlanItem& item : items) {
    item.category = G("墙面");
    item.unitPrice = "1.000000";
    item.quantity = "1.000000";
    item.total = "1.000000";
  }
  // The room names run parallel to the items. 客厅 is found in the plan, 厨房 is not and is added, and
  // an empty name leaves the item without a room.
  ASSERT_EQ(AppendImportedItems(plan, items, {G("客厅"), G("厨房"), ""}), 0);
  ASSERT_EQ(plan.roomList.size(), 2u);
  EXPECT_EQ(plan.roomList[1].name, G("厨房"));
  EXPECT_EQ(ItemExtra(plan.items[0], "room"), "3");
  // The new room's id is not fixed here; what matters is that the item points to the room that was
  // added.
  EXPECT_EQ(ItemExtra(plan.items[1], "room"), plan.roomList[1].id);
  EXPECT_EQ(ItemExtra(plan.items[2], "room"), "");
  CPlan loaded;
  // Nothing in the test saves the plan, so finding two rooms after loading shows that the append
  // also wrote the file.
  loaded.LoadPlan(plan.id, plan.path);
  EXPECT_EQ(loaded.roomList.size(), 2u);
  EXPECT_EQ(ItemExtra(loaded.items[1], "room"), plan.roomList[1].id);
}
