// The import dialog: our own export comes back as it went out, a supplier's
// price list is mapped by its headers, a quote's sheets, sections and fees are
// offered, the file is read on a worker with progress and 取消, broken files
// import nothing, bad rows are shown in a short list.
#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "common/GbkQt.h"
#include "core/import_test_util.h"
#include "core/test_util.h"
#include "plans/BudgetSheet.h"
#include "plans/Fees.h"
#include "plans/ImportDialog.h"
#include "import/ItemImport.h"
#include "plans/Plan.h"
#include "plans/Rooms.h"
#include "plans/WorkGuide.h"
#include "plans/XlsxExport.h"
#include "ui/ui_test_util.h"

// Failed comparisons of texts print the text, not its UTF-16 units.
[[maybe_unused]] static void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

using namespace domivex;
using testutil::G;

namespace {

// Widgets hold their texts as QString, so expected labels go through U. Plan texts are kept as GBK
// bytes, and those go through G.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// A sheet from rows of UTF-8 cell texts.
CImportSheet SheetOf(const std::vector<std::vector<std::string>>& rows) {
  // Builds a sheet without a file, so column guessing can be tested on its own. Row and column
  // numbers start at 0, empty texts are passed on like others, and Finish follows the last cell.
  CImportSheet sheet;
  for (size_t r = 0; r < rows.size(); ++r) {
    for (size_t c = 0; c < rows[r].size(); ++c) sheet.Add(static_cast<int>(r), static_cast<int>(c), rows[r][c]);
  }
  sheet.Finish();
  return sheet;
}

ImportBook Read(const std::string& path) { return ReadImportFile(path); }

// Adds an item with its texts in GBK and its price and quantity as given.
void AddItem(CPlan& plan, const char* category, const char* material, const std::string& price,
             const std::string& quantity, const char* unit) {
  PlanItem item;
  item.category = G(category);
  item.material = G(material);
  item.unitPrice = price;
  item.quantity = quantity;
  // An item without a unit gets no unit entry at all, rather than an empty one, because
  // ExpectSameItems compares the extras as a whole.
  if (*unit) SetItemExtra(item, "unit", G(unit));
  plan.items.push_back(item);
  // The total is worked out by index in the plan's own list, so the item has to be in it first.
  plan.RecalcItemTotal(static_cast<int>(plan.items.size()) - 1);
}

void ExpectSameItems(const std::vector<PlanItem>& got, const std::vector<PlanItem>& want) {
  // Sizes are asserted first, because the loop indexes both lists by the length of the wanted one.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("item " + std::to_string(i));
    EXPECT_EQ(got[i].category, want[i].category);
    EXPECT_EQ(got[i].material, want[i].material);
    EXPECT_EQ(got[i].unitPrice, want[i].unitPrice);
    EXPECT_EQ(got[i].quantity, want[i].quantity);
    EXPECT_EQ(got[i].total, want[i].total);
    EXPECT_EQ(got[i].extras, want[i].extras);
    // The tick is compared with a fixed value and not with the wanted item: an imported item
    // starts at "000".
    EXPECT_EQ(got[i].tick, "000");
  }
}

}  // namespace

// Exports a plan, reads the file back and expects the same items, first through the import
// functions and then through the dialog.
TEST(ItemImport, OwnExportRoundTripsExactly) {
  testutil::TempDir dir;
  CPlan plan;
  plan.name = G("新房");
  plan.rooms = "3";
  plan.halls = "2";
  // Prices and quantities as the editor holds them once typed.
  AddItem(plan, "水电改造", "PPR水管 20mm", "25.000000", "10.000000", "米");
  // Each item carries something that could be lost on the way: here a comma and double quotes,
  // then an empty material, a negative price with quantity zero and no unit, and leading spaces
  // with markup characters.
  AddItem(plan, "墙面", "立邦乳胶漆, \"净味\" 5L", "0.100000", "2.500000", "桶");
  AddItem(plan, "地面", "", "123456.780000", "1.000000", "平方米");
  AddItem(plan, "拆除", "旧橱柜", "-50.000000", "0.000000", "");
  AddItem(plan, "  吊顶", "石膏板 <轻钢龙骨> & 人工", "85.500000", "32.750000", "平方米");
  // An item whose words are those of the total line is still an item.
  AddItem(plan, "门窗", "合计", "0.000000", "1.000000", "项");
  // The rooms go to a second sheet, which is not imported unless chosen.
  plan.roomList.push_back({"1", G("客厅"), "5", "3", "2.9", ""});
  // The second pass adds fees to the same plan, so the items stay the same and only the lines
  // below them differ.
  for (bool fees : {false, true}) {
    SCOPED_TRACE(fees ? "with fees" : "without fees");
    if (fees) {
      // 直接费, each fee and 合计 on lines of their own below the items.
      plan.fees.managementPercent = "5";
      // Fees come in several forms: percentages, a plain amount and a discount written with its
      // percent sign.
      plan.fees.designAmount = "2000";
      plan.fees.contingencyPercent = "2";
      plan.fees.discount = "3%";
      plan.fees.taxPercent = "3.41";
    }
    const std::string path = dir / (fees ? "fees.xlsx" : "plan.xlsx");
    // Each pass writes a file of its own name, so nothing read in the second can come from the
    // first.
    ASSERT_EQ(ExportPlanXlsx(plan, path), 0);

    const ImportBook book = Read(path);
    ASSERT_EQ(book.error, "");
    ASSERT_EQ(book.FirstVisible(), 0);
    // The items are on the first sheet; the rooms' sheet behind it is left alone.
    const CImportSheet& sheet = *book.sheets[0];
    // 合计 alone, or 直接费, five fees, 税前合计 and 合计.
    EXPECT_EQ(sheet.RowEnd(), static_cast<int>(4 + plan.items.size() + (fees ? 8 : 1)));
    // Rows count from 0, and RowEnd is one past the last. Four rows stand above the six items, so
    // the end is 11 without fees and, with 直接费, five fees, 税前合计 and 合计, 18.
    const ImportColumns columns = GuessColumns(sheet);
    EXPECT_TRUE(columns.ownExport);
    EXPECT_EQ(columns.headerRow, 3);
    EXPECT_EQ(columns.firstDataRow, 4);
    const ImportOutcome outcome = BuildImportItems(sheet, columns);
    // Prints each problem with its row, which says more on failure than a count would.
    for (const ImportProblem& p : outcome.problems) ADD_FAILURE() << p.row << ": " << p.text;
    ExpectSameItems(outcome.items, plan.items);

    // The same through the dialog, as the user imports it.
    CImportDialog dialog(QString::fromStdString(path));
    ASSERT_TRUE(dialog.WaitUntilLoaded());
    ASSERT_TRUE(dialog.Readable());
    EXPECT_TRUE(dialog.ImportButton()->isEnabled());
    EXPECT_EQ(dialog.SummaryLabel()->text(), U("将导入 6 项"));
    ExpectSameItems(dialog.Items(), plan.items);
  }
}

