#include "common/Gbk.h"

#include <iconv.h>

#include <cerrno>

namespace domivex::Gbk {

namespace {

// Converts with iconv; an invalid or unconvertible input byte is replaced and skipped.
bool Run(std::string_view in, const char* from, const char* to, std::string_view replacement,
         std::string& out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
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
      // EILSEQ or EINVAL: one bad byte, replace it and go on.
      out.append(replacement);
      ++src;
      --srcLeft;
    }
  }
  char* dst = buffer;
  size_t dstLeft = sizeof buffer;
  iconv(cd, nullptr, nullptr, &dst, &dstLeft);
  out.append(buffer, dst - buffer);
  iconv_close(cd);
  return true;
}

}  // namespace

std::string FromUtf8(std::string_view utf8) {
  std::string out;
  Run(utf8, "UTF-8", "GBK", "?", out);
  return out;
}

std::string ToUtf8(std::string_view gbk) {
  std::string out;
  Run(gbk, "GBK", "UTF-8", "\xEF\xBF\xBD", out);
  return out;
}

bool Convert(std::string_view in, const char* from, const char* to, std::string& out) {
  return Run(in, from, to, "?", out);
}

}  // namespace domivex::Gbk
