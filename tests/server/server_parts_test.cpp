// The server's parts on their own: the shape rules, form fields, the charset
// rule of the web forms, the credential cache, the reply format, the options.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "Rules.h"
#include "ServerOptions.h"
#include "accounts/Credentials.h"
#include "core/test_util.h"
#include "http/FormFields.h"
#include "plans/PlanScript.h"

using namespace domivex::server;
using testutil::G;

// The length limits are checked on both sides, 3 to 100 bytes for names and passwords alike. They
// count bytes and not characters, so a Chinese character in GBK takes two of them.
TEST(ServerRules, AccountNamesFollowTheSignInDialog) {
  EXPECT_TRUE(IsAccountName("ab@"));
  EXPECT_TRUE(IsAccountName("user@example.com"));
  EXPECT_TRUE(IsAccountName(G("张三@例子.com")));
  EXPECT_FALSE(IsAccountName("@ab")) << "the at sign must not come first";
  EXPECT_FALSE(IsAccountName("a@")) << "too short";
  EXPECT_FALSE(IsAccountName("abc")) << "no at sign";
  // Two bytes plus 98 make exactly 100, the longest name allowed; one more b is refused below.
  EXPECT_TRUE(IsAccountName("a@" + std::string(98, 'b')));
  EXPECT_FALSE(IsAccountName("a@" + std::string(99, 'b'))) << "101 bytes";
  EXPECT_TRUE(IsPassword("abc"));
  EXPECT_FALSE(IsPassword("ab"));
  EXPECT_TRUE(IsPassword(std::string(100, 'x')));
  EXPECT_FALSE(IsPassword(std::string(101, 'x')));
}

TEST(ServerRules, PlanTitleShape) {
  // A well-formed id, task_ and 20 digits, shared by the cases that break some other part of the
  // title, so that each refusal has a single cause.
  const std::string id = "task_20240305093005000004";
  EXPECT_TRUE(IsPlanTitle(G("新房#3室2厅1橱2卫#") + id + "#"));
  EXPECT_TRUE(IsPlanTitle("a'b\"c#-室-厅-橱-卫#" + id + "#")) << "quotes are plain bytes";
  EXPECT_TRUE(IsPlanTitle(std::string(G("新房")) + "#x#" + id + "#"));

  EXPECT_FALSE(IsPlanTitle(""));
  EXPECT_FALSE(IsPlanTitle("name#rooms#" + id)) << "no final #";
  EXPECT_FALSE(IsPlanTitle("#rooms#" + id + "#")) << "empty name";
  EXPECT_FALSE(IsPlanTitle("name##" + id + "#")) << "empty room info";
  EXPECT_FALSE(IsPlanTitle("name#rooms#task_2024030509300500000#")) << "19 digits";
  EXPECT_FALSE(IsPlanTitle("name#rooms#task_202403050930050000041#")) << "21 digits";
  EXPECT_FALSE(IsPlanTitle("name#rooms#task_2024030509300500000x#"));
  EXPECT_FALSE(IsPlanTitle("name#rooms#TASK_20240305093005000004#"));
  EXPECT_FALSE(IsPlanTitle("a#b#rooms#" + id + "#")) << "a # inside the name shifts the id";
  EXPECT_FALSE(IsPlanTitle("name#rooms#" + id + "#x#"));
  // Titles are sent to the client as lines of a list, so a line break inside one would split it in
  // two.
  EXPECT_FALSE(IsPlanTitle("na\r\nme#rooms#" + id + "#"));
  // The length 12 is needed to carry the zero byte into the string; without it the literal would
  // end after "na" and the case would test a different title.
  EXPECT_FALSE(IsPlanTitle(std::string("na\0me#rooms#", 12) + id + "#"));
  EXPECT_FALSE(IsPlanTitle(" name#rooms#" + id + "#")) << "the client trims list lines";
  EXPECT_FALSE(IsPlanTitle("//name#rooms#" + id + "#")) << "the client skips // lines";
  // The name alone already has kMaxTitleBytes, so the parts after it push the title over the limit
  // while its shape stays correct.
  EXPECT_FALSE(IsPlanTitle(std::string(kMaxTitleBytes, 'n') + "#rooms#" + id + "#"));
}

