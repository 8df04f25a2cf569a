/*
 * Checks the remembered login and the text protocol that exchanges plans with a server. The login
 * part covers the input rules, the exact bytes of the file and what a blank account box keeps. The
 * protocol part builds a title from plan text, puts it into request addresses and bodies, and then
 * reads replies back by their tags. The title is the link between them: its third field is the
 * plan id that is later taken out of a list line.
 */
#include <gtest/gtest.h>

#include "common/TextEncode.h"
#include "core/test_util.h"
#include "online/LoginFile.h"
#include "online/PlanSync.h"

using namespace domivex;
using testutil::G;

// Lengths count after trimming and run from 3 to 100: 99 letters and the @ pass, one more fails.
// An account also needs an @ that is not its first character, while a password does not.
TEST(LoginFile, AccountAndPasswordRules) {
  struct Case {
    std::string text;
    bool account;
    bool password;
  } cases[] = {
      {"ab@", true, true},
      {"@ab", false, true},
      {"a@", false, false},
      {"  a@b  ", true, true},
      {std::string(99, 'a') + "@", true, true},
      {std::string(100, 'a') + "@", false, false},
      {" xy ", false, false},
      {"abc", false, true},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidAccount(c.text), c.account) << c.text;
    EXPECT_EQ(IsValidPassword(c.text), c.password) << c.text;
  }
}

TEST(LoginFile, BytesAndReading) {
  EXPECT_EQ(LoginFileText(false, "user@example.com"), "[SAVE_FLAG]\r\nno\r\n[USER_ID]\r\nNULL\r\n");
  EXPECT_EQ(LoginFileText(true, " user@example.com "), "[SAVE_FLAG]\r\nyes\r\n[USER_ID]\r\nuser@example.com\r\n");
  // An account box cleared before closing: "NULL" never becomes the remembered account.
  const LoginFile remembered{true, "old@example.com"};
  const LoginFile notRemembered{false, ""};
  struct Case {
    bool remember;
    const char* box;
    // A reference, so the objects must outlive the table. Both are locals declared before it.
    const LoginFile& before;
    const char* file;
  } cases[] = {
      {true, "   ", remembered, "[SAVE_FLAG]\r\nyes\r\n[USER_ID]\r\nold@example.com\r\n"},
      {true, "", notRemembered, "[SAVE_FLAG]\r\nno\r\n[USER_ID]\r\nNULL\r\n"},
      {true, "new@example.com", remembered, "[SAVE_FLAG]\r\nyes\r\n[USER_ID]\r\nnew@example.com\r\n"},
      {false, "", remembered, "[SAVE_FLAG]\r\nno\r\n[USER_ID]\r\nNULL\r\n"},
  };
  // A blank box falls back to the account remembered before. With none to fall back on, the flag
  // is written as no even though remember is true.
  for (const Case& c : cases) EXPECT_EQ(LoginFileText(c.remember, c.box, c.before), c.file) << c.box;

  testutil::TempDir dir;
  const std::string path = dir / "netlogin.ini";
  // A missing file is no error and reads as nothing remembered.
  LoginFile missing = LoadLoginFile(path);
  EXPECT_FALSE(missing.remember);
  EXPECT_EQ(missing.account, "");
  ASSERT_EQ(SaveLoginFile(path, true, G("张@家")), 0);
  LoginFile saved = LoadLoginFile(path);
  EXPECT_TRUE(saved.remember);
  EXPECT_EQ(saved.account, G("张@家"));
  // No earlier login is passed in here, so the account has to come from the file that is about to
  // be replaced.
  ASSERT_EQ(SaveLoginFile(path, true, "  "), 0);
  EXPECT_EQ(LoadLoginFile(path).account, G("张@家")) << "the file's own account is what a cleared box keeps";
  // The flag is compared with its case, and NULL in the file stands for no account and is read as
  // empty.
  testutil::WriteBytes(path, "[SAVE_FLAG]\r\nYES\r\n[USER_ID]\r\nNULL\r\n");
  saved = LoadLoginFile(path);
  EXPECT_FALSE(saved.remember) << "only \"yes\" remembers";
  EXPECT_EQ(saved.account, "");
}

