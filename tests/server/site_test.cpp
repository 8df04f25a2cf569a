// The sign-up page, the suggestion form and the vendor's pages of a real qdserver.
#include <gtest/gtest.h>

#include <memory>

#include "common/TextEncode.h"
#include "core/test_util.h"
#include "server/server_harness.h"

using namespace servertest;
using domivex::PercentEncode;
using testutil::G;

namespace {

// One server and one database serve the whole suite, and nothing is cleared between tests. Sign-up
// tests therefore use different accounts, and the suggestion test counts rows from where it
// started.
class Site : public testing::Test {
 protected:
  // The cheapest Argon2id cost keeps these tests quick; the Limits tests run the real one.
  static void SetUpTestSuite() {
    folder_ = std::make_unique<testutil::TempDir>();
    server_ = std::make_unique<QdServerProcess>(*folder_ / "data", std::vector<std::string>{"--cheap-passwords"});
  }
  static void TearDownTestSuite() {
    // A server that could not start failed the suite already.
    if (server_) {
      EXPECT_EQ(server_->Stop(), 0) << server_->Log();
    }
    server_.reset();
    folder_.reset();
  }
  static int port() { return server_->port(); }
  // Signs in the way the client does, by asking the script for the plan list, and hands back its
  // code. In the tests below 0 means the account and password were taken, 100 that they were
  // refused. Both arguments must be GBK already; plain ASCII is the same in either encoding.
  static int ListCode(const std::string& gbkAccount, const std::string& password) {
    return ReadPlanReply(Get(port(), ListTarget(gbkAccount, password)).body).code;
  }
  static bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }

  // Rows of the suggestions table, read straight from the database file.
  static std::vector<std::vector<std::string>> Suggestions() {
    // Ordering by id puts the newest row last, which the test of stored suggestions relies on. On
    // PostgreSQL the columns hold bytes, and convert_from fails on bytes that are not valid UTF-8,
    // so a row stored in GBK could not slip through as text.
    return StoreRows(*folder_ / "data", UsingPostgres() ? "SELECT convert_from(product, 'UTF8'), convert_from(contact, "
                                                          "'UTF8'), convert_from(body, 'UTF8') FROM suggestions ORDER BY id"
                                                        : "SELECT product, contact, body FROM suggestions ORDER BY id");
  }

  static std::unique_ptr<testutil::TempDir> folder_;
  static std::unique_ptr<QdServerProcess> server_;
};

std::unique_ptr<testutil::TempDir> Site::folder_;
std::unique_ptr<QdServerProcess> Site::server_;

TEST_F(Site, SignUpFormIsAUtf8Page) {
  const HttpReply page = Get(port(), "/mynet/?reg");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_TRUE(Contains(page.body, "<meta charset=\"utf-8\">"));
  EXPECT_TRUE(Contains(page.body, "注册账号"));
  // The form posts back to the address it was fetched from, the one the sign-up tests post to.
  EXPECT_TRUE(Contains(page.body, "action=\"/mynet/?reg\""));
  EXPECT_TRUE(Contains(page.body, "name=\"account\""));
  EXPECT_TRUE(Contains(page.body, "name=\"password\""));
  EXPECT_FALSE(Contains(page.body, "{{")) << "every placeholder filled";
}

TEST_F(Site, SignUpWithUtf8FieldsThenSignIn) {
  const HttpReply page = SignUp(port(), "张三@example.com", "秘密 pass");
  EXPECT_EQ(page.status, 200) << page.body;
  EXPECT_TRUE(Contains(page.body, "注册成功"));
  EXPECT_TRUE(Contains(page.body, "张三@example.com"));
  // The client sends the account and password as GBK.
  EXPECT_EQ(ListCode(G("张三@example.com"), G("秘密 pass")), 0);
  // The password lacks its last letter, so a check that compared just the beginning would be
  // caught.
  EXPECT_EQ(ListCode(G("张三@example.com"), G("秘密 pas")), 100);
}

