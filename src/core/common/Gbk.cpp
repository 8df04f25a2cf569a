#include "common/Gbk.h"

#include <iconv.h>

#include <cerrno>

namespace domivex::Gbk {

namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// The two conversions the program makes all the time keep one converter per thread.
struct Converters {
  iconv_t toGbk = iconv_open("GBK", "UTF-8");
  iconv_t toUtf8 = iconv_open("UTF-8", "GBK");
  ~Converters() {
    if (toGbk != kNoConverter) iconv_close(toGbk);
    if (toUtf8 != kNoConverter) iconv_close(toUtf8);
  }
};

// Converts with iconv; an invalid or unconvertible input byte is replaced and skipped.
// Bytes of the UTF-8 sequence that a lead byte starts (at least 1, never past the input).
size_t Utf8SequenceLength(const char* p, size_t left) {
  const unsigned char lead = static_cast<unsigned char>(*p);
  size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (n > left) n = left;
  for (size_t i = 1; i < n; ++i) {
    if ((static_cast<unsigned char>(p[i]) & 0xC0) != 0x80) return i;
  }
  return n;
}

bool ConvertWith(iconv_t cd, std::string_view in, std::string_view replacement, std::string& out,
                 bool utf8Source) {
  if (cd == kNoConverter) return false;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  out.clear();
  out.reserve(in.size() * 3 / 2 + 8);
  char buffer[4096];
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  while (srcLeft > 0) {
    char* dst = buffer;
    size_t dstLeft = sizeof buffer;
    size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    out.append(buffer, dst - buffer);
    if (rc == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL: one bad or unconvertible character, replace it and go on.
      out.append(replacement);
      const size_t skip = utf8Source ? Utf8SequenceLength(src, srcLeft) : 1;
      src += skip;
      srcLeft -= skip;
    }
  }
  char* dst = buffer;
  size_t dstLeft = sizeof buffer;
  iconv(cd, nullptr, nullptr, &dst, &dstLeft);
  out.append(buffer, dst - buffer);
  return true;
}

bool Run(std::string_view in, const char* from, const char* to, std::string_view replacement, std::string& out) {
  iconv_t cd = iconv_open(to, from);
  const bool ok = ConvertWith(cd, in, replacement, out, std::string_view(from) == "UTF-8");
  if (cd != kNoConverter) iconv_close(cd);
  return ok;
}

Converters& ThreadConverters() {
  thread_local Converters converters;
  return converters;
}

}  // namespace

std::string FromUtf8(std::string_view utf8) {
  std::string out;
  ConvertWith(ThreadConverters().toGbk, utf8, "?", out, true);
  return out;
}

std::string ToUtf8(std::string_view gbk) {
  std::string out;
  ConvertWith(ThreadConverters().toUtf8, gbk, "\xEF\xBF\xBD", out, false);
  return out;
}

bool Convert(std::string_view in, const char* from, const char* to, std::string& out) {
  return Run(in, from, to, "?", out);
}

}  // namespace domivex::Gbk
