/*
 * Checks the steps from a picture site's page to a picture on screen: bringing the page to one
 * charset, finding title and tags, collecting picture addresses from three page layouts, and
 * building the page that shows a picture. The parsers get page text as strings and append distinct
 * addresses up to a given limit, so no server is needed. The later tests cover the settings that
 * derive picture sites from the vendor's site, and the list cache with its replacing file writes.
 * Expected Chinese text goes through G, because the program works on GBK bytes.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "common/FileUtil.h"
#include "common/Gbk.h"
#include "core/test_util.h"
#include "gallery/GallerySettings.h"
#include "gallery/HtmlScanner.h"
#include "gallery/PicturePage.h"
#include "gallery/PictureList.h"
#include "common/TextEncode.h"

using namespace domivex;
using testutil::G;

namespace {

// Builds a page whose script array holds the album under its title. The title goes through
// ExtractTitle because the parser looks for the shortened form: "abc_site" stands in the array as
// "abc". Items must use single quotes, since they sit inside a double-quoted script string.
std::string ArrayPage(const std::string& title, const std::string& items) {
  return "<html><head><title>" + title + "</title></head><body><script>var a=[\"x\",\"" + ExtractTitle("<title>" + title + "</title>") +
         "\",\"" + items + "\"];var b=new Array(3);</script></body></html>";
}

TEST(GalleryParsersTest, DivPage) {
  struct Case {
    std::string page;
    std::vector<std::string> expected;
  };
  // The first case lists 1.jpg twice and has a picture after the div; neither adds an address. In
  // the second, "ab" has two bytes, so c.jpg is not reached. Without a closing div nothing is
  // taken.
  const Case cases[] = {
      {"<p>x</p><div class=\"n_bd\"><img src=\"http://p/1.jpg\"><img src=\"http://p/2.jpg\"><img src=\"http://p/1.jpg\">"
       "</div><img src=\"http://p/after.jpg\">",
       {"http://p/1.jpg", "http://p/2.jpg"}},
      // A src of fewer than three bytes ends the scan.
      {"<div class=\"n_bd\"><img src=\"a.jpg\"><img src=\"ab\"><img src=\"c.jpg\"></div>", {"a.jpg"}},
      {"<div class=\"n_bd\"></div>", {}},
      {"<div class=\"other\"><img src=\"http://p/1.jpg\"></div>", {}},
      {"<div class=\"n_bd\"><img src=\"http://p/1.jpg\">", {}},  // no closing div
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    EXPECT_EQ(ParseDivPage(c.page, got, 200), static_cast<int>(c.expected.size())) << c.page;
    EXPECT_EQ(got, c.expected) << c.page;
  }
}

TEST(GalleryParsersTest, Titles) {
  // The title is trimmed and cut at the first underscore, unless that is its first byte. The
  // minimum of three bytes applies before the cut, so " a_b_c " may still yield the single letter
  // "a". The tag is matched in lower case only.
  const std::pair<std::string, std::string> cases[] = {
      {"<title> a_b_c </title>", "a"},
      {"<title>_abc</title>", "_abc"},
      {"<title>ab</title>", ""},  // fewer than three bytes
      {"<TITLE>abc</TITLE>", ""},
      {"no title", ""},
      {"<title>" + G("客厅效果_图库") + "</title>", G("客厅效果")},
  };
  for (const auto& [page, title] : cases) EXPECT_EQ(ExtractTitle(page), title) << page;
}

TEST(GalleryParsersTest, ArrayPage) {
  // Thumbnail addresses are turned into those of the full pictures: "smallcase" becomes "case" and
  // "_s" is dropped. The third item repeats the first, which leaves three addresses; the fourth
  // has no "smallcase" and loses only "_s".
  const std::string items =
      "<img orgsrc='http://s/smallcase/1_s.jpg'><img orgsrc='http://s/smallcase/2_s.jpg'>"
      "<img orgsrc='http://s/smallcase/1_s.jpg'><img orgsrc='http://s/other/x_s.jpg'>";
  std::vector<std::string> got;
  EXPECT_EQ(ParseArrayPage(ArrayPage("abc_site", items), got, 200), 3);
  EXPECT_EQ(got, (std::vector<std::string>{"http://s/case/1.jpg", "http://s/case/2.jpg", "http://s/other/x.jpg"}));
  // The album's own entry is found by its title; without a title nothing is taken.
  got.clear();
  EXPECT_EQ(ParseArrayPage("<html>\",\"abc\",\"<img orgsrc='http://s/smallcase/1_s.jpg'> new Array(", got, 200), 0);
  got.clear();
  EXPECT_EQ(ParseArrayPage("<title>abc</title>\",\"abd\",\"<img orgsrc='http://s/1_s.jpg'>new Array(", got, 200), 0);
  // A thumbnail name of fewer than three bytes ends the scan.
  got.clear();
  EXPECT_EQ(ParseArrayPage(ArrayPage("abc", "<i orgsrc='http://x/a_s.jpg'><i orgsrc='ab_s.jpg'><i orgsrc='http://x/b_s.jpg'>"), got, 200), 1);
}

TEST(GalleryParsersTest, AtMostTwoHundredDistinct) {
  std::string div = "<div class=\"n_bd\">";
  std::string items;
  for (int i = 0; i < 260; ++i) {
    // The remainder gives 250 distinct addresses, so the limit of 200 is reached at number 199,
    // before the first repeat.
    div += "<img src=\"http://p/" + std::to_string(i % 250) + ".jpg\">";
    items += "<i orgsrc='http://p/smallcase/" + std::to_string(i) + "_s.jpg'>";
  }
  div += "</div>";
  std::vector<std::string> got;
  EXPECT_EQ(ParseDivPage(div, got, 200), 200);
  EXPECT_EQ(got.back(), "http://p/199.jpg");
  got.clear();
  EXPECT_EQ(ParseArrayPage(ArrayPage("many", items), got, 200), 200);
  EXPECT_EQ(got[199], "http://p/case/199.jpg");
}

TEST(GalleryParsersTest, NumberedPageParts) {
  CNumberedPageParser parser;
  parser.SetText(G("<a>[1]</a><a>[12]</a><a href=x>下一页</a><img alt=\"\" src=\"/tu/UploadPic/2024/7.jpg\">"));
  // The last bracketed number before the next-page link is the page count. The same words without
  // any anchor tags give 0 below.
  EXPECT_EQ(parser.ReadPageCount(), 12);
  // The page holds a path from the site's root, so the base must not end in a slash.
  EXPECT_EQ(parser.ExtractUploadPicture(), settings::NumberedSiteBase() + "/tu/UploadPic/2024/7.jpg");
  parser.SetText(G("[3] 下一页"));
  EXPECT_EQ(parser.ReadPageCount(), 0);
  parser.SetText(G("no bracket 下一页</a>"));
  EXPECT_EQ(parser.ReadPageCount(), 0);
  parser.SetText("<img alt=\"\" src=\"/tu/UploadPic/x.png\">");
  EXPECT_EQ(parser.ExtractUploadPicture(), "");
  // A count of 2 or less: exactly one address, nothing fetched; an empty one counts.
  std::vector<std::string> got;
  EXPECT_EQ(parser.ParseNumberedPages("http://n/a.html", G("[1][2]下一页</a>"), got, 200, nullptr), 1);
  // The page has no picture, so its one address is the empty string. The null net will do only
  // because a count this low needs no further page.
  EXPECT_EQ(got, std::vector<std::string>{""});
}

TEST(GalleryParsersTest, FindTagByName) {
  CHtmlScanner s;
  // The "<title>" inside the script is only a string and has to be passed over. The real tag is
  // found in spite of its blanks and capital letter.
  s.SetText("<html><HEAD><script>if (a<b) x='<title>';</script>< Title >t</title><body>");
  EXPECT_EQ(s.FindTagByName("title"), 0);
  // The position is that of the "<", so the nine bytes from there are the whole tag.
  EXPECT_EQ(s.Text().substr(s.Position(), 9), "< Title >");
  EXPECT_EQ(s.FindTagByName("body"), 0);
  EXPECT_EQ(s.FindTagByName("nothing"), 1);
  s.SetText("<a><b>");
  EXPECT_EQ(s.FindTagByName("b"), 0);
  // "<a>" takes offsets 0 to 2.
  EXPECT_EQ(s.Position(), 3u);
}

// One page with the results of both calls. ConvertDeclaredCharset tells the label found: 1 for
// UTF-8, 2 for Big5, 3 for gb2312, 0 for none it accepts. NormaliseCharset gives 1 for all of
// these and for the marker tags, else 0.
struct CharsetCase {
  const char* name;
  std::string page;
  int declared;       // ConvertDeclaredCharset
  int normalised;     // NormaliseCharset
  std::string after;  // expected text after NormaliseCharset
};

TEST(GalleryParsersTest, Charsets) {
  std::string big5;
  // The Big5 bytes are made here because the source file is UTF-8. The expected results are in
  // simplified characters, so the conversion also has to map 廳 to 厅.
  ASSERT_TRUE(Gbk::Convert("客廳裝潢設計", "UTF-8", "BIG5", big5));
  const std::string utf8Title = "客厅效果";
  // A converted page also gets its label changed to gb2312, so that label and bytes agree. A label
  // behind 30 blanks, or a "charset" at offset 0, counts as not declared, and the text stays as it
  // was.
  const CharsetCase cases[] = {
      {"utf-8 before the title", "<meta charset=\"UTF-8\"><title>" + utf8Title + "</title>", 1, 1,
       G("<meta charset=\"gb2312\"><title>客厅效果</title>")},
      {"utf8 label", "<meta http-equiv=Content-Type content=\"text/html; CHARSET=utf8\"><title>" + utf8Title + "</title>",
       1, 1, G("<meta http-equiv=Content-Type content=\"text/html; CHARSET=gb2312\"><title>客厅效果</title>")},
      {"gb2312 left alone", "<meta charset=gb2312><title>" + G("客厅") + "</title>", 3, 1,
       "<meta charset=gb2312><title>" + G("客厅") + "</title>"},
      {"big5 page", "<meta charset=big5><title>" + big5 + "</title>", 2, 1,
       G("<meta charset=gb2312><title>客厅装潢设计</title>")},
      {"no title: whole text", "<p>x</p><meta charset=utf-8>" + utf8Title, 1, 1,
       G("<p>x</p><meta charset=gb2312>客厅效果")},
      {"label too far", "<meta charset=\"                              utf-8\"><title>abc</title>", 0, 0,
       "<meta charset=\"                              utf-8\"><title>abc</title>"},
      {"charset at 0", "charset=utf-8<title>abc</title>", 0, 0, "charset=utf-8<title>abc</title>"},
      {"utf-8 marker", "<mytag needtuf-8=yes></mytag>" + utf8Title, 0, 1, G("<mytag del></mytag>客厅效果")},
      {"big5 marker", "<mytag big5_gb=yes></mytag>" + big5, 0, 1, G("<mytag del></mytag>客厅装潢设计")},
      {"plain", "<title>abc</title><body>x", 0, 0, "<title>abc</title><body>x"},
  };
  // Each call gets a scanner of its own with the raw page, so neither works on text the other has
  // handled.
  for (const CharsetCase& c : cases) {
    CHtmlScanner declared;
    declared.SetText(c.page);
    EXPECT_EQ(declared.ConvertDeclaredCharset(), c.declared) << c.name;
    CHtmlScanner s;
    s.SetText(c.page);
    EXPECT_EQ(s.NormaliseCharset(), c.normalised) << c.name;
    EXPECT_EQ(s.Text(), c.after) << c.name;
  }
}

TEST(GalleryParsersTest, CachePathsHaveNoSeparators) {
  EXPECT_EQ(ListCachePath("/p/", "http://h:80/a/b.html?x=1"), "/p/inisave/httph80abhtmlx1");
  // The dots and slashes of "../" are dropped, so the name stays one component of imgsave. ".jpg"
  // is added even though the address ends in it, hence "xjpg.jpg".
  EXPECT_EQ(LocalPicturePath("/p/", "http://h/../x.jpg"), "/p/imgsave/httphxjpg.jpg");
}

// A picture address comes from a picture site's page: it stays words inside the
// attribute and the comment that hold it, and only & < > " change.
TEST(PicturePageTest, AddressesFromTheSiteAreEscaped) {
  // The first case is already escaped and is escaped again: its "&" becomes "&amp;", which gives
  // "&amp;amp;". The last shows that single quotes, backquotes and GBK bytes pass unchanged.
  const struct {
    std::string source;
    std::string shown;
  } cases[] = {
      {"http://p/a.jpg?x=1&amp;y=2", "http://p/a.jpg?x=1&amp;amp;y=2"},
      {"http://p/x\" onerror=\"alert(1).jpg", "http://p/x&quot; onerror=&quot;alert(1).jpg"},
      {"http://p/x.jpg--><script>alert(1)</script>", "http://p/x.jpg--&gt;&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"http://p/" + G("客厅") + " 'a'`b`.jpg", "http://p/" + G("客厅") + " 'a'`b`.jpg"},
  };
  const std::string templateText(PictureTemplate());
  for (const auto& c : cases) {
    PicturePageValues v;
    v.source = c.source;
    v.title = G("客厅");
    const std::string page = BuildPicturePage(templateText, v);
    EXPECT_NE(page.find("src=\"" + c.shown + "\""), std::string::npos) << c.source;
    EXPECT_NE(page.find("\n" + c.shown + "<BR>"), std::string::npos) << "in the closing comment: " << c.source;
    // First and last hit are the same, so the address brings no second comment end.
    EXPECT_EQ(page.find("-->"), page.rfind("-->")) << "the comment ends once: " << c.source;
    EXPECT_EQ(page.find("<script>alert"), std::string::npos) << c.source;
    EXPECT_EQ(page.find("\" onerror"), std::string::npos) << c.source;
  }
}

TEST(PicturePageTest, Placeholders) {
  PicturePageValues v;
  v.source = "http://p/a b\"><script>x</script>.jpg";
  v.title = G("客厅");
  v.current = 3;
  v.total = 7;
  v.width = 594;
  v.height = 400;
  v.sizeMode = 0;
  const std::string page = BuildPicturePage(PictureTemplate(), v);
  // Placeholders are marked with "**"; one left over would mean a value that was not filled in.
  EXPECT_EQ(page.find("**"), std::string::npos);
  EXPECT_NE(page.find("src=\"http://p/a b&quot;&gt;&lt;script&gt;x&lt;/script&gt;.jpg\""), std::string::npos);
  EXPECT_EQ(page.find("<script>x"), std::string::npos);
  // Mode 0 fits the picture into the given 594 by 400 and needs no scroll bars; mode 1 below turns
  // them on.
  EXPECT_NE(page.find("var showstyle = 0;"), std::string::npos);
  EXPECT_NE(page.find("if (w > 594 || h > 400)"), std::string::npos);
  EXPECT_NE(page.find("<body scroll=no "), std::string::npos);
  EXPECT_NE(page.find("name<BR>"), std::string::npos);
  // In the comment the title is percent-encoded.
  EXPECT_NE(page.find(PercentEncode(G("客厅")) + "<BR>"), std::string::npos);
  EXPECT_NE(page.find("\n3<BR>"), std::string::npos);
  EXPECT_NE(page.find("\n7<BR>"), std::string::npos);
  EXPECT_NE(page.find(G("加载中,请稍候....")), std::string::npos);
  v.sizeMode = 1;
  const std::string own = BuildPicturePage(PictureTemplate(), v);
  EXPECT_NE(own.find("<body scroll=auto "), std::string::npos);
  EXPECT_NE(own.find("var showstyle = 1;"), std::string::npos);
  // The blank becomes %20 and 客 its two GBK bytes, BF CD; slashes, letters and dots stay.
  EXPECT_EQ(LocalFileUrl(G("/p/imgsave/x 客.jpg")), "file:///p/imgsave/x%20%BF%CD.jpg");
  // The counter is shared by the whole process, so only the step between two calls can be checked.
  const int first = NextPicturePageNumber();
  EXPECT_EQ(NextPicturePageNumber(), first + 1);
}

// The picture rules follow the vendor's site of the run (the start command moves
// it to another port when 8360 is taken); an explicit setting still wins.
TEST(GallerySettingsTest, PictureSitesFollowTheSite) {
  // The second site ends in a slash, which must not be doubled in the results. The third sets only
  // the div host, so the numbered values still follow the site.
  const struct {
    const char* site;
    const char* explicitDiv;
    std::string div, numbered, base;
  } cases[] = {
      {"http://127.0.0.1:9123", nullptr, "127.0.0.1:9123/tuku-div/", "127.0.0.1:9123/tuku-num/",
       "http://127.0.0.1:9123/tuku-num"},
      {"http://localhost:8400/", nullptr, "localhost:8400/tuku-div/", "localhost:8400/tuku-num/",
       "http://localhost:8400/tuku-num"},
      {"http://127.0.0.1:9123", "pics.example.com/album/", "pics.example.com/album/", "127.0.0.1:9123/tuku-num/",
       "http://127.0.0.1:9123/tuku-num"},
  };
  for (const auto& c : cases) {
    testutil::ScopedEnv site("DOMIVEX_SITE", c.site);
    testutil::ScopedEnv div("DOMIVEX_DIV_SITE_HOST", c.explicitDiv);
    // The variables without a value must be unset here, or one from the surroundings would win
    // over the site.
    testutil::ScopedEnv numbered("DOMIVEX_NUMBERED_SITE_HOST", nullptr);
    testutil::ScopedEnv base("DOMIVEX_NUMBERED_SITE_BASE", nullptr);
    EXPECT_EQ(settings::DivSiteHost(), c.div) << c.site;
    EXPECT_EQ(settings::NumberedSiteHost(), c.numbered) << c.site;
    EXPECT_EQ(settings::NumberedSiteBase(), c.base) << c.site;
  }
}

// A cache file whose own name is close to the file system's limit of 255 bytes
// still gets written: the temporary file beside it has a short name.
TEST(GalleryCacheTest, NamesUpTo255BytesAreCached) {
  testutil::TempDir home;
  std::filesystem::create_directories(home / "inisave");
  for (const size_t length : {size_t{200}, size_t{238}, size_t{246}, size_t{255}}) {
    // "http://h/" filters to "httph"; the rest is letters that the filter keeps.
    const std::string album = "http://h/" + std::string(length - 5, 'a');
    // "httph" has five bytes, so length 255 takes 250 letters.
    ASSERT_EQ(FilterNameChars(album).size(), length);
    const std::vector<std::string> addresses = {"http://h/1.jpg", "http://h/2.jpg"};
    EXPECT_EQ(WriteListCache(home.path(), album, addresses), 0) << length;
    EXPECT_EQ(ReadListCache(home.path(), album), addresses) << length;

    const std::string plain = home / std::string(length, 'b');
    EXPECT_EQ(WriteFileReplace(plain, "bytes"), 0) << length;
    EXPECT_EQ(testutil::ReadBytes(plain), "bytes") << length;
    // The second write goes over an existing file, the first creates one.
    EXPECT_EQ(WriteFileReplace(plain, "other"), 0) << "replacing " << length;
    EXPECT_EQ(testutil::ReadBytes(plain), "other") << length;
  }
  // Nothing temporary is left behind.
  size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
    if (entry.is_regular_file()) {
      ++files;
      EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
    }
  }
  // Each of the four lengths leaves one list and one plain file; replacing adds none.
  EXPECT_EQ(files, 8u);
}

}  // namespace
