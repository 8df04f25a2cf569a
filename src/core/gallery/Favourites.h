#pragma once
// The user's favourite albums: one list for the whole run, saved after every change.
#include <string>
#include <string_view>

#include "gallery/EntryList.h"

namespace domivex {

// The program's one favourites list.
CEntryList& Favourites();

// Moves (or adds) the album to the newest position and saves: 0 when saved,
// 1 when the file could not be written (the change stays in memory).
int AddFavourite(CEntryList& list, const std::string& albumAddress, const std::string& title,
                 const std::string& tag);
// Blanks the favourite named by a row text (title, TAB, address, TAB, tag) and saves.
int DeleteFavourite(CEntryList& list, std::string_view rowText);
// label, TAB, key, TAB, note, TAB: a row of the favourites list, shaped like an album line.
std::string FavouriteRowText(const CEntry& entry);

}  // namespace domivex
