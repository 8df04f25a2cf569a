/*
 * Edits a favourites list by album address and saves it after each change; a row carries the
 * address between two tabs, which is how DeleteFavourite finds the record again.
 */
#include "gallery/Favourites.h"

#include "plans/Split.h"

namespace domivex {

CEntryList& Favourites() {
  static CEntryList list;
  return list;
}

int AddFavourite(CEntryList& list, const std::string& albumAddress, const std::string& title,
                 const std::string& tag) {
  // Cleared first, because AddEntry adds nothing while a record in use has this key.
  list.ClearEntry(albumAddress);
  list.AddEntry(albumAddress, title, tag);
  return list.SaveFavourites();
}

int DeleteFavourite(CEntryList& list, std::string_view rowText) {
  CSplitArray pieces;
  pieces.Split(rowText, '\t');
  list.ClearEntry(pieces.count > 1 ? pieces.pieces[1] : std::string());
  return list.SaveFavourites();
}

std::string FavouriteRowText(const CEntry& entry) {
  std::string row;
  row.reserve(entry.label.size() + entry.key.size() + entry.note.size() + 3);
  row.append(entry.label).append("\t").append(entry.key).append("\t").append(entry.note).append("\t");
  return row;
}

}  // namespace domivex
