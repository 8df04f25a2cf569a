#include "common/TextEncode.h"

#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "common/Settings.h"


namespace domivex {

std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsLower(unsigned char c) { return c >= 'a' && c <= 'z'; }
bool IsUpper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool IsAlnum(unsigned char c) { return IsDigit(c) || IsLower(c) || IsUpper(c); }
bool IsSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int HexValue(unsigned char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length kept by the truncation helpers: whole characters up to maximum - 2.
size_t TruncatedLength(std::string_view text, int maximum) {
  const long long limit = static_cast<long long>(maximum) - 2;
  size_t count = 0;
  while (count < text.size() && static_cast<long long>(count) < limit) {
    count += static_cast<unsigned char>(text[count]) >= 0x80 ? 2 : 1;
  }
  return count < text.size() ? count : text.size();
}

char Lookup(std::string_view table, char from, char base) {
  return table[static_cast<unsigned char>(from) - static_cast<unsigned char>(base)];
}

char ReverseLookup(std::string_view table, char c, char base) {
  const size_t at = table.find(c);
  return at == std::string_view::npos ? c : static_cast<char>(base + at);
}

}  // namespace

std::string PercentEncode(std::string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if (IsAlnum(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

bool PercentDecode(std::string_view text, std::string& out, bool plusAsSpace) {
  out.clear();
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (text.size() - i < 3) return false;
      const int high = HexValue(static_cast<unsigned char>(text[i + 1]));
      const int low = HexValue(static_cast<unsigned char>(text[i + 2]));
      if (high < 0 || low < 0) return false;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else if (c == '+' && plusAsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return true;
}

std::string ScrambleText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (IsDigit(c)) c = Lookup(settings::ScrambleDigits, c, '0');
    if (IsLower(c)) c = Lookup(settings::ScrambleLower, c, 'a');
    if (IsUpper(c)) c = Lookup(settings::ScrambleUpper, c, 'A');
    out += c;
  }
  return out;
}

std::string UnscrambleText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (IsDigit(c)) c = ReverseLookup(settings::ScrambleDigits, c, '0');
    else if (IsLower(c)) c = ReverseLookup(settings::ScrambleLower, c, 'a');
    else if (IsUpper(c)) c = ReverseLookup(settings::ScrambleUpper, c, 'A');
    out += c;
  }
  return out;
}

std::string FilterNameChars(std::string_view text) {
  static constexpr std::string_view kept = " ()-<>_|";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (IsAlnum(c) || c >= 0x80 || kept.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string TruncateText(std::string_view text, int maximum) {
  if (static_cast<long long>(text.size()) <= maximum) return std::string(text);
  return std::string(text.substr(0, TruncatedLength(text, maximum)));
}

std::string TruncateWithDots(std::string_view text, int maximum) {
  if (static_cast<long long>(text.size()) <= maximum) return std::string(text);
  std::string out(text.substr(0, TruncatedLength(text, maximum)));
  out += "..";
  return out;
}

std::string_view TrimView(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsSpace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && IsSpace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

bool EqualsNoCaseMb(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  size_t i = 0;
  while (i < a.size()) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 0x80) {
      // A two-byte character: both bytes compare exactly, the trail byte is never folded.
      if (x != y) return false;
      if (i + 1 < a.size() && a[i + 1] != b[i + 1]) return false;
      i += 2;
      continue;
    }
    if (IsUpper(x)) x = static_cast<unsigned char>(x - 'A' + 'a');
    if (IsUpper(y)) y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
    ++i;
  }
  return true;
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  if (from.empty()) return std::string(text);
  size_t pos = 0;
  while (true) {
    const size_t at = text.find(from, pos);
    if (at == std::string_view::npos) break;
    out.append(text.substr(pos, at - pos));
    out.append(to);
    pos = at + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

namespace {
bool IsBreak(char c) { return c == '\t' || c == '\r' || c == '\n'; }
bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20; }
}  // namespace

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kTops = 0x8080808080808080ULL, kLows = 0x7f7f7f7f7f7f7f7fULL;

// Eight bytes (fewer at a text's end, padded with 'A') as one word.
std::uint64_t Word(const char* p, size_t available) {
  std::uint64_t word = kOnes * 'A';
  if (available >= 8) {
    std::memcpy(&word, p, 8);
    return word;
  }
  // Fixed-size copies: no library call for a field of a few bytes.
  char* w = reinterpret_cast<char*>(&word);
  if (available & 4) {
    std::memcpy(w, p, 4);
    w += 4;
    p += 4;
  }
  if (available & 2) {
    std::memcpy(w, p, 2);
    w += 2;
    p += 2;
  }
  if (available & 1) *w = *p;
  return word;
}

// The top bit of each byte of the word that is below 0x20; exact, byte by byte
// (the sum of the low seven bits and 0x60 never carries into the next byte).
std::uint64_t ControlBytes(std::uint64_t word) { return ~(((word & kLows) + kOnes * 0x60) | word) & kTops; }

// The top bit of each byte of the word equal to c.
std::uint64_t BytesEqual(std::uint64_t word, char c) {
  const std::uint64_t x = word ^ (kOnes * static_cast<unsigned char>(c));
  return ~(((x & kLows) + kLows) | x) & kTops;
}

// Control bytes of the word other than TAB and, when lineBreaksAllowed, CR and LF.
std::uint64_t StrayControlBytes(std::uint64_t word, bool lineBreaksAllowed) {
  std::uint64_t allowed = BytesEqual(word, '\t');
  if (lineBreaksAllowed) allowed |= BytesEqual(word, '\n') | BytesEqual(word, '\r');
  return ControlBytes(word) & ~allowed;
}

}  // namespace

bool HasBreaks(std::string_view text) {
  const char* p = text.data();
  const size_t n = text.size();
  size_t i = 0;
#ifdef __SSE2__
  // Unsigned v <= 0x1f exactly when min(v, 0x1f) == v.
  const __m128i below = _mm_set1_epi8(0x1f);
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, below), v)) != 0) return true;
  }