// The same form is posted with GBK bytes in place of UTF-8. The server has to tell the two apart,
// keep the GBK name for the client and turn it into UTF-8 for the page.
TEST_F(Site, SignUpWithGbkFieldsIsTheSameAccount) {
  const std::string body =
      "account=" + PercentEncode(G("李四@example.com")) + "&password=" + PercentEncode(G("口令abc"));
  const HttpReply page = Post(port(), "/mynet/?reg", body);
  EXPECT_EQ(page.status, 200) << page.body;
  EXPECT_TRUE(Contains(page.body, "注册成功"));
  EXPECT_TRUE(Contains(page.body, "李四@example.com")) << "shown as UTF-8 on the page";
  EXPECT_EQ(ListCode(G("李四@example.com"), G("口令abc")), 0);
  // Both spellings come down to one stored name, so this sign-up collides although its bytes
  // differ from those of the first.
  const HttpReply again = SignUp(port(), "李四@example.com", "other");
  EXPECT_EQ(again.status, 409) << "the UTF-8 spelling names the same GBK account";
}

TEST_F(Site, SignUpRefusesAnAccountThatExists) {
  ASSERT_EQ(SignUp(port(), "twice@example.com", "first").status, 200);
  // The second password differs from the first, so the two sign-ins at the end can tell whether
  // the refused sign-up replaced what was stored.
  const HttpReply page = SignUp(port(), "twice@example.com", "second");
  EXPECT_EQ(page.status, 409);
  EXPECT_TRUE(Contains(page.body, "已经注册过了"));
  EXPECT_FALSE(Contains(page.body, "注册成功"));
  EXPECT_TRUE(Contains(page.body, "value=\"twice@example.com\"")) << "the form keeps the account";
  EXPECT_EQ(ListCode("twice@example.com", "first"), 0) << "the first password still holds";
  EXPECT_EQ(ListCode("twice@example.com", "second"), 100);
}

TEST_F(Site, SignUpRefusesBadNames) {
  // The names fail for being too short, having nothing before the at sign, having no at sign,
  // being blank, being 101 characters long, and holding a four-byte UTF-8 character that GBK does
  // not have. The elements are spelled as std::string because a loop over a braced list needs one
  // common type.
  for (const std::string& name :
       {std::string("ab"), std::string("@example.com"), std::string("noatsign"), std::string("   "),
        "a@" + std::string(99, 'b'), std::string("a\xF0\x9F\x8F\xA0@example.com")}) {
    const HttpReply page = SignUp(port(), name, "good password");
    EXPECT_EQ(page.status, 400) << name;
    EXPECT_FALSE(Contains(page.body, "注册成功")) << name;
    EXPECT_TRUE(Contains(page.body, "账号")) << name;
  }
  // The loop looks just for the word for "account"; the full wording of the refusal is checked
  // here for one name.
  const HttpReply page = SignUp(port(), "ab", "good password");
  EXPECT_TRUE(Contains(page.body, "账号格式不正确"));
  const HttpReply scripted = SignUp(port(), "<script>x", "good password");
  EXPECT_FALSE(Contains(scripted.body, "<script>x")) << "the echo is escaped";
  EXPECT_TRUE(Contains(scripted.body, "&lt;script&gt;x"));
}

// Names that the client could not keep or send back as they are: control
// bytes, and bytes that are no GBK character (the form may post raw GBK).
TEST_F(Site, SignUpRefusesNamesWithBytesTheClientCannotKeep) {
  // These fields are already percent-escaped, so the exact bytes reach the server. 0xFF and 0x80
  // cannot start a two-byte GBK character, and 0xB0 can but stands at the end without its second
  // byte.
  for (const char* field : {"nul%00byte%40example.com", "cr%0Dlf%0A%40example.com", "line%0Afeed%40example.com",
                            "tab%09in%40example.com", "half%FF%40example.com", "lone%80%40example.com",
                            "ends%40example.com%B0"}) {
    const HttpReply page = Post(port(), "/mynet/?reg", std::string("account=") + field + "&password=good+password");
    EXPECT_EQ(page.status, 400) << field;
    EXPECT_TRUE(Contains(page.body, "账号中有无法保存的字符")) << field;
  }
  EXPECT_EQ(ListCode("cr\rlf\n@example.com", "good password"), 100) << "no account was made";
  // D0 A1 and C0 EE are two complete GBK characters, so bytes above 0x7F are not refused as such.
  const HttpReply gbk = Post(port(), "/mynet/?reg", "account=%D0%A1%C0%EE%40example.com&password=good+password");
  EXPECT_EQ(gbk.status, 200) << "whole GBK characters are fine";
}

