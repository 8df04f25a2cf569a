// Any bytes as the configuration's guide table: loading and lookups must not crash.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "plans/WorkGuide.h"

using namespace domivex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/domivex_fuzz_main_" + std::to_string(::getpid()) + ".htm";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) return 0;
  }
  CWorkGuideTable table;
  table.LoadGuide(path);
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
