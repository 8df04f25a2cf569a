/*
 * Checks how album lists get from disk into a searchable catalogue. The fixture writes a small
 * program folder with plain and scrambled album files; a test then writes data/main.htm, loads a
 * CGalleryCatalogue from the folder and compares its sources, or the rows that a search appends to
 * Rows. The configuration has to be written before the load, because loading is what reads it. The
 * EntryListTest cases need no folder and work on text directly.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "common/Settings.h"
#include "core/test_util.h"
#include "gallery/Favourites.h"
#include "gallery/GalleryCatalogue.h"
#include "gallery/GallerySettings.h"
#include "plans/Split.h"

using namespace domivex;
using testutil::G;

namespace {

// Keeps the first column for comparison and checks the other two on the spot, since these captions
// are the same for each row.
struct Rows : IMatchRows {
  int RowCount() const override { return static_cast<int>(text0.size()); }
  void AppendRow(const std::string& a, const std::string& b, const std::string& c) override {
    text0.push_back(a);
    EXPECT_EQ(b, G("浏览图片"));
    EXPECT_EQ(c, G("加入收藏"));
  }
  std::vector<std::string> text0;
};

// XOR with a repeating key, so the same call scrambles and restores. The key must not be empty:
// its size is the divisor.
std::string Scramble(std::string_view bytes, std::string_view key) {
  std::string out(bytes);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ key[i % key.size()]);
  return out;
}

class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir / "data");
    testutil::WriteBytes(dir / "data/a.txt",
                         G("客厅效果(none)图\thttp://pics/1.html\t客厅 现代\r\n"
                           "标题\r\n"
                           "   \r\n"  // only blanks: a blank record
                           "Modern Kitchen\thttp://pics/2.html\t厨房\textra\r\n"));
    testutil::WriteBytes(dir / "data/x_p.txt", Scramble(G("卧室一\thttp://pics/3.html\t卧室\r\n"), settings::CatalogueFileKey));
    // Scrambled, but its name does not say so: read as plain bytes.
    testutil::WriteBytes(dir / "data/hidden.txt", Scramble(G("卫生间\thttp://pics/4.html\t卫生间\r\n"), settings::CatalogueFileKey));
    // A readable file with a matching album, so a count of 0 for it shows that the path was
    // refused and not that the file was missing or bad.
    testutil::WriteBytes(dir / "outside.txt", G("外面\thttp://pics/5.html\t客厅\r\n"));
  }
  void Config(const std::string& utf8) { testutil::WriteBytes(dir / "data/main.htm", G(utf8)); }
  // Runs of blanks yield no empty terms, so "客厅   现代" searches for two terms.
  int Search(const CGalleryCatalogue& catalogue, const std::string& utf8, Rows& rows) {
    CSplitArray terms;
    terms.SplitSkipEmpty(G(utf8), ' ');
    return catalogue.FillMatches(terms, rows);
  }

  testutil::TempDir dir;
};

TEST_F(CatalogueTest, SearchCases) {
  Config("[x2_begin]\nv2,data/a.txt,ignored\nv1,data\\x_p.txt\nv4,data/a.txt\nv3,data/missing.txt\n"
         "v2,../outside.txt\nv2,data/hidden.txt\n[x2_end]\n");
  CGalleryCatalogue catalogue;
  EXPECT_EQ(catalogue.LoadCatalogue(dir.path()), 0);
  // All six lines keep a source, even those that yield no entries, so the indexes below follow the
  // order of the lines.
  ASSERT_EQ(catalogue.Sources().size(), 6u);
  EXPECT_EQ(catalogue.Sources()[0].line, "v2,data/a.txt,ignored");
  EXPECT_EQ(catalogue.Sources()[0].entries.Count(), 4);
  EXPECT_EQ(catalogue.Sources()[1].entries.Count(), 1);  // read with the key
  EXPECT_EQ(catalogue.Sources()[2].entries.Count(), 0);  // kind v4
  EXPECT_EQ(catalogue.Sources()[3].entries.Count(), 0);  // missing file
  EXPECT_EQ(catalogue.Sources()[4].entries.Count(), 0);  // leaves the program folder

  struct Case {
    const char* text;
    std::vector<std::string> rows;  // UTF-8
  };
  // "(none)" is cut from the title shown but stays searchable, which is why the term "(none)"
  // finds this row.
  const std::string livingRoom = "客厅效果图\thttp://pics/1.html\tv2\t";
  // One album has to contain all the terms: 客厅 and 卧室 each match an album, but together they match
  // none.
  const Case cases[] = {
      {"客厅", {livingRoom}},
      {"客厅   现代", {livingRoom}},
      {"客厅 卧室", {}},
      {"卧室", {"卧室一\thttp://pics/3.html\tv2\t"}},
      {"modern", {"Modern Kitchen\thttp://pics/2.html\tv2\t"}},
      {"Modern", {}},  // terms are not lowered, searchKey is
      {"(none)", {livingRoom}},
      {"标题", {"标题\t\tv2\t"}},
  };
  for (const Case& c : cases) {
    Rows rows;
    const int n = Search(catalogue, c.text, rows);
    EXPECT_EQ(n, static_cast<int>(c.rows.size())) << c.text;
    std::vector<std::string> expected;
    for (const std::string& r : c.rows) expected.push_back(G(r));
    EXPECT_EQ(rows.text0, expected) << c.text;
  }
  // ALL lists every album of every source, blank records as empty rows; later terms are ignored.
  for (const char* all : {"ALL", "all", "All", "all 客厅"}) {
    Rows rows;
    EXPECT_EQ(Search(catalogue, all, rows), 4 + 1 + 1) << all;
    ASSERT_EQ(rows.text0.size(), 6u);
    // Index 2 is the blank third line of a.txt; its four records fill rows 0 to 3, so x_p.txt
    // starts at row 4.
    EXPECT_EQ(rows.text0[2], "");
    EXPECT_EQ(rows.text0[4], G("卧室一\thttp://pics/3.html\tv2\t"));
    // The scrambled bytes read plainly are one unreadable album, not 卫生间.
    EXPECT_EQ(rows.text0[5].find(G("卫生间")), std::string::npos);
  }
  // Rows already in the list count.
  Rows rows;
  // The result is the length of the whole list: two rows present plus one match make 3.
  rows.text0 = {"x", "y"};
  EXPECT_EQ(Search(catalogue, "客厅", rows), 3);
}

TEST_F(CatalogueTest, AtMostHundredSources) {
  std::string block = "[x2_begin]\n";
  for (int i = 0; i < 120; ++i) block += "v2,data/a.txt\n";
  Config(block + "[x2_end]\n");
  CGalleryCatalogue catalogue;
  catalogue.LoadCatalogue(dir.path());
  EXPECT_EQ(catalogue.Sources().size(), 100u);
  // 100 sources of four records each, with the blank record counted.
  EXPECT_EQ(catalogue.AlbumCount(), 400u);
  // Loading again replaces the earlier sources.
  Config("[x2_begin]\nv2,data/a.txt\n[x2_end]\n");
  catalogue.LoadCatalogue(dir.path());
  EXPECT_EQ(catalogue.Sources().size(), 1u);
}

TEST_F(CatalogueTest, NoConfiguration) {
  CGalleryCatalogue catalogue;
  catalogue.LoadCatalogue(dir.path());
  EXPECT_TRUE(catalogue.Sources().empty());
  CGalleryConfig config(dir.path());
  // Without main.htm the getters fall back to built-in values.
  EXPECT_EQ(config.GalleryStripWidth(), 340);
  EXPECT_EQ(config.ViewerStripWidth(), 1);
  EXPECT_EQ(config.GalleryUrl(), G("about:装修效果图"));
  // The loading page speaks Chinese only.
  EXPECT_EQ(config.ViewerLoadingUrl(), G("about:<center><font color=red>图片加载中...</font></center>"));
  EXPECT_EQ(config.ViewerStripUrl(), config.ViewerLoadingUrl());
  EXPECT_TRUE(config.Categories().empty());
}

TEST_F(CatalogueTest, ConfigurationValues) {
  Config("[XGT_W]\nabc\n[XGT_S_W]\n25px\n[XGT_URL]\nhttp://x/\n[qd_c_begin]\n客厅\n卧室\n[qd_c_end]\n");
  CGalleryConfig config(dir.path());
  // Text without leading digits gives 0, not the default of 340, while "25px" gives 25.
  EXPECT_EQ(config.GalleryStripWidth(), 0);
  EXPECT_EQ(config.ViewerStripWidth(), 25);
  EXPECT_EQ(config.GalleryUrl(), "http://x/");
  EXPECT_EQ(config.Categories(), (std::vector<std::string>{G("客厅"), G("卧室")}));
}

TEST(EntryListTest, LoadEntriesKeepsBlankRecordsAndSearchKeys) {
  CEntryList list;
  EXPECT_EQ(list.LoadEntriesFromText(G("  ABC客厅\thttp://a\tXY词  \r\n\r\n\t\n")), 2);
  // Three line breaks split the text into four pieces, and 3000 spare slots are added for later
  // entries.
  EXPECT_EQ(list.Capacity(), 4 + 3000);
  EXPECT_EQ(list.Record(0).key, G("ABC客厅\thttp://a\tv2\t"));
  EXPECT_EQ(list.Record(0).searchKey, G("abc客厅xy词"));
  EXPECT_TRUE(list.Record(1).IsBlank());
}

TEST(EntryListTest, LowerLeavesTrailBytes) {
  // 0x81 0x41: a two-byte character whose trail byte is "A".
  EXPECT_EQ(LowerMb("AB\x81\x41Z"), "ab\x81\x41z");
}

TEST(EntryListTest, MatchesAll) {
  CEntry e;
  e.searchKey = G("现代客厅abc");
  CSplitArray terms;
  // With no terms there is nothing to fail, so the entry matches.
  EXPECT_TRUE(e.MatchesAll(terms));
  terms.SplitSkipEmpty(G("客厅 abc"), ' ');
  EXPECT_TRUE(e.MatchesAll(terms));
  terms.SplitSkipEmpty(G("客厅 abd"), ' ');
  EXPECT_FALSE(e.MatchesAll(terms));
}

}  // namespace
