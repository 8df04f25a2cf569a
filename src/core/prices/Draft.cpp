/*
 * Turns a table of rules into draft plan lines. ReadDraftRules parses the kinds, shares and works;
 * RoomsFromArea uses the shares to make up rooms when only a total area is known, and MakeDraft
 * matches works to rooms through RoomKind, works out quantities and adds library prices. KeepDraft
 * then copies the lines still marked keep into the plan. Rule texts and room names are compared as
 * GBK bytes, so literals from this source are converted first.
 */
#include "prices/Draft.h"

#include <algorithm>
#include <cmath>

#include "common/Decimal.h"
#include "common/Gbk.h"
#include "common/Numbers.h"
#include "common/TextEncode.h"
#include "plans/Rooms.h"
#include "prices/PriceLibrary.h"
#include "prices/PriceTexts.h"

namespace domivex {

namespace embedded {
extern const unsigned char draft_rules[];
extern const std::size_t draft_rules_size;
}  // namespace embedded

namespace {

// The literals here are UTF-8 but the texts they meet are GBK; unconverted they would not match.
std::string U(const char* utf8) { return Gbk::FromUtf8(utf8); }

// Splits at the separator, trims the words and drops empty ones. The separator must not be empty,
// or the position would not advance.
std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> out;
  const std::string separator = quotetext::WordSeparator();
  std::size_t at = 0;
  while (true) {
    const std::size_t next = text.find(separator, at);
    const std::string_view word = TrimView(text.substr(at, next == std::string_view::npos ? text.npos : next - at));
    if (!word.empty()) out.emplace_back(word);
    if (next == std::string_view::npos) return out;
    at = next + separator.size();
  }
}

// Empty fields are kept, unlike in Words, because the callers pick columns by index.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (true) {
    const std::size_t tab = line.find('\t', at);
    fields.push_back(TrimView(line.substr(at, tab == std::string_view::npos ? line.npos : tab - at)));
    if (tab == std::string_view::npos) return fields;
    at = tab + 1;
  }
}

}  // namespace

// A section heading decides how the lines below it are read, until the next heading. Lines that do
// not fit their section, or that come before the first heading, are counted in skippedLines and
// otherwise ignored.
DraftRules ReadDraftRules(std::string_view text) {
  DraftRules rules;
  enum { None, Kinds, Shares, Works } section = None;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = TrimView(text.substr(start, end - start));
    // May land one past the end of the text; the loop condition then stops.
    start = end + 1;
    if (line.empty() || line.substr(0, 2) == "//") continue;
    if (line == U("[房间类型]")) { section = Kinds; continue; }
    if (line == U("[面积份额]")) { section = Shares; continue; }
    if (line == U("[项目]")) { section = Works; continue; }
    const auto f = Fields(line);
    Decimal d;
    // From here on d only receives the results of number checks; the rules keep the decimal texts
    // themselves.
    if (section == Kinds && f.size() >= 2 && !f[0].empty()) {
      rules.kinds.push_back({std::string(f[0]), Words(f[1])});
    } else if (section == Shares && f.size() >= 4 && Decimal::ReadWhole(f[1], d) && Decimal::ReadWhole(f[2], d) &&
               Decimal::ReadWhole(f[3], d)) {
      rules.shares.push_back({std::string(f[0]), std::string(f[1]), std::string(f[2]), std::string(f[3])});
    } else if (section == Works && f.size() >= 6 && !f[1].empty() &&
               MeasureFromKey(f[4].substr(0, f[4].find('@'))) != RoomMeasure::None && Decimal::ReadWhole(f[5], d)) {
      rules.works.push_back({Words(f[0]), std::string(f[1]), std::string(f[2]), std::string(f[3]),
                             std::string(f[4]), std::string(f[5])});
    } else {
      ++rules.skippedLines;
    }
  }
  return rules;
}

const DraftRules& DefaultDraftRules() {
  // Parsed once, on the first call; the returned reference stays valid for later callers.
  static const DraftRules rules = ReadDraftRules(
      std::string_view(reinterpret_cast<const char*>(embedded::draft_rules), embedded::draft_rules_size));
  return rules;
}

// The first kind in table order with a word inside the name wins, so a name that fits two kinds
// goes to the earlier one.
std::string RoomKind(const DraftRules& rules, std::string_view name) {
  for (const DraftRules::Kind& kind : rules.kinds) {
    for (const std::string& word : kind.words) {
      if (name.find(word) != std::string_view::npos) return kind.kind;
    }
  }
  return {};
}

