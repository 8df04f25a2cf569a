/*
 * Brings a fetched page to GBK, so that the page parsers deal with one encoding. NormaliseCharset
 * first tries the charset the page declares, which ConvertDeclaredCharset looks for with the help
 * of FindTagByName, and then two marker tags in the text. Both ways rewrite the label or marker
 * before they convert, and set the shared position back to the start because offsets into the old
 * bytes no longer hold.
 */
#include "gallery/HtmlScanner.h"

#include <dlfcn.h>
#include <opencc/opencc.h>

#include <mutex>

#include "common/Gbk.h"
#include "common/TextEncode.h"
#include "gallery/EntryList.h"

namespace domivex {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Keeps the length, so an offset found in the result is valid in the input too. It also lowers a
// GBK trail byte between A and Z, so the result is for searching and not for output.
std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// OpenCC, loaded with its dictionaries when the first page in traditional
// characters comes, not at every program start.
struct OpenCcApi {
  decltype(&opencc_open) open = nullptr;
  decltype(&opencc_convert_utf8) convert = nullptr;
  decltype(&opencc_convert_utf8_free) free = nullptr;
  // opencc_open reports failure with this same value, so a missing library, a missing function and
  // a failed open all look alike to the caller.
  opencc_t converter = reinterpret_cast<opencc_t>(-1);
};

OpenCcApi LoadOpenCc() {
  OpenCcApi api;
  // The library is never closed, because the function pointers stay in use for the whole run.
  void* library = ::dlopen("libopencc.so.1.1", RTLD_LAZY | RTLD_LOCAL);
  if (!library) return api;
  api.open = reinterpret_cast<decltype(api.open)>(::dlsym(library, "opencc_open"));
  api.convert = reinterpret_cast<decltype(api.convert)>(::dlsym(library, "opencc_convert_utf8"));
  api.free = reinterpret_cast<decltype(api.free)>(::dlsym(library, "opencc_convert_utf8_free"));
  if (api.open && api.convert && api.free) api.converter = api.open("t2s.json");
  return api;
}

// Traditional → simplified on UTF-8 text. One converter for the program.
std::string TraditionalToSimplified(const std::string& utf8) {
  static std::mutex mutex;
  static const OpenCcApi api = LoadOpenCc();
  if (api.converter == reinterpret_cast<opencc_t>(-1)) return utf8;
  // The static above is initialised once by the language's own rule; the lock is for the shared
  // converter, which one thread at a time may use.
  std::lock_guard<std::mutex> lock(mutex);
  char* converted = api.convert(api.converter, utf8.data(), utf8.size());
  if (!converted) return utf8;
  std::string out(converted);
  api.free(converted);
  return out;
}

const std::string_view kUtf8Marker = "<mytag needtuf-8=yes></mytag>";
const std::string_view kBig5Marker = "<mytag big5_gb=yes></mytag>";
const std::string_view kDeletedMarker = "<mytag del></mytag>";

}  // namespace

std::string Utf8PageToGbk(std::string_view utf8) { return Gbk::FromUtf8(utf8); }

std::string Big5PageToGbk(std::string_view big5) {
  std::string utf8;
  // Text that neither table can convert is returned byte for byte.
  if (!Gbk::Convert(big5, "CP950", "UTF-8", utf8) && !Gbk::Convert(big5, "BIG5", "UTF-8", utf8)) {
    return std::string(big5);
  }
  return Gbk::FromUtf8(TraditionalToSimplified(utf8));
}

void CHtmlScanner::SetText(std::string_view text) {
  text_.assign(text);
  position_ = 0;
}

int CHtmlScanner::FindTagByName(std::string_view name) {
  const size_t size = text_.size();
  size_t pos = position_;
  while (true) {
    const size_t open = text_.find('<', pos);
    if (open == std::string::npos) return 1;
    // A match leaves the position on its "<", so a repeated call with the same name finds the same
    // tag again.
    position_ = open;
    size_t p = open + 1;
    while (p < size && IsSpace(text_[p])) ++p;
    size_t end = p;
    while (end < size && !IsSpace(text_[end]) && text_[end] != '>') ++end;
    if (LowerAscii(std::string_view(text_).substr(p, end - p)) == name) return 0;
    // Script code may contain a bare "<". In "a<b </script>" a jump to the next ">" would pass
    // over the closing tag, so this search goes on right after the word "b".
    if (name != "/script") {
      const size_t close = text_.find('>', end);
      if (close != std::string::npos) end = close;
    }
    pos = end + 1;
    position_ = pos > size ? size : pos;
  }
}

int CHtmlScanner::ConvertDeclaredCharset() {
  std::string head;
  size_t l = std::string::npos;
  bool found = false;
  position_ = 0;
  if (FindTagByName("title") == 0) {
    head = LowerAscii(std::string_view(text_).substr(0, position_));
    l = head.find("charset");
    found = l != std::string::npos && l > 0;
  }
  if (!found && FindTagByName("body") == 0) {
    head = LowerAscii(std::string_view(text_).substr(0, position_));
    l = head.find("charset");
    found = l != std::string::npos && l > 0;
  }
  if (!found) {
    head = LowerMb(text_);
    l = head.find("charset");
    if (l == std::string::npos || l == 0) return 0;
  }
  // The label counts when its first occurrence starts less than 30 bytes after "charset". In
  // "charset=utf-8" the distance is 8; the subtraction is signed because the label may also stand
  // earlier.
  auto counts = [&](std::string_view label, size_t& m) {
    m = head.find(label);
    return m != std::string::npos && m > 0 && static_cast<long long>(m) - static_cast<long long>(l) < 30;
  };
  auto relabel = [&](size_t m, size_t length) { text_ = text_.substr(0, m) + "gb2312" + text_.substr(m + length); };
  size_t m = 0;
  if (counts("utf-8", m) || counts("utf8", m)) {
    // m is an offset into the lowered copy and fits text_ only until the conversion, so the label
    // is replaced first. The longer spelling takes 5 bytes and the other 4.
    relabel(m, head.compare(m, 5, "utf-8") == 0 ? 5 : 4);
    text_ = Utf8PageToGbk(text_);
    position_ = 0;
    return 1;
  }
  if (counts("big5", m)) {
    relabel(m, 4);
    text_ = Big5PageToGbk(text_);
    position_ = 0;
    return 2;
  }
  if (counts("gb2312", m)) return 3;
  return 0;
}

int CHtmlScanner::NormaliseCharset() {
  if (ConvertDeclaredCharset() != 0) return 1;
  if (text_.find(kUtf8Marker) != std::string::npos) {
    // Replacing the marker keeps a second pass from converting the same text again.
    text_ = Utf8PageToGbk(ReplaceAll(text_, kUtf8Marker, kDeletedMarker));
    position_ = 0;
    return 1;
  }
  if (text_.find(kBig5Marker) != std::string::npos) {
    text_ = Big5PageToGbk(ReplaceAll(text_, kBig5Marker, kDeletedMarker));
    position_ = 0;
    return 1;
  }
  return 0;
}

}  // namespace domivex
