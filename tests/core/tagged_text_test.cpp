/*
 * Checks tag lookups in line-based text, the line reader that such a lookup file exposes, saving
 * and loading with and without a key, and the splitters that cut a line into pieces. Text goes in
 * through SetText or a file, and the tests compare what comes back, down to blanks and return
 * codes. ValueOf builds a new CTagFile per case, so no reading position carries over. Blocks and
 * ReaderLineOperations reuse one object on purpose, because they check how one call affects the
 * next. Expected Chinese text passes through G and is compared as GBK bytes.
 */
#include <gtest/gtest.h>

#include "core/test_util.h"
#include "plans/Split.h"
#include "plans/TagFile.h"
#include "plans/TextReader.h"

using namespace domivex;
using testutil::G;

namespace {

std::string ValueOf(std::string_view text, std::string_view tag) {
  CTagFile file;
  file.SetText(text);
  return file.GetValue(tag);
}

}  // namespace

// The value is the next line after the tag that is neither blank nor a comment, even if that line
// looks like a tag. The zero-byte row passes a length because a plain C string would end at the
// zero: 12 is 5 bytes of tag line, the zero, 5 of "value" and the literal's own terminator.
TEST(TaggedText, ValueLookupRules) {
  struct Case {
    const char* what;
    std::string text;
    std::string tag;
    std::string expected;
  } cases[] = {
      {"lower-case tag with blanks, value trimmed", G("  [task_name]  \r\n  客厅 \t\r\n"), "[TASK_NAME]", G("客厅")},
      {"first occurrence wins", "[A]\r\none\r\n[A]\r\ntwo\r\n", "[A]", "one"},
      {"tag on the last line", "[X]\r\n1\r\n[A]", "[A]", ""},
      {"absent tag", "[X]\r\n1\r\n", "[A]", ""},
      {"blank and comment lines skipped", "[A]\r\n\r\n\r\n// note\r\n  //x\r\nvalue\r\n", "[A]", "value"},
      {"empty value makes the next tag the value", "[A]\r\n\r\n[B]\r\nb\r\n", "[A]", "[B]"},
      {"tag with other text on its line", "[A] x\r\nvalue\r\n", "[A]", ""},
      {"LF-only and CR-only line ends", "[A]\nx\r[B]\ry", "[B]", "y"},
      {"zero byte ends the text", std::string("[A]\r\n\0value", 12), "[A]", ""},
      {"empty text", "", "[A]", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ValueOf(c.text, c.tag), c.expected) << c.what;
}

TEST(TaggedText, TagCaseFoldingNeverFoldsTrailBytes) {
  // 0xB0 0x41 and 0xB0 0x61 are two different GBK characters whose trail bytes are 'A' and 'a'.
  const std::string upper = "[\xB0\x41]";
  const std::string lower = "[\xB0\x61]";
  // Lower-casing byte by byte would turn the trail byte 0x41 into 0x61 and make both tags equal,
  // so the comparison has to step over two-byte characters whole.
  EXPECT_EQ(ValueOf(upper + "\r\nv\r\n", lower), "");
  EXPECT_EQ(ValueOf(upper + "\r\nv\r\n", upper), "v");
}

TEST(TaggedText, Blocks) {
  CTagFile file;
  file.SetText("[B]\r\none\r\n// c\r\n\r\ntwo\r\n[b_end]\r\nthree\r\n[B_END]\r\nfour\r\n");
  EXPECT_EQ(file.GetBlock("[b]", "[B_END]", 10), (std::vector<std::string>{"one", "two", "[b_end]", "three"}))
      << "the end tag compares case-sensitively";
  // The limit counts returned lines, not skipped ones: the comment and the blank line before "two"
  // do not use it up.
  EXPECT_EQ(file.GetBlock("[B]", "[B_END]", 2), (std::vector<std::string>{"one", "two"}));
  // The six are one, two, [b_end], three, [B_END] and four; without a matching end line the other
  // tags are plain data.
  EXPECT_EQ(file.GetBlock("[B]", "[NONE]", 100).size(), 6u) << "no end line: runs to the end";
  EXPECT_TRUE(file.GetBlock("[MISSING]", "[B_END]", 10).empty());
  EXPECT_EQ(file.GetValue("[B]"), "one") << "lookups do not depend on each other";
}

TEST(TaggedText, ReaderLineOperations) {
  CTextReader reader;
  reader.SetText("\r\n first \r\n\r\n\tsecond\t\r\n");
  std::string line = "untouched";
  EXPECT_EQ(reader.ReadLine(line), 0);
  EXPECT_EQ(line, "") << "a leading line break yields one empty line";
  // The empty line between "first" and the second line is never reported: the next read already
  // gives the second line.
  EXPECT_EQ(reader.ReadLine(line), 0);
  EXPECT_EQ(line, "first");
  EXPECT_EQ(reader.ReadRawLine(line), 0);
  EXPECT_EQ(line, "\tsecond\t") << "raw lines keep their blanks";
  EXPECT_EQ(reader.ReadLine(line), 0);
  EXPECT_EQ(line, "") << "a raw read stops at the line break, which a line read then sees as an empty line";
  // A known text beforehand shows the difference at the end: ReadLine keeps it and ReadRawLine
  // clears it, so callers must go by the return value.
  line = "kept";
  EXPECT_EQ(reader.ReadLine(line), 1);
  EXPECT_EQ(line, "kept") << "at the end ReadLine leaves out as it was";
  EXPECT_EQ(reader.ReadRawLine(line), 1);
  EXPECT_EQ(line, "");

  reader.SetText("a\r\n[T]\r\nb\r\n");
  EXPECT_EQ(reader.FindTag("[t]", line), 0);
  EXPECT_EQ(reader.ReadLine(line), 0);
  EXPECT_EQ(line, "b");
  EXPECT_EQ(reader.FindTag("[T]"), 1) << "FindTag continues from the position";
}

TEST(TaggedText, CountLines) {
  CTextReader reader;
  // The count is one more than the line breaks: no text gives 1, and two breaks give 3.
  EXPECT_EQ(reader.CountLines(), 1);
  reader.SetText("a\r\nb\r\n");
  EXPECT_EQ(reader.CountLines(), 3);
}

TEST(TaggedText, SaveAndLoadFiles) {
  testutil::TempDir dir;
  const std::string path = dir / "t.txt";
  CTextReader reader;
  // Byte 0 equals the key's byte 0, so the stored byte is zero; the key brings it back.
  const std::string text = "Kx" + G("中文") + "\r\n";
  reader.SetText(text);
  ASSERT_EQ(reader.SaveFile(path, "Key"), 0);
  EXPECT_EQ(testutil::ReadBytes(path)[0], '\0');
  CTextReader loaded;
  // The key has to be applied before zero bytes are looked for, or this text would be cut at its
  // first byte.
  ASSERT_EQ(loaded.LoadFile(path, "Key"), 0);
  EXPECT_EQ(loaded.Text(), text);

  ASSERT_EQ(reader.SaveFile(path), 0);
  EXPECT_EQ(testutil::ReadBytes(path), text) << "no key, raw bytes";

  // The reader still holds the text loaded above, so this also shows that a failed load empties
  // it.
  EXPECT_EQ(loaded.LoadFile(dir / "missing.txt"), 1);
  EXPECT_EQ(loaded.Text(), "");
  EXPECT_EQ(loaded.LoadFile(dir.path()), 1) << "a folder is not a file";
  EXPECT_EQ(reader.SaveFile(dir / "no/such/folder/t.txt"), 1);

  testutil::WriteBytes(path, std::string("[A]\r\nv\0[B]\r\nw", 13));
  CTagFile file;
  ASSERT_EQ(file.Load(path), 0);
  EXPECT_EQ(file.GetValue("[A]"), "v");
  EXPECT_EQ(file.GetValue("[B]"), "") << "a zero byte ends the text";
}

TEST(TaggedText, LargeInputs) {
  // A 1 MB line and a 50 MB configuration text: lookups still answer.
  std::string big = "[A]\r\n" + std::string(1 << 20, 'x') + "\r\n";
  EXPECT_EQ(ValueOf(big, "[A]").size(), 1u << 20);
  std::string huge;
  huge.reserve(50u << 20);
  while (huge.size() < (50u << 20)) huge += "[FILLER]\r\nsome value line of text\r\n";
  // With its tag at the very end, the lookup has to pass over the whole 50 MB first.
  huge += "[LAST]\r\nend\r\n";
  EXPECT_EQ(ValueOf(huge, "[LAST]"), "end");
}

TEST(Split, KeepEmpty) {
  CSplitArray a;
  // A separator ends a piece, so the final tab adds no empty fourth one, while the two tabs in a
  // row do enclose an empty piece.
  EXPECT_EQ(a.Split("a\t\tb\t", '\t'), 3);
  EXPECT_EQ(a.pieces[0], "a");
  EXPECT_EQ(a.pieces[1], "");
  EXPECT_EQ(a.pieces[2], "b");
  EXPECT_EQ(a.Split("\tx", '\t'), 2) << "a leading separator gives an empty first piece";
  EXPECT_EQ(a.pieces[0], "");
  EXPECT_EQ(a.Split("", '\t'), 0);

  std::string many;
  for (int i = 0; i < 150; ++i) many += std::to_string(i) + ",";
  // Pieces beyond the capacity of 100 are dropped, not joined to the last one: piece 99 is just
  // "99".
  EXPECT_EQ(a.Split(many, ','), 100);
  EXPECT_EQ(a.pieces[99], "99");
}

TEST(Split, SkipEmptyAndTerminated) {
  CSplitArray a;
  EXPECT_EQ(a.SplitSkipEmpty("  a  b ", ' '), 2);
  EXPECT_EQ(a.pieces[0], "a");
  EXPECT_EQ(a.pieces[1], "b");
  EXPECT_EQ(a.pieces[2], "") << "earlier pieces are cleared";

  CSplitList list;
  // A piece counts only if a separator follows it, so "z" is lost here and kept in the next call.
  // The last argument chooses trimming: 1 turns " x " into "x", 0 leaves it.
  EXPECT_EQ(list.SplitTerminated("x*y*z", '*', 0), 2);
  EXPECT_EQ(list.pieces, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(list.SplitTerminated("x*y*z*", '*', 0), 3);
  EXPECT_EQ(list.SplitTerminated(" x *y*", '*', 1), 2);
  EXPECT_EQ(list.pieces[0], "x");
  EXPECT_EQ(list.SplitTerminated(" x *y*", '*', 0), 2);
  EXPECT_EQ(list.pieces[0], " x ");
  EXPECT_EQ(list.SplitTerminated("none", '*', 0), 0);
  EXPECT_EQ(list.count, 0);
}
