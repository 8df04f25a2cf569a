/*
 * Checks MD5 digests against known hex values by three routes: a string hashed in one call, a file
 * hashed by DigestFile, and bytes fed to a CMD5 object in pieces. Pieces go in through Update,
 * then Final yields 16 raw bytes that Hex turns into text. Paths that cannot be read as a file
 * give -1.
 */
#include <gtest/gtest.h>

#include "common/Md5.h"
#include "core/test_util.h"

using namespace domivex;

TEST(Md5, Rfc1321Suite) {
  struct Case {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  testutil::TempDir dir;
  for (const Case& c : cases) {
    EXPECT_EQ(CMD5::HexOf(c.input), c.digest) << c.input;
    testutil::WriteBytes(dir / "f", c.input);
    std::string out;
    EXPECT_EQ(DigestFile(dir / "f", out), 0);
    EXPECT_EQ(out, c.digest) << c.input;
  }
}

TEST(Md5, PaddingBoundariesMatchOneShotDigest) {
  // Digests (from md5sum) of runs of 'a' at the padding and block boundaries.
  struct Case {
    // Padding adds one byte and an 8-byte length: 55 bytes fill one 64-byte block exactly, while
    // 56 spill into a second. 1025 is sixteen blocks and one byte.
    size_t size;
    const char* digest;
  } cases[] = {
      {55, "ef1772b6dff9a122358552954ad0df65"},
      {56, "3b0c8ac703f828b04c6c197006d17218"},
      {64, "014842d480b571495a4a0363793f7367"},
      {1025, "ae187e1febee2a150b64849c32d566ca"},
  };
  testutil::TempDir dir;
  for (const Case& c : cases) {
    const std::string input(c.size, 'a');
    testutil::WriteBytes(dir / "f", input);
    std::string out;
    ASSERT_EQ(DigestFile(dir / "f", out), 0);
    EXPECT_EQ(out, c.digest) << c.size;
    // Fed in uneven pieces, the digest is the same.
    CMD5 md5;
    // Seven does not divide 64, so block boundaries fall inside a piece. The minimum trims the
    // last piece: 55 bytes are seven pieces of 7 and one of 6.
    for (size_t at = 0; at < input.size(); at += 7) md5.Update(input.data() + at, std::min<size_t>(7, input.size() - at));
    unsigned char digest[16];
    md5.Final(digest);
    EXPECT_EQ(CMD5::Hex(digest), c.digest);
  }
}

TEST(Md5, UnreadablePathLeavesBufferUntouched) {
  testutil::TempDir dir;
  std::string out;
  // A failure is told by -1 alone, and out keeps what it held before the call.
  EXPECT_EQ(DigestFile(dir / "missing", out), -1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(DigestFile(dir.path(), out), -1) << "a folder is not a file";
}
