/*
 * Keeps a list of entries read from TAB-separated lines, either albums or favourites. Album lines
 * become a rebuilt line plus a lower-case search key, which MatchesAll tests; favourites keep a
 * number and three texts, and are written back in the same field order. Both loaders reset the
 * list before filling it, and the path given to LoadFavourites is where SaveFavourites writes.
 */
#include "gallery/EntryList.h"

#include <cstdlib>
#include <cstring>

#include "common/TextEncode.h"
#include "plans/TextReader.h"

namespace domivex {

namespace {

const std::string_view kNone = "(none)";

}  // namespace

// Every non-empty term must occur somewhere in the search key, so an empty list matches any entry.
// Bytes are compared exactly and the key is lower-cased, so terms need the same folding as LowerMb
// gives.
bool CEntry::MatchesAll(const CSplitArray& terms) const {
  for (int i = 0; i < terms.count; ++i) {
    const std::string& term = terms.pieces[static_cast<size_t>(i)];
    if (term.empty()) continue;
    if (!::memmem(searchKey.data(), searchKey.size(), term.data(), term.size())) return false;
  }
  return true;
}

std::string MakeAlbumLine(std::string_view title, std::string_view address) {
  std::string line;
  line.reserve(title.size() + address.size() + 6);
  line.append(title).append("\t").append(address).append("\tv2\t");
  // "(none)" may also span the joins (title ending "(no", address starting "ne)").
  if (line.find(kNone) == std::string::npos) return line;
  return ReplaceAll(line, kNone, "");
}

void LowerInPlace(std::string& out) {
  for (size_t i = 0; i < out.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(out[i]);
    if (c >= 0x80) {
      ++i;  // the trail byte may look like an ASCII letter
    } else if (c >= 'A' && c <= 'Z') {
      out[i] = static_cast<char>(c + 32);
    }
  }
}

std::string LowerMb(std::string_view text) {
  std::string out(text);
  LowerInPlace(out);
  return out;
}

// Here capacity_ is just a number with room for later additions; the loaders and AddEntry reserve
// the memory.
void CEntryList::Reset(int lines) {
  records_.clear();
  records_.shrink_to_fit();
  count_ = 0;
  capacity_ = lines + kGrowthStep;
}

int CEntryList::LoadEntriesFromText(std::string_view text) {
  // Drops the path of an earlier LoadFavourites, so this list is not tied to that file.
  path_.clear();
  CTextReader reader;
  reader.SetText(text);
  const int lines = reader.CountLines();
  Reset(lines);
  records_.reserve(static_cast<size_t>(lines));
  std::string line;
  while (reader.ReadLine(line) == 0) {
    CEntry& entry = records_.emplace_back();
    ++count_;
    // Pieces as a TAB split keeping empty ones: title, address, category words.
    const std::string_view all(line);
    const size_t tab1 = all.find('\t');
    const std::string_view title = all.substr(0, tab1);
    // The record is already added, so a line without a title still takes a place and record
    // positions match line numbers.
    if (title.empty()) continue;
    std::string_view address, words;
    if (tab1 != std::string_view::npos) {
      const size_t tab2 = all.find('\t', tab1 + 1);
      address = all.substr(tab1 + 1, tab2 == std::string_view::npos ? std::string_view::npos : tab2 - tab1 - 1);
      // Without a third TAB the length stays huge and substr stops at the line's end: "Sea", TAB,
      // "addr", TAB, "blue" gives the words "blue".
      if (tab2 != std::string_view::npos) words = all.substr(tab2 + 1, all.find('\t', tab2 + 1) - tab2 - 1);
    }
    entry.key = MakeAlbumLine(title, address);
    entry.searchKey.reserve(title.size() + words.size());
    entry.searchKey.append(title).append(words);
    LowerInPlace(entry.searchKey);
  }
  // Keeps capacity_ from falling below count_, because AddEntry grows the list when the two are
  // equal.
  if (count_ > capacity_) capacity_ = count_;
  return count_;
}

int CEntryList::LoadFavourites(const std::string& path, std::string_view text) {
  path_ = path;
  CTextReader reader;
  // A non-empty path wins, and text is then ignored.
  if (!path.empty()) {
    reader.LoadFile(path);
  } else {
    reader.SetText(text);
  }
  Reset(reader.CountLines());
  CSplitArray pieces;
  std::string line;
  while (reader.ReadLine(line) == 0) {
    pieces.Split(line, '\t');
    CEntry& entry = records_.emplace_back();
    // atoi gives 0 when the first field does not start with a number.
    entry.id = static_cast<std::int32_t>(std::atoi(pieces.pieces[0].c_str()));
    if (pieces.count > 1) entry.key = pieces.pieces[1];
    if (pieces.count > 2) entry.label = pieces.pieces[2];
    if (pieces.count > 3) entry.note = pieces.pieces[3];
    ++count_;
  }
  if (count_ > capacity_) capacity_ = count_;
  return count_;
}

std::string CEntryList::FavouritesText() const {
  std::string text;
  for (const CEntry& e : records_) {
    if (e.IsBlank()) continue;
    text += std::to_string(e.id);
    // A TAB also follows the last field, so a reader splitting at TABs finds the note closed off
    // from the line end.
    text.append("\t").append(e.key).append("\t").append(e.label).append("\t").append(e.note).append("\t\r\n");
  }
  return text;
}

int CEntryList::SaveFavourites() const {
  CTextReader writer;
  writer.SetText(FavouritesText());
  return writer.SaveFile(path_);
}

void CEntryList::AddEntry(const std::string& key, const std::string& label, const std::string& note) {
  // A key already present leaves the list unchanged, with the older label and note kept.
  for (const CEntry& e : records_) {
    if (e.key == key) return;
  }
  if (count_ == capacity_) {
    capacity_ += kGrowthStep;
    records_.reserve(static_cast<size_t>(capacity_));
  }
  CEntry& entry = records_.emplace_back();
  entry.key = key;
  entry.label = label;
  entry.note = note;
  ++count_;
}

int CEntryList::ClearEntry(const std::string& key) {
  for (CEntry& e : records_) {
    if (e.key == key) {
      // Blanks the first match in place instead of erasing it, so the other entries keep their
      // positions and count_ stays the same.
      e = CEntry{};
      return 0;
    }
  }
  return 1;
}

}  // namespace domivex
