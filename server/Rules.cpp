#include "Rules.h"

#include "common/TextEncode.h"

namespace domivex::server {

bool IsAccountName(std::string_view trimmed) {
  if (trimmed.size() < 3 || trimmed.size() > 100) return false;
  const size_t at = trimmed.find('@');
  return at != std::string_view::npos && at > 0;
}

bool IsStorableAccountName(std::string_view trimmed) {
  for (size_t i = 0; i < trimmed.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(trimmed[i]);
    if (c < 0x20 || c == 0x7F || c == 0x80 || c == 0xFF) return false;
    if (c < 0x80) continue;
    // A lead byte needs a trail byte: 0x40 to 0xFE without 0x7F.
    if (i + 1 >= trimmed.size()) return false;
    const unsigned char trail = static_cast<unsigned char>(trimmed[++i]);
    if (trail < 0x40 || trail == 0x7F || trail == 0xFF) return false;
  }
  return true;
}

bool IsPassword(std::string_view trimmed) { return trimmed.size() >= 3 && trimmed.size() <= 100; }

bool IsPlanTitle(std::string_view title) {
  if (title.empty() || title.size() > kMaxTitleBytes) return false;
  if (title.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return false;
  // The client reads list lines trimmed and skips "//" lines as comments.
  if (TrimView(title).size() != title.size() || title.starts_with("//")) return false;
  if (!title.ends_with('#')) return false;
  // "#" (35) is never part of a two-byte GBK character, so a byte split is safe.
  const std::string_view body = title.substr(0, title.size() - 1);
  const size_t first = body.find('#');
  if (first == std::string_view::npos || first == 0) return false;
  const size_t second = body.find('#', first + 1);
  if (second == std::string_view::npos || second == first + 1) return false;
  const std::string_view id = body.substr(second + 1);
  if (id.size() != 25 || !id.starts_with("task_")) return false;
  for (char c : id.substr(5)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace domivex::server
