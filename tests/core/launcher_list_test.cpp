// The launcher's list reader and the signature of update replies.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/test_util.h"
#include "launcher/ListReader.h"
#include "launcher/UpdateSignature.h"

namespace {

// Drains the reader from its current position. The call that returns non-zero ends the loop, so
// whatever it leaves in line is not added.
std::vector<std::string> AllLines(domivex::CListReader& reader) {
  std::vector<std::string> lines;
  std::string line;
  while (reader.NextLine(line) == 0) lines.push_back(line);
  return lines;
}

TEST(LauncherListReader, LinesSplitAtRunsOfBreaks) {
  const struct {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb\n\n\r\rc\r\n", {"a", "b", "c"}},
      {"\r\n\r\na\r\n", {"", "a"}},  // only a leading break gives an empty line
      {"  spaced  \r\n\tx", {"  spaced  ", "\tx"}},
  };
  // Each case gets a fresh reader, so no read position carries over from the text before.
  for (const auto& c : cases) {
    domivex::CListReader reader;
    reader.SetText(c.text);
    EXPECT_EQ(AllLines(reader), c.lines);
  }
}

TEST(LauncherListReader, DataLinesSkipComments) {
  domivex::CListReader reader;
  // A comment needs its two slashes as the very first bytes. The leading space on the second line
  // therefore makes it data, and the closing comment leads to the end result 1.
  reader.SetText("// one\r\n //not a comment\r\n//two\r\nx\r\n// end");
  std::string line;
  ASSERT_EQ(reader.NextDataLine(line), 0);
  EXPECT_EQ(line, " //not a comment");
  ASSERT_EQ(reader.NextDataLine(line), 0);
  EXPECT_EQ(line, "x");
  EXPECT_EQ(reader.NextDataLine(line), 1);
}

TEST(LauncherListReader, SkipToTagIgnoresCaseAndTheRestOfTheLine) {
  domivex::CListReader reader;
  // The first line lacks _BEGIN and the second is indented, so neither matches. The third matches
  // at its start whatever its case, and the text after the tag is dropped with the line.
  reader.SetText("[FILE_LIST]\r\n  [FILE_LIST_BEGIN]\r\n[file_List_begin] more\r\nnext\r\n");
  ASSERT_EQ(reader.SkipToTag("[FILE_LIST_BEGIN]"), 0);
  std::string line;
  ASSERT_EQ(reader.NextLine(line), 0);
  EXPECT_EQ(line, "next");
  // The search only runs forward, so the tag already passed is not found again.
  EXPECT_EQ(reader.SkipToTag("[FILE_LIST_BEGIN]"), 1);
}

TEST(LauncherListReader, LoadWholeResults) {
  testutil::TempDir dir;
  domivex::CListReader reader;
  // The results tell a path that is missing (1) from one that exists but is a folder (2).
  EXPECT_EQ(reader.LoadWhole(dir / "missing"), 1);
  ::mkdir((dir / "folder").c_str(), 0755);
  EXPECT_EQ(reader.LoadWhole(dir / "folder"), 2);
  // The length 6 is given because a plain literal would end at the zero byte. The reader must keep
  // that byte as part of the first line.
  testutil::WriteBytes(dir / "list", std::string("a\0b\r\nc", 6));
  ASSERT_EQ(reader.LoadWhole(dir / "list"), 0);
  EXPECT_EQ(AllLines(reader), (std::vector<std::string>{std::string("a\0b", 3), "c"}));
}

TEST(LauncherSignature, SignedRepliesVerifyAndChangesBreakThem) {
  // A fixed seed gives the same key pair on each run. KeyFromSeed returns the secret half and
  // fills publicKey.
  std::array<std::uint8_t, 32> seed{};
  seed[0] = 42;
  domivex::PublicKey publicKey{};
  const domivex::SecretKey secret = domivex::KeyFromSeed(seed, publicKey);
  const std::string body = "[MAIN_URL]\r\nhttp://h/\r\n[HTML_END]\r\n";
  const std::string reply = domivex::SignReply(body, secret);
  ASSERT_TRUE(reply.starts_with("// ed25519:"));
  // The signature takes one line of its own, and the body follows its line break unchanged.
  EXPECT_EQ(reply.substr(reply.find("\r\n") + 2), body);
  EXPECT_EQ(domivex::CheckReplySignature(reply, publicKey), domivex::SignatureCheck::Valid);
  // A reply without the signature prefix is Missing, a different result from a signature that
  // fails.
  EXPECT_EQ(domivex::CheckReplySignature(body, publicKey), domivex::SignatureCheck::Missing);
  std::string changed = reply;
  // Replaces the final line feed, so even the last byte of the body is covered by the signature.
  changed.back() = ' ';
  EXPECT_EQ(domivex::CheckReplySignature(changed, publicKey), domivex::SignatureCheck::Invalid);
  EXPECT_EQ(domivex::CheckReplySignature(reply + "x", publicKey), domivex::SignatureCheck::Invalid);
  // Once the prefix is there the result is Invalid, not Missing, even when the hex is too short or
  // the line never ends.
  EXPECT_EQ(domivex::CheckReplySignature("// ed25519:abcd\r\nx", publicKey), domivex::SignatureCheck::Invalid);
  EXPECT_EQ(domivex::CheckReplySignature("// ed25519:", publicKey), domivex::SignatureCheck::Invalid);
}

TEST(LauncherSignature, HexKeys) {
  // A key is 32 bytes, so exactly 64 hex digits count. Either letter case and surrounding white
  // space are accepted.
  EXPECT_TRUE(domivex::ParseHex32(std::string(64, 'a')));
  EXPECT_TRUE(domivex::ParseHex32(" " + std::string(64, 'F') + "\n"));
  EXPECT_FALSE(domivex::ParseHex32(std::string(63, 'a')));
  EXPECT_FALSE(domivex::ParseHex32(std::string(65, 'a')));
  EXPECT_FALSE(domivex::ParseHex32(std::string(63, 'a') + "g"));
  // 4 and 60 digits make the required 64. The first pair 00 gives byte 0 and the second pair ff
  // gives 255.
  const auto key = domivex::ParseHex32("00ff" + std::string(60, '1'));
  ASSERT_TRUE(key);
  EXPECT_EQ((*key)[0], 0);
  EXPECT_EQ((*key)[1], 255);
  EXPECT_EQ(domivex::ToHex(key->data(), 2), "00ff");
}

}  // namespace
