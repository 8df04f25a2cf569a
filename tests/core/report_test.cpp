/*
 * Checks the HTML report built for a plan, byte for byte, from the raw template to the file on
 * disk. The expected page is put together separately by a helper that holds the whole page text,
 * so a change to the shipped template has to be made there too. Tests pass a caption and a run of
 * table rows to that helper and compare the result with the built page, or search the page for a
 * fragment. The last tests cover writing to a folder and the extra lines that fees bring.
 */
#include <gtest/gtest.h>

#include "common/Md5.h"
#include "core/test_util.h"
#include "plans/Plan.h"
#include "plans/Report.h"

using namespace domivex;
using testutil::G;

namespace {

const std::string kHeader = G("<tr class=trh><td height=22>内容</td><td>说明</td><td>单价</td><td>数量</td><td>合计</td></tr>");
// Stops inside the last cell on purpose: each test appends the amount and the closing tags, since
// the total has six decimals without fees and two with them.
const std::string kTotalStart = G("<tr class=tr><td height=22>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td>总计</td><td>");

// The title goes in twice, in the head and in the bold heading, while the list goes in once,
// between the table tags.
std::string Template(const std::string& title, const std::string& list) {
  return G("<html>\r\n<head>\r\n\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">\r\n"
           "<title>") + title + G(" 报表</title>\r\n</head>\r\n<style>\r\nbody{font-size:14px}\r\n\r\n"
           ".tr{height:22px;background-color:#ffffff;font-size:14px}\r\n"
           ".trh{height:22px;background-color:#f0f0f0;font-size:14px}\r\n\r\n</style>\r\n<body>\r\n\r\n<b>") +
         title + G(" 报表</b><br>\r\n\r\n<table border=0 cellspacing=1 cellpadding=1 bgcolor=#a0a0a0>\r\n") + list +
         "\r\n</table>\r\n\r\n</body>\r\n</html>";
}

}  // namespace

TEST(Report, TemplateBytes) {
  const std::string t = LoadReportTemplate();
  EXPECT_EQ(t.size(), 417u);
  // With the words TITLE and LIST as arguments the helper yields the unfilled template, which
  // shows that these are the placeholders a page fills.
  EXPECT_EQ(t, Template("TITLE", "LIST"));
}

TEST(Report, PageForPlans) {
  CPlan plan;
  plan.name = G("新房");
  // Room counts left empty add nothing before their units, and a plan without items still gets the
  // header and a zero total.
  EXPECT_EQ(BuildReportPage(plan), Template(G("新房(-室-厅-厨-卫)"), kHeader + kTotalStart + "0.000000</td></tr>"));

  plan.items.push_back({"", G("水电改造"), G("PPR水管"), "25.000000", "10.000000", "250.000000", ""});
  // Blanks around a total are trimmed in the cell, and the amount still counts: 250 + 37.5 =
  // 287.5.
  plan.items.push_back({"", "a", "", "12.5", "3", " 37.500000 ", ""});
  plan.items.push_back({"", "b", "<i>x</i>", "", "", "", ""});
  // A total that is no number is shown as it stands but adds nothing to the sum; one of blanks
  // alone becomes an empty cell.
  plan.items.push_back({"", "c", "", "1", "1", "abc", ""});
  plan.items.push_back({"", "d", "", "1", "1", "   ", ""});
  const std::string rows =
      kHeader + G("<tr class=tr><td height=22>水电改造</td><td>PPR水管</td><td>25.000000</td><td>10.000000</td><td>250.000000</td></tr>") +
      "<tr class=tr><td height=22>a</td><td>&nbsp;</td><td>12.5</td><td>3</td><td>37.500000</td></tr>"
      "<tr class=tr><td height=22>b</td><td>&lt;i&gt;x&lt;/i&gt;</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td></tr>"
      "<tr class=tr><td height=22>c</td><td>&nbsp;</td><td>1</td><td>1</td><td>abc</td></tr>"
      "<tr class=tr><td height=22>d</td><td>&nbsp;</td><td>1</td><td>1</td><td>&nbsp;</td></tr>" +
      kTotalStart + "287.500000</td></tr>";
  EXPECT_EQ(BuildReportPage(plan), Template(G("新房(-室-厅-厨-卫)"), rows));
}

