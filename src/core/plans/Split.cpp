/*
 * Cuts text at a separator byte into reusable containers. Each split clears the former pieces
 * first, so copy out whatever must outlast the next call.
 */
#include "plans/Split.h"

#include "common/TextEncode.h"

namespace domivex {

void CSplitArray::Clear() {
  // Pieces past count then read as empty rather than as an earlier line's text.
  for (auto& piece : pieces) piece.clear();
  count = 0;
}

int CSplitArray::Split(std::string_view text, char separator) {
  Clear();
  size_t pos = 0;
  while (pos < text.size()) {
    size_t at = text.find(separator, pos);
    if (at == std::string_view::npos) at = text.size();
    pieces[count++].assign(text.substr(pos, at - pos));
    // Text after the hundredth piece is dropped.
    if (count >= kCapacity) break;
    pos = at + 1;
  }
  return count;
}

int CSplitArray::SplitSkipEmpty(std::string_view text, char separator) {
  Clear();
  size_t pos = 0;
  while (count < kCapacity) {
    while (pos < text.size() && text[pos] == separator) ++pos;
    if (pos >= text.size()) break;
    size_t at = text.find(separator, pos);
    if (at == std::string_view::npos) at = text.size();
    pieces[count++].assign(text.substr(pos, at - pos));
    // Stays on the separator; the skipping loop above passes it and any that follow.
    pos = at;
  }
  return count;
}

void CSplitList::Clear() {
  pieces.clear();
  count = 0;
}

int CSplitList::SplitTerminated(std::string_view text, char separator, int trim) {
  Clear();
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != separator) continue;
    std::string_view piece = text.substr(start, i - start);
    // Only a trim of exactly 1 trims.
    pieces.emplace_back(trim == 1 ? TrimView(piece) : piece);
    start = i + 1;
  }
  count = static_cast<int>(pieces.size());
  return count;
}

}  // namespace domivex
