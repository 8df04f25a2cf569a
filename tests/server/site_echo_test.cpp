// What a real qdserver writes back of what it was sent: form fields echoed into
// its pages, request paths in its log, and its replies when the database fails.
// The expected texts are written out by hand, not built with the code under test.
#include <gtest/gtest.h>

#include <memory>

#include "common/TextEncode.h"
#include "core/test_util.h"
#include "server/server_harness.h"

using namespace servertest;
using domivex::PercentEncode;
using testutil::G;

namespace {

// The search goes by length and does not stop at a NUL, so a part made of a zero byte can be
// looked for too.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The tests of this suite share one server, with its database and its log. An account made by one
// test stays for the next, so a new test needs account names of its own, and a check on the log
// also sees the requests of the tests before it.
class SiteEcho : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::make_unique<testutil::TempDir>();
    server_ = std::make_unique<QdServerProcess>(*folder_ / "data", std::vector<std::string>{"--cheap-passwords"});
  }
  static void TearDownTestSuite() {
    // The pointer is still null if the set-up threw before the server was made. A result other
    // than 0 from Stop fails the suite and prints the log to explain it.
    if (server_) {
      EXPECT_EQ(server_->Stop(), 0) << server_->Log();
    }
    // The server goes before the folder that holds its data.
    server_.reset();
    folder_.reset();
  }
  static int port() { return server_->port(); }

  static std::unique_ptr<testutil::TempDir> folder_;
  static std::unique_ptr<QdServerProcess> server_;
};

std::unique_ptr<testutil::TempDir> SiteEcho::folder_;
std::unique_ptr<QdServerProcess> SiteEcho::server_;

// Markup in a field, and a quote that would end the attribute it is echoed into.
constexpr const char* kSoft = "\"><script>x</script>&'";
// The text above escaped by hand: the double quote, both angle brackets, the ampersand and the
// apostrophe become entities, while the letters and the slash stay.
constexpr const char* kSoftShown = "&quot;&gt;&lt;script&gt;x&lt;/script&gt;&amp;&#39;";

// The requests go out while the table is being built, so the seven replies are in hand before the
// first check. An entity typed by the user gets its ampersand escaped again, or the browser would
// show one character in place of the five typed.
TEST_F(SiteEcho, EveryEchoedFieldIsEscaped) {
  // The prefix has 27 characters, so the whole is 227, too long for a contact. The refusal is what
  // brings the form back with the field in it; the case with 201 plain letters is refused for the
  // same reason.
  const std::string longContact = "\" onmouseover=alert(1) <i>&" + std::string(200, 'c');
  struct Case {
    const char* what;
    HttpReply reply;
    int status;
    std::string shown;
  } cases[] = {
      {"refused account",
       SignUp(port(), "x\" autofocus onfocus=alert(1) <b>&amp;'", "secret"),
       400,
       "value=\"x&quot; autofocus onfocus=alert(1) &lt;b&gt;&amp;amp;&#39;\""},
      {"accepted account",
       SignUp(port(), "q\"<&'@example.com", "secret"),
       200,
       "<strong>q&quot;&lt;&amp;&#39;@example.com</strong>"},
      {"soft in the form's text", Get(port(), "/club/addjy.asp?soft=" + PercentEncode(kSoft)), 200,
       std::string("关于“") + kSoftShown + "”"},
      {"soft in the form's field", Get(port(), "/club/addjy.asp?soft=" + PercentEncode(kSoft)), 200,
       std::string("name=\"soft\" value=\"") + kSoftShown + "\""},
      {"contact of a refused suggestion",
       Post(port(), "/club/addjy.asp",
            "soft=x&contact=" + PercentEncode(longContact) + "&content=" + PercentEncode("ok")),
       400,
       "value=\"&quot; onmouseover=alert(1) &lt;i&gt;&amp;" + std::string(200, 'c') + "\""},
      {"text of a refused suggestion",
       Post(port(), "/club/addjy.asp",
            "soft=x&contact=" + std::string(201, 'c') + "&content=" +
                PercentEncode("</textarea><script>alert(1)</script>\"&'")),
       400,
       ">&lt;/textarea&gt;&lt;script&gt;alert(1)&lt;/script&gt;&quot;&amp;&#39;</textarea>"},
      {"soft of a stored suggestion",
       Post(port(), "/club/addjy.asp", "soft=" + PercentEncode(kSoft) + "&content=" + PercentEncode("ok")),
       200,
       std::string("关于“") + kSoftShown + "”的意见已经收到"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.reply.status, c.status) << c.what;
    EXPECT_TRUE(Contains(c.reply.body, c.shown)) << c.what << "\n" << c.reply.body;
    // The raw pieces are sought in the whole page, not just in the field. A template of these
    // pages that used a bare script or b tag itself would therefore fail here as well.
    for (const char* raw : {"<script>", "<b>", "<i>", "\" autofocus", "\" onmouseover", "</textarea><"}) {
      EXPECT_FALSE(Contains(c.reply.body, raw)) << c.what << ": " << raw;
    }
  }
}

