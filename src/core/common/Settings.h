#pragma once
// Settings and fixed values shared by the programs, the server and stored files.
#include <string>
#include <string_view>

namespace domivex::settings {

// Scrambler tables: entry k replaces the k-th character of its class. The plan
// server holds the same tables to reverse the scrambling.
inline constexpr std::string_view ScrambleDigits = "4907218365";
inline constexpr std::string_view ScrambleLower = "mnbvcxzlkjhgfdsapoiuytrewq";
inline constexpr std::string_view ScrambleUpper = "QAZWSXEDCRFVTGBYHNUJMIKOLP";

// XOR keys of the gallery's catalogue source and picture-list cache files.
inline constexpr std::string_view CatalogueFileKey = "Dx7Kq2Lm9Rt4Vb8Nc3Hs6";
inline constexpr std::string_view PictureListKey = "Pz5Wf1Jy8Ua3Ge6Ko2Ti";

// The update request sent to the vendor's site.
inline constexpr std::string_view UpdateRequestPath = "/qd/main.asp?flag=u&Ver=201";
inline constexpr int ProgramVersion = 201;

// The vendor's site: DOMIVEX_SITE from the environment, else the build's setting.
std::string VendorSite();
// The vendor's site followed by a path that starts with "/".
std::string VendorUrl(std::string_view path);

}  // namespace domivex::settings
