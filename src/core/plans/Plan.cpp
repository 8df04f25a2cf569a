#include "plans/Plan.h"

#include <algorithm>
#include <array>

#include "common/Decimal.h"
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

// "%f" of the typed number, rounded from its decimal digits (0.1234565 is
// 0.123457, where its double gives 0.123456); doubles for exponents.
std::string SixDecimals(std::string_view typed) {
  Decimal value;
  if (Decimal::ReadLeading(TrimView(typed), value)) return value.Fixed(6);
  return FormatFixed(NumberValue(TrimView(typed)));
}

// Each TAB-separated extra with its own breaks collapsed; the TABs between them stay.
std::string CollapseExtras(std::string_view extras) {
  std::string out;
  for (size_t pos = 0; pos <= extras.size();) {
    size_t tab = extras.find('\t', pos);
    if (tab == std::string_view::npos) tab = extras.size();
    if (pos > 0) out += '\t';
    out += CollapseBreaks(extras.substr(pos, tab - pos));
    pos = tab + 1;
  }
  return out;
}

}  // namespace

void CPlan::LoadPlan(
const std::string& planId, const std::string& planPath) {
  id = planId;
  path = planPath;
  // The file's length ends it, not a NUL inside: everything after one is still the plan.
  std::string bytes;
  if (ReadWholeFile(planPath, bytes) != ReadResult::Ok) bytes.clear();
  ParsePlanText(bytes);
}

void CPlan::ParsePlanText(std::string_view whole) {
  // A NUL or other control byte (from a paste, an import or another program) is
  // no part of any field; dropped here, the rest of the plan reads as it should.
  std::string cleaned;
  std::string_view text = whole;
  if (HasStrayControls(whole)) {
    cleaned = WithoutControls(whole);
    text = cleaned;
  }
  CTagFile file;
  file.SetText(text);
  name = file.GetValue("[TASK_NAME]");
  rooms = file.GetValue("[TASK_ROOM]");
  halls = file.GetValue("[TASK_HALL]");
  kitchens = file.GetValue("[TASK_KITCHEN]");
  bathrooms = file.GetValue("[TASK_WC]");
  items.clear();
  roomList.clear();
  fees = PlanFees();
  payments.clear();
  trailingBlocks.clear();

  CTextReader& reader = file.Reader();
  reader.Rewind();
  if (reader.FindTag("[CLASS_BEGIN]") != 0) return;
  // Raw lines: "//" is no comment here and the exact "[CLASS_END]" alone ends the block.
  // Lines and pieces are views into the text, so each field is copied once, into its item.
  const std::string_view all = reader.Text();
  size_t at = reader.Position();
  // Each line ends in a line feed: one item per line at most.
  items.reserve(CountByte(all.substr(at), '\n'));

  std::array<std::string_view, 5> pieces;
  while (true) {
    while (at < all.size() && (all[at] == '\r' || all[at] == '\n')) ++at;
    if (at >= all.size()) return;
    // One pass over the line finds its first five TABs and its end (the first
    // CR or LF); what follows the fifth TAB is the extras, kept as they stand.
    // At TAB: empty pieces kept, no empty piece after a final TAB.
    int count = 0;
    size_t pos = at, end, extras = std::string_view::npos;
    while (true) {
      if (count == 5) {
        extras = pos;
        end = FindLineEnd(all, pos);
        break;
      }
      end = FindBreak(all, pos);
      if (end < all.size() && all[end] == '\t') {
        pieces[count++] = all.substr(pos, end - pos);
        pos = end + 1;
        continue;
      }
      if (pos < end) pieces[count++] = all.substr(pos, end - pos);
      break;
    }
    const std::string_view line = all.substr(at, end - at);
    at = end;
    if (line == "[CLASS_END]") break;

    PlanItem& item = items.emplace_back();
    if (count <= 1) {
      item.category = line;
    } else {
      std::string* fields[] = {&item.category, &item.material, &item.unitPrice, &item.quantity, &item.total};
      for (int f = 0; f < count; ++f) fields[f]->assign(pieces[f]);
      if (extras < end) {
        std::string_view rest = all.substr(extras, end - extras);
        // The writer ends every field with a TAB; that last one is no field of its own.
        if (rest.back() == '\t') rest.remove_suffix(1);
        item.extras.assign(rest);
      }
    }
    item.guide = Guide(item.category);
  }
  ParseTrailingBlocks(all.substr(at));
}