// The server undoes the percent escapes and then logs control bytes, spaces, backslashes and
// non-ASCII bytes as \x with two capital hex digits: %0d becomes \x0D. As the backslash is escaped
// as well, a path that spells out \x41 is logged as \x5Cx41 and can be told from an escaped byte.
// The 404 after the path pins where the path ends.
TEST_F(SiteEcho, LoggedPathsAreEscaped) {
  struct Case {
    std::string target;
    std::string logged;
  } cases[] = {
      // A forged line after a line break: it stays on the request's own line.
      {"/x%0d%0a2026-01-01%2000:00:00%20127.0.0.1%20GET%20/admin%20200",
       "GET /x\\x0D\\x0A2026-01-01\\x2000:00:00\\x20127.0.0.1\\x20GET\\x20/admin\\x20200 404 "},
      {"/t%09%1b[2J%7f%00end", "GET /t\\x09\\x1B[2J\\x7F\\x00end 404 "},
      {"/back%5cslash%5cx41", "GET /back\\x5Cslash\\x5Cx41 404 "},  // an escaped backslash is not an escape
      {"/" + PercentEncode(G("方案")), "GET /\\xB7\\xBD\\xB0\\xB8 404 "},
  };
  for (const Case& c : cases) EXPECT_EQ(Get(port(), c.target).status, 404) << c.target;
  const std::string log = server_->Log();
  for (const Case& c : cases) EXPECT_TRUE(Contains(log, c.logged)) << c.logged << "\n" << log;
  // The zero byte needs the counted constructor: a string made from the literal "\0" would be
  // empty, and an empty text is found in any log. The date is sought right after a line break,
  // where a forged entry would begin.
  for (const std::string& line : {std::string("\n2026-01-01"), std::string("\x1B"), std::string("\x7F"),
                                  std::string(1, '\0'), std::string("\t")}) {
    EXPECT_FALSE(Contains(log, line)) << "a raw control byte in the log";
  }
}

// A field holding a placeholder of the page is shown as typed: the page is
// filled in once, so a field cannot pull another field's text in again.
TEST_F(SiteEcho, PlaceholdersInFieldsAreShownAsTyped) {
  std::string contact;
  // Eight characters a hundred times make 800, too long for a contact, so the form comes back with
  // the typed fields in it.
  for (int i = 0; i < 100; ++i) contact += "{{TEXT}}";
  const std::string text(5000, 'x');
  const HttpReply reply =
      Post(port(), "/club/addjy.asp", "content=" + text + "&contact=" + PercentEncode(contact) + "&soft=%7B%7BNOTICE%7D%7D");
  EXPECT_EQ(reply.status, 400) << "the contact is too long";
  EXPECT_TRUE(Contains(reply.body, "value=\"" + contact + "\"")) << "the contact as typed";
  EXPECT_TRUE(Contains(reply.body, "value=\"{{NOTICE}}\"")) << "the product as typed";
  // Filling the page a second time would put the 5,000 letters in for each of the 100
  // placeholders, about 500,000 bytes. The bound leaves some 15,000 bytes for the page itself and
  // the contact.
  EXPECT_LT(reply.body.size(), 20000u) << "the reply holds the text once";
}

