#pragma once
// The launcher's line reader for the stored update reply: raw lines split at
// runs of CR and LF, "//" comment lines, and a case-blind search for a tag at
// the start of a line.
#include <string>
#include <string_view>

namespace domivex {

class CListReader {
 public:
  // Reads the whole file. 0 loaded, 1 cannot open, 2 size unknown, 3 read failed.
  int LoadWhole(const std::string& path);
  // Takes a text already in memory; the cursor goes to its start.
  void SetText(std::string text);

  // 1 at the end of the text. Otherwise the bytes up to the next CR or LF go to
  // `line` (not trimmed), the cursor moves past the whole run of CR and LF
  // after them, and 0 is returned. Only a text that begins with a line break
  // yields an empty line.
  int NextLine(std::string& line);
  // NextLine until a line that does not begin with "//"; 1 at the end.
  int NextDataLine(std::string& line);
  // NextLine until a line whose first bytes equal `tag`, ASCII case ignored;
  // 0 with the cursor after that line, 1 at the end.
  int SkipToTag(std::string_view tag);

 private:
  std::string text_;
  size_t cursor_ = 0;
};

}  // namespace domivex
