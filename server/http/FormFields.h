#pragma once
// Form bodies and query strings as name/value pairs of raw bytes, and the
// charset rule for text typed into the vendor's web forms.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace domivex::server {

class CFormFields {
 public:
  // Splits at "&" and the first "=", percent-decoding names and values ("+" is
  // a space). False when an escape is broken; the fields are then empty.
  bool Parse(std::string_view text);
  // The first field of that name, or nullptr.
  const std::string* Find(std::string_view name) const;
  // The first field of that name moved out (empty from then on), for a value
  // kept after the form is gone: a plan is not copied once more.
  std::string Take(std::string_view name);

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// True for well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool IsUtf8(std::string_view bytes);
// Text from a web form: UTF-8 when it is valid UTF-8, otherwise taken as GBK.
// Gives GBK bytes; false when UTF-8 text holds a character GBK cannot store.
bool FormTextToGbk(std::string_view bytes, std::string& gbk);
// The same rule towards UTF-8; broken GBK bytes become U+FFFD.
std::string FormTextToUtf8(std::string_view bytes);

}  // namespace domivex::server