TEST(ServerFormFields, DecodesToRawBytes) {
  CFormFields fields;
  // One form covers several rules: %D6%D0 is one GBK character, a plus sign is a space while %2B
  // is a real plus, a name without "=" has an empty value, and %6E spells the name n.
  ASSERT_TRUE(fields.Parse("f=qd_get&t=%D6%D0+x%2B&empty=&flag&t=second&%6E=name"));
  ASSERT_NE(fields.Find("t"), nullptr);
  EXPECT_EQ(*fields.Find("t"), G("中") + " x+") << "the first of two fields counts";
  EXPECT_EQ(*fields.Find("empty"), "");
  EXPECT_EQ(*fields.Find("flag"), "");
  EXPECT_EQ(*fields.Find("n"), "name") << "names are decoded too";
  EXPECT_EQ(fields.Find("missing"), nullptr);

  ASSERT_TRUE(fields.Parse("c=%00%0D%0A%27%22"));
  // The explicit length 5 keeps the leading zero byte in the expected string, which would
  // otherwise be empty.
  EXPECT_EQ(*fields.Find("c"), std::string("\0\r\n'\"", 5));
  ASSERT_TRUE(fields.Parse(G("soft=多米")));
  EXPECT_EQ(*fields.Find("soft"), G("多米")) << "unescaped GBK bytes pass through";
  // The broken escape stands in the second field, so the next check shows that f, which was
  // decodable before it, is dropped as well.
  EXPECT_FALSE(fields.Parse("f=qd_get&t=%zz"));
  EXPECT_EQ(fields.Find("f"), nullptr) << "a broken form yields no fields";
  // An empty form is valid and merely has no fields, unlike a broken one.
  ASSERT_TRUE(fields.Parse(""));
}

TEST(ServerFormFields, CharsetOfWebForms) {
  EXPECT_TRUE(IsUtf8("plain ascii"));
  EXPECT_TRUE(IsUtf8("张三"));
  EXPECT_FALSE(IsUtf8(G("张三"))) << "GBK bytes are not UTF-8";
  // C0 80 spells U+0000 in two bytes, ED A0 80 is U+D800 and F4 90 80 80 is U+110000. All three
  // have the bit pattern of UTF-8, so a check of lead and continuation bytes alone would accept
  // them.
  EXPECT_FALSE(IsUtf8("\xC0\x80")) << "overlong";
  EXPECT_FALSE(IsUtf8("\xED\xA0\x80")) << "surrogate";
  EXPECT_FALSE(IsUtf8("\xF4\x90\x80\x80")) << "past U+10FFFF";
  // These are the first two bytes of a three-byte character, E5 BC A0, so the text ends inside it.
  EXPECT_FALSE(IsUtf8("\xE5\xBC")) << "cut short";

  std::string gbk;
  ASSERT_TRUE(FormTextToGbk("张三@example.com", gbk));
  EXPECT_EQ(gbk, G("张三@example.com"));
  ASSERT_TRUE(FormTextToGbk(G("李四@example.com"), gbk));
  EXPECT_EQ(gbk, G("李四@example.com")) << "GBK stays as it is";
  // The four bytes are U+1F3E0. The conversion has to fail here; a substitute character would
  // quietly turn the name into another account.
  EXPECT_FALSE(FormTextToGbk("a\xF0\x9F\x8F\xA0@example.com", gbk)) << "a character GBK lacks";
  // Text in either charset comes out as UTF-8, and text that already is UTF-8 must not be
  // converted a second time.
  EXPECT_EQ(FormTextToUtf8(G("王五")), "王五");
  EXPECT_EQ(FormTextToUtf8("王五"), "王五");
}

TEST(ServerCredentialCache, RemembersUntilExpiry) {
  auto now = std::chrono::steady_clock::now();
  // The cache reads the time through this function, and the lambda refers to the local variable,
  // so moving now ahead ages the entries without any sleep. Entries live 300 s, and up to 10 are
  // kept.
  CCredentialCache cache(std::chrono::seconds(300), 10, [&now] { return now; });
  EXPECT_FALSE(cache.Find("a@b", "secret"));
  cache.Remember("a@b", "secret", 7);
  ASSERT_TRUE(cache.Find("a@b", "secret"));
  EXPECT_EQ(*cache.Find("a@b", "secret"), 7);
  EXPECT_FALSE(cache.Find("a@b", "Secret")) << "another password is not remembered";
  // Joined together, both pairs read "a@bsecret", so a key made by simply appending the password
  // to the account would match here.
  EXPECT_FALSE(cache.Find("a@bs", "ecret")) << "account and password are kept apart";
  now += std::chrono::seconds(299);
  EXPECT_TRUE(cache.Find("a@b", "secret"));
  // 299 and 2 make 301 s, just past the lifetime of 300 s. The successful lookup at 299 s must not
  // have renewed the entry, or it would still be found.
  now += std::chrono::seconds(2);
  EXPECT_FALSE(cache.Find("a@b", "secret")) << "expired";
  // The expired entry has to be gone from the cache and not merely hidden from lookups.
  EXPECT_EQ(cache.Size(), 0u);
}

