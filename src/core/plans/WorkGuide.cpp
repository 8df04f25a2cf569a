/*
 * Builds the guide table from tagged text and answers lookups by scanning its rows in file order.
 * LoadGuide only fetches the file's text; LoadGuideText clears the old rows, reads the capacity
 * and then parses one row per data line.
 */
#include "plans/WorkGuide.h"

#include "common/Numbers.h"
#include "plans/Split.h"
#include "plans/TextReader.h"

namespace domivex {

void CWorkGuideTable::LoadGuide(const std::string& configPath) {
  CTextReader reader;
  // The result can be ignored: a failed load leaves the text empty, which clears the table.
  reader.LoadFile(configPath);
  LoadGuideText(reader.Text());
}

void CWorkGuideTable::LoadGuideText(std::string_view text) {
  rows_.clear();
  CTextReader reader;
  reader.SetText(text);
  std::string line;
  int capacity = 0;
  if (reader.FindTag("[CLASS_NUM]") == 0 && reader.ReadDataLine(line) == 0) capacity = IntegerValue(line);
  if (capacity < 1) capacity = kDefaultCapacity;
  // Rows are not allocated up front: a hostile "[CLASS_NUM]" must not reserve gigabytes.
  capacity_ = capacity;
  // The search goes on from where the capacity was read, so the block must come after it.
  if (reader.FindTag("[CLASS_BEGIN]") != 0) return;
  CSplitArray pieces;
  CSplitArray guide;
  // The capacity is tested first, so a full table reads no further line.
  while (static_cast<int>(rows_.size()) < capacity_ && reader.ReadDataLine(line) == 0 && line != "[CLASS_END]") {
    GuideRow row;
    pieces.Split(line, '|');
    row.name = pieces.pieces[0];
    // "a|x,y,z" fills flag, readme and url with x, y and z; with fewer than three parts the row
    // keeps only its name.
    if (pieces.count > 1 && !pieces.pieces[1].empty() && guide.Split(pieces.pieces[1], ',') >= 3) {
      row.flag = guide.pieces[0];
      row.readme = guide.pieces[1];
      row.url = guide.pieces[2];
    }
    rows_.push_back(std::move(row));
  }
}

std::string CWorkGuideTable::LookupGuide(std::string_view name, std::string_view field) const {
  for (const GuideRow& row : rows_) {
    if (row.name != name) continue;
    if (field == "readme") return row.readme;
    if (field == "flag") return row.flag;
    if (field == "url") return row.url;
    return {};
  }
  return {};
}

std::vector<std::string> CWorkGuideTable::Names() const {
  std::vector<std::string> names;
  names.reserve(rows_.size());
  for (const GuideRow& row : rows_) names.push_back(row.name);
  return names;
}

}  // namespace domivex