std::vector<PlanRoom> RoomsFromArea(int bedrooms, int halls, int kitchens, int bathrooms, std::string_view area,
                                    const DraftRules& rules) {
  Decimal total;
  double check = 0;
  if (!ReadSize(area, check) || check <= 0 || !Decimal::ReadWhole(AsciiNumberText(area), total)) return {};
  struct Wanted {
    std::string name, kind;
  };
  std::vector<Wanted> wanted;
  auto add = [&](int count, const char* first, const char* more, const char* kind) {
    // At most 9 rooms per call; zero or a negative count adds none.
    for (int i = 0; i < std::min(count, 9); ++i) {
      std::string name = U(i == 0 ? first : more);
      // A second 次卧 or 卫生间 is numbered, so every room keeps a name of its own.
      for (const Wanted& w : wanted) {
        // The number is the room's place in its own group: three bedrooms become 主卧, 次卧 and 次卧3.
        if (w.name == name) name += std::to_string(i + 1);
      }
      wanted.push_back({name, U(kind)});
    }
  };
  // The order of these calls is the order of the rooms, and so of the ids given below.
  add(halls, "客厅", "餐厅", "客厅");
  add(bedrooms, "主卧", "次卧", "卧室");
  add(kitchens, "厨房", "厨房", "厨房");
  add(bathrooms, "卫生间", "卫生间", "卫生间");
  std::vector<const DraftRules::Share*> shares;
  Decimal sum;
  for (const Wanted& w : wanted) {
    const DraftRules::Share* share = nullptr;
    for (const auto& s : rules.shares) {
      // No break here, so the last share listed for a kind counts.
      if (s.kind == w.kind) share = &s;
    }
    // One room without a share empties the whole result, as the split would not add up.
    if (!share) return {};
    shares.push_back(share);
    Decimal d;
    Decimal::ReadWhole(share->share, d);
    // Summed per room, not per kind, so the shares act as weights: 30, 15 and 15 split a total of
    // 80 into 40, 20 and 20.
    Decimal::Add(sum, d, sum);
  }
  if (wanted.empty() || sum.IsZero()) return {};
  std::vector<PlanRoom> rooms;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    Decimal share, part, roomArea, length, width;
    Decimal::ReadWhole(shares[i]->share, share);
    // Multiplying before dividing leaves a single rounding, to two decimals.
    Decimal::Multiply(total, share, part);
    Decimal::Divide(part, sum, 2, Decimal::Rounding::HalfAwayFromZero, roomArea);
    // A square room of that area: the side to the centimetre, the other side what makes up the area.
    Decimal::Whole(std::llround(std::sqrt(roomArea.ToDouble()) * 100)).Shifted(2, length);
    // A tiny area can round to a side of 0, which must not reach the division below.
    if (length.IsZero()) return {};
    // For an area of 12 the side is 3.46 and the width 12 / 3.46 = 3.47, so the product, 12.0062,
    // can differ slightly from the area.
    Decimal::Divide(roomArea, length, 2, Decimal::Rounding::HalfAwayFromZero, width);
    rooms.push_back({std::to_string(i + 1), wanted[i].name, length.Trimmed(2), width.Trimmed(2), shares[i]->height,
                     shares[i]->openings});
  }
  return rooms;
}

std::vector<DraftLine> MakeDraft(const CPlan& plan, const CPriceLibrary& library, const DraftRules& rules) {
  std::vector<DraftLine> lines;
  // A working plan with the same rooms, so quantities and totals can be computed without touching
  // the caller's plan.
  CPlan scratch;
  scratch.roomList = plan.roomList;
  auto addLine = [&](const DraftRules::Work& work, const std::string& roomField, const std::string& roomName) {
    PlanItem item;
    item.category = work.category;
    item.material = work.material;
    SetItemExtra(item, "unit", work.unit);
    ItemTie tie;
    tie.roomId = roomField;
    // The rule writes the measure as a key, with an optional "@" and height after it; without "@"
    // the whole text is the key.
    tie.measure = MeasureFromKey(std::string_view(work.measure).substr(0, work.measure.find('@')));
    if (work.measure.find('@') != std::string::npos) tie.height = work.measure.substr(work.measure.find('@') + 1);
    double waste = 0;
    ReadSize(work.waste, waste);
    tie.wastePercent = waste;
    SetTie(item, tie);
    // A work whose quantity cannot be worked out gives no line, while one without a price still
    // does.
    if (!TiedQuantity(scratch, item, item.quantity)) return;
    // The material's own prices only: another tile's would price it wrongly; unpriced lines show as such.
    const PriceOffer offer = library.Offer(work.category, work.material, work.unit);
    DraftLine line;
    Decimal price;
    if (offer.count > 0 && Decimal::ReadWhole(offer.median, price)) {
      item.unitPrice = price.Fixed(6);
      line.priced = true;
    }
    // The item is recalculated as the scratch plan's only one, hence index 0; quantity and price
    // must be set by now.
    scratch.items = {item};
    scratch.RecalcItemTotal(0);
    line.item = scratch.items[0];
    line.room = roomName;
    lines.push_back(std::move(line));
  };
  // The draft is ordered by work first, then by room within each work.
  for (const DraftRules::Work& work : rules.works) {
    bool flat = false;
    for (const std::string& k : work.kinds) flat = flat || k == quotetext::WholeFlat();
    if (flat) {
      // Added once however many rooms there are, and any other kinds listed for the work are then
      // ignored. A plan without rooms gets nothing.
      if (!plan.roomList.empty()) addLine(work, kWholeFlat, quotetext::WholeFlat());
      continue;
    }
    for (const PlanRoom& room : plan.roomList) {
      const std::string kind = RoomKind(rules, room.name);
      for (const std::string& k : work.kinds) {
        if (!kind.empty() && k == kind) addLine(work, room.id, room.name);
      }
    }
  }
  return lines;
}

// Appends copies without looking for duplicates, so a second call with the same lines adds them
// again.
void KeepDraft(CPlan& plan, const std::vector<DraftLine>& lines) {
  for (const DraftLine& line : lines) {
    if (line.keep) plan.items.push_back(line.item);
  }
}

}  // namespace domivex
