// The plan script against a real qdserver: what the client sends, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "common/TextEncode.h"
#include "core/test_util.h"
#include "server/server_harness.h"

using namespace servertest;
using domivex::PercentEncode;
using testutil::G;

namespace {

// Drives one real qdserver over HTTP and checks each plan operation by the code, message and bytes
// of its reply. The suite starts the server once, signs up two accounts and shares them among the
// tests, so a plan left behind by one test is still there for the next. Tests therefore use titles
// of their own, look for single titles in a shared account's list, or take a fresh account when
// they compare the whole list. The helpers build the request, send it and hand back the parsed
// reply; the tests read the raw body where exact bytes matter.
class PlanScript : public testing::Test {
 protected:
  // The cheapest Argon2id cost keeps these tests quick; the Limits tests run the real one.
  static void SetUpTestSuite() {
    // The folder comes first because the server keeps its data inside it; the teardown goes the
    // other way round.
    folder_ = std::make_unique<testutil::TempDir>();
    server_ = std::make_unique<QdServerProcess>(*folder_ / "data", std::vector<std::string>{"--cheap-passwords"});
    for (const std::string& account : {Alice(), Bob()}) {
      // Sign-up takes the name in UTF-8, while the plan requests carry the same name as GBK bytes.
      // Alice's account works only if both forms lead to one account.
      const HttpReply reply = SignUp(server_->port(), Gbk(account), kPassword);
      ASSERT_EQ(reply.status, 200) << reply.body;
    }
  }
  static void TearDownTestSuite() {
    // The pointer is null when the server could not be constructed; the folder must still be
    // released then.
    if (server_) {
      EXPECT_EQ(server_->Stop(), 0) << "clean exit (and no leaks under the sanitizers)\n" << server_->Log();
    }
    server_.reset();
    folder_.reset();
  }

  // Accounts as the client sends them (GBK); Alice's name has Chinese characters.
  static std::string Alice() { return G("小李@example.com"); }
  static std::string Bob() { return "bob@example.com"; }
  static std::string Gbk(const std::string& gbk) { return domivex::Gbk::ToUtf8(gbk); }
  static constexpr const char* kPassword = "pass word'1";

  static int port() { return server_->port(); }
  // The checks on status and type run for refused lists too: a wrong password still answers HTTP
  // 200, and the refusal stands only in the code within the body.
  static PlanReply List(const std::string& account, const std::string& password = kPassword) {
    const HttpReply reply = Get(port(), ListTarget(account, password));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.Header("Content-Type"), "text/plain; charset=gbk");
    return ReadPlanReply(reply.body);
  }
  // Saving is the one operation here that posts, with all its parameters in the body; listing,
  // fetching and deleting are GETs.
  static PlanReply Save(const std::string& account, const std::string& title, const std::string& content,
                        const std::string& password = kPassword) {
    return ReadPlanReply(Post(port(), kScript, SaveBody(account, password, title, content)).body);
  }
  static PlanReply Fetch(const std::string& account, const std::string& title,
                         const std::string& password = kPassword) {
    return ReadPlanReply(Get(port(), GetTarget(account, password, title)).body);
  }
  static PlanReply Delete(const std::string& account, const std::string& title,
                          const std::string& password = kPassword) {
    return ReadPlanReply(Get(port(), DeleteTarget(account, password, title)).body);
  }
  // A fresh account with no plans.
  static std::string NewAccount(const std::string& name) {
    // The name is sent as it is, without conversion, so it must be ASCII, which is the same in GBK
    // and UTF-8. A failed sign-up is recorded but the name is returned all the same, as a fatal
    // assertion cannot be used in a function that returns a value.
    const HttpReply reply = SignUp(port(), name, kPassword);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return name;
  }

  static std::unique_ptr<testutil::TempDir> folder_;
  static std::unique_ptr<QdServerProcess> server_;
};

std::unique_ptr<testutil::TempDir> PlanScript::folder_;
std::unique_ptr<QdServerProcess> PlanScript::server_;

// Shaped like a plan, but the server does not insist on the shape: other tests save "changed" and
// a mebibyte of one letter.
const std::string kPlan = "[TASK_NAME]\r\nplan\r\n\r\n[CLASS_BEGIN]\r\nwork\tmaterial\t1\t2\t2\t\r\n[CLASS_END]\r\n";

