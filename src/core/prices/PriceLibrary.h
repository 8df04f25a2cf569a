#pragma once
// The user's own prices: what a work, material or model cost per unit, when and
// where from (a shop, a quote, a plan). One text file under data/, GBK, one
// price a line, so a person can read and change it; written like the plans,
// through a temporary file and a rename. Without that file the library is our
// sample for one city, marked as such, which the user's first price replaces.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/Decimal.h"

namespace domivex {

class CPlan;
struct PlanItem;
struct ImportOutcome;

struct PriceEntry {
  std::string work;      // 装修内容 (GBK)
  std::string material;  // 材料/型号 (GBK)
  std::string unit;      // GBK
  std::string price;     // exact decimal text, two decimals at least ("85.00", "0.125")
  std::string date;      // "2026-06-01"
  std::string source;    // GBK: "示例", "方案:我的方案", "报价单:某某装饰.xlsx"
};

// What the library says about a material in a unit.
struct PriceOffer {
  int count = 0;       // prices found; 0: nothing to offer
  std::string latest;  // the price with the latest date (the last added among equal dates)
  std::string latestDate, latestSource;
  std::string median;  // the middle price; of two middle ones their mean, to the cent
};

class CPriceLibrary {
 public:
  // data/prices.txt below the program folder.
  static std::string DefaultPath(const std::string& appFolder);

  // Reads the file at `path`; a missing file gives the sample. False (and the
  // sample) when the file is there but cannot be read.
  bool Load(const std::string& path);
  // The library's bytes as Save writes them.
  std::string FileText() const;
  // 0 when written, 1 when not (the file is kept as it was).
  int Save();
  // Fills the library from a file's text; lines that are no price are skipped and counted.
  void ParseText(std::string_view text);

  bool IsSample() const { return sample_; }
  const std::string& SampleCity() const { return sampleCity_; }
  const std::string& SampleDate() const { return sampleDate_; }
  const std::string& Path() const { return path_; }
  void SetPath(const std::string& path) { path_ = path; }
  const std::vector<PriceEntry>& Entries() const { return entries_; }
  int SkippedLines() const { return skipped_; }

  // Adds a price after cleaning its texts (no TAB, line break or control
  // character; the price must be a decimal above 0, the date a day). The first
  // price of the user's own takes the sample's place. False when refused or
  // when the very same price from the same source on the same day is there.
  bool Add(PriceEntry entry);
  // The item's price typed in a plan; `date` "YYYY-MM-DD".
  bool AddFromItem(const PlanItem& item, const std::string& planName, const std::string& date);
  // The prices of an imported quote's items, with the quote as their source; how many were added.
  int AddFromQuote(const ImportOutcome& quote, const std::string& quoteName, const std::string& date);
  // Removes entries by index (any order, duplicates ignored).
  void Remove(std::vector<int> indices);
  void Clear();

  // Latest and median price of a material in a unit; without a material, of the
  // work. A name is matched in either column of the library.
  PriceOffer Offer(std::string_view work, std::string_view material, std::string_view unit) const;
  // The median price only, exactly (false when there is none).
  bool Median(std::string_view work, std::string_view material, std::string_view unit, Decimal& median) const;

 private:
  void Reindex() const;
  void IndexEntry(int i) const;
  static std::string LineKey(const PriceEntry& e);
  const std::vector<int>* Find(std::string_view key) const;
  std::vector<PriceEntry> entries_;
  std::string path_;
  bool sample_ = false;
  std::string sampleCity_, sampleDate_;
  int skipped_ = 0;
  // name + unit → entries; rebuilt after a change.
  mutable std::unordered_map<std::string, std::vector<int>> index_;
  mutable bool indexed_ = false;
  // Every entry's whole line: the same price is never added twice.
  mutable std::unordered_set<std::string> lines_;
};

// A price as the library keeps it: the exact value with two decimals at least; false when not a decimal above 0.
bool NormalisePrice(std::string_view text, std::string& out);
// "2026-06-01" when it is a real day.
bool IsPriceDate(std::string_view text);
// Today in local time, "YYYY-MM-DD".
std::string TodayText();

// The library as a workbook (装修内容, 材料/型号, 单位, 单价, 日期, 来源); 0 when written.
int ExportPricesXlsx(const CPriceLibrary& library, const std::string& path);
// What an import of a workbook did.
struct PriceImportResult {
  std::string error;  // UTF-8; empty when read
  bool ownExport = false;  // our own export (else read as a quote)
  int added = 0, skipped = 0;
};
// Reads our own export, or any quote sheet whose prices come in with the file as their source.
PriceImportResult ImportPricesFile(CPriceLibrary& library, const std::string& path, const std::string& date);

}  // namespace domivex
