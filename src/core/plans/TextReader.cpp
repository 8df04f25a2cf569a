/*
 * Holds a whole text in memory and hands it out line by line from position_, which the reading
 * calls share and move forward. LoadFile and SetText cut the text at its first zero byte and start
 * again at position 0. ReadLine, ReadDataLine and FindTag go through NextLine and trim what it
 * yields, while ReadRawLine scans for itself.
 */
#include "plans/TextReader.h"

#include <cstring>

#include "common/FileUtil.h"
#include "common/TextEncode.h"

namespace domivex {

namespace {

bool IsBreak(char c) { return c == '\r' || c == '\n'; }

// XOR undoes itself, so loading and saving share this. The key must not be empty, as i % 0 is
// undefined; both callers check.
std::string XorWithKey(std::string_view bytes, std::string_view key) {
  std::string out(bytes);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ key[i % key.size()]);
  return out;
}

bool IsComment(std::string_view line) { return line.size() >= 2 && line[0] == '/' && line[1] == '/'; }

}  // namespace

int CTextReader::LoadFile(const std::string& path, std::string_view key) {
  text_.clear();
  position_ = 0;
  std::string bytes;
  if (ReadWholeFile(path, bytes) != ReadResult::Ok) return 1;
  if (!key.empty()) bytes = XorWithKey(bytes, key);
  // Searched after decoding: an encoded byte is also zero wherever the text byte equals its key
  // byte.
  const size_t zero = bytes.find('\0');
  if (zero != std::string::npos) bytes.resize(zero);
  text_ = std::move(bytes);
  return 0;
}

int CTextReader::SaveFile(const std::string& path, std::string_view key) const {
  if (key.empty()) return WriteFileReplace(path, text_);
  return WriteFileReplace(path, XorWithKey(text_, key));
}

void CTextReader::SetText(std::string_view text) {
  const size_t zero = text.find('\0');
  text_.assign(zero == std::string_view::npos ? text : text.substr(0, zero));
  position_ = 0;
}

bool CTextReader::NextLine(std::string_view& line) {
  const size_t size = text_.size();
  if (position_ >= size) return false;
  const char* base = text_.data();
  size_t end = position_;
  while (end < size && !IsBreak(base[end])) ++end;
  // A view into text_, valid until the text changes.
  line = std::string_view(base + position_, end - position_);
  while (end < size && IsBreak(base[end])) ++end;
  // The whole break run is passed, so "a\r\n\r\nb" yields "a" and "b" with no blank line between.
  position_ = end;
  return true;
}

int CTextReader::ReadLine(std::string& out) {
  std::string_view line;
  if (!NextLine(line)) return 1;
  out.assign(TrimView(line));
  return 0;
}

int CTextReader::ReadRawLine(std::string& out) {
  out.clear();
  const size_t size = text_.size();
  while (position_ < size && IsBreak(text_[position_])) ++position_;
  if (position_ >= size) return 1;
  size_t end = position_;
  while (end < size && !IsBreak(text_[end])) ++end;
  out.assign(text_, position_, end - position_);
  // Stays on the break, unlike NextLine; the next call skips it first.
  position_ = end;
  return 0;
}

int CTextReader::ReadDataLine(std::string& out) {
  std::string_view line;
  while (NextLine(line)) {
    std::string_view trimmed = TrimView(line);
    if (!IsComment(trimmed)) {
      out.assign(trimmed);
      return 0;
    }
  }
  return 1;
}

int CTextReader::FindTag(std::string_view tag, std::string& out) {
  std::string_view line;
  std::string_view last;
  bool any = false;
  while (NextLine(line)) {
    last = TrimView(line);
    any = true;
    if (EqualsNoCaseMb(last, tag)) {
      out.assign(last);
      return 0;
    }
  }
  // With no line left to read, out keeps its old value.
  if (any) out.assign(last);
  return 1;
}

int CTextReader::CountLines() const {
  int lines = 1;
  for (char c : text_) lines += c == '\n';
  return lines;
}

}  // namespace domivex
