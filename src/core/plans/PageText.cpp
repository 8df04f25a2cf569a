/*
 * Builds table cells, fills marked templates and reduces ids to plain ASCII characters for
 * generated pages.
 */
#include "plans/PageText.h"

namespace domivex {

std::string PageCell(const std::string& cls, const std::string& text) {
  return "<td class=\"" + cls + "\">" + (text.empty() ? std::string("&nbsp;") : text) + "</td>";
}

std::string FillTemplate(std::string_view page, const std::map<std::string, std::string>& values) {
  std::string out;
  out.reserve(page.size() + 8192);
  size_t i = 0;
  while (i < page.size()) {
    const size_t open = page.find("{{", i);
    if (open == std::string_view::npos) break;
    const size_t close = page.find("}}", open + 2);
    // An opening mark that is never closed is ordinary text; the append after the loop copies it
    // with the rest.
    if (close == std::string_view::npos) break;
    out.append(page, i, open - i);
    const auto found = values.find(std::string(page.substr(open + 2, close - open - 2)));
    if (found != values.end()) {
      out += found->second;
    } else {
      // A mark without a value stays in the page, braces included.
      out.append(page, open, close + 2 - open);
    }
    i = close + 2;
  }
  out.append(page, i, std::string_view::npos);
  return out;
}

// Other bytes are dropped, not replaced, so different ids can give the same result, even an empty
// one.
std::string SafeFileId(std::string_view id) {
  std::string out;
  for (char c : id) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') out += c;
  }
  return out;
}

}  // namespace domivex
