#pragma once
// The product's version as the user sees it, in the splash window's title and
// in the About box alike.
#include <string_view>

namespace domivex {

inline constexpr std::string_view ProductVersion = "1.07";

}  // namespace domivex
