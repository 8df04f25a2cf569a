/*
 * Checks the price library from the outside: which prices it accepts, how it normalises them, what
 * it offers for a piece of work and what it leaves on disk. Entries come in through Load,
 * ParseText, Add, AddFromItem or a file import, and the results are read back through Entries,
 * Offer or FileText. Each test builds its own library, and those that write files do so in a
 * TempDir, so no state passes between tests. Save takes no path, so Load or SetPath has to come
 * before it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/test_util.h"
#include "plans/Plan.h"
#include "plans/Rooms.h"
#include "prices/PriceLibrary.h"

using namespace domivex;
using testutil::G;

namespace {

// Fills the entry by position, so the order here must follow the fields of PriceEntry: all are
// texts, and a swap would still compile. Price and date go in as written, without G.
PriceEntry E(const char* work, const char* material, const char* unit, const char* price, const char* date,
             const char* source = "shop") {
  return {G(work), G(material), G(unit), price, date, G(source)};
}

}  // namespace

TEST(PriceLibrary, MissingFileGivesTheSampleWhichTheFirstOwnPriceReplaces) {
  testutil::TempDir dir;
  CPriceLibrary library;
  // The fresh folder has no price file, yet Load returns true and remembers the path, which the
  // Save below relies on.
  ASSERT_TRUE(library.Load(CPriceLibrary::DefaultPath(dir.path())));
  EXPECT_TRUE(library.IsSample());
  EXPECT_EQ(library.SampleDate(), "2026-06-01");
  EXPECT_GE(library.Entries().size(), 30u);
  EXPECT_EQ(library.SkippedLines(), 0);
  for (const PriceEntry& e : library.Entries()) EXPECT_EQ(e.source, G("示例"));
  EXPECT_GT(library.Offer(G("瓷砖"), G("800×800抛光砖"), G("平方米")).count, 0);

  // One entry is left, not the sample plus one: the sample is dropped as a whole.
  ASSERT_TRUE(library.Add(E("地板", "强化地板", "平方米", "99", "2026-07-01")));
  EXPECT_FALSE(library.IsSample());
  ASSERT_EQ(library.Entries().size(), 1u);
  ASSERT_EQ(library.Save(), 0);
  // Compared byte for byte: fields are parted by tabs, lines end in a bare \n, and 99 is written
  // as 99.00.
  EXPECT_EQ(testutil::ReadBytes(dir / "data/prices.txt"),
            G("//价格库\t1\n// 装修内容\t材料/型号\t单位\t单价\t日期\t来源\n地板\t强化地板\t平方米\t99.00\t2026-07-01\tshop\n"));

  CPriceLibrary again;
  ASSERT_TRUE(again.Load(dir / "data/prices.txt"));
  EXPECT_FALSE(again.IsSample());
  EXPECT_EQ(again.FileText(), library.FileText());
}

TEST(PriceLibrary, FileLinesThatAreNoPriceAreSkippedAndTheRestKept) {
  CPriceLibrary library;
  library.ParseText(G("//价格库\t1\r\n"
                      "// a comment\n"
                      "瓷砖\t地砖\t平方米\t１２０.5\t2026-02-03\t某店\r\n"  // full-width digits are taken
                      "瓷砖\t地砖\t平方米\tabc\t2026-02-03\t某店\n"        // no price
                      "瓷砖\t地砖\t平方米\t-3\t2026-02-03\t某店\n"         // not above 0
                      "瓷砖\t地砖\t平方米\t10\t2026-02-30\t某店\n"         // no such day
                      "瓷砖\t地砖\t平方米\t10\n"                          // too few fields
                      "\t\t平方米\t10\t2026-02-03\t某店\n"                // neither work nor material
                      "\n"
                      "墙漆\t\t桶\t0.125\t2024-02-29\t\n"));
  EXPECT_FALSE(library.IsSample());
  // The five are the lines marked above as faulty; the header, the comment and the blank line are
  // not counted.
  EXPECT_EQ(library.SkippedLines(), 5);
  ASSERT_EQ(library.Entries().size(), 2u);
  EXPECT_EQ(library.Entries()[0].price, "120.50");
  EXPECT_EQ(library.Entries()[0].source, G("某店"));
  // Two decimals are the least, not the most: 120.5 gains a zero, but 0.125 keeps its third place.
  // This line also shows that an empty material or source is accepted.
  EXPECT_EQ(library.Entries()[1].price, "0.125");
  EXPECT_EQ(library.Entries()[1].date, "2024-02-29");
}

TEST(PriceLibrary, AddCleansTextsAndRefusesWhatIsNoPrice) {
  CPriceLibrary library;
  EXPECT_TRUE(library.Add(E("瓷砖", "地砖\t800\r\n抛光", "平方米", "1,200", "2026-01-01")));
  // Tabs and line breaks part fields and lines in the file, so inside a text they become spaces,
  // with \r\n giving just one.
  EXPECT_EQ(library.Entries()[0].material, G("地砖 800 抛光"));
  EXPECT_EQ(library.Entries()[0].price, "1200.00");
  EXPECT_FALSE(library.Add(E("瓷砖", "地砖\t800\r\n抛光", "平方米", "1200.0", "2026-01-01")));  // the same again
  // The material x is new to the library, so these three are refused for the zero, the month 13
  // and the exponent, not as duplicates.
  EXPECT_FALSE(library.Add(E("瓷砖", "x", "平方米", "0", "2026-01-01")));
  EXPECT_FALSE(library.Add(E("瓷砖", "x", "平方米", "12", "2026-13-01")));
  EXPECT_FALSE(library.Add(E("瓷砖", "x", "平方米", "1e3", "2026-01-01")));
  EXPECT_EQ(library.Entries().size(), 1u);
  // A line break can never reach the file.
  EXPECT_EQ(library.FileText().find('\r'), std::string::npos);
}

TEST(PriceLibrary, LatestAndMedian) {
  struct Case {
    // In the order they are added, which decides the latest among equal dates.
    std::vector<std::pair<const char*, const char*>> prices;  // price, date
    const char* latest;
    const char* median;
  };
  // In the third case (80 + 100.01) / 2 = 90.005 becomes 90.01. In the fourth the sorted prices
  // are 0.1, 0.125, 0.13 and 9, so the middle two give 0.1275, hence 0.13.
  const Case cases[] = {
      {{{"80", "2026-01-01"}}, "80.00", "80.00"},
      {{{"80", "2026-03-01"}, {"100", "2026-01-01"}, {"90", "2026-02-01"}}, "80.00", "90.00"},
      // Two middle prices: their mean, to the cent, half away from zero.
      {{{"80", "2026-01-01"}, {"100.01", "2026-01-05"}}, "100.01", "90.01"},
      {{{"0.125", "2026-01-01"}, {"0.13", "2026-01-01"}, {"9", "2025-01-01"}, {"0.1", "2024-01-01"}},
       "0.13", "0.13"},
      // Equal dates: the one added last is the latest.
      {{{"50", "2026-05-05"}, {"70", "2026-05-05"}, {"60", "2026-05-05"}}, "60.00", "60.00"},
  };
  for (const Case& c : cases) {
    CPriceLibrary library;
    for (auto [price, date] : c.prices) ASSERT_TRUE(library.Add(E("瓷砖", "地砖", "平方米", price, date, "a")));
    // Another unit and another material stay apart.
    ASSERT_TRUE(library.Add(E("瓷砖", "地砖", "块", "1", "2030-01-01")));
    // With the date 2030 and a price of 1, either of these two would become the latest and change
    // the count if it leaked into the offer.
    ASSERT_TRUE(library.Add(E("瓷砖", "墙砖", "平方米", "1", "2030-01-01")));
    const PriceOffer offer = library.Offer(G("瓷砖"), G("地砖"), G("平方米"));
    EXPECT_EQ(offer.count, static_cast<int>(c.prices.size()));
    EXPECT_EQ(offer.latest, c.latest);
    EXPECT_EQ(offer.median, c.median);
  }
}

TEST(PriceLibrary, WithoutAMaterialTheWorkIsLookedUp) {
  CPriceLibrary library;
  ASSERT_TRUE(library.Add(E("墙面乳胶漆", "", "平方米", "25", "2026-01-01")));
  ASSERT_TRUE(library.Add(E("墙面乳胶漆", "立邦", "平方米", "35", "2026-02-01")));
  // An empty material takes in all entries of the work, with or without one: 25 and 35 give the
  // median 30.00.
  EXPECT_EQ(library.Offer(G("墙面乳胶漆"), "", G("平方米")).count, 2);
  EXPECT_EQ(library.Offer(G("墙面乳胶漆"), "", G("平方米")).median, "30.00");
  EXPECT_EQ(library.Offer(G("墙面乳胶漆"), G("立邦"), G("平方米")).latest, "35.00");
  // A material that is named but unknown does not fall back to the work's other prices.
  EXPECT_EQ(library.Offer(G("墙面乳胶漆"), G("多乐士"), G("平方米")).count, 0);
  // Index 1 given twice removes one entry, and 7, beyond the two entries, is ignored.
  library.Remove({1, 1, 7});
  EXPECT_EQ(library.Offer(G("墙面乳胶漆"), G("立邦"), G("平方米")).count, 0);
  EXPECT_EQ(library.Offer(G("墙面乳胶漆"), "", G("平方米")).count, 1);
}

TEST(PriceLibrary, FromAPlanItemWithItsUnit) {
  CPriceLibrary library;
  PlanItem item;
  item.category = G("地板");
  item.material = G("实木复合");
  item.unitPrice = "260.000000";
  // The unit is not a field of the item but an extra, and AddFromItem has to fetch it from there.
  SetItemExtra(item, "unit", G("平方米"));
  ASSERT_TRUE(library.AddFromItem(item, G("我的方案"), "2026-04-04"));
  const PriceEntry& e = library.Entries().at(0);
  EXPECT_EQ(e.unit, G("平方米"));
  EXPECT_EQ(e.price, "260.00");
  EXPECT_EQ(e.source, G("方案:我的方案"));
  item.unitPrice = "";
  EXPECT_FALSE(library.AddFromItem(item, G("我的方案"), "2026-04-04"));
}

TEST(PriceLibrary, SaveKeepsTheOldFileWhenItCannotWrite) {
  testutil::TempDir dir;
  CPriceLibrary library;
  library.SetPath(dir / "data/prices.txt");
  ASSERT_TRUE(library.Add(E("a", "b", "c", "1", "2026-01-01")));
  ASSERT_EQ(library.Save(), 0);
  const std::string before = testutil::ReadBytes(dir / "data/prices.txt");
  // The file must exist before it can be made read-only, hence the first Save.
  ASSERT_EQ(chmod((dir / "data/prices.txt").c_str(), 0444), 0);
  ASSERT_TRUE(library.Add(E("a", "b", "c", "2", "2026-01-01")));
  // Root may write to a read-only file, so the failure can't be provoked there.
  if (geteuid() != 0) {
    EXPECT_EQ(library.Save(), 1);
    EXPECT_EQ(testutil::ReadBytes(dir / "data/prices.txt"), before);
  }
}

TEST(PriceLibrary, XlsxRoundTrip) {
  testutil::TempDir dir;
  CPriceLibrary library;
  ASSERT_TRUE(library.Add(E("瓷砖", "800×800 抛光砖", "平方米", "95.5", "2026-06-01", "建材市场")));
  ASSERT_TRUE(library.Add(E("防水", "", "平方米", "0.125", "2025-12-31", "报价单:甲.xlsx")));
  // Nineteen digits are more than a double holds, so this price survives only if it is never
  // turned into one on the way.
  ASSERT_TRUE(library.Add(E("橱柜", "石英石台面", "延米", "12345678901234567.89", "2024-02-29", "")));
  ASSERT_EQ(ExportPricesXlsx(library, dir / "prices.xlsx"), 0);

  CPriceLibrary back;
  // The date passed in differs from those of the rows, so a row that lost its own date would show
  // up in FileText.
  const PriceImportResult result = ImportPricesFile(back, dir / "prices.xlsx", "2000-01-01");
  EXPECT_EQ(result.error, "");
  EXPECT_TRUE(result.ownExport);
  EXPECT_EQ(result.added, 3);
  EXPECT_EQ(back.FileText(), library.FileText());
  // Importing it again adds nothing twice.
  EXPECT_EQ(ImportPricesFile(back, dir / "prices.xlsx", "2000-01-01").added, 0);
  EXPECT_NE(ExportPricesXlsx(library, dir / "missing/folder/prices.xlsx"), 0);
}

TEST(PriceLibrary, AQuoteComesInWithItsNameAsTheSource) {
  testutil::TempDir dir;
  testutil::WriteBytes(dir / "quote.csv",
                       G("序号,项目名称,材料说明,单位,单价,数量,合价\n"
                         "1,墙面乳胶漆,立邦,平方米,32,40,1280\n"
                         "2,地面铺砖,,平方米,60.5,20,1210\n"
                         "3,垃圾清运,,项,0,1,0\n"
                         "合计,,,,,,2490\n"));
  CPriceLibrary library;
  const PriceImportResult result = ImportPricesFile(library, dir / "quote.csv", "2026-08-08");
  EXPECT_EQ(result.error, "");
  EXPECT_FALSE(result.ownExport);
  EXPECT_EQ(result.added, 2);
  // Only the cleaning line with price 0 counts as skipped; the 合计 row is neither added nor
  // counted.
  EXPECT_EQ(result.skipped, 1);  // no price
  ASSERT_EQ(library.Entries().size(), 2u);
  EXPECT_EQ(library.Entries()[0].source, G("报价单:quote.csv"));
  // The sheet has no date column, so the date passed in is used.
  EXPECT_EQ(library.Entries()[0].date, "2026-08-08");
  EXPECT_EQ(library.Entries()[0].unit, G("平方米"));
  // The sheet's 项目名称 came in as the material: a name is found in either column.
  EXPECT_EQ(library.Offer("", G("墙面乳胶漆"), G("平方米")).latest, "32.00");
  EXPECT_EQ(library.Offer(G("墙面乳胶漆"), "", G("平方米")).latest, "32.00");
  EXPECT_EQ(library.Offer(G("地面铺砖"), "", G("平方米")).latest, "60.50");
  EXPECT_NE(ImportPricesFile(library, dir / "nothing.xlsx", "2026-08-08").error, "");
}