TEST(ItemImport, OwnExportKeepsValuesOfItemsAddedUntyped) {
  // Items added by copy keep the texts as given ("12.5"); they come back in the
  // editor's form with the same value and total.
  testutil::TempDir dir;
  CPlan plan;
  plan.name = G("旧房");
  AddItem(plan, "油漆", "木器漆", "12.5", "3", "");
  // The quantity is empty on purpose. It comes back as "1.000000", and the total must still be the
  // one the plan had.
  AddItem(plan, "五金", "拉手", "8", "", "个");
  const std::string path = dir / "p.xlsx";
  ASSERT_EQ(ExportPlanXlsx(plan, path), 0);
  const ImportBook book = Read(path);
  const ImportOutcome outcome = BuildImportItems(*book.sheets[0], GuessColumns(*book.sheets[0]));
  ASSERT_EQ(outcome.items.size(), 2u);
  // The import writes numbers with six decimals, so "12.5" returns as "12.500000": another text
  // for the same value.
  EXPECT_EQ(outcome.items[0].unitPrice, "12.500000");
  EXPECT_EQ(outcome.items[0].quantity, "3.000000");
  EXPECT_EQ(outcome.items[0].total, plan.items[0].total);
  EXPECT_EQ(outcome.items[1].quantity, "1.000000");
  EXPECT_EQ(outcome.items[1].total, plan.items[1].total);
  EXPECT_EQ(ItemExtra(outcome.items[1], "unit"), G("个"));
}

// A quote's 备注 is the item's own: shown in the editor's list, under the item on
// the budget sheet, and in a column of its own in our export, which reads it back.
TEST(ItemImport, NotesGoEverywhereTheItemGoes) {
  testutil::TempDir dir;
  CPlan plan;
  plan.name = G("旧房");
  AddItem(plan, "油漆", "木器漆", "12.5", "3", "");
  AddItem(plan, "五金", "拉手", "8", "2", "个");
  // The angle brackets show whether the note is escaped where it must be and read back plain where
  // it must not.
  SetItemExtra(plan.items[1], "note", G("含安装 <送货>"));
  const std::string path = dir / "notes.xlsx";
  ASSERT_EQ(ExportPlanXlsx(plan, path), 0);
  const ImportBook book = Read(path);
  const ImportOutcome outcome = BuildImportItems(*book.sheets[0], GuessColumns(*book.sheets[0]));
  ASSERT_EQ(outcome.items.size(), 2u);
  // An item without a note reads as empty, so the note of the next item has not slipped up a row.
  EXPECT_EQ(ItemExtra(outcome.items[0], "note"), "");
  EXPECT_EQ(ItemExtra(outcome.items[1], "note"), G("含安装 <送货>"));
  const std::string sheet
 = BuildBudgetSheet(plan, "d");

  // On the budget sheet, which is HTML, the same note has to appear with its brackets as entities,
  // inside the item's own cell after the material.
  EXPECT_NE(sheet.find(G("拉手<div class=\"note\">含安装 &lt;送货&gt;</div>")), std::string::npos);
}

TEST(ItemImport, OwnExportLinesBelowTheItemsAreNotItems) {

  // The fee lines and the total below the items (a label and an amount at the
  // right), as a plan with fees exports them; also an export from before the unit column.
  testutil::TempDir dir;
  const std::string path = dir / "fees.xlsx";
  // The file is written by hand with the spreadsheet library, so its layout is fixed here and does
  // not follow changes in our export.
  lxw_workbook* book = workbook_new(path.c_str());
  lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
  const char* header[] = {"序号", "装修内容", "材料/型号/说明", "单价", "数量", "单位", "总计"};
  worksheet_write_string(sheet, 0, 0, "新房", nullptr);
  // The header goes to row 3, counted from 0, with the same column titles as our export.
  // GuessColumns has to find it there below the plan's name.
  for (int c = 0; c < 7; ++c) worksheet_write_string(sheet, 3, c, header[c], nullptr);
  worksheet_write_number(sheet, 4, 0, 1, nullptr);
  worksheet_write_string(sheet, 4, 1, "水电", nullptr);
  worksheet_write_string(sheet, 4, 2, "电线", nullptr);
  worksheet_write_number(sheet, 4, 3, 3.5, nullptr);
  worksheet_write_number(sheet, 4, 4, 100, nullptr);
  worksheet_write_string(sheet, 4, 5, "米", nullptr);
  // The library does not calculate formulas, so the result 350 is stored beside this one for
  // readers to use.
  worksheet_write_formula_num(sheet, 4, 6, "=ROUND(D5*E5,2)", nullptr, 350);
  const char* labels[] = {"直接费", "管理费", "优惠", "合计"};
  // These four lines have a label in the unit column and an amount in the total column, but no
  // number in the first. They must end the items without being reported as bad rows.
  for (int i = 0; i < 4; ++i) {
    worksheet_write_string(sheet, 5 + i, 5, labels[i], nullptr);
    worksheet_write_number(sheet, 5 + i, 6, 350 - i, nullptr);
  }
  // Closing is what writes the file, so it has to come before the reading.
  ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);
  const ImportBook read = Read(path);
  ASSERT_EQ(read.error, "");
  ImportOutcome outcome = BuildImportItems(*read.sheets[0], GuessColumns(*read.sheets[0]));
  ASSERT_EQ(outcome.items.size(), 1u);
  EXPECT_TRUE(outcome.problems.empty());
  EXPECT_EQ(outcome.items[0].total, "350.000000");

  // Six columns, the total's label under 数量.
  const CImportSheet old = SheetOf({{"新房"},
                                    {"3室2厅1厨2卫"},
                                    {},
                                    {"序号", "装修内容", "材料/型号/说明", "单价", "数量", "总计"},
                                    {"1", "水电", "电线", "3.5", "100", "350"},
                                    {"", "", "", "", "合计", "350"}});
  const ImportColumns columns = GuessColumns(old);
  EXPECT_TRUE(columns.ownExport);
  // -1 stands for a column that was not found. The older layout is still known as our export
  // although it has no unit.
  EXPECT_EQ(columns[ImportField::Unit], -1);
  outcome = BuildImportItems(old, columns);
  EXPECT_EQ(outcome.items.size(), 1u);
  EXPECT_TRUE(outcome.problems.empty());

  // A column after the total (an actual amount) with figures on the lines below too.
  const CImportSheet wider = SheetOf({{"新房"},
                                      {},
                                      {},
                                      {"序号", "装修内容", "材料/型号/说明", "单价", "数量", "单位", "总计", "实际金额"},
                                      {"1", "水电", "电线", "3.5", "100", "米", "350", "360"},
                                      {"2", "", "", "", "", "", "0", ""},
                                      {"3", "吊顶", "", "", "", "", "0", ""},
                                      {"", "", "", "", "", "合计", "350", "360"}});
  const ImportColumns widerColumns = GuessColumns(wider);
  EXPECT_TRUE(widerColumns.ownExport);
  // The extra column behind the total must not shift the others: the unit is still found at index
  // 5.
  EXPECT_EQ(widerColumns[ImportField::Unit], 5);
  outcome = BuildImportItems(wider, widerColumns);
  ASSERT_EQ(outcome.items.size(), 2u);
  EXPECT_EQ(ItemExtra(outcome.items[0], "unit"), G("米"));
  // An item left blank but for its number is an empty row: skipped, and not the end of the items.
  EXPECT_TRUE(outcome.problems.empty());
  // Rows count from 0, so the two items are in rows 4 and 6. Row 5, with nothing but its number
  // and a total of 0, is passed over and the reading goes on to 吊顶.
  EXPECT_EQ(outcome.itemRows, (std::vector<int>{4, 6}));
}