TEST_F(PlanScript, EmptyListOfANewAccount) {
  const std::string account = NewAccount("empty@example.com");
  const HttpReply raw = Get(port(), ListTarget(account, kPassword));
  const PlanReply reply = ReadPlanReply(raw.body);
  EXPECT_TRUE(reply.complete);
  EXPECT_EQ(reply.code, 0);
  EXPECT_EQ(reply.message, G("取方案列表成功"));
  EXPECT_TRUE(reply.titles.empty());
  // The whole body is compared, so an empty list must still carry both list marks, one directly
  // after the other.
  EXPECT_EQ(raw.body, "[RET_NUM]\r\n0\r\n[RET_MSG]\r\n" + G("取方案列表成功") +
                          "\r\n[QD_PLAN_LIST_BEGIN]\r\n[QD_PLAN_LIST_END]\r\n[END]\r\n");
}

TEST_F(PlanScript, CredentialsAreScrambledLikeTheClientDoes) {
  EXPECT_EQ(List(Alice()).code, 0);
  // The same values sent without scrambling are someone else's credentials.
  const std::string plain =
      std::string(kScript) + "?f=qd_get_list&n=" + PercentEncode(Alice()) + "&p=" + PercentEncode(kPassword);
  // The answer is 100 and not 101: the request is well formed, but its values match no account.
  EXPECT_EQ(ReadPlanReply(Get(port(), plain).body).code, 100);
}

TEST_F(PlanScript, RefusesUnknownAccountsAndWrongPasswords) {
  // An unknown account and a wrong password get the same code and message, so the reply does not
  // tell which of the two was wrong. Empty values count as wrong credentials (100), unlike a
  // parameter that is left out, which gives 101 in the next test.
  for (const PlanReply& reply : {List("nobody@example.com"), List(Alice(), "wrong password"), List(Alice(), ""),
                                 List(Bob(), kPassword + std::string("x")), List("", "")}) {
    EXPECT_TRUE(reply.complete);
    EXPECT_EQ(reply.code, 100);
    EXPECT_EQ(reply.message, G("账号或密码错误,请检查后重试;没有账号请先注册"));
    EXPECT_TRUE(reply.titles.empty());
  }
  // No plan with this title is saved, so 100 instead of 105 shows that the credentials are checked
  // before the plan is looked up.
  EXPECT_EQ(Save("nobody@example.com", Title("x", 1), kPlan).code, 100);
  EXPECT_EQ(Fetch(Alice(), Title("x", 1), "wrong").code, 100);
  EXPECT_EQ(Delete(Alice(), Title("x", 1), "wrong").code, 100);
}

TEST_F(PlanScript, RefusesMissingOrMalformedParameters) {
  const std::string credentials = EncodedCredentials(Alice(), kPassword);
  const std::string title = "&t=" + PercentEncode(Title("x", 1));
  const std::string s = std::string(kScript);
  // Where both credentials are given they are right, so the 101 comes from the rest of the
  // request. The last two show that a broken percent escape spoils the request even in a parameter
  // the script has no use for.
  const std::vector<std::string> gets = {
      s,
      s + "?" + credentials,
      s + "?f=&" + credentials,
      s + "?f=qd_unknown&" + credentials,
      s + "?f=qd_save&" + credentials + title + "&c=abc",  // saves are posts
      s + "?f=qd_get_list",
      s + "?f=qd_get_list&n=" + PercentEncode(domivex::ScrambleText(Alice())),
      s + "?f=qd_get&" + credentials,
      s + "?f=qd_get&" + credentials + "&t=",
      s + "?f=qd_del&" + credentials,
      s + "?f=qd_get_list&" + credentials + "&x=%zz",
      s + "?f=qd_get_list&" + credentials + "&x=%4",
  };
  for (const std::string& target : gets) {
    const PlanReply reply = ReadPlanReply(Get(port(), target).body);
    EXPECT_TRUE(reply.complete) << target;
    EXPECT_EQ(reply.code, 101) << target;
    EXPECT_EQ(reply.message, G("请求参数缺失或格式错误")) << target;
  }
  // An empty "c=" is refused like a missing one, so a plan cannot be saved without content.
  const std::vector<std::string> posts = {
      "f=qd_get_list&" + credentials,  // lists are plain GETs
      "f=qd_save&" + credentials + title,    "f=qd_save&" + credentials + title + "&c=",
      "f=qd_save&" + credentials + "&c=abc", "f=qd_save&" + credentials + title + "&c=%G0",
  };
  for (const std::string& body : posts) {
    const PlanReply reply = ReadPlanReply(Post(port(), kScript, body).body);
    EXPECT_EQ(reply.code, 101) << body;
  }
}

