#pragma once
// The work-item guide table: the renovation works offered as item categories,
// each with a short guide text and, for "URL" rows, a page about it.
#include <string>
#include <string_view>
#include <vector>

namespace domivex {

struct GuideRow {
  std::string name;
  std::string flag;
  std::string readme;
  std::string url;
};

class CWorkGuideTable {
 public:
  // Reads "[CLASS_NUM]" and the "[CLASS_BEGIN]" block from the configuration
  // file, replacing an earlier table. A missing file gives an empty table.
  void LoadGuide(const std::string& configPath);
  // The same from a configuration text already in memory.
  void LoadGuideText(std::string_view text);
  // "readme", "flag" or "url" of the first row named exactly `name`; empty when none.
  std::string LookupGuide(std::string_view name, std::string_view field) const;
  std::vector<std::string> Names() const;
  const std::vector<GuideRow>& Rows() const { return rows_; }
  int Capacity() const { return capacity_; }

  static constexpr int kDefaultCapacity = 499;

 private:
  int capacity_ = 0;
  std::vector<GuideRow> rows_;
};

}  // namespace domivex
