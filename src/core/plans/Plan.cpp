#include "plans/Plan.h"

#include "common/FileUtil.h"
#include "common/Numbers.h"
#include "common/TextEncode.h"
#include "plans/PlanTexts.h"
#include "plans/Split.h"
#include "plans/TagFile.h"
#include "plans/WorkGuide.h"

namespace domivex {

namespace {

const char kCrLf[] = "\r\n";

void AppendTagValue(std::string& out, const char* tag, const std::string& value) {
  out += tag;
  out += kCrLf;
  out += value;
  out += kCrLf;
  out += kCrLf;
}

}  // namespace

void CPlan::LoadPlan(const std::string& planId, const std::string& planPath) {
  id = planId;
  path = planPath;
  CTextReader reader;
  reader.LoadFile(planPath);
  ParsePlanText(reader.Text());
}

void CPlan::ParsePlanText(std::string_view text) {
  CTagFile file;
  file.SetText(text);
  name = file.GetValue("[TASK_NAME]");
  rooms = file.GetValue("[TASK_ROOM]");
  halls = file.GetValue("[TASK_HALL]");
  kitchens = file.GetValue("[TASK_KITCHEN]");
  bathrooms = file.GetValue("[TASK_WC]");
  items.clear();

  CTextReader& reader = file.Reader();
  reader.Rewind();
  if (reader.FindTag("[CLASS_BEGIN]") != 0) return;
  std::string line;
  CSplitArray pieces;
  // Raw lines: "//" is no comment here and the exact "[CLASS_END]" alone ends the block.
  while (reader.ReadRawLine(line) == 0 && line != "[CLASS_END]") {
    PlanItem item;
    if (pieces.Split(line, '\t') <= 1) {
      item.category = line;
    } else {
      item.category = pieces.pieces[0];
      item.material = pieces.pieces[1];
      item.unitPrice = pieces.pieces[2];
      item.quantity = pieces.pieces[3];
      item.total = pieces.pieces[4];
    }
    item.guide = Guide(item.category);
    items.push_back(std::move(item));
  }
}

void CPlan::CollapseFieldBreaks() {
  for (std::string* text : {&name, &rooms, &halls, &kitchens, &bathrooms}) {
    if (HasBreaks(*text)) *text = CollapseBreaks(*text);
  }
  for (PlanItem& item : items) {
    for (std::string* text : {&item.category, &item.material, &item.unitPrice, &item.quantity, &item.total}) {
      if (HasBreaks(*text)) *text = CollapseBreaks(*text);
    }
  }
}

void CPlan::DashEmptyCounts() {
  for (std::string* count : {&rooms, &halls, &kitchens, &bathrooms}) {
    if (count->empty()) *count = "-";
  }
}

std::string CPlan::PlanFileText() {
  // Whatever way a TAB or line break got into a field, it must not reach the
  // file, where it would shift the columns or start a bogus item.
  CollapseFieldBreaks();
  DashEmptyCounts();
  std::string out;
  out.reserve(200 + items.size() * 64);
  AppendTagValue(out, "[TASK_NAME]", name);
  AppendTagValue(out, "[TASK_ROOM]", rooms);
  AppendTagValue(out, "[TASK_HALL]", halls);
  AppendTagValue(out, "[TASK_KITCHEN]", kitchens);
  AppendTagValue(out, "[TASK_WC]", bathrooms);
  out += "[CLASS_BEGIN]\r\n";
  for (const PlanItem& item : items) {
    out += item.category;
    out += '\t';
    out += item.material;
    out += '\t';
    out += item.unitPrice.empty() ? std::string("0") : item.unitPrice;
    out += '\t';
    out += item.quantity.empty() ? std::string("1") : item.quantity;
    out += '\t';
    out += item.total;
    out += '\t';
    out += kCrLf;
  }
  out += "[CLASS_END]\r\n";
  return out;
}

int CPlan::SavePlan() { return WriteFileReplace(path, PlanFileText()); }

std::string CPlan::Guide(const std::string& category) const {
  return guideTable ? guideTable->LookupGuide(category, "readme") : std::string();
}

int CPlan::AddItem(const std::string& category, const std::string& material, const std::string& unitPrice,
                   const std::string& quantity) {
  PlanItem item;
  item.category = CollapseBreaks(category);
  item.material = CollapseBreaks(material);
  item.unitPrice = CollapseBreaks(unitPrice);
  item.quantity = CollapseBreaks(quantity);
  item.guide = Guide(item.category);
  items.push_back(std::move(item));
  const int index = static_cast<int>(items.size()) - 1;
  RecalcItemTotal(index);
  SetModified(0);
  SavePlan();
  return index;
}

int CPlan::DeleteTickedItems() {
  int removed = 0;
  for (int i = static_cast<int>(items.size()) - 1; i >= 0; --i) {
    if (IsTicked(i)) {
      items.erase(items.begin() + i);
      ++removed;
    }
  }
  if (removed == 0) return 0;
  SetModified(0);
  SavePlan();
  return removed;
}

int CPlan::MoveItem(int from, int to) {
  PlanItem item = std::move(items[from]);
  items.erase(items.begin() + from);
  if (item.unitPrice.empty()) item.unitPrice = "0.00";
  if (item.quantity.empty()) item.quantity = "1";
  item.tick = "000";
  item.guide = Guide(item.category);
  items.insert(items.begin() + to, std::move(item));
  SetModified(1);
  return to;
}

int CPlan::MoveItemUp(int i) {
  if (!Valid(i) || i == 0) return -1;
  return MoveItem(i, i - 1);
}

int CPlan::MoveItemDown(int i) {
  if (!Valid(i) || i >= static_cast<int>(items.size()) - 1) return -1;
  return MoveItem(i, i + 1);
}

void CPlan::ToggleTick(int i) {
  if (!Valid(i)) return;
  items[i].tick = IsTicked(i) ? plantext::Unticked() : plantext::Ticked();
}

bool CPlan::IsTicked(int i) const { return Valid(i) && items[i].tick == plantext::Ticked(); }

void CPlan::SetItemField(int i, ItemField field, const std::string& typed) {
  if (!Valid(i)) return;
  const std::string text = CollapseBreaks(typed);
  SetModified(1);
  PlanItem& item = items[i];
  switch (field) {
    case ItemField::Category:
      item.category = text;
      item.guide = Guide(text);
      break;
    case ItemField::Material:
      item.material = text;
      break;
    case ItemField::UnitPrice:
      item.unitPrice = FormatFixed(NumberValue(TrimView(text)));
      RecalcItemTotal(i);
      break;
    case ItemField::Quantity:
      item.quantity = FormatFixed(NumberValue(TrimView(text)));
      RecalcItemTotal(i);
      break;
  }
}

void CPlan::RecalcItemTotal(int i) {
  if (!Valid(i)) return;
  PlanItem& item = items[i];
  const double price = NumberValue(item.unitPrice.empty() ? std::string_view("0.00") : item.unitPrice);
  const double quantity = NumberValue(item.quantity.empty() ? std::string_view("1") : item.quantity);
  // + 0.0 turns the -0 of 0 × -5 into 0: "-0.000000" is no amount.
  item.total = FormatFixed(price * quantity + 0.0);
}

void CPlan::SetModified(int v) {
  if (trackChanges == 0) return;
  modified = v;
  if (onModifiedChanged) onModifiedChanged();
}

std::string CPlan::PlanCaption() {
  DashEmptyCounts();
  return name + "(" + rooms + plantext::Room() + halls + plantext::Hall() + kitchens +
         plantext::KitchenInCaption() + bathrooms + plantext::Bath() + ")";
}

std::string CPlan::PageTitle() { return PlanCaption() + (modified == 1 ? "(*)" : ""); }

}  // namespace domivex
