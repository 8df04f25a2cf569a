#pragma once
// GBK (code page 936) is the product's text encoding on disk and on the wire.
// Core code works on GBK bytes; these helpers convert at the edges only.
#include <string>
#include <string_view>

namespace domivex::Gbk {

// UTF-8 → GBK. Characters GBK cannot hold become "?".
std::string FromUtf8(std::string_view utf8);
// GBK → UTF-8. Broken sequences become U+FFFD.
std::string ToUtf8(std::string_view gbk);
// Converts between any two iconv code pages; false when the pair is unknown.
bool Convert(std::string_view in, const char* from, const char* to, std::string& out);

// True when byte b begins a two-byte character.
inline bool IsLead(unsigned char b) { return b >= 0x80; }

}  // namespace domivex::Gbk

// Declares a function returning a Chinese product text as GBK bytes, converted once.
#define DOMIVEX_GBK_TEXT(name, utf8)                                     \
  inline const std::string& name() {                                     \
    static const std::string text = ::domivex::Gbk::FromUtf8(utf8);      \
    return text;                                                         \
  }
