/*
 * Looks up tagged values and blocks of lines, rewinding the reader each time so that lookups work
 * in any order.
 */
#include "plans/TagFile.h"

namespace domivex {

std::string CTagFile::GetValue(std::string_view tag) {
  reader_.Rewind();
  if (reader_.FindTag(tag) != 0) return {};
  std::string value;
  if (reader_.ReadDataLine(value) != 0) return {};
  return value;
}

std::vector<std::string> CTagFile::GetBlock(std::string_view beginTag, std::string_view endTag, size_t max) {
  std::vector<std::string> lines;
  reader_.Rewind();
  if (reader_.FindTag(beginTag) != 0) return lines;
  std::string line;
  // Without an end tag the block runs to max lines or until reading fails.
  while (lines.size() < max && reader_.ReadDataLine(line) == 0 && line != endTag) {
    lines.push_back(line);
  }
  return lines;
}

}  // namespace domivex