TEST_F(Site, SignUpRefusesBadPasswords) {
  // Spaces at the ends are trimmed before the length is checked: "  x  " counts as one character.
  // Two characters are refused here and the trimming test gets in with three, which pins the lower
  // limit; 101 is over the upper one.
  for (const std::string& password : {std::string("  x  "), std::string("ab"), std::string(101, 'p'), std::string()}) {
    const HttpReply page = SignUp(port(), "pw@example.com", password);
    EXPECT_EQ(page.status, 400) << password;
    EXPECT_TRUE(Contains(page.body, "密码格式不正确")) << password;
  }
  // The two passwords differ in their last letter, and either would do by itself, so the refusal
  // comes from the comparison.
  const HttpReply mismatch = Post(port(), "/mynet/?reg", "account=pw%40example.com&password=abcdef&password2=abcdeg");
  EXPECT_EQ(mismatch.status, 400);
  EXPECT_TRUE(Contains(mismatch.body, "两次输入的密码不一致"));
  EXPECT_EQ(ListCode("pw@example.com", "abcdef"), 100) << "no account was made";
}

// After decoding, the account has two spaces before it and one after, and both passwords have one
// at each end. Signing in with the bare texts works only if sign-up stored them trimmed.
TEST_F(Site, SignUpTrimsLikeTheSignInDialog) {
  // The form encodes spaces as "+".
  const HttpReply page = Post(port(), "/mynet/?reg", "account=++trim%40example.com+&password=+abc+&password2=+abc+");
  EXPECT_EQ(page.status, 200) << page.body;
  EXPECT_EQ(ListCode("trim@example.com", "abc"), 0);
}

TEST_F(Site, SignUpRefusesOtherBodies) {
  // The body would be a valid form; it is the content type that gets it refused.
  const HttpReply wrongType = Post(port(), "/mynet/?reg", "account=x%40y.z&password=abc", "text/plain");
  EXPECT_EQ(wrongType.status, 400);
  // The escape "%4" is cut short by the ampersand, so the body cannot be decoded.
  const HttpReply broken = Post(port(), "/mynet/?reg", "account=x%4&password=abc");
  EXPECT_EQ(broken.status, 400);
  EXPECT_TRUE(Contains(broken.body, "表单内容无法识别"));
}

TEST_F(Site, VendorPages) {
  // Pairs of an address and a piece of text expected there, so that an address answered with
  // another page is noticed. A query such as "?flag=qd" must not keep the page from being found.
  const std::vector<std::pair<std::string, std::string>> pages = {
      {"/?flag=qd", "多米装修预算"},
      {"/gezi/main.asp?qd", "起始页"},
      {"/news/", "装修资讯"},
      {"/shop/", "建材导购"},
      {"/qd/main_tips.asp", "装修预算小助手"},
      {"/qd/modify_tips.asp", "报价小贴士"},
      {"/guide/plumbing.htm", "水电改造"},
      {"/guide/waterproof.htm", "闭水试验"},
      {"/guide/tiles.htm", "空鼓"},
      {"/guide/floor.htm", "实木复合"},
      {"/guide/inspection.htm", "验收"},
      {"/club/addjy.asp", "意见建议"},
  };
  for (const auto& [target, text] : pages) {
    const HttpReply page = Get(port(), target);
    EXPECT_EQ(page.status, 200) << target;
    EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8") << target;
    // The doctype has to be the very first bytes: a blank line or a byte order mark ahead of it
    // would fail.
    EXPECT_TRUE(page.body.starts_with("<!DOCTYPE html>")) << target;
    EXPECT_TRUE(Contains(page.body, "<meta charset=\"utf-8\">")) << target;
    EXPECT_TRUE(Contains(page.body, text)) << target;
    EXPECT_FALSE(Contains(page.body, "{{")) << target;
  }
  const HttpReply css = Get(port(), "/static/site.css");
  EXPECT_EQ(css.status, 200);
  EXPECT_EQ(css.Header("Content-Type"), "text/css; charset=utf-8");
  // The style rule and the body class below are two halves of one thing: renaming the class in one
  // place alone would lose the narrow layout.
  EXPECT_TRUE(Contains(css.body, "body.strip"));
  // The strips beside the plan panels use the narrow layout.
  EXPECT_TRUE(Contains(Get(port(), "/qd/main_tips.asp").body, "<body class=\"strip\">"));
  EXPECT_TRUE(Contains(Get(port(), "/qd/modify_tips.asp").body, "<body class=\"strip\">"));
}