TEST_F(PlanScript, RefusesTitlesThatAreNotPlanTitles) {
  const std::string id = "task_20240305093005000001";
  // Each title breaks the form name#rooms#task_ plus 20 digits and # in one way: no parts at all,
  // no closing #, an empty name, 19 digits, a letter as the last digit, a part too many, a line
  // break, a zero byte, a leading space. The zero byte needs the explicit length 12, or the string
  // would end after "na".
  const std::vector<std::string> titles = {
      "plain",
      G("新房#3室2厅1橱2卫#") + id,
      "#rooms#" + id + "#",
      "name#rooms#task_2024030509300500000#",
      "name#rooms#task_2024030509300500000a#",
      "name#rooms#" + id + "#extra#",
      "na\r\nme#rooms#" + id + "#",
      std::string("na\0me#rooms#", 12) + id + "#",
      " name#rooms#" + id + "#",
  };
  for (const std::string& title : titles) {
    // Fetch and Delete answer 102 and not 105, so the title's form is checked before any search
    // for the plan.
    EXPECT_EQ(Save(Alice(), title, kPlan).code, 102) << title;
    EXPECT_EQ(Fetch(Alice(), title).code, 102) << title;
    const PlanReply reply = Delete(Alice(), title);
    EXPECT_EQ(reply.code, 102) << title;
    EXPECT_EQ(reply.message, G("方案标题格式不正确"));
  }
}

TEST_F(PlanScript, RefusesContentOverOneMebibyte) {
  const std::string title = Title("big", 2);
  // One byte over the limit of 1,048,576; the same title is then saved with exactly that many,
  // which must pass.
  const PlanReply tooBig = Save(Alice(), title, std::string(1024 * 1024 + 1, 'x'));
  EXPECT_EQ(tooBig.code, 103);
  EXPECT_EQ(tooBig.message, G("方案内容超过1MB,无法上传"));
  EXPECT_EQ(Fetch(Alice(), title).code, 105) << "nothing was stored";

  const std::string exact(1024 * 1024, 'y');
  EXPECT_EQ(Save(Alice(), title, exact).code, 0);
  const PlanReply back = Fetch(Alice(), title);
  EXPECT_EQ(back.code, 0);
  // Compared inside EXPECT_TRUE so that a mismatch prints the size and not two strings of a
  // mebibyte each.
  EXPECT_TRUE(back.content == exact) << "a plan of exactly 1 MiB comes back whole (" << back.content.size()
                                     << " bytes)";
  EXPECT_EQ(Delete(Alice(), title).code, 0);
}

TEST_F(PlanScript, RefusesContentHoldingTheEndMark) {
  // Content travels as plain text between two marks, so an end mark inside it would cut this plan
  // short after "before". It is refused on saving, and nothing is stored.
  const PlanReply reply = Save(Alice(), Title("mark", 3), "before[CONTENT_END]after");
  EXPECT_EQ(reply.code, 106);
  EXPECT_EQ(Fetch(Alice(), Title("mark", 3)).code, 105);
}

TEST_F(PlanScript, RefusesPlansThatDoNotExist) {
  const PlanReply get = Fetch(Alice(), Title("ghost", 4));
  EXPECT_TRUE(get.complete);
  EXPECT_EQ(get.code, 105);
  EXPECT_EQ(get.message, G("服务器上没有这个方案"));
  EXPECT_FALSE(get.hasContent);
  EXPECT_EQ(Delete(Alice(), Title("ghost", 4)).code, 105);
}

TEST_F(PlanScript, SaveAndGetAreByteIdentical) {
  // GBK and quotes in the title; a leading CR LF, GBK text, TABs, a zero byte,
  // quotes, percent signs and a lone LF in the content.
  const std::string title = Title(G("新房") + "'\"; DROP TABLE plans; --%00", 5);
  std::string content = "\r\n[TASK_NAME]\r\n" + G("新房") + "\r\n\r\n[CLASS_BEGIN]\r\n" + G("水电改造") +
                        "\tPPR\t25.000000\t10.000000\t250.000000\t\r\n[CLASS_END]\r\n";
  // Ten bytes, counted because of the leading zero. Decoding them once too often would show: "%41"
  // would turn into "A" and "+" into a space.
  content += std::string("\0'\"%41+&=\n", 10);
  content += "\r\n";
  const PlanReply saved = Save(Alice(), title, content);
  EXPECT_TRUE(saved.complete);
  EXPECT_EQ(saved.code, 0);
  EXPECT_EQ(saved.message, G("上传方案成功"));

  const HttpReply raw = Get(port(), GetTarget(Alice(), kPassword, title));
  EXPECT_EQ(raw.Header("Content-Type"), "text/plain; charset=gbk");
  EXPECT_NE(raw.body.find("[CONTENT_BEGIN]"), 0u) << "the begin mark never stands at the first byte";
  const PlanReply back = ReadPlanReply(raw.body);
  EXPECT_EQ(back.code, 0);
  ASSERT_TRUE(back.hasContent);
  EXPECT_EQ(back.content, content) << "the bytes strictly between the marks";
  // The content itself starts with CR LF, so exactly one line break may stand between the mark and
  // [TASK_NAME]; one added by the server would make two.
  EXPECT_NE(raw.body.find("[CONTENT_BEGIN]\r\n[TASK_NAME]"), std::string::npos) << "nothing added after the mark";

  const PlanReply list = List(Alice());
  EXPECT_NE(std::find(list.titles.begin(), list.titles.end(), title), list.titles.end());
  EXPECT_EQ(Delete(Alice(), title).code, 0);
}