// Credentials encoded by hand from the scrambler tables, so that a fault shared by
// the client's encoder and the server's decoder cannot pass.
TEST_F(SiteEcho, HandEncodedCredentials) {
  // The encoded text swaps letters and digits, then percent-escapes the result: "Hand" goes out as
  // "Dmdv" and "2024" as "0402". Punctuation, spaces and the bytes of GBK characters keep their
  // values.
  struct Case {
    const char* account;
    const char* password;
    const char* encoded;
  } cases[] = {
      {"Hand.Made_7@example.com", "Pass word 2024!", "n=Dmdv%2ETmvc%5F3%40cemfagc%2Ebsf&p=Ymii%20rsov%200402%21"},
      {"小王@example.com", "口令Xy9", "n=%D0%A1%CD%F5%40cemfagc%2Ebsf&p=%BF%DA%C1%EEOw5"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(SignUp(port(), c.account, c.password).status, 200) << c.account;
    // Sign-up took the plain account and password and the script gets the encoded ones, so code 0
    // shows that the server decoded the query back to what was signed up.
    const PlanReply list = ReadPlanReply(Get(port(), std::string(kScript) + "?f=qd_get_list&" + c.encoded).body);
    EXPECT_EQ(list.code, 0) << c.account;
    EXPECT_EQ(list.message, G("取方案列表成功")) << c.account;
  }
  // The account is right and the password is not, so the successes above cannot come from a script
  // that accepts whatever it is sent.
  const PlanReply wrong =
      ReadPlanReply(Get(port(), std::string(kScript) + "?f=qd_get_list&n=Dmdv%2ETmvc%5F3%40cemfagc%2Ebsf&p=Pass").body);
  EXPECT_EQ(wrong.code, 100);
  EXPECT_EQ(wrong.message, G("账号或密码错误,请检查后重试;没有账号请先注册"));
}

// A database that refuses every write: each form and the plan script say so in
// their own words, and reads go on.
TEST(SiteDatabaseFailure, WritesRefusedWithTheirReplies) {
  // This test has a server of its own because the triggers stay in the database. Locals go in
  // reverse order, so the server ends before its folder does.
  testutil::TempDir folder;
  QdServerProcess server(folder / "data", {"--cheap-passwords"});
  const std::string account = "db@example.com";
  // The account has to be made before the triggers are: afterwards its insert would be refused,
  // and the save and the list below need it to sign in.
  ASSERT_EQ(SignUp(server.port(), account, "secret").status, 200);
  std::string error;
  // The triggers go in while the server is running and stop inserts into three tables, but not
  // reads. PostgreSQL needs a shared trigger function, while SQLite raises the abort inside the
  // trigger. Both use the same message, which the log is searched for at the end.
  ASSERT_TRUE(StoreExec(
      folder / "data",
      UsingPostgres()
          ? "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE 'refused by test'; END $$;"
            "CREATE TRIGGER no_accounts BEFORE INSERT ON accounts FOR EACH ROW EXECUTE FUNCTION refuse();"
            "CREATE TRIGGER no_plans BEFORE INSERT ON plans FOR EACH ROW EXECUTE FUNCTION refuse();"
            "CREATE TRIGGER no_suggestions BEFORE INSERT ON suggestions FOR EACH ROW EXECUTE FUNCTION refuse();"
          : "CREATE TRIGGER no_accounts BEFORE INSERT ON accounts BEGIN SELECT RAISE(ABORT, 'refused by test'); END;"
            "CREATE TRIGGER no_plans BEFORE INSERT ON plans BEGIN SELECT RAISE(ABORT, 'refused by test'); END;"
            "CREATE TRIGGER no_suggestions BEFORE INSERT ON suggestions BEGIN SELECT RAISE(ABORT, 'refused by test'); "
            "END;",
      &error))
      << error;

  // Checking the account is a read and still works, so the save gets as far as its insert and
  // answers 150, not the 100 of a refused password.
  const PlanReply save =
      ReadPlanReply(Post(server.port(), kScript, SaveBody(account, "secret", Title("x", 1), "plan")).body);
  EXPECT_TRUE(save.complete);
  EXPECT_EQ(save.code, 150);
  EXPECT_EQ(save.message, G("服务器忙,请稍后再试"));

  const HttpReply signUp = SignUp(server.port(), "new@example.com", "secret");
  EXPECT_EQ(signUp.status, 503);
  EXPECT_TRUE(Contains(signUp.body, "<p class=\"notice error\">服务器暂时无法完成注册，请稍后再试。</p>")) << signUp.body;
  EXPECT_TRUE(Contains(signUp.body, "value=\"new@example.com\""));

  const HttpReply suggestion = Post(server.port(), "/club/addjy.asp", "content=" + PercentEncode("建议"));
  EXPECT_EQ(suggestion.status, 503);
  EXPECT_TRUE(Contains(suggestion.body, "<p class=\"notice error\">服务器暂时无法保存，请稍后再试。</p>"))
      << suggestion.body;
  EXPECT_TRUE(Contains(suggestion.body, ">建议</textarea>")) << "the text is kept in the form";

  const PlanReply list = ReadPlanReply(Get(server.port(), ListTarget(account, "secret")).body);
  EXPECT_EQ(list.code, 0) << "reads go on";
  // The refused save left no plan behind, not even a title.
  EXPECT_TRUE(list.titles.empty());
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_TRUE(Contains(server.Log(), "qdserver: database: refused by test")) << server.Log();
}

}  // namespace
