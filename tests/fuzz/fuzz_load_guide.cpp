// Any bytes as the configuration's guide table: loading and lookups must not crash.
// The bytes are parsed in memory (loading a file only reads it and cuts at a NUL),
// so parallel runs share no scratch file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "plans/WorkGuide.h"

using namespace domivex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CWorkGuideTable table;
  table.LoadGuideText(std::string_view(reinterpret_cast<const char*>(data), size));
  if (static_cast<int>(table.Rows().size()) > table.Capacity() && !table.Rows().empty()) std::abort();
  for (const GuideRow& row : table.Rows()) {
    if (table.LookupGuide(row.name, "flag").empty() && !row.flag.empty()) {
      // The first row of a name wins, so only a duplicate name may answer differently.
      bool earlier = false;
      for (const GuideRow& other : table.Rows()) {
        if (&other == &row) break;
        earlier = earlier || other.name == row.name;
      }
      if (!earlier) std::abort();
    }
  }
  return 0;
}
