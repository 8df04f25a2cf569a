#pragma once
// A whole text in memory with a read position, read line by line. Lines are
// separated by runs of CR and LF bytes; a zero byte ends the text.
#include <string>
#include <string_view>

namespace domivex {

class CTextReader {
 public:
  virtual ~CTextReader() = default;

  // 0 when the file was read, 1 when it cannot be opened (the text is then empty).
  // A non-empty key XORs byte i with key[i mod key length].
  int LoadFile(const std::string& path, std::string_view key = {});
  // 0 when written, 1 when the file cannot be created; the old file is kept then.
  int SaveFile(const std::string& path, std::string_view key = {}) const;

  void SetText(std::string_view text);
  void Rewind() { position_ = 0; }

  // 0 and the next trimmed line, or 1 at the end (out untouched).
  int ReadLine(std::string& out);
  // 0 and the next line untrimmed, or 1 at the end (out empty).
  int ReadRawLine(std::string& out);
  // As ReadLine, skipping lines that begin with "//".
  int ReadDataLine(std::string& out);
  // Reads lines from the position until one equals tag (ASCII case ignored);
  // 0 when found (position just after it), 1 at the end. out gets the last line read.
  int FindTag(std::string_view tag, std::string& out);
  int FindTag(std::string_view tag) {
    std::string ignored;
    return FindTag(tag, ignored);
  }
  // 1 plus the number of LF bytes.
  int CountLines() const;

  const std::string& Text() const { return text_; }
  size_t Length() const { return text_.size(); }
  size_t Position() const { return position_; }

 private:
  // The next line as a view into the text, advanced past its line break run.
  bool NextLine(std::string_view& line);

  std::string text_;
  size_t position_ = 0;
};

}  // namespace domivex
