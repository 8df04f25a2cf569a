#pragma once
// One budget plan in memory: its counts, its ordered cost items, and the item
// rules (normalising, totals, which commands save and which only mark).
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "plans/Fees.h"
#include "plans/Settlement.h"

namespace domivex {

class CWorkGuideTable;

struct PlanItem {
  std::string tick = "000";  // "是" (GBK) when ticked
  std::string category;
  std::string material;
  std::string unitPrice;
  std::string quantity;
  std::string total;
  std::string guide;  // readme of the category; never stored
  // Fields after the fifth, each "name=value" (unit, room tie, ...), in file
  // order and joined by TABs as in the file (one string: an item reads and
  // writes as fast as one without); the ones this version does not know are
  // written back as they came. ItemExtra and SetItemExtra read and change them.
  std::string extras{};

};

// A room of the flat, measured in metres; openings is the area of its doors
// and windows in square metres. Sizes stay the texts the user typed.
struct PlanRoom {
  std::string id;  // a number that items tie to; never reused within a plan
  std::string name;
  std::string length, width, height, openings;
};

enum class ItemField { Category, Material, UnitPrice, Quantity };

class CPlan {
 public:
  std::string id;
  std::string path;
  std::string name;
  std::string rooms, halls, kitchens, bathrooms;
  std::vector<PlanItem> items;
  std::vector<PlanRoom> roomList;
  PlanFees fees;
  std::vector<PlanPayment> payments;
  // Whatever follows "[CLASS_END]" besides the rooms, kept byte for byte.
  std::string trailingBlocks;
  int modified = 0;
  int trackChanges = 1;

  // Where the plan looks up guide texts; may stay null (no guides then).
  const CWorkGuideTable* guideTable = nullptr;
  // Called whenever `modified` is set, so the editor can refresh its tab title.
  std::function<void()> onModifiedChanged;

  // Fills the plan from the file at `planPath`; a missing file gives empty texts and no items.
  void LoadPlan(const std::string& planId, const std::string& planPath);
  // Fills the plan from a plan text.
  void ParsePlanText(std::string_view text);
  // The file's bytes as SavePlan writes them; empty counts become "-" in the plan too.
  std::string PlanFileText();
  // Rewrites the file safely; 0 when written, 1 when it cannot be (the file is kept).
  int SavePlan();

  int AddItem(const std::string& category, const std::string& material, const std::string& unitPrice,
              const std::string& quantity);
  // Removes the ticked items and saves; returns how many were removed (0: nothing ticked).
  int DeleteTickedItems();
  // Returns the item's new index, or -1 when it cannot move.
  int MoveItemUp(int i);
  int MoveItemDown(int i);
  void ToggleTick(int i);
  bool IsTicked(int i) const;
  void SetItemField(int i, ItemField field, const std::string& text);
  void RecalcItemTotal(int i);
  void SetModified(int v);
  std::string PlanCaption();
  std::string PageTitle();

 private:
  bool Valid(int i) const { return i >= 0 && i < static_cast<int>(items.size()); }
  std::string Guide(const std::string& category) const;
  int MoveItem(int from, int to);
  void DashEmptyCounts();
  void CollapseFieldBreaks();
  void ParseTrailingBlocks(std::string_view tail);
};

}  // namespace domivex