TEST(ServerCredentialCache, StaysWithinItsCapacity) {
  auto now = std::chrono::steady_clock::now();
  CCredentialCache cache(std::chrono::seconds(300), 4, [&now] { return now; });
  for (int i = 0; i < 20; ++i) {
    cache.Remember("user" + std::to_string(i) + "@x", "pw", i);
    // Twenty steps of one second stay far below the 300 s lifetime, so only the capacity can push
    // entries out, and each entry has an age of its own to be ranked by.
    now += std::chrono::seconds(1);
    EXPECT_LE(cache.Size(), 4u);
  }
  EXPECT_TRUE(cache.Find("user19@x", "pw")) << "the newest entry is kept";
  EXPECT_FALSE(cache.Find("user0@x", "pw")) << "the oldest went first";
}

TEST(ServerCredentialCache, KeysDifferPerStart) {
  // Two caches (two server starts) never share entries: each has its own random key.
  CCredentialCache first(std::chrono::seconds(300), 4);
  CCredentialCache second(std::chrono::seconds(300), 4);
  first.Remember("a@b", "pw", 1);
  // The hit in the first cache shows that the entry was stored, so the miss in the second cannot
  // come from a failed Remember.
  EXPECT_TRUE(first.Find("a@b", "pw"));
  EXPECT_FALSE(second.Find("a@b", "pw"));
}

TEST(ServerPasswordHasher, HashesAreSaltedArgon2id) {
  // The minimum cost keeps the test quick, as Argon2id is slow by design and this test hashes or
  // verifies several times.
  CPasswordHasher hasher(CPasswordHasher::MinimumCost());
  const std::string one = hasher.Hash("secret");
  const std::string two = hasher.Hash("secret");
  EXPECT_TRUE(one.starts_with("$argon2id$")) << one;
  // Because of the salt, equal passwords give different strings, so a stored hash can only be
  // checked with Verify and not by comparing it with a new one.
  EXPECT_NE(one, two) << "a fresh salt each time";
  EXPECT_EQ(one.find("secret"), std::string::npos);
  EXPECT_TRUE(hasher.Verify(one, "secret"));
  EXPECT_TRUE(hasher.Verify(two, "secret"));
  EXPECT_FALSE(hasher.Verify(one, "Secret"));
  // An empty or malformed hash must give a plain false; an exception would fail the test.
  EXPECT_FALSE(hasher.Verify("", "secret"));
  EXPECT_FALSE(hasher.Verify("not a hash", "secret"));
}

TEST(ServerPlanScript, TaggedTextLayout) {
  EXPECT_EQ(CPlanScript::TaggedText(0, "ok"), "[RET_NUM]\r\n0\r\n[RET_MSG]\r\nok\r\n[END]\r\n");
  // The extra text goes in just before [END] exactly as passed, so it has to bring its own line
  // end.
  EXPECT_EQ(CPlanScript::TaggedText(105, "x", "[A]\r\n"), "[RET_NUM]\r\n105\r\n[RET_MSG]\r\nx\r\n[A]\r\n[END]\r\n");
}

TEST(ServerOptionsTest, DefaultsAndErrors) {
  // Builds the argument array as main would receive it, with the program name first. args is taken
  // by value because argv needs writable characters, and it outlives the call that reads them.
  auto parse = [](std::vector<std::string> args, ServerOptions& options, std::string& error) {
    std::vector<char*> argv;
    static std::string name = "qdserver";
    argv.push_back(name.data());
    for (std::string& arg : args) argv.push_back(arg.data());
    bool help = false;
    return ParseOptions(static_cast<int>(argv.size()), argv.data(), options, help, error);
  };
  ServerOptions options;
  std::string error;
  ASSERT_TRUE(parse({"--data", "/tmp/x"}, options, error)) << error;
  EXPECT_EQ(options.host, "127.0.0.1");
  EXPECT_EQ(options.port, 8360);
  EXPECT_EQ(options.maxPlans, 500);
  EXPECT_FALSE(options.cheapPasswords) << "interactive Argon2id cost unless asked";

  ServerOptions other;
  // Covers both spellings of an option, with the value as the next argument and after an equals
  // sign.
  ASSERT_TRUE(parse({"--listen", "127.0.0.1:0", "--data=/d", "--max-plans", "5"}, other, error)) << error;
  EXPECT_EQ(other.port, 0);
  EXPECT_EQ(other.dataFolder, "/d");
  EXPECT_EQ(other.maxPlans, 5);
  ServerOptions v6;
  // The brackets separate the colons of an IPv6 address from the one before the port; the host is
  // stored without them.
  ASSERT_TRUE(parse({"--listen", "[::1]:9000", "--data", "/d"}, v6, error));
  EXPECT_EQ(v6.host, "::1");
  EXPECT_EQ(v6.port, 9000);

  // One object serves all refused cases, since only the return value counts and nothing is read
  // from it afterwards.
  ServerOptions bad;
  EXPECT_FALSE(parse({}, bad, error)) << "--data is required";
  EXPECT_FALSE(parse({"--data", "/d", "--listen", "127.0.0.1"}, bad, error));
  // Ports end at 65535, so 70000 must be refused and not wrapped to a smaller number.
  EXPECT_FALSE(parse({"--data", "/d", "--listen", "127.0.0.1:70000"}, bad, error));
  EXPECT_FALSE(parse({"--data", "/d", "--max-plans", "0"}, bad, error));
  EXPECT_FALSE(parse({"--data", "/d", "--bogus"}, bad, error));
  EXPECT_FALSE(parse({"--data"}, bad, error));

  ServerOptions pg;
  ASSERT_TRUE(parse({"--postgres", "host=/run/postgresql dbname=domivex"}, pg, error)) << "instead of --data";
  EXPECT_EQ(pg.postgres, "host=/run/postgresql dbname=domivex");
  EXPECT_TRUE(pg.dataFolder.empty());
  ServerOptions noCache;
  EXPECT_FALSE(parse({"--postgres", "dbname=d", "--release", "/r"}, noCache, error))
      << "the release cache needs a folder";
  ServerOptions withCache;
  EXPECT_TRUE(parse({"--postgres", "dbname=d", "--data", "/d", "--release", "/r"}, withCache, error)) << error;
}

