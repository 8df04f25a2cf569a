/*
 * Splits form text into decoded name/value pairs and settles which charset typed text is in. Parse
 * fills the list that Find and Take search from the front, so the first of several equal names
 * wins. Values stay raw bytes until FormTextToGbk or FormTextToUtf8 asks IsUtf8 how to read them.
 */
#include "http/FormFields.h"

#include "common/Gbk.h"
#include "common/TextEncode.h"

namespace domivex::server {

bool CFormFields::Parse(std::string_view text) {
  fields_.clear();
  size_t pos = 0;
  // Runs once more at pos == size, where empty text or a trailing "&" gives an empty piece that is
  // skipped.
  while (pos <= text.size()) {
    size_t end = text.find('&', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = text.substr(pos, end - pos);
    if (!piece.empty()) {
      const size_t eq = piece.find('=');
      std::string name;
      std::string value;
      // Without "=" the whole piece is the name and the value stays empty.
      if (!PercentDecode(piece.substr(0, eq), name, true) ||
          (eq != std::string_view::npos && !PercentDecode(piece.substr(eq + 1), value, true))) {
        fields_.clear();
        return false;
      }
      fields_.emplace_back(std::move(name), std::move(value));
    }
    pos = end + 1;
  }
  return true;
}

const std::string* CFormFields::Find(std::string_view name) const {
  for (const auto& field : fields_) {
    if (field.first == name) return &field.second;
  }
  return nullptr;
}

std::string CFormFields::Take(std::string_view name) {
  for (auto& field : fields_) {
    // The emptied pair stays listed, so a second Take finds it again, not a later duplicate.
    if (field.first == name) return std::move(field.second);
  }
  return {};
}

bool IsUtf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    unsigned int value;
    // C0 and C1 could only begin overlong ASCII.
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      value = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      value = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      value = c & 0x07;
    } else {
      return false;
    }
    if (bytes.size() - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      value = (value << 6) | (next & 0x3F);
    }
    // ED A0 80 adds up to 0xD800, a surrogate, and is refused here.
    if ((length == 3 && value < 0x800) || (length == 4 && value < 0x10000) || value > 0x10FFFF ||
        (value >= 0xD800 && value <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

bool FormTextToGbk(std::string_view bytes, std::string& gbk) {
  if (!IsUtf8(bytes)) {
    gbk.assign(bytes);
    return true;
  }
  // Even when the result is false, gbk holds the lossy text.
  gbk = Gbk::FromUtf8(bytes);
  // FromUtf8 puts "?" where GBK has no character; a round trip shows the loss.
  return Gbk::ToUtf8(gbk) == bytes;
}

std::string FormTextToUtf8(std::string_view bytes) { return IsUtf8(bytes) ? std::string(bytes) : Gbk::ToUtf8(bytes); }

}  // namespace domivex::server