TEST(ItemImport, OwnExportSavedAsCsvByExcel) {
  // Excel saves the money cells as shown ("1,234.50") and the file in the system's code page.
  testutil::TempDir dir;
  const std::string path = dir / "plan.csv";
  // G turns the whole text into GBK bytes. Amounts of a thousand or more are quoted, since their
  // own comma would otherwise split the cell.
  testutil::WriteBytes(path, G("新房\r\n3室2厅1厨2卫\r\n\r\n序号,装修内容,材料/型号/说明,单价,数量,单位,总计\r\n"
                               "1,水电改造,PPR水管,25.00,10,米,250.00\r\n"
                               "2,地面,\"瓷砖,800×800\",\"1,234.50\",2,平方米,\"2,469.00\"\r\n"
                               ",,,,,合计,\"2,719.00\"\r\n"));
  CImportDialog dialog(QString::fromStdString(path));
  ASSERT_TRUE(dialog.WaitUntilLoaded());
  ASSERT_TRUE(dialog.Readable());
  // The layout is recognised by its contents, so our export is still known after it has become a
  // text file.
  EXPECT_TRUE(dialog.Columns().ownExport);
  ASSERT_EQ(dialog.Items().size(), 2u);
  EXPECT_EQ(dialog.Items()[1].material, G("瓷砖,800×800"));
  // The comma between the thousands is dropped: "1,234.50" becomes 1234.5, and twice that gives
  // the 2469 below.
  EXPECT_EQ(dialog.Items()[1].unitPrice, "1234.500000");
  EXPECT_EQ(dialog.Items()[1].total, "2469.000000");
  EXPECT_TRUE(dialog.Outcome().problems.empty());
}

namespace {

// A supplier's price list: a title, then the columns in an order of its own.
void WritePriceList(const std::string& path, bool inlineStrings) {
  lxw_workbook_options options = {};
  // With constant_memory the library writes each text into its cell instead of a shared table, so
  // both ways of storing strings get read. That mode also needs the rows written from top to
  // bottom, as is done below.
  options.constant_memory = inlineStrings ? LXW_TRUE : LXW_FALSE;
  lxw_workbook* book = workbook_new_opt(path.c_str(), &options);
  lxw_worksheet* sheet = workbook_add_worksheet(book, "报价");
  worksheet_write_string(sheet, 0, 0, "阳光建材 2026 年报价单", nullptr);
  // Apart from the leading number, the columns stand in an order unlike our export's, so they can
  // only be matched by their titles. The price's title also has its currency in brackets.
  const char* header[] = {"序号", "单价(元)", "产品名称", "单位", "数量", "类别", "金额"};
  for (int c = 0; c < 7; ++c) worksheet_write_string(sheet, 1, c, header[c], nullptr);
  auto text = [sheet](int r, int c, const char* t) { worksheet_write_string(sheet, r, c, t, nullptr); };
  auto number = [sheet](int r, int c, double v) { worksheet_write_number(sheet, r, c, v, nullptr); };
  // The one ordinary row, with numbers as numbers and an amount of its own: 35.5 times 4 is 142.
  number(2, 0, 1), number(2, 1, 35.5), text(2, 2, "多乐士墙面漆"), text(2, 3, "桶"), number(2, 4, 4), text(2, 5, "墙面");
  worksheet_write_formula_num(sheet, 2, 6, "=ROUND(B3*E3,2)", nullptr, 142);
  // The price is text in full-width digits, which the import has to read as 12.5.
  number(3, 0, 2), text(3, 1, "１２．５"), text(3, 2, "防水涂料"), text(3, 3, "公斤"), number(3, 4, 20), text(3, 5, "防水");
  // Row 5 left out altogether.
  number(5, 0, 3), text(5, 1, "1,280.00"), text(5, 2, "实木复合地板"), text(5, 3, "平方米"), number(5, 4, 45.5),
      text(5, 5, "地面");
  // A price that is a word instead of a number; the row must be reported and left out.
  number(6, 0, 4), text(6, 1, "面议"), text(6, 2, "定制衣柜"), text(6, 3, "项"), number(6, 4, 1), text(6, 5, "木作");
  // Here the quantity is a word. The category is missing as well, but the quantity is what gets
  // reported.
  number(7, 0, 5), number(7, 1, 60), text(7, 2, "瓷砖美缝"), text(7, 3, "米"), text(7, 4, "两百");
  // No material, but a category, which is enough for an item.
  number(8, 0, 6), number(8, 1, 18), text(8, 3, "个"), number(8, 4, 10), text(8, 5, "开关插座");
  // Neither category nor material, so there is nothing to call the item by.
  number(9, 0, 7), number(9, 1, 9.9);
  // The label has spaces between its two characters and stands under the category column, yet must
  // be taken as the total line and not as an item.
  text(10, 5, "合  计");
  // The stored result is 142, because only the first item's row has an amount to add up.
  worksheet_write_formula_num(sheet, 10, 6, "=SUM(G3:G10)", nullptr, 142);
  ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);
}

}  // namespace