TEST(PlanSyncProtocol, RequestsAndTitles) {
  const std::string plan = G("[TASK_NAME]\r\n新房\r\n\r\n[TASK_ROOM]\r\n3\r\n[TASK_HALL]\r\n2\r\n[TASK_KITCHEN]\r\n1\r\n[TASK_WC]\r\n2\r\n");
  const std::string title = PlanTitle(plan, "task_20240305093005000004");
  EXPECT_EQ(title, G("新房#3室2厅1橱2卫#task_20240305093005000004#"));
  CPlanSyncRequests requests("http://h/vantle/qd_si.asp", "ab@c.d", "pw 1");
  // Scrambling comes first and percent encoding second, so the scrambled bytes can stand in an
  // address.
  const std::string n = PercentEncode(ScrambleText("ab@c.d"));
  const std::string p = PercentEncode(ScrambleText("pw 1"));
  EXPECT_EQ(requests.ListUrl(), "http://h/vantle/qd_si.asp?f=qd_get_list&n=" + n + "&p=" + p);
  // The title must be encoded because a bare # would start the fragment and cut off the rest of
  // the address.
  EXPECT_EQ(requests.GetUrl(title), "http://h/vantle/qd_si.asp?f=qd_get&n=" + n + "&p=" + p + "&t=" + PercentEncode(title));
  EXPECT_EQ(requests.DeleteUrl("x#"), "http://h/vantle/qd_si.asp?f=qd_del&n=" + n + "&p=" + p + "&t=x%23");
  // Saving uses the same fields as form text without the address, with the plan text last. A space
  // becomes %20, not a plus.
  EXPECT_EQ(requests.SaveBody("t", "a b"), "f=qd_save&n=" + n + "&p=" + p + "&t=t&c=a%20b");
  EXPECT_EQ(UnscrambleText(ScrambleText("ab@c.d")), "ab@c.d");
}

TEST(PlanSyncProtocol, Replies) {
  SyncReply list = ParseSyncReply("[RET_NUM]\r\n5\r\n[RET_MSG]\r\nok\r\n[QD_PLAN_LIST_BEGIN]\r\na#b#c#\r\nd#e#f#\r\n[QD_PLAN_LIST_END]\r\n[END]\r\n");
  EXPECT_TRUE(list.valid);
  EXPECT_EQ(list.code, 5);
  EXPECT_EQ(list.message, "ok");
  EXPECT_EQ(ReplyPlanList(list), (std::vector<std::string>{"a#b#c#", "d#e#f#"}));
  EXPECT_FALSE(ParseSyncReply("[RET_NUM]\r\n0\r\n[RET_MSG]\r\nok\r\n").valid) << "no [END]: a failed exchange";
  // Lines before the first tag, such as HTTP headers, are passed over. The code is read as a
  // leading integer, so " -3x" gives -3.
  EXPECT_EQ(ParseSyncReply("HTTP/1.1 200 OK\r\n\r\n[RET_NUM]\r\n -3x\r\n[END]").code, -3);

  std::string many = "[QD_PLAN_LIST_BEGIN]\r\n";
  for (int i = 0; i < 250; ++i) many += "t" + std::to_string(i) + "#r#id#\r\n";
  many += "[QD_PLAN_LIST_END]\r\n[END]\r\n";
  // The list stops at 200 entries, however many the reply holds.
  EXPECT_EQ(ReplyPlanList(ParseSyncReply(many)).size(), 200u);

  // The content is the exact bytes between the marks, including the line break right after the
  // begin mark.
  EXPECT_EQ(ReplyContent("x\r\n[CONTENT_BEGIN]\r\n[TASK_NAME]\r\nA\r\n[CONTENT_END]\r\n[END]"), "\r\n[TASK_NAME]\r\nA\r\n");
  EXPECT_EQ(ReplyContent("[CONTENT_BEGIN]abc[CONTENT_END][END]"), "") << "a begin mark at the first byte does not count";
  EXPECT_EQ(ReplyContent("x[CONTENT_BEGIN]abc[END]"), "");
  EXPECT_EQ(ReplyContent("x[CONTENT_END][CONTENT_BEGIN]abc[CONTENT_END]"), "abc") << "the end mark is searched after the begin";
}

TEST(PlanSyncProtocol, TitleLineIds) {
  struct Case {
    std::string line;
    std::string id;
  } cases[] = {
      {"a#b#task_1#", "task_1"},  {"a#b#..\\x#", ""}, {"a#b#../x#", ""}, {"a#b#c:d#", ""},
      {"a#b#..#", ""},            {"a#b#.#", ""},     {"a#b##", ""},     {"a#b", ""},
  };
  // The id is the text between the second and third #. Path separators, colons and names of dots
  // only give an empty id, as do a blank or missing field.
  for (const Case& c : cases) EXPECT_EQ(PlanIdOfTitle(c.line), c.id) << c.line;
  // The id is left out of the shown text, and the other two fields are joined by two spaces.
  EXPECT_EQ(TitleDisplayText(G("新房#3室2厅1橱2卫#task_1#")), G("新房  3室2厅1橱2卫"));
}
