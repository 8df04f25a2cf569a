#pragma once
// Every album the gallery knows, read once at start-up from the source files
// named in data/main.htm.
#include <string>
#include <string_view>
#include <vector>

#include "gallery/EntryList.h"
#include "plans/Split.h"

namespace domivex {

// The rows a search result goes to (the gallery page's album list).
class IMatchRows {
 public:
  virtual ~IMatchRows() = default;
  virtual int RowCount() const = 0;
  virtual void AppendRow(const std::string& text0, const std::string& text1, const std::string& text2) = 0;
};

struct CCatalogueSource {
  std::string line;
  CEntryList entries;
};

class CGalleryCatalogue {
 public:
  static constexpr size_t kMaxSources = 100;

  // Reads the source block of appFolder + "data/main.htm" and each source file.
  int LoadCatalogue(const std::string& appFolder);
  // Appends a row per album matching the terms; the list's row count afterwards.
  int FillMatches(const CSplitArray& terms, IMatchRows& list) const;

  const std::vector<CCatalogueSource>& Sources() const { return sources_; }
  size_t AlbumCount() const;

 private:
  std::vector<CCatalogueSource> sources_;
};

// The program's one catalogue, alive for the whole run. Waits for a load that
// StartLoadingCatalogue began; call it from one thread (the user interface's).
CGalleryCatalogue& GalleryCatalogue();
// Start-up: LoadCatalogue on a thread of its own, so that the window does not
// wait for a hundred thousand albums; the first use of the catalogue waits.
void StartLoadingCatalogue(const std::string& appFolder);

}  // namespace domivex
