/*
 * Pins down the byte-level text helpers: escaping and scrambling with their inverses, shortening,
 * filtering, GBK conversion and the block scanners. Most inputs are GBK, where a Chinese character
 * takes two bytes, so lengths and limits count bytes and a cut must not split a pair. Inverses are
 * checked by round trip, and the scanners against a plain loop that serves as the reference.
 */
#include <gtest/gtest.h>

#include "common/TextEncode.h"
#include "common/Gbk.h"
#include "core/test_util.h"

using namespace domivex;
using testutil::G;

TEST(Encode, PercentEncode) {
  EXPECT_EQ(PercentEncode(""), "");
  EXPECT_EQ(PercentEncode("a b"), "a%20b");
  // Only letters and digits stay as they are; even the marks that URLs normally leave alone are
  // escaped.
  EXPECT_EQ(PercentEncode("Az09-._~+"), "Az09%2D%2E%5F%7E%2B");
  EXPECT_EQ(PercentEncode(G("中")), "%D6%D0");
  // The explicit length keeps the zero byte, which would otherwise end the string.
  EXPECT_EQ(PercentEncode(std::string("\0\xff", 2)), "%00%FF");
}

TEST(Encode, ScrambleTables) {
  // Each class maps onto itself with no character used twice, which is what makes unscrambling
  // possible: 0 becomes 4, 1 becomes 9.
  EXPECT_EQ(ScrambleText("0123456789"), "4907218365");
  EXPECT_EQ(ScrambleText("abcdefghijklmnopqrstuvwxyz"), "mnbvcxzlkjhgfdsapoiuytrewq");
  EXPECT_EQ(ScrambleText("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), "QAZWSXEDCRFVTGBYHNUJMIKOLP");
  const std::string mixed = "user_01 " + G("张三") + "!Zz9";
  const std::string scrambled = ScrambleText(mixed);
  ASSERT_EQ(scrambled.size(), mixed.size());
  EXPECT_EQ(scrambled.substr(4, 1), "_");
  EXPECT_EQ(scrambled.substr(8, 4), G("张三")) << "non-ASCII bytes are copied";
  EXPECT_EQ(UnscrambleText(scrambled), mixed);
}

TEST(Encode, Truncation) {
  // Text within the maximum is returned whole. Longer text is cut near maximum - 2 to leave room
  // for the dots, and a character straddling that point is kept: with 9, the cut at 7 moves to 8
  // bytes.
  struct Case {
    std::string text;
    int maximum;
    std::string plain;
    std::string dotted;
  } cases[] = {
      {"abcdefghijkl", 10, "abcdefgh", "abcdefgh.."},
      {G("一二三四五"), 9, G("一二三四"), G("一二三四") + ".."},
      {"a" + G("一二三"), 6, "a" + G("一二"), "a" + G("一二") + ".."},  // character straddles: 5 bytes
      {"abcdefghij", 10, "abcdefghij", "abcdefghij"},
      {"", 0, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TruncateText(c.text, c.maximum), c.plain) << c.text;
    EXPECT_EQ(TruncateWithDots(c.text, c.maximum), c.dotted) << c.text;
  }
  // Four characters are 8 bytes, plus two dots. A buffer sized to the maximum would be one byte
  // short.
  EXPECT_EQ(TruncateWithDots(G("一二三四五"), 9).size(), 10u) << "one more than the maximum";
}

TEST(Encode, FilterNameChars) {
  // Colon, slash, dot, star, question mark and both quotes go; spaces, brackets, angle brackets
  // and the bar stay.
  EXPECT_EQ(FilterNameChars("http://a.b/c*d?e\"f'g (x)-<y>_|z"), "httpabcdefg (x)-<y>_|z");
  EXPECT_EQ(FilterNameChars(G("客厅 1")), G("客厅 1"));
}

TEST(Encode, PercentDecode) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  std::string out;
  ASSERT_TRUE(PercentDecode(PercentEncode(all), out));
  EXPECT_EQ(out, all) << "decoding undoes PercentEncode for every byte";

  ASSERT_TRUE(PercentDecode("%d6%D0a%2b+b", out));
  EXPECT_EQ(out, G("中") + "a++b") << "either hex case; a plus stays a plus by default";
  ASSERT_TRUE(PercentDecode("a+b%2B", out, true));
  EXPECT_EQ(out, "a b+") << "in form data a plus is a space, an escaped one is not";
  ASSERT_TRUE(PercentDecode("%00x", out));
  EXPECT_EQ(out, std::string("\0x", 2));
  ASSERT_TRUE(PercentDecode("", out));
  EXPECT_EQ(out, "");
  ASSERT_TRUE(PercentDecode(G("raw中"), out));
  EXPECT_EQ(out, G("raw中")) << "unescaped bytes are copied";

  // Each percent sign needs two hex digits after it. In the last case the second sign is not a
  // digit, so the whole text is refused even though %41 alone is valid.
  for (const char* bad : {"%", "%4", "a%4", "%zz", "%4g", "%g4", "x%%41"}) {
    EXPECT_FALSE(PercentDecode(bad, out)) << bad;
  }
}

TEST(Encode, GbkConversions) {
  EXPECT_EQ(domivex::Gbk::FromUtf8("室"), "\xCA\xD2");
  // The literal is split because b is a hex digit and would be read as part of the \x80 escape.
  EXPECT_EQ(domivex::Gbk::FromUtf8("a\xF0\x9F\x98\x80" "b"), "a?b") << "a character GBK lacks";
  EXPECT_EQ(domivex::Gbk::ToUtf8("\xCA\xD2\xFF"), "室\xEF\xBF\xBD") << "a broken trail";
  EXPECT_EQ(domivex::Gbk::ToUtf8("\xCA"), "\xEF\xBF\xBD") << "a lead byte at the end";
  EXPECT_EQ(domivex::Gbk::ToUtf8("\xCA\xD2"), "室") << "no state left over from the broken input";
  std::string out;
  EXPECT_TRUE(domivex::Gbk::Convert("\xA1\xA1", "GBK", "UTF-8", out));
  EXPECT_EQ(out, "\xE3\x80\x80");
  EXPECT_FALSE(domivex::Gbk::Convert("x", "NO-SUCH-CODE", "UTF-8", out));
}

// The byte scanners read sixteen or eight bytes at a time: every length, every
// position and every byte value that matters must give what a byte loop gives.
TEST(Encode, ByteScannersAgreeWithAByteLoop) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed and would count as
  // controls.
  auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20; };
  auto lineBreak = [](char c) { return c == '\t' || c == '\r' || c == '\n'; };
  // Values sit on both sides of the limits: 0x1f and space around the control range, 0x7f and 0x80
  // around the sign bit. 0x9f and 0xa0 are 0x1f and space with the top bit set, which catches a
  // comparison that ignores it.
  const char specials[] = {'\0', '\t', '\n', '\r', '\x1f', ' ', 'A', '\x7f', '\x80', '\x9f', '\xa0', '\xff'};
  // Forty bytes is two blocks of sixteen and one of eight, so the shorter lengths cover the
  // possible leftovers.
  for (size_t length = 0; length <= 40; ++length) {
    // The minimum of one lets the empty text run too.
    for (size_t at = 0; at < std::max<size_t>(length, 1); ++at) {
      for (char special : specials) {
        // GBK text (lead and trail bytes at and above 0x80) with one special byte placed.
        std::string text;
        for (size_t i = 0; i < length; ++i) text += static_cast<char>(i % 2 ? 0xb0 + i % 7 : 0xd6);
        if (length > 0) text[at] = special;
        bool anyControl = false, stray = false, besideTab = false;
        // Both positions start at the text's size, which is what the finders return when nothing
        // is found.
        size_t breakAt = text.size(), lineEnd = text.size(), newlines = 0;
        for (size_t i = 0; i < text.size(); ++i) {
          const char c = text[i];
          anyControl |= control(c);
          stray |= control(c) && !lineBreak(c);
          besideTab |= control(c) && c != '\t';
          if (lineBreak(c) && breakAt == text.size()) breakAt = i;
          if ((c == '\r' || c == '\n') && lineEnd == text.size()) lineEnd = i;
          newlines += c == '\n';
        }
        const std::string where = std::to_string(length) + "/" + std::to_string(at) + "/" +
                                  std::to_string(static_cast<unsigned char>(special));
        // True for any byte below 0x20, a tab included, not just for line breaks.
        EXPECT_EQ(HasBreaks(text), anyControl) << where;
        EXPECT_EQ(HasStrayControls(text), stray) << where;
        EXPECT_EQ(HasControlsBesideTab(text), besideTab) << where;
        // A tab stops this search but not FindLineEnd.
        EXPECT_EQ(FindBreak(text, 0), breakAt) << where;
        EXPECT_EQ(FindLineEnd(text, 0), lineEnd) << where;
        EXPECT_EQ(CountByte(text, '\n'), newlines) << where;
      }
    }
  }
  // Counting goes past the 255 blocks its byte counters hold.
  EXPECT_EQ(CountByte(std::string(5000, '\n'), '\n'), 5000u);
}