TEST_F(Site, UnknownPagesAndMethods) {
  const HttpReply missing = Get(port(), "/no/such/page.asp");
  EXPECT_EQ(missing.status, 404);
  EXPECT_TRUE(Contains(missing.body, "页面不存在"));
  // The decoded path ends in a zero byte. Were it cut there, as a C string would be, it would name
  // the plan script and not give 404.
  EXPECT_EQ(Get(port(), "/vantle/qd_si.asp%00").status, 404);
  const HttpReply folder = Get(port(), "/news");
  EXPECT_EQ(folder.status, 301);
  EXPECT_EQ(folder.Header("Location"), "/news/");
  // The page exists but takes no POST, hence 405. The PUT below goes to the same address and gets
  // 404.
  EXPECT_EQ(Post(port(), "/news/", "a=b").status, 405);
  // Exchange is handed the whole request as text, which lets the test choose the method and
  // headers itself.
  EXPECT_EQ(Exchange(port(), "PUT /news/ HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n").status,
            404);
}

// The product name arrives in three forms, as escaped UTF-8, raw GBK bytes and escaped GBK, and
// the page must show it as UTF-8 each time.
TEST_F(Site, SuggestionFormNamesTheProduct) {
  const HttpReply escaped = Get(port(), "/club/addjy.asp?soft=" + PercentEncode("多米装修预算"));
  EXPECT_EQ(escaped.status, 200);
  EXPECT_TRUE(Contains(escaped.body, "关于“多米装修预算”"));
  // The client's default address carries the name as raw GBK bytes.
  const HttpReply raw = Get(port(), "/club/addjy.asp?soft=" + G("好房子"));
  EXPECT_EQ(raw.status, 200);
  EXPECT_TRUE(Contains(raw.body, "关于“好房子”"));
  EXPECT_TRUE(Contains(raw.body, "name=\"soft\" value=\"好房子\""));
  const HttpReply gbkEscaped = Get(port(), "/club/addjy.asp?soft=" + PercentEncode(G("好房子")));
  EXPECT_TRUE(Contains(gbkEscaped.body, "关于“好房子”"));
  const HttpReply hostile = Get(port(), "/club/addjy.asp?soft=%22%3E%3Cscript%3E");
  EXPECT_FALSE(Contains(hostile.body, "\"><script>"));
}

TEST_F(Site, SuggestionsAreStored) {
  // Other tests may have stored suggestions already, so the counts below are relative to this one.
  const size_t before = Suggestions().size();
  // The three plus signs decode to spaces, so the text is empty once trimmed and no row may be
  // added.
  const HttpReply empty = Post(port(), "/club/addjy.asp", "soft=x&contact=&content=+++");
  EXPECT_EQ(empty.status, 400);
  EXPECT_TRUE(Contains(empty.body, "请先写下你的意见或建议"));
  EXPECT_EQ(Suggestions().size(), before);

  // The quotes, the semicolon and the two dashes would end or change an SQL statement built by
  // joining strings; the row must hold them unchanged.
  const std::string body = "soft=" + PercentEncode("多米装修预算") + "&contact=" + PercentEncode("qq 12345") +
                           "&content=" + PercentEncode("希望报表能按房间分组 'quoted' \"x\"; --");
  const HttpReply thanks = Post(port(), "/club/addjy.asp", body);
  EXPECT_EQ(thanks.status, 200);
  EXPECT_TRUE(Contains(thanks.body, "谢谢你的建议"));
  const auto rows = Suggestions();
  ASSERT_EQ(rows.size(), before + 1);
  EXPECT_EQ(rows.back(),
            (std::vector<std::string>{"多米装修预算", "qq 12345", "希望报表能按房间分组 'quoted' \"x\"; --"}));

  // GBK form bytes are stored as text too.
  const HttpReply gbk = Post(port(), "/club/addjy.asp", "content=" + PercentEncode(G("地板颜色")));
  EXPECT_EQ(gbk.status, 200);
  ASSERT_EQ(Suggestions().size(), before + 2);
  EXPECT_EQ(Suggestions().back()[2], "地板颜色");
}

}  // namespace
