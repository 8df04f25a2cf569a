#pragma once
// The growable record list shared by the catalogue sources and the favourites.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plans/Split.h"

namespace domivex {

struct CEntry {
  std::int32_t id = 0;
  std::string key;
  std::string label;
  std::string note;
  std::string searchKey;

  bool IsBlank() const { return id == 0 && key.empty() && label.empty() && note.empty() && searchKey.empty(); }
  // Every term occurs in searchKey as a byte substring; true with no terms.
  bool MatchesAll(const CSplitArray& terms) const;
};

// Album line: title, TAB, address, TAB, "v2", TAB with every "(none)" removed.
std::string MakeAlbumLine(std::string_view title, std::string_view address);
// ASCII letters lowered; the trail byte of a two-byte character is left alone.
std::string LowerMb(std::string_view text);
void LowerInPlace(std::string& text);

class CEntryList {
 public:
  static constexpr int kGrowthStep = 3000;

  // Replaces the records by the albums of a catalogue source text; the count.
  int LoadEntriesFromText(std::string_view text);

  // Favourites: reads the file at path (no key), or `text` when path is empty.
  int LoadFavourites(const std::string& path, std::string_view text);
  // Rewrites the file at the remembered path, blank records left out.
  // 0 when written, 1 when it could not be (the old file is kept then).
  int SaveFavourites() const;
  // The favourites file's bytes for the records in use.
  std::string FavouritesText() const;
  // Appends (0, key, label, note) unless a record in use has that key.
  void AddEntry(const std::string& key, const std::string& label, const std::string& note);
  // Blanks the first record with that key: 0, or 1 when there is none.
  int ClearEntry(const std::string& key);

  const std::string& Path() const { return path_; }
  int Count() const { return count_; }
  int Capacity() const { return capacity_; }
  const CEntry& Record(int i) const { return records_[static_cast<size_t>(i)]; }

 private:
  void Reset(int lines);

  std::string path_;
  int count_ = 0;
  int capacity_ = 0;
  // Only the records in use are stored; capacity is kept as the list's own
  // bookkeeping so that growth happens at the same points.
  std::vector<CEntry> records_;
};

}  // namespace domivex