#endif
  // Most fields are short: eight bytes at a time, the last few as one padded word.
  for (; i < n; i += 8) {
    if (ControlBytes(Word(p + i, n - i)) != 0) return true;
  }
  return false;
}

// Plans and sheets are scanned sixteen bytes at a time where the processor can.
namespace {

// A control byte that is neither TAB nor (when lineBreaksAllowed) CR or LF.
bool HasControlsBeyond(std::string_view text, bool lineBreaksAllowed) {
  const char* p = text.data();
  const size_t n = text.size();
  size_t i = 0;
#ifdef __SSE2__
  const __m128i below = _mm_set1_epi8(0x1f), tab = _mm_set1_epi8('\t'),
                lf = _mm_set1_epi8(lineBreaksAllowed ? '\n' : '\t'), cr = _mm_set1_epi8(lineBreaksAllowed ? '\r' : '\t');
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // Unsigned v <= 0x1f exactly when min(v, 0x1f) == v.
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, below), v);
    const __m128i allowed =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, lf)), _mm_cmpeq_epi8(v, cr));
    if (_mm_movemask_epi8(_mm_andnot_si128(allowed, control)) != 0) return true;
  }
#endif
  for (; i < n; i += 8) {
    if (StrayControlBytes(Word(p + i, n - i), lineBreaksAllowed) != 0) return true;
  }
  return false;
}

// The first byte at or after `from` equal to one of three bytes; the text's size when none is.
size_t FindAnyOf3(std::string_view text, size_t from, char a, char b, char c) {
  const char* p = text.data();
  const size_t n = text.size();
  size_t i = from;
#ifdef __SSE2__
  const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b), vc = _mm_set1_epi8(c);
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const int mask = _mm_movemask_epi8(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)), _mm_cmpeq_epi8(v, vc)));
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; i < n; ++i) {
    if (p[i] == a || p[i] == b || p[i] == c) return i;
  }
  return n;
}

}  // namespace

bool HasStrayControls(std::string_view text) { return HasControlsBeyond(text, true); }

bool HasControlsBesideTab(std::string_view text) { return HasControlsBeyond(text, false); }

size_t FindBreak(std::string_view text, size_t from) { return FindAnyOf3(text, from, '\t', '\n', '\r'); }

size_t FindLineEnd(std::string_view text, size_t from) { return FindAnyOf3(text, from, '\n', '\r', '\n'); }

size_t CountByte(std::string_view text, char byte) {
  const char* p = text.data();
  const size_t n = text.size();
  size_t i = 0, count = 0;
#ifdef __SSE2__
  const __m128i wanted = _mm_set1_epi8(byte), zero = _mm_setzero_si128();
  while (i + 16 <= n) {
    // Up to 255 blocks into byte counters (each match subtracts -1), then summed.
    __m128i counters = zero;
    for (int block = 0; block < 255 && i + 16 <= n; ++block, i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(v, wanted));
    }
    const __m128i sums = _mm_sad_epu8(counters, zero);
    count += static_cast<size_t>(_mm_cvtsi128_si64(sums)) + static_cast<size_t>(_mm_extract_epi16(sums, 4));
  }
#endif
  for (; i < n; ++i) count += p[i] == byte;
  return count;
}

std::string WithoutControls(std::string_view text) {

  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (!IsControl(c) || IsBreak(c)) out += c;
  }
  return out;
}

// GBK trail bytes start at 0x40, so these three bytes are always whole characters.
std::string CollapseBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (!IsControl(text[i])) {
      out += text[i];
      continue;
    }
    if (!IsBreak(text[i])) continue;
    while (i + 1 < text.size() && IsBreak(text[i + 1])) ++i;
    out += ' ';
  }
  return out;
}

}  // namespace domivex