// Besides plain paths this covers a relative one, a path of 121 bytes, more than the 108 a Unix
// socket address holds on Linux, and a signed release, which is accepted on a socket only together
// with --site.
TEST(ServerOptionsTest, UnixSocketsAndBodyMemory) {
  // socket and bodyMemory are compared only for accepted rows, so refused rows just fill them with
  // an empty text and 0. Rows without --max-body-memory expect the default of 256.
  const struct {
    std::vector<std::string> args;
    bool accepted;
    std::string socket;
    int bodyMemory;
  } cases[] = {
      {{"--listen", "unix:/run/domivex/8361/qdserver.sock"}, true, "/run/domivex/8361/qdserver.sock", 256},
      {{"--listen=unix:/tmp/q.sock", "--max-body-memory", "64"}, true, "/tmp/q.sock", 64},
      {{"--listen", "unix:relative.sock"}, false, "", 0},
      {{"--listen", "unix:/" + std::string(120, 'x')}, false, "", 0},
      {{"--max-body-memory", "2"}, false, "", 0},
      {{"--listen", "unix:/tmp/q.sock", "--release", "/r", "--sign-key", "/k"}, false, "", 0},
      {{"--listen", "unix:/tmp/q.sock", "--release", "/r", "--sign-key", "/k", "--site", "http://a.example"},
       true,
       "/tmp/q.sock",
       256},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"qdserver", "--data", "/d"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The pointers are collected only after the insert, because a growing vector moves its strings
    // and would leave earlier pointers dangling.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    ServerOptions options;
    bool help = false;
    std::string error;
    EXPECT_EQ(ParseOptions(static_cast<int>(argv.size()), argv.data(), options, help, error), c.accepted)
        << c.args.front() << " " << c.args.back() << ": " << error;
    if (c.accepted) {
      EXPECT_EQ(options.unixSocket, c.socket);
      EXPECT_EQ(options.maxBodyMemoryMiB, c.bodyMemory);
    }
  }
}

TEST(ServerOptionsTest, TrustedProxiesAreSingleAddresses) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> proxies;  // empty: refused
  } cases[] = {
      {{"--trusted-proxy", "127.0.0.1"}, {"127.0.0.1"}},
      {{"--trusted-proxy=10.0.0.2,::1"}, {"10.0.0.2", "::1"}},
      {{"--trusted-proxy", "127.0.0.1", "--trusted-proxy", "::ffff:10.0.0.3"}, {"127.0.0.1", "10.0.0.3"}},
      {{"--trusted-proxy", "2001:DB8::1"}, {"2001:db8::1"}},
      {{"--trusted-proxy", "localhost"}, {}},
      {{"--trusted-proxy", "10.0.0.0/8"}, {}},
      {{"--trusted-proxy", "127.0.0.1:80"}, {}},
      {{"--trusted-proxy", "127.0.0.1,"}, {}},
      {{"--trusted-proxy", "fe80::1%eth0"}, {}},
      {{"--trusted-proxy"}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"qdserver", "--data", "/d"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    ServerOptions options;
    bool help = false;
    std::string error;
    const bool parsed = ParseOptions(static_cast<int>(argv.size()), argv.data(), options, help, error);
    // An empty list in the table marks a command line that must be refused, so a row cannot expect
    // success with no proxies.
    EXPECT_EQ(parsed, !c.proxies.empty()) << c.args.back() << ": " << error;
    if (parsed) {
      EXPECT_EQ(options.trustedProxies, c.proxies) << c.args.back();
    }
  }
  ServerOptions plain;
  EXPECT_TRUE(plain.trustedProxies.empty()) << "no proxy is trusted unless named";
}
