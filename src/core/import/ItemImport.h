#pragma once
// Turning the rows of a sheet into plan items: the columns guessed from the
// header (our own export mapped exactly), section rows ("一、客厅") heading
// the items below them, totals and fee rows told apart from items (fees
// offered as the plan's fees), and every row that is not imported listed.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "import/ImportSheet.h"
#include "plans/Fees.h"
#include "plans/Money.h"
#include "plans/Plan.h"

namespace domivex {

enum class ImportField { Category, Material, Unit, Price, Quantity, Note };
constexpr int kImportFieldCount = 6;

struct ImportColumns {
  // The sheet column (0 = A) of each field, indexed by ImportField; -1 when not imported.
  std::array<int, kImportFieldCount> column{-1, -1, -1, -1, -1, -1};
  int amountColumn = -1;   // 合价 / 金额: not imported, but where totals and fee amounts stand
  int headerRow = -1;      // -1 when the sheet has no header row
  int firstDataRow = 0;    // the first row that holds items
  bool ownExport = false;  // the sheet is our own budget export

  int& operator[](ImportField f) { return column[static_cast<int>(f)]; }
  int operator[](ImportField f) const { return column[static_cast<int>(f)]; }
};

// Our own export by its header row; otherwise the header row and the columns
// guessed from their names (or, without a header, from what the columns hold).
ImportColumns GuessColumns(const CImportSheet& sheet);

// What a section row ("二、水电改造") gives the items below it.
enum class SectionUse {
  Guess,     // a room's name gives the room, anything else the work (装修内容)
  Category,  // always the work
  Room,      // always the room
  Ignore,    // nothing (the row is still no item)
};

struct ImportOptions {
  SectionUse sections = SectionUse::Guess;
  // Rows past a CSV quote left open are imported too (the quote read as a character).
  bool pastUnclosedQuote = false;
  // False: everything but the items themselves (their rows, count and sum are
  // kept), so a preview of a large sheet holds no copy of it as items.
  bool makeItems = true;
};

// A row that was not imported (or was, with a change the user should know of).
struct ImportProblem {
  int row = 0;  // the sheet row, 0-based
  std::string text;  // UTF-8, short: cell texts in it are cut
  bool imported = false;
};

enum class FeeKind { Management, Design, Contingency, Discount, Tax };

// A fee row of the sheet, as it would go into the plan's fees.
struct FeeOffer {
  FeeKind kind = FeeKind::Management;
  int row = 0;
  std::string label;  // UTF-8, the sheet's own words
  std::string value;  // as PlanFees holds it: "5" (percent), "2000.00", "5%" (a discount rate)
  std::string shown;  // UTF-8, for the preview: "管理费 5%"
};

// Rows of each kind at most kept for the preview's colours; counts are always whole.
constexpr int kImportListedProblems = 300;

struct ImportOutcome {
  std::vector<PlanItem> items;         // GBK texts; price and quantity as "%f" texts, the total as the editor makes it
  std::vector<int> itemRows;           // the sheet row of each item
  int itemCount = 0;                   // also without makeItems
  CentsAmount itemsTotal;              // the items' rounded lines added up
  std::vector<std::string> itemRooms;  // the room (GBK) a section gave each item; "" for none
  std::vector<ImportProblem> problems;  // the first kImportListedProblems
  int problemCount = 0;  // all of them
  int skippedCount = 0;  // those not imported
  std::vector<int> sectionRows, totalRows, feeRows;  // the first kImportListedProblems of each
  std::vector<FeeOffer> fees;
  PlanFees planFees;  // the offers as the plan's fees
  // The sheet's own total (合计, or its 直接费 when it has one) against the import's.
  bool hasSheetTotal = false;
  bool sheetTotalIsDirect = false;
  int sheetTotalRow = -1;
  CentsAmount sheetTotal;
  CentsAmount importTotal;  // the items (with the offered fees when compared with a 合计)
};

ImportOutcome BuildImportItems(const CImportSheet& sheet, const ImportColumns& columns,
                               const ImportOptions& options = {});

// A price or quantity as a sheet holds it (UTF-8): full-width digits, a currency
// sign and thousands separators are taken; false for anything but a finite number.
bool ReadImportNumber(std::string_view text, double& value);

// The most the editor's boxes keep: names in characters, the unit in GBK bytes.
constexpr int kImportMaxNameChars = 32'767;
constexpr int kImportMaxUnitBytes = 20;

// A section row's heading without its numbering ("（三）厨房" → "厨房"); empty
// when the text is no heading.
std::string SectionTitle(std::string_view text);
// True when the heading names a room of the flat (客厅, 主卧, 厨房 …) rather than a work.
bool IsRoomName(std::string_view title);

// Appends the items to the plan as adding an item does: guides looked up, the
// rooms that sections named added when the plan has none of that name, the plan
// saved at once. 0 when saved, 1 when the file could not be written (the items
// stay in the plan, which then counts as modified).
int AppendImportedItems(CPlan& plan, const std::vector<PlanItem>& items, const std::vector<std::string>& rooms = {});

}  // namespace domivex
