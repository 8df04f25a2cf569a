#pragma once
// Pieces every generated plan page (budget sheet, settlement, comparison) uses.
#include <map>
#include <string>
#include <string_view>

namespace domivex {

// A table cell of the class; an empty text shows as &nbsp; so the grid stays drawn.
std::string PageCell(const std::string& cls, const std::string& text);
// Replaces {{NAME}} marks in one pass, so a value holding a mark's name stays as it is.
std::string FillTemplate(std::string_view page, const std::map<std::string, std::string>& values);
// Only the id's letters, digits and "_", so a file named after it stays in its folder.
std::string SafeFileId(std::string_view id);

}  // namespace domivex
