/*
 * Measures and empties the cache folders through one shared walk, which goes down each folder and
 * hands regular files and links to a visitor. Measuring adds up sizes during the walk, while
 * emptying gathers the entries first and deletes them afterwards. File system errors come back as
 * error codes, so a missing folder simply counts as empty.
 */
#include "gallery/CacheCleaner.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

namespace domivex {

namespace {

namespace fs = std::filesystem;

const char* const kFolders[] = {"imgsave", "inisave", "temp"};

template <typename Visit>
void ForEachCachedFile(const std::string& appFolder, Visit visit) {
  for (const char* name : kFolders) {
    std::error_code ec;
    fs::recursive_directory_iterator it(fs::path(appFolder) / name, ec), end;
    // An error ends the walk of this folder; the next one starts with a fresh code.
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code statError;
      // Links are counted and removed as links, never followed out of the folder.
      if (it->is_symlink(statError) || it->is_regular_file(statError)) visit(*it);
    }
  }
}

}  // namespace

CacheUsage MeasureCaches(const std::string& appFolder) {
  CacheUsage usage;
  ForEachCachedFile(appFolder, [&usage](const fs::directory_entry& entry) {
    std::error_code ec;
    // A link counts as one file of 0 bytes, since file_size would report its target.
    const auto size = entry.is_symlink(ec) ? 0 : entry.file_size(ec);
    usage.bytes += ec ? 0 : size;
    ++usage.files;
  });
  return usage;
}

CacheUsage EmptyCaches(const std::string& appFolder) {
  CacheUsage removed;
  // Deleting during the walk would leave it unspecified whether the iterator still sees the
  // removed files.
  std::vector<fs::directory_entry> entries;
  ForEachCachedFile(appFolder, [&entries](const fs::directory_entry& entry) { entries.push_back(entry); });
  for (const fs::directory_entry& entry : entries) {
    std::error_code ec;
    const auto size = entry.is_symlink(ec) ? 0 : entry.file_size(ec);
    // remove returns false without an error when the file is already gone, so such a file is not
    // counted.
    if (fs::remove(entry.path(), ec) && !ec) {
      removed.bytes += size;
      ++removed.files;
    }
  }
  return removed;
}

std::string FormatBytes(std::uint64_t bytes) {
  char text[64];
  // Each unit starts at its exact power of 1024: 1023 gives "1023 B" and 1536 gives "1.5 KB".
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  } else if (bytes < 1024ull * 1024) {
    std::snprintf(text, sizeof text, "%.1f KB", static_cast<double>(bytes) / 1024.0);
  } else if (bytes < 1024ull * 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  } else {
    std::snprintf(text, sizeof text, "%.2f GB", static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0));
  }
  return text;
}

}  // namespace domivex