// Plans come from the server and from other people: their texts never become markup.
TEST(Report, TextsFromThePlanAreEscaped) {
  CPlan plan;
  plan.name = G("新房\"<script>alert(1)</script>");
  plan.items.push_back({"", G("<b>水电</b>"), G("<img src=x onerror=\"fetch('data/netlogin.ini')\"> & 管"),
                        "1<2", "3>2", "5.000000", ""});
  const std::string page = BuildReportPage(plan);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_NE(page.find(G("<title>新房&quot;&lt;script&gt;alert(1)&lt;/script&gt;(-室")), std::string::npos);
  // Double quotes, angle brackets and ampersands are replaced in each cell, the price and quantity
  // included, while single quotes stay as they are.
  EXPECT_NE(page.find(G("<tr class=tr><td height=22>&lt;b&gt;水电&lt;/b&gt;</td><td>&lt;img src=x "
                        "onerror=&quot;fetch('data/netlogin.ini')&quot;&gt; &amp; 管</td><td>1&lt;2</td>"
                        "<td>3&gt;2</td><td>5.000000</td></tr>")),
            std::string::npos);
}

TEST(Report, CaptionHoldingListGetsTheRowsToo) {
  CPlan plan;
  plan.name = "LIST";
  // The caption goes in before the rows, so a plan name that holds the placeholder word is itself
  // replaced by the rows.
  const std::string page = BuildReportPage(plan);
  const std::string rows = kHeader + kTotalStart + "0.000000</td></tr>";
  EXPECT_NE(page.find("<title>" + rows + G("(-室")), std::string::npos);
}

TEST(Report, WriteReplacesTheLastReport) {
  testutil::TempDir dir;
  CPlan plan;
  plan.name = "one";
  const std::string path = WriteReport(plan, dir.path());
  ASSERT_EQ(path, dir / "data/report.html") << "folders are created";
  plan.name = "two";
  EXPECT_EQ(WriteReport(plan, dir.path()), path);
  EXPECT_EQ(testutil::ReadBytes(path), BuildReportPage(plan));

  // A plain file stands where a folder is needed, so creating the folder fails whatever rights the
  // user has.
  testutil::WriteBytes(dir / "blocker", "x");
  EXPECT_EQ(WriteReport(plan, dir / "blocker/"), "") << "cannot be created: nothing";
}

// With fees the report ends on the same total as the editor: the direct cost,
// each fee, then 总计 with everything. Without fees it stays as it always was.
TEST(Report, FeesBeforeTheTotal) {
  CPlan plan;
  plan.name = G("新房");
  plan.items.push_back({"", "a", "", "100", "3", "300.000000", ""});
  plan.items.push_back({"", "b", "", "0.335", "1", "0.335000", ""});
  // Worked through: 300.335 is shown as 300.34, 10% of it is 30.03, less 0.34 gives 330.03, and 3%
  // tax is 9.90, so the total is 339.93. Each step starts from amounts already rounded to cents,
  // so the printed lines add up.
  plan.fees.managementPercent = "10";
  plan.fees.discount = "0.34";
  plan.fees.taxPercent = "3";
  auto line = [](const char* label, const char* amount) {
    return G("<tr class=tr><td height=22>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td>") + G(label) + "</td><td>" +
           amount + "</td></tr>";
  };
  const std::string rows = kHeader +
                           "<tr class=tr><td height=22>a</td><td>&nbsp;</td><td>100</td><td>3</td><td>300.000000</td></tr>"
                           "<tr class=tr><td height=22>b</td><td>&nbsp;</td><td>0.335</td><td>1</td><td>0.335000</td></tr>" +
                           line("直接费", "300.34") + line("管理费", "30.03") + line("优惠", "-0.34") +
                           line("税前合计", "330.03") + line("税金", "9.90") + kTotalStart + "339.93</td></tr>";
  EXPECT_EQ(BuildReportPage(plan), Template(G("新房(-室-厅-厨-卫)"), rows));
}
