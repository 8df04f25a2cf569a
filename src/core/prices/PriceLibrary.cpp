/*
 * Keeps a list of prices read from TAB-separated text and answers what a name costs in a unit.
 * Text comes in through Load and ParseText, single prices through Add; both clean the fields and
 * normalise the price, so that equal prices have equal text. Median and Offer reach the entries
 * through an index by name and unit, built at the first lookup or Add and marked stale through
 * indexed_. Code that changes entries_ must either extend index_ and lines_ in step, as Add does,
 * or clear indexed_.
 */
#include "prices/PriceLibrary.h"

#include <algorithm>
#include <ctime>

#include "common/AppFolder.h"
#include "common/FileUtil.h"
#include "common/Gbk.h"
#include "common/Numbers.h"
#include "common/TextEncode.h"
#include "import/ItemImport.h"
#include "plans/Plan.h"
#include "plans/Rooms.h"
#include "prices/PriceTexts.h"

namespace domivex {

namespace embedded {
// These bytes hold text in the format of the prices file, since Load hands both to the same
// ParseText.
extern const unsigned char sample_prices[];
extern const std::size_t sample_prices_size;
}  // namespace embedded

namespace {

constexpr int kFields = 6;
constexpr int kMaxFieldBytes = 400;

// Empty fields are kept, so a column keeps its position, and an empty line gives one empty field.
// The views point into the line, whose bytes must outlive them.
std::vector<std::string_view> SplitTabs(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t tab = line.find('\t', start);
    if (tab == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
}

std::string CleanField(std::string_view text) {
  return TruncateText(Trim(CollapseBreaks(text)), kMaxFieldBytes);
}

// A price is looked up by a name and its unit: the material, or the work when
// there is none. A sheet may put a line's name in either column, so an entry is
// found under both of its names.
std::string Key(std::string_view name, std::string_view unit) {
  std::string key(TrimView(name));
  // The separator keeps the two parts apart, or the name "ab" with the unit "c" would share a key
  // with "a" and "bc".
  key += '\x1f';
  key += TrimView(unit);
  return key;
}

// A given material decides alone: Median and Offer do not fall back to the work when the material
// has no price.
std::string_view LookupName(std::string_view work, std::string_view material) {
  return TrimView(material).empty() ? TrimView(work) : TrimView(material);
}

bool DayOk(int y, int m, int d) {
  static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1900 || y > 9999 || m < 1 || m > 12 || d < 1 || d > days[m - 1]) return false;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // The table lets February run to 29 and this line takes that day back in common years:
  // 2000-02-29 passes, 1900-02-29 does not, as 1900 divides by 100 but not by 400.
  return !(m == 2 && d == 29 && !leap);
}

}  // namespace

// One value gets one spelling, which the duplicate test in Add relies on: "1,280" becomes
// "1280.00", "85.5" becomes "85.50" and "0.125" stays. On false, out is left untouched.
bool NormalisePrice(std::string_view text, std::string& out) {
  std::string ascii = AsciiNumberText(Trim(text));
  ascii.erase(std::remove(ascii.begin(), ascii.end(), ','), ascii.end());
  Decimal value;
  if (!Decimal::ReadWhole(ascii, value) || value.IsZero() || value.IsNegative()) return false;
  std::string shown = value.Trimmed(6);
  if (shown == "0") return false;  // below a millionth
  const std::size_t point = shown.find('.');
  if (point == std::string::npos) {
    shown += ".00";
  } else if (shown.size() - point == 2) {
    // The point and a single digit make a difference of 2: in "85.5" the size is 4 and the point
    // stands at 2.
    shown += '0';
  }
  out = shown;
  return true;
}

// The fixed width with leading zeros matters beyond validity: Offer compares dates as plain text,
// which gives calendar order only in this form.
bool IsPriceDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (int i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  auto num = [&](int at, int len) {
    int v = 0;
    for (int i = at; i < at + len; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  return DayOk(num(0, 4), num(5, 2), num(8, 2));
}

std::string TodayText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
  return buf;
}

// The folder must end with its slash, as none is added here.
std::string CPriceLibrary::DefaultPath(const std::string& appFolder) { return appFolder + "data/prices.txt"; }

bool CPriceLibrary::Load(const std::string& path) {
  // Kept before anything is read, so that Save has a target even when no file exists yet.
  path_ = path;
  std::string bytes;
  if (!FileExists(path)) {
    ParseText(std::string_view(reinterpret_cast<const char*>(embedded::sample_prices), embedded::sample_prices_size));
    return true;
  }
  if (ReadWholeFile(path, bytes) != ReadResult::Ok) {
    ParseText(std::string_view(reinterpret_cast<const char*>(embedded::sample_prices), embedded::sample_prices_size));
    return false;
  }
  ParseText(bytes);
  return true;
}

// Replaces all earlier content. Unlike Add it keeps repeated lines, so duplicates in a file each
// count in the median.
void CPriceLibrary::ParseText(std::string_view text) {
  entries_.clear();
  sample_ = false;
  sampleCity_.clear();
  sampleDate_.clear();
  skipped_ = 0;
  indexed_ = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (TrimView(line).empty()) continue;
    if (line.substr(0, 2) == "//") {
      // The header line: "//价格库 TAB version [TAB 示例 TAB city TAB date]".
      const auto fields = SplitTabs(line);
      // The sample mark needs the tag, a version and the sample word; city and date are taken only
      // when present. The version's value is not looked at.
      if (fields[0] == "//" + pricetext::LibraryTag() && fields.size() >= 3 && fields[2] == pricetext::Sample()) {
        sample_ = true;
        if (fields.size() >= 4) sampleCity_ = std::string(fields[3]);
        if (fields.size() >= 5) sampleDate_ = std::string(fields[4]);
      }
      continue;
    }
    const auto fields = SplitTabs(line);
    PriceEntry entry;
    if (fields.size() >= kFields) {
      entry.work = CleanField(fields[0]);
      entry.material = CleanField(fields[1]);
      entry.unit = CleanField(fields[2]);
      entry.date = std::string(TrimView(fields[4]));
      entry.source = CleanField(fields[5]);
    }
    // The field count must be tested first, because the next test reads fields[3]. Fields after
    // the sixth are ignored.
    if (fields.size() < kFields || !NormalisePrice(fields[3], entry.price) || !IsPriceDate(entry.date) ||
        (entry.work.empty() && entry.material.empty())) {
      ++skipped_;
      continue;
    }
    entries_.push_back(std::move(entry));
  }
}

std::string CPriceLibrary::FileText() const {
  std::string out = "//" + pricetext::LibraryTag() + "\t1";
  // The sample marks go back into the header, so a saved sample is still recognised as one when
  // ParseText reads it again.
  if (sample_) out += "\t" + pricetext::Sample() + "\t" + sampleCity_ + "\t" + sampleDate_;
  out += "\n" + pricetext::FileComment() + "\n";
  for (const PriceEntry& e : entries_) {
    // Nothing is escaped: the format depends on fields without TAB or line break, which is why
    // texts pass through CleanField on their way in.
    out += e.work + '\t' + e.material + '\t' + e.unit + '\t' + e.price + '\t' + e.date + '\t' + e.source + '\n';
  }
  return out;
}

int CPriceLibrary::Save() {
  if (path_.empty()) return 1;
  CreateFolderPath(path_);
  return WriteFileReplace(path_, FileText());
}

bool CPriceLibrary::Add(PriceEntry entry) {
  entry.work = CleanField(entry.work);
  entry.material = CleanField(entry.material);
  entry.unit = CleanField(entry.unit);
  entry.source = CleanField(entry.source);
  entry.date = std::string(TrimView(entry.date));
  std::string price;
  if (!NormalisePrice(entry.price, price) || !IsPriceDate(entry.date) ||
      (entry.work.empty() && entry.material.empty())) {
    return false;
  }
  entry.price = price;
  // This comes after the checks, so a refused price leaves the sample in place, and before the
  // index test, because Clear marks the index stale.
  if (sample_) Clear();  // the user's own prices replace the sample, never mix with it
  if (!indexed_) Reindex();
  // The key is built from cleaned fields and the normalised price, so "85" and "85.00" with all
  // else equal are the same line.
  if (!lines_.insert(LineKey(entry)).second) return false;
  entries_.push_back(std::move(entry));
  IndexEntry(static_cast<int>(entries_.size()) - 1);
  return true;
}

bool CPriceLibrary::AddFromItem(const PlanItem& item, const std::string& planName, const std::string& date) {
  return Add({item.category, item.material, ItemExtra(item, "unit"), item.unitPrice, date,
              pricetext::FromPlan() + planName});
}

// Importing the same quote again at once, with the same name and date, adds nothing, as Add finds
// each line present.
int CPriceLibrary::AddFromQuote(const ImportOutcome& quote, const std::string& quoteName, const std::string& date) {
  int added = 0;
  for (const PlanItem& item : quote.items) {
    if (Add({item.category, item.material, ItemExtra(item, "unit"), item.unitPrice, date,
             pricetext::FromQuote() + quoteName})) {
      ++added;
    }
  }
  return added;
}

void CPriceLibrary::Remove(std::vector<int> indices) {
  std::sort(indices.begin(), indices.end());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  // Going from the highest index down keeps the remaining ones valid, since an erase shifts only
  // the entries behind it.
  for (auto it = indices.rbegin(); it != indices.rend(); ++it) {
    if (*it >= 0 && *it < static_cast<int>(entries_.size())) entries_.erase(entries_.begin() + *it);
  }
  indexed_ = false;
}

// path_ and skipped_ stay as they are, so the emptied library can still be saved to its file.
void CPriceLibrary::Clear() {
  entries_.clear();
  sample_ = false;
  sampleCity_.clear();
  sampleDate_.clear();
  indexed_ = false;
}

std::string CPriceLibrary::LineKey(const PriceEntry& e) {
  return e.work + '\t' + e.material + '\t' + e.unit + '\t' + e.price + '\t' + e.date + '\t' + e.source;
}

void CPriceLibrary::IndexEntry(int i) const {
  const PriceEntry& e = entries_[i];
  if (!e.material.empty()) index_[Key(e.material, e.unit)].push_back(i);
  // An entry with the same text in both columns is indexed once, or its price would count twice in
  // the median.
  if (!e.work.empty() && e.work != e.material) index_[Key(e.work, e.unit)].push_back(i);
}

// Const, with mutable members, so that lookups can call it. Even a read may therefore write here,
// and threads that share a library need a lock around it.
void CPriceLibrary::Reindex() const {
  index_.clear();
  lines_.clear();
  for (int i = 0; i < static_cast<int>(entries_.size()); ++i) {
    IndexEntry(i);
    lines_.insert(LineKey(entries_[i]));
  }
  indexed_ = true;
}

// The pointer leads into index_ and is good only until the library changes.
const std::vector<int>* CPriceLibrary::Find(std::string_view key) const {
  if (!indexed_) Reindex();
  const auto it = index_.find(std::string(key));
  return it == index_.end() ? nullptr : &it->second;
}

bool CPriceLibrary::Median(std::string_view work, std::string_view material, std::string_view unit,
                           Decimal& median) const {
  const std::vector<int>* found = Find(Key(LookupName(work, material), unit));
  if (!found || found->empty()) return false;
  std::vector<Decimal> prices;
  prices.reserve(found->size());
  for (int i : *found) {
    Decimal d;
    if (Decimal::ReadWhole(entries_[i].price, d)) prices.push_back(d);
  }
  if (prices.empty()) return false;
  const std::size_t mid = prices.size() / 2;
  auto less = [](const Decimal& a, const Decimal& b) { return a.Compare(b) < 0; };
  // This puts only the middle in place, with no larger price before it, so for an even count the
  // lower middle is the maximum of the front part. For 80, 100, 90 and 95.01 the two are 90 and
  // 95.01, and their mean 92.505 gives 92.51.
  std::nth_element(prices.begin(), prices.begin() + mid, prices.end(), less);
  if (prices.size() % 2 == 1) {
    // With an odd count the price is returned as stored, not rounded to cents.
    median = prices[mid];
    return true;
  }
  const Decimal upper = prices[mid];
  const Decimal lower = *std::max_element(prices.begin(), prices.begin() + mid, less);
  Decimal sum;
  return Decimal::Add(lower, upper, sum) &&
         Decimal::Divide(sum, Decimal::Whole(2), 2, Decimal::Rounding::HalfAwayFromZero, median);
}

PriceOffer CPriceLibrary::Offer(std::string_view work, std::string_view material, std::string_view unit) const {
  PriceOffer offer;
  const std::vector<int>* found = Find(Key(LookupName(work, material), unit));
  if (!found || found->empty()) return offer;
  offer.count = static_cast<int>(found->size());
  int latest = -1;
  for (int i : *found) {
    // Dates compare as text; the later entry wins among equal dates.
    if (latest < 0 || entries_[i].date >= entries_[latest].date) latest = i;
  }
  offer.latest = entries_[latest].price;
  offer.latestDate = entries_[latest].date;
  offer.latestSource = entries_[latest].source;
  Decimal median;
  // A mean that rounds to zero, as that of 0.001 and 0.002 does, is refused by NormalisePrice and
  // leaves the median text empty.
  if (Median(work, material, unit, median)) NormalisePrice(median.Exact(), offer.median);
  return offer;
}

}  // namespace domivex
