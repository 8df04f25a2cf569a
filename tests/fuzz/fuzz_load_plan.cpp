// Any bytes as a plan file: loading must not crash, and saving what was loaded
// must give a file that loads to the same items (after the save's placeholders).
// The bytes are parsed in memory (loading a file only reads it and cuts at a NUL),
// so parallel runs share no scratch file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "plans/Plan.h"

using namespace domivex;

namespace {

// Header values that a reader could take for a tag, a comment or a missing value
// do not survive a save and a load; only plans without them must be stable.
bool StableValue(const std::string& v) {
  return !v.empty() && v[0] != '[' && v.compare(0, 2, "//") != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CPlan plan;
  plan.ParsePlanText(std::string_view(reinterpret_cast<const char*>(data), size));
  CPlan again;
  again.ParsePlanText(plan.PlanFileText());
  for (const std::string* v : {&again.name, &again.rooms, &again.halls, &again.kitchens, &again.bathrooms}) {
    if (!StableValue(*v)) return 0;
  }
  CPlan third;
  third.ParsePlanText(again.PlanFileText());
  // One save normalises; from then on a save and a load are a fixed point.
  if (third.items.size() != again.items.size()) std::abort();
  for (size_t i = 0; i < again.items.size(); ++i) {
    if (third.items[i].category != again.items[i].category || third.items[i].total != again.items[i].total) std::abort();
  }
  return 0;
}