TEST(ItemImport, PriceListWithShuffledColumns) {
  for (bool inlineStrings : {false, true}) {
    SCOPED_TRACE(inlineStrings ? "inline strings" : "shared strings");
    testutil::TempDir dir;
    const std::string path = dir / "price.xlsx";
    WritePriceList(path, inlineStrings);
    const ImportBook book = Read(path);
    ASSERT_EQ(book.error, "");
    const CImportSheet& sheet = *book.sheets[0];
    // A row the file leaves out has no entry in the sheet, and the rows after it keep their own
    // numbers.
    EXPECT_EQ(sheet.FindRow(4), nullptr);
    const ImportColumns columns = GuessColumns(sheet);
    // Differing titles keep this list from being taken for our export, so the columns come from
    // matching each title.
    EXPECT_FALSE(columns.ownExport);
    EXPECT_EQ(columns.headerRow, 1);
    EXPECT_EQ(columns.firstDataRow, 2);
    EXPECT_EQ(columns[ImportField::Price], 1);
    EXPECT_EQ(columns[ImportField::Material], 2);
    EXPECT_EQ(columns[ImportField::Unit], 3);
    EXPECT_EQ(columns[ImportField::Quantity], 4);
    EXPECT_EQ(columns[ImportField::Category], 5);
    // The amount column is kept apart from the item fields.
    EXPECT_EQ(columns.amountColumn, 6);

    const ImportOutcome outcome = BuildImportItems(sheet, columns);
    struct Want {
      const char *category, *material, *unit, *price, *quantity, *total;
    };
    // The totals are price times quantity, not copied amounts: only the first row has an amount in
    // the file. For the third, 1280 times 45.5 is 58240.
    const Want want[] = {
        {"墙面", "多乐士墙面漆", "桶", "35.500000", "4.000000", "142.000000"},
        {"防水", "防水涂料", "公斤", "12.500000", "20.000000", "250.000000"},
        {"地面", "实木复合地板", "平方米", "1280.000000", "45.500000", "58240.000000"},
        {"开关插座", "", "个", "18.000000", "10.000000", "180.000000"},
    };
    ASSERT_EQ(outcome.items.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
      const PlanItem& item = outcome.items[i];
      EXPECT_EQ(item.category, G(want[i].category));
      EXPECT_EQ(item.material, G(want[i].material));
      EXPECT_EQ(ItemExtra(item, "unit"), G(want[i].unit));
      EXPECT_EQ(item.unitPrice, want[i].price);
      EXPECT_EQ(item.quantity, want[i].quantity);
      EXPECT_EQ(item.total, want[i].total);
    }
    // The rows are sheet rows counted from 0, so the gap at 4 and the bad rows at 6 and 7 show in
    // the numbers.
    EXPECT_EQ(outcome.itemRows, (std::vector<int>{2, 3, 5, 8}));
    ASSERT_EQ(outcome.problems.size(), 3u);
    // Problems use the same count from 0; only the dialog's list adds one for the reader.
    EXPECT_EQ(outcome.problems[0].row, 6);
    EXPECT_EQ(outcome.problems[0].text, "单价「面议」不是数字,未导入");
    EXPECT_EQ(outcome.problems[1].row, 7);
    EXPECT_EQ(outcome.problems[1].text, "数量「两百」不是数字,未导入");
    EXPECT_EQ(outcome.problems[2].row, 9);
    EXPECT_EQ(outcome.problems[2].text, "没有装修内容和材料,未导入");
    // The total row is no item and no problem: it is what the import is checked against.
    EXPECT_EQ(outcome.totalRows, (std::vector<int>{10}));
    EXPECT_TRUE(outcome.hasSheetTotal);
    // The total is kept in whole cents, so 142 becomes 14200.
    EXPECT_EQ(outcome.sheetTotal.cents, 14200);
  }
}

TEST(ItemImport, GbkAndUtf8CsvGiveTheSameItems) {
  // The curly quotes round 20 are plain text to a CSV reader, while the straight ones keep the
  // comma inside 乳胶漆,白 from splitting the cell.
  const std::string text = "类别,材料,单位,单价,数量\r\n水电改造,PPR水管 “20”,米,25,10\r\n墙面,\"乳胶漆,白\",桶,380,3\r\n";
  testutil::TempDir dir;
  struct File {
    const char* name;
    std::string bytes;
  };
  // The same text in three encodings: GBK, UTF-8 without a mark, and UTF-8 with the byte order
  // mark in front. The mark must not end up in the first header, or the category column would not
  // be found.
  const File files[] = {{"gbk.csv", G(text)}, {"utf8.csv", text}, {"bom.csv", "\xEF\xBB\xBF" + text}};
  for (const File& f : files) {
    SCOPED_TRACE(f.name);
    testutil::WriteBytes(dir / f.name, f.bytes);
    CImportDialog dialog(QString::fromStdString(dir / f.name));
    ASSERT_TRUE(dialog.WaitUntilLoaded());
    ASSERT_TRUE(dialog.Readable());
    const std::vector<PlanItem>& items = dialog.Items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].category, G("水电改造"));
    EXPECT_EQ(items[0].material, G("PPR水管 “20”"));
    EXPECT_EQ(ItemExtra(items[0], "unit"), G("米"));
    // 25 times 10, and further down 380 times 3, so price and quantity were read from the right
    // columns in each encoding.
    EXPECT_EQ(items[0].total, "250.000000");
    EXPECT_EQ(items[1].material, G("乳胶漆,白"));
    EXPECT_EQ(items[1].total, "1140.000000");
  }
}