TEST_F(PlanScript, ListsNewestLastAndOverwritesOnSave) {
  const std::string account = NewAccount("order@example.com");
  const std::string a = Title(G("甲"), 10), b = Title(G("乙"), 11), c = Title(G("丙"), 12);
  // Each content ends in its own title, so a mix-up between plans would show when b is fetched
  // below.
  for (const std::string& title : {a, b, c}) ASSERT_EQ(Save(account, title, kPlan + title).code, 0);
  EXPECT_EQ(List(account).titles, (std::vector<std::string>{a, b, c}));

  const PlanReply again = Save(account, a, "changed");
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.message, G("上传方案成功,已覆盖服务器上的同名方案"));
  EXPECT_EQ(List(account).titles, (std::vector<std::string>{b, c, a})) << "one entry per title, the latest save last";
  EXPECT_EQ(Fetch(account, a).content, "changed");
  EXPECT_EQ(Fetch(account, b).content, kPlan + b);
}

TEST_F(PlanScript, DeleteRemovesThePlan) {
  const std::string title = Title(G("删除"), 20);
  ASSERT_EQ(Save(Alice(), title, kPlan).code, 0);
  const PlanReply removed = Delete(Alice(), title);
  EXPECT_TRUE(removed.complete);
  EXPECT_EQ(removed.code, 0);
  EXPECT_EQ(removed.message, G("删除方案成功"));
  const PlanReply list = List(Alice());
  EXPECT_EQ(std::find(list.titles.begin(), list.titles.end(), title), list.titles.end());
  EXPECT_EQ(Fetch(Alice(), title).code, 105);
  // A second delete is answered with 105, not with success, so a repeated request looks like a
  // failure to the client.
  EXPECT_EQ(Delete(Alice(), title).code, 105);
}

TEST_F(PlanScript, AccountsSeeOnlyTheirOwnPlans) {
  const std::string title = Title(G("私有"), 30);
  ASSERT_EQ(Save(Alice(), title, "alice's").code, 0);
  const PlanReply bobList = List(Bob());
  EXPECT_EQ(std::find(bobList.titles.begin(), bobList.titles.end(), title), bobList.titles.end());
  // Bob tries before he saves the same title himself; afterwards 105 would no longer be the right
  // answer. Alice's content, read at the end, shows that neither his delete nor his save touched
  // her plan.
  EXPECT_EQ(Fetch(Bob(), title).code, 105);
  EXPECT_EQ(Delete(Bob(), title).code, 105);
  ASSERT_EQ(Save(Bob(), title, "bob's").code, 0) << "the same title in another account";
  EXPECT_EQ(Fetch(Alice(), title).content, "alice's");
  EXPECT_EQ(Fetch(Bob(), title).content, "bob's");
}

TEST_F(PlanScript, TheLogHoldsNoCredentials) {
  const std::string marker = Title("logged", 40);
  ASSERT_EQ(Save(Alice(), marker, kPlan).code, 0);
  ASSERT_EQ(List(Alice()).code, 0);
  const std::string log = server_->Log();
  // These two lines must be found first: without them, an empty log would pass the search below.
  EXPECT_NE(log.find("GET /vantle/qd_si.asp f=qd_get_list ret=0 200"), std::string::npos) << log;
  EXPECT_NE(log.find("POST /vantle/qd_si.asp f=qd_save ret=0 200"), std::string::npos) << log;
  // Names and passwords are looked for in the forms they take on the way: plain, scrambled and
  // percent-encoded, and Alice's name in both GBK and UTF-8. "n=" and "p=" catch a logged query
  // string or body, whatever the values. The log covers the server's whole run, so sign-ups and
  // earlier tests are searched too.
  for (const std::string& secret :
       {std::string(kPassword), domivex::ScrambleText(kPassword), PercentEncode(domivex::ScrambleText(kPassword)),
        Alice(), Bob(), Gbk(Alice()), PercentEncode(domivex::ScrambleText(Alice())),
        PercentEncode(domivex::ScrambleText(Bob())), std::string("n="), std::string("p=")}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << "the log shows " << secret;
  }
}

}  // namespace
