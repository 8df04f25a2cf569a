#pragma once
// A priced draft from the flat alone: the rooms as measured (or a total floor
// area split by the usual shares of the 户型), the usual works of each kind of
// room tied to its measures, priced from the library. The rules are a table in
// res/ that a person can read and change.
#include <string>
#include <string_view>
#include <vector>

#include "plans/Plan.h"

namespace domivex {

class CPriceLibrary;

struct DraftRules {
  struct Kind {
    std::string kind;                // GBK: 客厅, 卧室, 厨房, 卫生间
    std::vector<std::string> words;  // a room whose name holds one of them is of this kind
  };
  struct Share {
    std::string kind;
    std::string share, height, openings;  // decimal texts
  };
  struct Work {
    std::vector<std::string> kinds;  // "全屋": once, for the whole flat
    std::string category, material, unit, measure, waste;
  };
  std::vector<Kind> kinds;
  std::vector<Share> shares;
  std::vector<Work> works;
  int skippedLines = 0;
};

const DraftRules& DefaultDraftRules();
DraftRules ReadDraftRules(std::string_view text);

// The kind of a room by its name (GBK); empty when none fits.
std::string RoomKind(const DraftRules& rules, std::string_view name);

// The rooms of a 户型 whose total floor area (square metres, decimal text) is
// split by the shares: 客厅, 主卧, 次卧 …, 厨房, 卫生间 …; square rooms of that
// area. Empty when the area is no size above 0 or there are no rooms.
std::vector<PlanRoom> RoomsFromArea(int bedrooms, int halls, int kitchens, int bathrooms, std::string_view area,
                                    const DraftRules& rules = DefaultDraftRules());

struct DraftLine {
  PlanItem item;   // tied to its room, quantity and total worked out, priced when the library knows it
  std::string room;  // GBK: the room's name, or 全屋
  bool priced = false;
  bool keep = true;  // ticked: goes into the plan
};

// The usual works of the plan's rooms (the plan gives rooms and nothing else is read).
std::vector<DraftLine> MakeDraft(const CPlan& plan, const CPriceLibrary& library,
                                 const DraftRules& rules = DefaultDraftRules());
// Appends the ticked lines to the plan's items.
void KeepDraft(CPlan& plan, const std::vector<DraftLine>& lines);

}  // namespace domivex