TEST(ItemImport, BrokenFilesSayWhyAndImportNothing) {
  testutil::TempDir dir;
  // Our export cut in half, as an interrupted download leaves it.
  CPlan plan;
  plan.name = G("新房");
  // Fifty items give the file some length, so that half of it still begins like a workbook.
  for (int i = 0; i < 50; ++i) AddItem(plan, "水电", "电线", "3.500000", "100.000000", "米");
  ASSERT_EQ(ExportPlanXlsx(plan, dir / "whole.xlsx"), 0);
  const std::string whole = testutil::ReadBytes(dir / "whole.xlsx");
  // An .xlsx file is a zip archive with its directory at the end, so the first half has lost the
  // directory.
  testutil::WriteBytes(dir / "cut.xlsx", whole.substr(0, whole.size() / 2));
  // An entity declared in a sheet: refused, whatever it would expand to.
  ASSERT_TRUE(testutil::WriteZip(
      dir / "entity.xlsx",
      testutil::Workbook({testutil::SheetPart{"S", "", "",
                                              "<!DOCTYPE w [<!ENTITY e \"xxxxxxxxxx\">]><worksheet><sheetData><row r=\"1\">"
                                              "<c r=\"A1\" t=\"inlineStr\"><is><t>&e;&e;</t></is></c></row></sheetData></worksheet>"}})));
  testutil::WriteBytes(dir / "empty.csv", "");
  // The length is given because the text contains a zero byte, at which a plain C string would
  // end.
  testutil::WriteBytes(dir / "binary.csv", std::string("ab\0cd\x01\x02", 7));
  struct Case {
    const char* file;
    const char* reason;
  };
  // Each file with the reason the user should see. missing.csv is not created by the test, which
  // makes it the case of a file that cannot be opened.
  const Case cases[] = {
      {"cut.xlsx", "不是有效的 Excel 工作簿(.xlsx),文件可能已损坏"},
      {"entity.xlsx", "工作簿中有文档类型声明(DOCTYPE),表格文件不会有这种内容,为安全起见不读取"},
      {"empty.csv", "文件中没有数据"},
      {"binary.csv", "不是表格文件(.xlsx、.xls、.ods 或 .csv)"},
      {"missing.csv", "无法打开文件"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const QString path = QString::fromStdString(dir / c.file);
    // Told when the dialog opens while the file is still being read ...
    {
      CImportDialog dialog(path);
      uitest::ScriptedPrompt prompt;
      // exec has to return by itself here: the reading fails while the dialog is open, the user is
      // told once, and the dialog closes as rejected.
      EXPECT_EQ(dialog.exec(), QDialog::Rejected);
      EXPECT_FALSE(dialog.Readable());
      EXPECT_TRUE(dialog.Items().empty());
      ASSERT_EQ(prompt.messages.size(), 1u);
      EXPECT_EQ(prompt.messages[0], U("无法导入「") + U(c.file) + U("」:") + U(c.reason) + U("。没有导入任何项目。"));
    }
    // ... and when it was read before.
    CImportDialog dialog(path);
    // Loaded means that the reading has ended, well or badly; whether there is anything to import
    // is what Readable tells.
    ASSERT_TRUE(dialog.WaitUntilLoaded());
    ASSERT_FALSE(dialog.Readable());
    // Made after the waiting, so the one message counted below comes from exec.
    uitest::ScriptedPrompt prompt;
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    ASSERT_EQ(prompt.messages.size(), 1u);
  }
}

TEST(ItemImport, ReadingRunsApartWithProgressAndCancel) {
  testutil::TempDir dir;
  std::string csv = "类别,材料,单价,数量\r\n";
  // Enough rows that the reading is still going on when the dialog appears, which the checks on
  // Loaded and the progress bar rely on.
  for (int i = 0; i < 200'000; ++i) csv += "水电,电线,3.5,100\r\n";
  testutil::WriteBytes(dir / "big.csv", csv);
  // 取消 while reading: the dialog closes at once and nothing is imported.
  {
    CImportDialog dialog(QString::fromStdString(dir / "big.csv"));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_FALSE(dialog.Loaded());
    EXPECT_TRUE(dialog.ProgressBar()->isVisible());
    // Found by type, without a name, so the text is checked before the click to make sure it is
    // the button meant.
    QPushButton* stop = dialog.findChild<QPushButton*>();
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(stop->text(), U("取消"));
    QTest::mouseClick(stop, Qt::LeftButton);
    // Checked right after the click with no waiting, so the dialog must not hold the user until
    // the reading has stopped.
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_TRUE(dialog.Items().empty());
  }
  // Left to finish, with the event loop running: the preview comes when the reading ends.
  CImportDialog dialog(QString::fromStdString(dir / "big.csv"));
  dialog.show();
  // The macro keeps the event loop running while it waits, as the news from the reading thread
  // needs, for up to a minute.
  QTRY_VERIFY_WITH_TIMEOUT(dialog.Loaded(), 60'000);
  EXPECT_EQ(dialog.Items().size(), 200'000u);
  EXPECT_TRUE(dialog.ImportButton()->isVisible());
}

namespace {

// Counting the header as row 1, rows 2, 5, 8 and 9 can be imported. Row 3 has a word for a price,
// row 6 a word for a quantity, and row 7 neither category nor material. Row 4 is empty and is
// passed over. Row 5 uses full-width digits, row 8 leaves the quantity out, and row 9 has a
// character outside GBK. Several tests count on these positions.
const char kBadRowsCsv[] =
    "类别,材料,单位,单价,数量\r\n"
    "水电,PPR水管,米,25,10\r\n"
    "墙面,乳胶漆,桶,面议,2\r\n"
    ",,,,\r\n"
    "地面,瓷砖,平方米,１２．５,３０\r\n"
    "木作,衣柜,项,3000,两个\r\n"
    ",,个,5,\r\n"
    "吊顶,石膏板,平方米,\"1,280.50\",\r\n"
    "灯具,吸顶灯😀,个,199,2\r\n";

}  // namespace

TEST(ItemImport, BadRowsAreListedBeforeImporting) {
  testutil::TempDir dir;
  testutil::WriteBytes(dir / "list.csv", kBadRowsCsv);
  CImportDialog dialog(QString::fromStdString(dir / "list.csv"));
  ASSERT_TRUE(dialog.WaitUntilLoaded());
  ASSERT_TRUE(dialog.Readable());
  // Rows 2, 5, 8 and 9 of the file.
  ASSERT_EQ(dialog.Items().size(), 4u);
  EXPECT_EQ(dialog.Items()[1].unitPrice, "12.500000");
  EXPECT_EQ(dialog.Items()[1].quantity, "30.000000");
  // A quantity left empty counts as 1, so the total equals the price of 1280.50.
  EXPECT_EQ(dialog.Items()[2].quantity, "1.000000");
  EXPECT_EQ(dialog.Items()[2].total, "1280.500000");
  // A character GBK cannot hold is stored as "?", and the user is told.
  EXPECT_EQ(dialog.Items()[3].material, G("吸顶灯?"));
  QListWidget* list = dialog.ProblemList();
  // Four lines in the list but three rows in error: the row with the replaced character is listed
  // as a warning and is still imported.
  ASSERT_EQ(list->count(), 4);
  // The list numbers rows as a spreadsheet shows them, from 1, while the outcome behind it counts
  // from 0.
  EXPECT_EQ(list->item(0)->text(), U("第 3 行:单价「面议」不是数字,未导入"));
  EXPECT_EQ(list->item(1)->text(), U("第 6 行:数量「两个」不是数字,未导入"));
  EXPECT_EQ(list->item(2)->text(), U("第 7 行:没有装修内容和材料,未导入"));
  EXPECT_EQ(list->item(3)->text(), U("第 9 行:「吸顶灯😀」中有无法保存的字符,已存为 ?"));
  EXPECT_EQ(dialog.SummaryLabel()->text(), U("将导入 4 项,3 行有误不导入(见下方列表)"));
  EXPECT_TRUE(dialog.ImportButton()->isEnabled());
}

TEST(ItemImport, ManyBadRowsMakeAShortListQuickly) {
  // 160,000 rows that cannot be imported: the list shows the first few hundred and counts the rest.
  testutil::TempDir dir;
  std::string csv = "类别,单价\r\n";
  for (int i = 0; i < 160'000; ++i) csv += "水电,面议\r\n";
  testutil::WriteBytes(dir / "bad.csv", csv);
  CImportDialog dialog(QString::fromStdString(dir / "bad.csv"));
  ASSERT_TRUE(dialog.WaitUntilLoaded());
  QListWidget* list = dialog.ProblemList();
  // The limit plus one closing line. 160,000 bad rows less the 159,700 counted in that line leaves
  // 300 listed.
  ASSERT_EQ(list->count(), kImportListedProblems + 1);
  EXPECT_EQ(list->item(list->count() - 1)->text(), U("……另有 159700 行未列出"));
  EXPECT_EQ(dialog.SummaryLabel()->text(), U("没有可导入的项目"));
  // A column change builds it again, as short.
  dialog.FieldBox(ImportField::Price)->setCurrentIndex(0);
  EXPECT_EQ(dialog.Items().size(), 160'000u);
  EXPECT_EQ(list->count(), 0);
}

TEST(ItemImport, UnclosedQuoteStopsTheImportUntilAccepted) {
  testutil::TempDir dir;
  std::string csv = "类别,材料,单价\n";
  for (int i = 1; i <= 10; ++i) csv += "水电,电线" + std::to_string(i) + (i == 3 ? ",\"12\n" : ",12\n");
  testutil::WriteBytes(dir / "quote.csv", csv);
  CImportDialog dialog(QString::fromStdString(dir / "quote.csv"));
  ASSERT_TRUE(dialog.WaitUntilLoaded());
  EXPECT_EQ(dialog.Items().size(), 2u);
  EXPECT_EQ(dialog.SummaryLabel()->text(), U("将导入 2 项;第 4 行起引号没有配对,未导入"));
  EXPECT_EQ(dialog.ProblemList()->item(0)->text(), U("文件第 4 行:引号没有配对,从这一行起的内容没有导入"));
  // isHidden is asked because the dialog is never shown: isVisible would be false for its widgets
  // in any case.
  EXPECT_FALSE(dialog.PastQuoteBox()->isHidden());
  dialog.PastQuoteBox()->setChecked(true);
  // Of the ten rows, the one with the stray quote in its price is still in error and the other
  // nine come in.
  EXPECT_EQ(dialog.Items().size(), 9u);
  EXPECT_EQ(dialog.SummaryLabel()->text(), U("将导入 9 项,1 行有误不导入(见下方列表)"));
}

TEST(ItemImport, AQuoteWithSheetsSectionsAndFees) {
  testutil::TempDir dir;
  const std::string header =
      "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>序号</t></is></c><c r=\"B1\" t=\"inlineStr\"><is><t>项目名称</t></is></c>"
      "<c r=\"C1\" t=\"inlineStr\"><is><t>工程量</t></is></c><c r=\"D1\" t=\"inlineStr\"><is><t>综合单价</t></is></c>"
      "<c r=\"E1\" t=\"inlineStr\"><is><t>合价</t></is></c><c r=\"F1\" t=\"inlineStr\"><is><t>备注</t></is></c></row>";
  // These two helpers write one cell each, as text or as a number. Building the XML by hand lets
  // the test hide a sheet and leave cells out.
  auto text = [](const char* ref, const char* t) {
    return std::string("<c r=\"") + ref + "\" t=\"inlineStr\"><is><t>" + t + "</t></is></c>";
  };
  auto number = [](const char* ref, const char* v) { return std::string("<c r=\"") + ref + "\"><v>" + v + "</v></c>"; };
  // Row 2 is a section title, row 3 the one item, row 4 a fee and row 5 the total. The figures
  // agree: 100 times 20 is 2000, 5% of that is 100, and together they make 2100.
  const std::string quote = header + "<row r=\"2\">" + text("A2", "一、水电改造") + "</row>" + "<row r=\"3\">" +
                            number("A3", "1") + text("B3", "强电布线") + number("C3", "100") + number("D3", "20") +
                            number("E3", "2000") + text("F3", "含开槽") + "</row>" + "<row r=\"4\">" + text("B4", "管理费") +
                            text("D4", "5%") + number("E4", "100") + "</row>" + "<row r=\"5\">" + text("B5", "合计") +
                            number("E5", "2100") + "</row>";
  // This sheet has neither section nor quantity, only a name and a price.
  const std::string materials = "<row r=\"1\">" + text("A1", "品名") + text("B1", "单价") + "</row><row r=\"2\">" +
                                text("A2", "马桶") + number("B2", "1999") + "</row>";
  // The hidden sheet holds the same quote as the visible one, so choosing it by mistake would show
  // in the sheet's index and not in the items.
  ASSERT_TRUE(testutil::WriteZip(dir / "q.xlsx", testutil::Workbook({{"旧报价", "hidden", quote, ""},
                                                                     {"报价单", "", quote, ""},
                                                                     {"主材清单", "", materials, ""}})));
  CImportDialog dialog(QString::fromStdString(dir / "q.xlsx"));
  ASSERT_TRUE(dialog.WaitUntilLoaded());
  // The first visible sheet, named; the others offered.
  EXPECT_EQ(dialog.SheetBox()->currentIndex(), 1);
  EXPECT_EQ(dialog.SheetBox()->itemText(0), U("旧报价(隐藏)"));
  EXPECT_TRUE(dialog.AboutLabel()->text().contains(U("工作表「报价单」")));
  EXPECT_TRUE(dialog.SheetIncludedBox()->isChecked());
  ASSERT_EQ(dialog.Items().size(), 1u);
  // The sheet has no category column, so the item takes the title of the section it stands under.
  EXPECT_EQ(dialog.Items()[0].category, G("水电改造"));
  EXPECT_EQ(ItemExtra(dialog.Items()[0], "note"), G("含开槽"));
  // The fee offered, checked against the sheet's 合计.
  EXPECT_TRUE(dialog.ApplyFees());
  // The rate is taken from the text "5%" and stored without its sign, as the plan's own fees are.
  EXPECT_EQ(dialog.Fees().managementPercent, "5");
  EXPECT_EQ(dialog.FeesBox()->text(), U("表中的费用设为方案的费用(&F):管理费 5%"));
  // The sheet's total is compared with what the plan would come to, fees included: 2000 and 5%
  // make 2100.00. The row is given as the reader sees it, counted from 1.
  EXPECT_EQ(dialog.TotalLabel()->text(), U("表中合计(第 5 行)2,100.00 元,导入后连同费用 2,100.00 元,一致"));
  dialog.FeesBox()->setChecked(false);
  // Unticking the box is enough to keep the plan's fees out of the import.
  EXPECT_FALSE(dialog.ApplyFees());
  // Sections as rooms.
  dialog.SectionBox()->setCurrentIndex(dialog.SectionBox()->findData(static_cast<int>(SectionUse::Room)));
  // A section is used once: when it names the room it no longer fills the category.
  EXPECT_EQ(dialog.Items()[0].category, "");
  EXPECT_EQ(dialog.ItemRooms()[0], G("水电改造"));
  // A second sheet comes in too.
  dialog.SheetBox()->setCurrentIndex(2);
  // Looking at another sheet does not include it; that takes the tick in the next line.
  EXPECT_FALSE(dialog.SheetIncludedBox()->isChecked());
  dialog.SheetIncludedBox()->setChecked(true);
  // The sheet included before stays in when another is shown, and its item comes first.
  ASSERT_EQ(dialog.Items().size(), 2u);
  EXPECT_EQ(dialog.Items()[1].material, G("马桶"));
  EXPECT_EQ(dialog.SummaryLabel()->text(), U("将从 2 个工作表导入 2 项"));
}

TEST(ItemImport, ChoicesInThePreviewChangeWhatIsImported) {
  testutil::TempDir dir;
  testutil::WriteBytes(dir / "list.csv", kBadRowsCsv);
  CImportDialog dialog(QString::fromStdString(dir / "list.csv"));
  dialog.show();
  // Focus and key presses below need an active window, which is why the test waits for activation
  // and not just for the window to appear.
  dialog.activateWindow();
  ASSERT_TRUE(dialog.WaitUntilLoaded());
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  QComboBox* category = dialog.FieldBox(ImportField::Category);
  QComboBox* material = dialog.FieldBox(ImportField::Material);
  EXPECT_EQ(QApplication::focusWidget(), category);
  EXPECT_EQ(category->currentText(), U("A 列 · 类别"));
  // Not being editable, the box takes Home and Down as moves through its entries and not as
  // typing.
  EXPECT_FALSE(category->isEditable());

  // Neither the work nor the material: nothing can be imported, and the dialog says why.
  QTest::keyClick(category, Qt::Key_Home);
  EXPECT_EQ(category->currentText(), U("不导入"));
  material->setFocus();
  QTest::keyClick(material, Qt::Key_Home);
  EXPECT_EQ(dialog.SummaryLabel()->text(), U("请至少为「装修内容」或「材料/型号/说明」选一列"));
  EXPECT_FALSE(dialog.ImportButton()->isEnabled());
  EXPECT_TRUE(dialog.Items().empty());
  // With the import button disabled, Return must not close the dialog as accepted.
  QTest::keyClick(&dialog, Qt::Key_Return);
  EXPECT_TRUE(dialog.isVisible());

  // The material from column B again, by keys; the price left out: prices 0, no price problems.
  QTest::keyClick(material, Qt::Key_Down);
  QTest::keyClick(material, Qt::Key_Down);
  // The first Down goes from 不导入 to column A and the second to column B, whose stored value is 1,
  // as columns count from 0.
  EXPECT_EQ(material->currentData().toInt(), 1);
  dialog.FieldBox(ImportField::Price)->setCurrentIndex(0);
  EXPECT_TRUE(dialog.ImportButton()->isEnabled());
  // Row 3, refused before for its price, now comes in, which makes five. Rows 6 and 7 stay out,
  // for the quantity and for having no material.
  EXPECT_EQ(dialog.Items().size(), 5u);
  EXPECT_EQ(dialog.Items()[0].category, "");
  EXPECT_EQ(dialog.Items()[0].material, G("PPR水管"));
  EXPECT_EQ(dialog.Items()[0].unitPrice, "0.000000");

  // Items from row 5 on: the rows above are neither imported nor listed.
  QSpinBox* start = dialog.StartRowBox();
  start->setFocus();
  // The old value is selected first, so the typed 5 replaces it instead of being added to its
  // digits.
  start->selectAll();
  QTest::keyClicks(start, "5");
  EXPECT_EQ(start->value(), 5);
  // The box counts rows from 1 and the outcome from 0, so a start at 5 makes 4 the first row
  // imported.
  EXPECT_EQ(dialog.Outcome().itemRows.front(), 4);
  for (const ImportProblem& p : dialog.Outcome().problems) EXPECT_GE(p.row, 4);

  QTest::keyClick(&dialog, Qt::Key_Return);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(ItemImport, AppendedItemsAreSavedWithGuidesAndUnits) {
  testutil::TempDir dir;
  CWorkGuideTable guide;
  // A small guide with one entry, for 水电, the category of the first imported item.
  guide.LoadGuideText(G("[CLASS_NUM]\r\n10\r\n[CLASS_BEGIN]\r\n水电|TXT,水电要先做,http://example.invalid/\r\n[CLASS_END]\r\n"));
  CPlan plan;
  // The plan keeps a pointer to the table. The table is declared before the plan and so lives
  // longer.
  plan.guideTable = &guide;
  plan.id = "task_20261216093000000001";
  plan.path = dir / (plan.id + ".ini");
  plan.name = G("新房");
  AddItem(plan, "拆除", "", "100.000000", "1.000000", "");
  // Marked as modified beforehand, so that the 0 checked after the import can only come from a
  // successful save.
  plan.SetModified(1);
  testutil::WriteBytes(dir / "list.csv", kBadRowsCsv);
  CImportDialog dialog(QString::fromStdString(dir / "list.csv"));
  ASSERT_TRUE(dialog.WaitUntilLoaded());
  ASSERT_EQ(AppendImportedItems(plan, dialog.Items()), 0);
  EXPECT_EQ(plan.modified, 0);
  // The item already there and the four that could be read from the list.
  ASSERT_EQ(plan.items.size(), 5u);
  // The guide's text reaches the imported item through its category, though the file has no such
  // column.
  EXPECT_EQ(plan.items[1].guide, G("水电要先做"));
  CPlan loaded;
  // Read afresh from disk into another plan, so the checks below concern what was saved and not
  // what is in memory.
  loaded.LoadPlan(plan.id, plan.path);
  ASSERT_EQ(loaded.items.size(), 5u);
  EXPECT_EQ(loaded.items[1].category, G("水电"));
  EXPECT_EQ(loaded.items[1].total, "250.000000");
  EXPECT_EQ(ItemExtra(loaded.items[1], "unit"), G("米"));
  // An item's line on disk: category, material, price, quantity, total and the extras as
  // name=value, divided by tabs, with one more tab before the line end.
  EXPECT_NE(testutil::ReadBytes(plan.path).find(G("水电\tPPR水管\t25.000000\t10.000000\t250.000000\tunit=米\t\r\n")),
            std::string::npos);

  // A plan that cannot be written keeps the items and stays modified.
  plan.path = dir / "missing/folder.ini";
  // The return value 1 tells that saving failed. The four items are added in memory all the same,
  // which makes nine, and the plan stays marked so that it can be saved later.
  EXPECT_EQ(AppendImportedItems(plan, dialog.Items()), 1);
  EXPECT_EQ(plan.items.size(), 9u);
  EXPECT_EQ(plan.modified, 1);
}

TEST(ItemImport, AskImportPathUsesTheChooser) {
  // The chooser is a replaceable function shared by the whole program. It is kept here and put
  // back on the last line, or later tests would get this one's.
  OpenPathChooser saved = ChooseOpenPath();
  QStringList folders;
  QString filter;
  QString answer = QStringLiteral("/srv/lists/报价.xlsx");
  // The captures are by reference, so clearing answer further down changes what the same chooser
  // returns on the next call.
  ChooseOpenPath() = [&](QWidget*, const QString&, const QString& folder, const QString& f) {
    folders << folder;
    filter = f;
    return answer;
  };
  EXPECT_EQ(AskImportPath(nullptr), answer);
  EXPECT_TRUE(filter.contains(QStringLiteral("*.xlsx")));
  // The space after the pattern keeps "*.xlsx" from passing for it.
  EXPECT_TRUE(filter.contains(QStringLiteral("*.xls ")));
  EXPECT_TRUE(filter.contains(QStringLiteral("*.csv")));
  answer.clear();
  // An empty answer is a chooser that was cancelled; it is handed on as an empty path.
  EXPECT_EQ(AskImportPath(nullptr), QString());
  // The next dialog opens where the last file came from.
  EXPECT_EQ(folders.last(), QStringLiteral("/srv/lists"));
  ChooseOpenPath() = saved;
}

namespace {

// Counts the pixels of exactly this colour. The right and bottom edges of a QRect belong to it,
// hence the <= in both loops, and the rectangle has to lie inside the image.
int PixelsOf(const QImage& image, const QRect& rect, const QColor& colour) {
  int count = 0;
  for (int y = rect.top(); y <= rect.bottom(); ++y) {
    for (int x = rect.left(); x <= rect.right(); ++x) count += image.pixelColor(x, y) == colour;
  }
  return count;
}

}  // namespace

TEST(Screenshots, ImportDialog) {
  testutil::TempDir dir;
  testutil::WriteBytes(dir / "报价.csv", kBadRowsCsv);
  CImportDialog dialog(QString::fromStdString(dir / "报价.csv"));
  ASSERT_TRUE(dialog.WaitUntilLoaded());
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  const QImage shot = dialog.grab().toImage();
  // Saving does not create folders, so the one for the screenshots is made first.
  QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
  EXPECT_TRUE(shot.save(QStringLiteral(SCREENSHOT_DIR "/import_dialog.png")));
  QTableWidget* preview = dialog.Preview();
  // The picture is of the whole dialog, so the table's area is moved into the dialog's coordinates
  // before pixels are counted.
  const QRect area(preview->viewport()->mapTo(&dialog, QPoint(0, 0)), preview->viewport()->size());
  // The rows that will not be imported in red, the chosen columns tinted, the header row above them not.
  EXPECT_GT(PixelsOf(shot, area, QColor(255, 224, 224)), 2000);
  // The counts are lower bounds well under a full row's area, because text, grid lines and fonts
  // cover a varying part of the cells.
  EXPECT_GT(PixelsOf(shot, area, QColor(225, 238, 243)), 5000);
  EXPECT_EQ(preview->item(0, 0)->font().bold(), true);
  // Row 1 of the preview is the first good row and has the tint of a chosen column. Row 2 has 面议
  // for a price, and its red takes the place of the tint.
  EXPECT_EQ(preview->item(1, 0)->background().color(), QColor(225, 238, 243));
  EXPECT_EQ(preview->item(2, 0)->background().color(), QColor(255, 224, 224));
  // A column's heading gives the letter a spreadsheet would use and, below it, the field chosen
  // for it.
  EXPECT_EQ(preview->horizontalHeaderItem(3)->text(), U("D\n单价"));
  EXPECT_EQ(dialog.ProblemList()->count(), 4);
}
