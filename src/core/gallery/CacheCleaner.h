#pragma once
// The picture caches (imgsave/, inisave/) and generated pages (temp/) grow
// without limit; the tools menu shows their size and empties them.
#include <cstdint>
#include <string>

namespace domivex {

struct CacheUsage {
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
};

// What imgsave/, inisave/ and temp/ below the program folder hold.
CacheUsage MeasureCaches(const std::string& appFolder);
// Deletes the files in those folders (the folders stay); what was removed.
CacheUsage EmptyCaches(const std::string& appFolder);
// "12.3 MB" style text for a byte count, ASCII.
std::string FormatBytes(std::uint64_t bytes);

}  // namespace domivex