void CPlan::ParseTrailingBlocks(std::string_view tail) {
  // The tail starts at the line break of "[CLASS_END]", which the writer puts back itself.
  if (tail.substr(0, 2) == "\r\n") {
    tail.remove_prefix(2);
  } else if (!tail.empty() && (tail[0] == '\n' || tail[0] == '\r')) {
    tail.remove_prefix(1);
  }
  // Line by line with their breaks, so that what is not ours goes back unchanged.
  bool inRooms = false, inFees = false, inPayments = false;
  std::string feeLines, paymentLines;
  size_t at = 0;
  while (at < tail.size()) {
    size_t end = tail.find('\n', at);
    end = end == std::string_view::npos ? tail.size() : end + 1;
    const std::string_view whole = tail.substr(at, end - at);
    at = end;
    std::string_view line = whole;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (inPayments) {
      if (line == "[PAY_END]") {
        inPayments = false;
        payments = ReadPaymentLines(paymentLines);
      } else {
        paymentLines.append(whole);
      }
    } else if (!inRooms && !inFees && line == "[PAY_BEGIN]") {
      inPayments = true;
    } else if (inFees) {
      if (line == "[FEE_END]") {
        inFees = false;
        fees = ReadFeeLines(feeLines);
      } else {
        feeLines.append(whole);
      }
    } else if (!inRooms && line == "[FEE_BEGIN]") {
      inFees = true;
    } else if (!inRooms && line == "[ROOM_BEGIN]") {
      inRooms = true;
    } else if (inRooms && line == "[ROOM_END]") {
      inRooms = false;
    } else if (inRooms) {
      CSplitArray fields;
      if (line.empty() || fields.Split(line, '\t') < 2) continue;
      PlanRoom room;
      room.id = fields.pieces[0];
      room.name = fields.pieces[1];
      room.length = fields.pieces[2];
      room.width = fields.pieces[3];
      room.height = fields.pieces[4];
      room.openings = fields.pieces[5];
      roomList.push_back(std::move(room));
    } else {
      trailingBlocks.append(whole);
    }
  }
  // A block cut off at the end of the file still counts.
  if (inFees) fees = ReadFeeLines(feeLines);
  if (inPayments) payments = ReadPaymentLines(paymentLines);
}

void CPlan::CollapseFieldBreaks() {
  for (std::string* text : {&name, &rooms, &halls, &kitchens, &bathrooms}) {
    if (HasBreaks(*text)) *text = CollapseBreaks(*text);
  }
  for (PlanItem& item : items) {
    for (std::string* text : {&item.category, &item.material, &item.unitPrice, &item.quantity, &item.total}) {
      if (HasBreaks(*text)) *text = CollapseBreaks(*text);
    }
    // The extras' TABs are theirs; a line break or other control byte in them is not.
    if (HasControlsBesideTab(item.extras)) item.extras = CollapseExtras(item.extras);
  }
  for (PlanRoom& room : roomList) {
    for (std::string* text : {&room.id, &room.name, &room.length, &room.width, &room.height, &room.openings}) {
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
  size_t size = 200 + trailingBlocks.size() + roomList.size() * 48;
  for (const PlanItem& item : items) {
    size += item.category.size() + item.material.size() + item.unitPrice.size() + item.quantity.size() +
            item.total.size() + 8;
    size += item.extras.size() + 1;
  }
  out.reserve(size);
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
    if (!item.extras.empty()) {
      out += item.extras;
      out += '\t';
    }

    out += kCrLf;
  }
  out += "[CLASS_END]\r\n";
  // Rooms and other blocks come after the items, where a reader of item lines never looks.
  if (!roomList.empty()) {
    out += "[ROOM_BEGIN]\r\n";
    for (const PlanRoom& room : roomList) {
      for (const std::string* field : {&room.id, &room.name, &room.length, &room.width, &room.height, &room.openings}) {
        out += *field;
        out += '\t';
      }
      out += kCrLf;
    }
    out += "[ROOM_END]\r\n";
  }
  out += FeeBlock(fees);
  out += PaymentBlock(payments);
  out += trailingBlocks;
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
      item.unitPrice = SixDecimals(text);
      RecalcItemTotal(i);
      break;
    case ItemField::Quantity:
      item.quantity = SixDecimals(text);
      RecalcItemTotal(i);
      break;
  }
}

void CPlan::RecalcItemTotal(int i) {
  if (!Valid(i)) return;
  PlanItem& item = items[i];
  const std::string_view priceText = item.unitPrice.empty() ? std::string_view("0.00") : item.unitPrice;
  const std::string_view quantityText = item.quantity.empty() ? std::string_view("1") : item.quantity;
  // The product of the decimals as typed, to six decimals half away from
  // zero, in the file's "%f" form; doubles only for what does not fit.
  Decimal price, quantity, product;
  if (Decimal::ReadLeading(priceText, price) && Decimal::ReadLeading(quantityText, quantity) &&
      Decimal::Multiply(price, quantity, product)) {
    item.total = product.Fixed(6);
    return;
  }
  // + 0.0 turns the -0 of 0 × -5 into 0: "-0.000000" is no amount.
  item.total = FormatFixed(NumberValue(priceText) * NumberValue(quantityText) + 0.0);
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
