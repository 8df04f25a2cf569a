#pragma once
// One fetched page of a picture site, brought to GBK whatever charset it uses.
#include <string>
#include <string_view>

namespace domivex {

class CHtmlScanner {
 public:
  void SetText(std::string_view text);
  // From the current position: 0 and the position at the "<" of the next tag
  // of that name (lower case), or 1 when none follows.
  int FindTagByName(std::string_view name);
  // 1 when the page's charset was recognised or converted, 0 otherwise.
  int NormaliseCharset();
  // 1 UTF-8 converted, 2 Big5 converted, 3 GB2312 as it is, 0 none declared.
  int ConvertDeclaredCharset();

  const std::string& Text() const { return text_; }
  size_t Position() const { return position_; }

 private:
  std::string text_;
  size_t position_ = 0;
};

// UTF-8 → GBK; characters GBK lacks become "?".
std::string Utf8PageToGbk(std::string_view utf8);
// Big5 (code page 950) → GBK in simplified characters.
std::string Big5PageToGbk(std::string_view big5);

}  // namespace domivex
