#pragma once
// Received text is read in fixed-size chunks, each taken as a zero-terminated
// string: a chunk that holds a zero byte contributes only the bytes before it.
// Servers rely on nothing else, but the result has to be the same whatever
// sizes the network happens to deliver, so the chunks are cut at fixed offsets
// from the start of the data.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

namespace domivex {

// Appends the bytes of one chunk up to its first zero byte.
inline void AppendChunkText(std::string& text, const char* data, std::size_t size) {
  const void* zero = std::memchr(data, 0, size);
  text.append(data, zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - data) : size);
}

// Cuts a byte stream into chunks of chunkSize (the last one shorter) and
// appends each to `text` as above. std::bad_alloc leaves `text` as it was
// before the chunk that did not fit.
class CChunkedText {
 public:
  CChunkedText(std::string& text, std::size_t chunkSize) : text_(text), chunkSize_(chunkSize) {}

  void Add(const char* data, std::size_t size) {
    while (size > 0) {
      if (pending_.empty() && size >= chunkSize_) {
        AppendChunkText(text_, data, chunkSize_);  // a whole chunk, no copy
        data += chunkSize_;
        size -= chunkSize_;
        continue;
      }
      const std::size_t take = std::min(size, chunkSize_ - pending_.size());
      pending_.append(data, take);
      data += take;
      size -= take;
      if (pending_.size() == chunkSize_) Flush();
    }
  }

  // The data has ended: the bytes held back form the last, shorter chunk.
  void Flush() {
    if (pending_.empty()) return;
    AppendChunkText(text_, pending_.data(), pending_.size());
    pending_.clear();
  }

 private:
  std::string& text_;
  const std::size_t chunkSize_;
  std::string pending_;
};

}  // namespace domivex
