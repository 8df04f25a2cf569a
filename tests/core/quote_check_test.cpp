/*
 * Holds a contractor's quote against a flat's rooms and a price library, and checks which faults
 * are reported, on which row and for how much money. FairQuote gives rows without a fault, a test
 * changes some of them, and Finish then adds the fee and the total. SheetOf turns the result into
 * a sheet for GuessColumns and CheckQuote. Finish has to come after the changes, because it sums
 * the amounts it finds; otherwise a changed amount would also upset the total. The last tests
 * follow the findings into the HTML page and the workbook.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "core/test_util.h"
#include "import/ImportSheet.h"
#include "import/ItemImport.h"
#include "plans/Plan.h"
#include "prices/PriceLibrary.h"
#include "prices/QuoteCheck.h"

using namespace domivex;
using testutil::G;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Row and column numbers are the indexes in rows, counted from 0, so a finding's row can be
// compared with an index directly. Finish comes once, after the last cell.
CImportSheet SheetOf(const Rows& rows) {
  CImportSheet sheet;
  for (size_t r = 0; r < rows.size(); ++r) {
    for (size_t c = 0; c < rows[r].size(); ++c) sheet.Add(static_cast<int>(r), static_cast<int>(c), rows[r][c]);
  }
  sheet.Finish();
  return sheet;
}

// The last figure of a room is taken off its walls: the living room has 2 × (5 + 4) × 2.8 = 50.4,
// less 4 gives 46.4.
CPlan Flat() {
  CPlan plan;
  plan.name = G("新房");
  plan.roomList = {{"1", G("客厅"), "5", "4", "2.8", "4"},   // floor 20, walls 46.4, perimeter 18
                   {"2", G("主卧"), "4", "3.5", "2.8", "3"},  // floor 14, walls 39
                   {"3", G("卫生间"), "2", "2", "2.6", "1.5"},
                   {"4", G("厨房"), "3", "2", "2.6", "2"}};
  return plan;
}

// The middle price of each list is the median the findings are worked out from, such as 28 for
// wall paint and 200 for flooring. A single price, as for the skirting, is its own median.
CPriceLibrary Library() {
  CPriceLibrary library;
  const std::vector<std::pair<const char*, std::vector<const char*>>> prices = {
      {"墙面乳胶漆", {"25", "28", "30"}}, {"地面铺砖", {"55", "60", "65"}}, {"地板", {"180", "200", "220"}},
      {"防水", {"70", "76", "80"}},       {"全屋水电", {"100", "110", "120"}}};
  for (const auto& [work, list] : prices) {
    for (const char* price : list) library.Add({G(work), "", G("平方米"), price, "2026-01-01", G("店")});
  }
  library.Add({G("踢脚线"), "", G("米"), "21", "2026-01-01", G("店")});
  return library;
}

// A fair quote for the flat: every line within its room and price, nothing missing.
// Rows: 0 header, then sections and lines; the management fee and the total are added by Finish.
Rows FairQuote() {
  // The section headings name the room whose sizes the lines below them are held against. Amounts
  // stand in column 5, which Finish reads, and add up to 15,332.00. Some lines are deliberately a
  // little over, such as 21 m² of tiles on a floor of 20, to stay within the tolerance. Tests
  // address rows by index, so a row added here shifts their numbers.
  return {{"序号", "项目名称", "单位", "单价", "数量", "合价"},
          {"一、客厅", "", "", "", "", ""},
          {"1", "墙面乳胶漆", "平方米", "28", "46", "1288"},  // row 2
          {"2", "地面铺砖", "平方米", "60", "21", "1260"},
          {"3", "踢脚线", "米", "21", "18", "378"},
          {"二、主卧", "", "", "", "", ""},
          {"4", "墙面乳胶漆", "平方米", "30", "40", "1200"},  // row 6
          {"5", "地板", "平方米", "200", "14.5", "2900"},
          {"三、卫生间", "", "", "", "", ""},
          {"6", "防水", "平方米", "76", "18", "1368"},  // row 9
          {"四、厨房", "", "", "", "", ""},
          {"7", "地面铺砖", "平方米", "65", "6", "390"},
          {"8", "防水", "平方米", "76", "8", "608"},
          {"五、水电改造", "", "", "", "", ""},
          {"9", "全屋水电", "平方米", "110", "54", "5940"}};  // row 14
}

// Rounds instead of cutting off, since a product such as 0.29 * 100 comes out just below 29 in
// floating point. The text must not be empty, or stod throws.
long long Cents(const std::string& text) {
  return static_cast<long long>(std::llround(std::stod(text) * 100));
}

// Expects zero or more: a negative remainder would print a minus sign of its own after the point.
std::string Money(long long cents) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld.%02lld", cents / 100, cents % 100);
  return buf;
}

// The fee row and the 合计 as a sheet that adds up writes them; `totalOff` plants a wrong sum.
void Finish(Rows& rows, const char* managementPercent = "8", long long totalOff = 0) {
  // With 8%, the fair quote gets a fee of 1,226.56 and a total of 16,558.56. They land on rows 15
  // and 16, unless a test has added or removed lines. The loop starts at 1 because the header's
  // amount cell is a word, and headings are passed over for their empty amount.
  long long sum = 0;
  for (size_t r = 1; r < rows.size(); ++r) {
    if (!rows[r][5].empty()) sum += Cents(rows[r][5]);
  }
  const long long fee = std::llround(sum * std::stod(managementPercent) / 100);
  rows.push_back({"", std::string("管理费(直接费×") + managementPercent + "%)", "", "", "", Money(fee)});
  rows.push_back({"合计", "", "", "", "", Money(sum + fee + totalOff)});
}

struct Expected {
  FindingKind kind;
  // Index of the sheet row, or -1 for missing work, which has no line to point to.
  int row;
  long long cents;
};

}  // namespace

TEST(QuoteCheck, PlantedFaultsAreFoundAndNothingFairIsFlagged) {
  struct Case {
    const char* name;
    // Runs before Finish, so the fee and the total agree with the changed amounts and only the
    // planted fault remains.
    std::function<void(Rows&)> plant;
    const char* management;
    // In cents: 100000 makes the total 1,000.00 too high.
    long long totalOff;
    std::vector<Expected> expected;  // in the order of money
  };
  // The limits only decide whether a line is reported; the money is counted from the plain figure.
  // Flooring at 260 is past 200 + 20%, and the finding is (260 - 200) × 14.5 = 870.00, not the
  // part above 240.
  const Case cases[] = {
      {"fair", [](Rows&) {}, "8", 0, {}},
      // 60 m² of paint on walls of 46.4 m²: the 13.6 m² beyond them at 28.
      {"inflated quantity", [](Rows& r) { r[2][4] = "60", r[2][5] = "1680"; }, "8", 0,
       {{FindingKind::Quantity, 2, 38080}}},
      // Within the tolerance (46.4 + 10%) is no fault.
      {"quantity within tolerance", [](Rows& r) { r[2][4] = "51", r[2][5] = "1428"; }, "8", 0, {}},
      {"high price", [](Rows& r) { r[7][3] = "260", r[7][5] = "3770"; }, "8", 0, {{FindingKind::Price, 7, 87000}}},
      // 20% above the median is still fair.
      {"price at the limit", [](Rows& r) { r[7][3] = "240", r[7][5] = "3480"; }, "8", 0, {}},
      // No waterproofing in the bathroom: its floor (4 m²) and walls to 1.8 m (14.4 m²) at the median 76.
      {"missing work", [](Rows& r) { r.erase(r.begin() + 9); }, "8", 0, {{FindingKind::Missing, -1, 139840}}},
      {"charged twice",
       [](Rows& r) { r.insert(r.begin() + 5, {"3", "踢脚线", "米", "21", "18", "378"}); }, "8", 0,
       {{FindingKind::Twice, 5, 37800}}},
      {"wrong sum", [](Rows&) {}, "8", 100000, {{FindingKind::Total, 16, 100000}}},
      {"wrong line", [](Rows& r) { r[7][5] = "3000"; }, "8", 0, {{FindingKind::LineSum, 7, 10000}}},
      // 15% management on a direct cost of 15,332.00: 5% above the usual 10%.
      {"high fee", [](Rows&) {}, "15", 0, {{FindingKind::Fee, 15, 76660}}},
      {"several at once",
       [](Rows& r) {
         // The paint stands higher in the sheet, but the flooring is expected first, since 870.00
         // is more than 380.80.
         r[2][4] = "60", r[2][5] = "1680";
         r[7][3] = "260", r[7][5] = "3770";
       },
       "8", 0, {{FindingKind::Price, 7, 87000}, {FindingKind::Quantity, 2, 38080}}},
  };
  const CPlan plan = Flat();
  const CPriceLibrary library = Library();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rows rows = FairQuote();
    c.plant(rows);
    Finish(rows, c.management, c.totalOff);
    const CImportSheet sheet = SheetOf(rows);
    const QuoteCheck check = CheckQuote(sheet, GuessColumns(sheet), plan, library);
    std::string seen;
    // Gathers all findings into one text, so that a failed check shows the whole result and not
    // just the first difference.
    for (const QuoteFinding& f : check.findings) {
      seen += FindingKindLabel(f.kind) + " row " + std::to_string(f.row) + " " + std::to_string(f.money.cents) +
              " " + f.text + "\n";
    }
    // Has to stop the test here, as the loop below indexes the findings by the expected count.
    ASSERT_EQ(check.findings.size(), c.expected.size()) << Gbk::ToUtf8(seen);
    for (size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(check.findings[i].kind, c.expected[i].kind) << Gbk::ToUtf8(seen);
      EXPECT_EQ(check.findings[i].row, c.expected[i].row) << Gbk::ToUtf8(seen);
      EXPECT_EQ(check.findings[i].money.cents, c.expected[i].cents) << Gbk::ToUtf8(seen);
      EXPECT_FALSE(check.findings[i].line.empty());
      EXPECT_FALSE(check.findings[i].figure.empty());
      EXPECT_FALSE(check.findings[i].against.empty());
    }
  }
}

TEST(QuoteCheck, FindingsNameTheLineTheFigureAndWhatTheyWereHeldAgainst) {
  Rows rows = FairQuote();
  rows[2][4] = "60", rows[2][5] = "1680";
  Finish(rows);
  const CImportSheet sheet = SheetOf(rows);
  const QuoteCheck check = CheckQuote(sheet, GuessColumns(sheet), Flat(), Library());
  ASSERT_EQ(check.findings.size(), 1u);
  const QuoteFinding& f = check.findings[0];
  // The line is named with its row counted from 1, as a spreadsheet shows it, while the finding's
  // row counts from 0: row 2 is 第3行.
  EXPECT_EQ(Gbk::ToUtf8(f.line), "墙面乳胶漆(第3行)");
  EXPECT_EQ(Gbk::ToUtf8(f.figure), "60 平方米");
  EXPECT_EQ(Gbk::ToUtf8(f.against), "客厅 墙面 46.4 平方米, 可多 10%");
  // The nine numbered lines; headings, the fee and the total are not among them.
  EXPECT_EQ(check.lines, 9);
  EXPECT_EQ(check.findingsMoney.cents, 38080);
}

TEST(QuoteCheck, RulesAreReadFromTheirTable) {
  const QuoteRules& rules = DefaultQuoteRules();
  EXPECT_EQ(rules.skippedLines, 0);
  EXPECT_GE(rules.quantities.size(), 10u);
  EXPECT_EQ(rules.fees.size(), 3u);
  EXPECT_EQ(rules.priceSharePercent.Exact(), "20");

  const QuoteRules own = ReadQuoteRules(G("[量]\n墙面乳胶漆\twalls\t平方米\t0\n坏的一行\n[费用]\n管理费\t12\n设计费\t3\n"
                                          "[单价]\n高于中位\t50\n"));
  // The broken line and 设计费 are the two skipped, which leaves 管理费 as the one fee.
  EXPECT_EQ(own.skippedLines, 2);
  // A table that is read stands alone: the built-in quantities, ten or more, are not mixed in.
  ASSERT_EQ(own.quantities.size(), 1u);
  EXPECT_EQ(own.fees.size(), 1u);
  // A person's own table changes the check: no tolerance, 12% management allowed, 50% above the median.
  Rows rows = FairQuote();
  rows[2][4] = "46.5", rows[2][5] = "1302";
  // The fair quote's 40 m² would exceed the 39 m² of wall once the tolerance is 0, and add a
  // second finding.
  rows[6][4] = "39", rows[6][5] = "1170";  // the bedroom's walls exactly
  Finish(rows, "12");
  const CImportSheet sheet = SheetOf(rows);
  const QuoteCheck check = CheckQuote(sheet, GuessColumns(sheet), Flat(), Library(), own);
  ASSERT_EQ(check.findings.size(), 1u);
  EXPECT_EQ(check.findings[0].kind, FindingKind::Quantity);
  EXPECT_EQ(check.findings[0].money.cents, 280);  // 0.1 m² at 28
}

TEST(QuoteCheck, WithoutRoomsOnlyTheSheetAndTheLibraryAreChecked) {
  Rows rows = FairQuote();
  // The amount is raised along with the quantity (600 × 28 = 16,800), so the line still adds up
  // and only the absurd area could be noticed.
  rows[2][4] = "600", rows[2][5] = "16800";
  Finish(rows);
  const CImportSheet sheet = SheetOf(rows);
  CPlan empty;
  const QuoteCheck check = CheckQuote(sheet, GuessColumns(sheet), empty, CPriceLibrary());
  // The waterproofing and the wiring are there; nothing to measure and no price to hold against.
  EXPECT_TRUE(check.findings.empty());
}

TEST(QuoteCheck, ThePrintablePageListsTheFindingsMostMoneyFirst) {
  Rows rows = FairQuote();
  rows[2][1] = "墙面乳胶漆<b>";
  rows[2][4] = "60", rows[2][5] = "1680";
  rows[7][3] = "260", rows[7][5] = "3770";
  Finish(rows);
  const CImportSheet sheet = SheetOf(rows);
  CPriceLibrary library = Library();
  // The altered name needs a price of its own; at 28, the same as in the quote, it causes no price
  // finding.
  library.Add({G("墙面乳胶漆<b>"), "", G("平方米"), "28", "2026-01-01", G("店")});
  const QuoteCheck check = CheckQuote(sheet, GuessColumns(sheet), Flat(), library);
  ASSERT_EQ(check.findings.size(), 2u);
  const std::string page = Gbk::ToUtf8(BuildQuoteCheckPage(check, G("甲公司.xlsx"), G("新房"), "2026-12-18"));
  EXPECT_NE(page.find("charset=gbk"), std::string::npos);
  // 870.00 for the flooring and 380.80 for the paint.
  EXPECT_NE(page.find("发现 2 处问题, 涉及 1,250.80 元"), std::string::npos) << page;
  const std::size_t price = page.find("地板(第8行)"), quantity = page.find("墙面乳胶漆&lt;b&gt;(第3行)");
  ASSERT_NE(price, std::string::npos);
  ASSERT_NE(quantity, std::string::npos) << "names are words, never markup";
  EXPECT_LT(price, quantity);
  // This holds for the page's own markup too: a <b> in its layout would fail here.
  EXPECT_EQ(page.find("<b>"), std::string::npos);

  testutil::TempDir dir;
  const std::string path = WriteQuoteCheckPage(check, G("甲公司.xlsx"), G("新房"), dir.path(), "2026-12-18");
  ASSERT_EQ(path, dir / "temp/quote_check.html");
  // The written file has the very bytes that BuildQuoteCheckPage returned, still in GBK.
  EXPECT_EQ(Gbk::ToUtf8(testutil::ReadBytes(path)), page);
}

TEST(QuoteCheck, TheWorkbookHasTheFindingsBesideTheQuotesLines) {
  Rows rows = FairQuote();
  rows[2][4] = "60", rows[2][5] = "1680";
  rows.insert(rows.begin() + 5, {"3", "踢脚线", "米", "21", "18", "378"});
  Finish(rows);
  const CImportSheet sheet = SheetOf(rows);
  const QuoteCheck check = CheckQuote(sheet, GuessColumns(sheet), Flat(), Library());
  ASSERT_EQ(check.findings.size(), 2u);
  testutil::TempDir dir;
  ASSERT_EQ(ExportQuoteCheckXlsx(sheet, check, dir / "checked.xlsx"), 0);
  const ImportBook book = ReadImportFile(dir / "checked.xlsx");
  ASSERT_EQ(book.error, "");
  ASSERT_EQ(book.sheets.size(), 2u);
  const CImportSheet& quote = *book.sheets[0];
  // The quote fills columns 0 to 5, so the remarks go into the first free one and the quote's own
  // cells keep their places.
  EXPECT_EQ(quote.Text(0, 6), "审核");
  EXPECT_EQ(quote.Text(2, 1), "墙面乳胶漆");
  EXPECT_EQ(quote.Text(2, 4), "60");
  EXPECT_NE(std::string(quote.Text(2, 6)).find("数量: 墙面乳胶漆(第3行)"), std::string::npos);
  // The remark stands at the second of the two equal lines, the one inserted as row 5.
  EXPECT_NE(std::string(quote.Text(5, 6)).find("重复"), std::string::npos);
  EXPECT_EQ(quote.Text(3, 6), "");
  const CImportSheet& list = *book.sheets[1];
  // Findings start at row 1, most money first: 380.80 for the quantity comes before 378.00 for the
  // repeated line.
  EXPECT_EQ(list.Text(1, 1), "数量");
  EXPECT_EQ(list.Text(1, 5), "380.8");
  EXPECT_EQ(list.Text(2, 1), "重复");
  EXPECT_NE(ExportQuoteCheckXlsx(sheet, check, dir / "no/such/folder.xlsx"), 0);
}
