/*
 * Cuts a text held in memory into lines. LoadWhole or SetText replaces the text and sends the
 * cursor back to its start; NextLine alone moves it on, and NextDataLine and SkipToTag are loops
 * over NextLine, so a search does not find a tag already passed.
 */
#include "launcher/ListReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace domivex {

namespace {

bool IsBreak(char c) { return c == '\r' || c == '\n'; }

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

int CListReader::LoadWhole(const std::string& path) {
  text_.clear();
  cursor_ = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  struct stat st {};
  // The buffer is sized from st_size, which is sure to tell the content's length only for a
  // regular file.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return 2;
  }
  std::string text(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  // A file that shrank after fstat ends up here; text_ stays empty, so NextLine reports the end.
  if (got != text.size()) return 3;
  text_ = std::move(text);
  return 0;
}

void CListReader::SetText(std::string text) {
  text_ = std::move(text);
  cursor_ = 0;
}

int CListReader::NextLine(std::string& line) {
  if (cursor_ >= text_.size()) return 1;
  size_t end = cursor_;
  while (end < text_.size() && !IsBreak(text_[end])) ++end;
  line.assign(text_, cursor_, end - cursor_);
  while (end < text_.size() && IsBreak(text_[end])) ++end;
  cursor_ = end;
  return 0;
}

int CListReader::NextDataLine(std::string& line) {
  while (NextLine(line) == 0) {
    if (line.compare(0, 2, "//") != 0) return 0;
  }
  return 1;
}

int CListReader::SkipToTag(std::string_view tag) {
  std::string line;
  while (NextLine(line) == 0) {
    // A shorter line cannot match, and passing over it keeps line[i] in range.
    if (line.size() < tag.size()) continue;
    bool same = true;
    for (size_t i = 0; i < tag.size() && same; ++i) same = Lower(line[i]) == Lower(tag[i]);
    if (same) return 0;
  }
  return 1;
}

}  // namespace domivex
