#pragma once
// 审核报价单: a contractor's quote held against the plan's rooms, the price
// library and usual fees, and against its own arithmetic. The rules (which
// work follows which measure, the tolerances, the usual works of a room, the
// usual fee rates) are a table in res/ that a person can read and change.
#include <string>
#include <string_view>
#include <vector>

#include "common/Decimal.h"
#include "import/ItemImport.h"
#include "plans/Money.h"

namespace domivex {

class CPlan;
class CPriceLibrary;

struct QuoteRules {
  struct Quantity {
    std::string keyword;  // GBK, found in the line's name
    std::string measure;  // "walls+ceiling", "walls@1.8"
    std::string unit;     // GBK
    Decimal tolerancePercent;
  };
  struct Usual {
    std::vector<std::string> roomWords;  // GBK; "全屋" for the flat
    std::vector<std::string> workWords;  // any of them present is enough
    std::string work;                    // what is missing, as the library knows it
    std::string measure;                 // for what it would cost
  };
  struct Fee {
    FeeKind kind;
    std::string label;  // GBK
    Decimal maxPercent;
  };
  std::vector<Quantity> quantities;
  std::vector<Usual> usual;
  std::vector<Fee> fees;
  Decimal priceSharePercent = Decimal::Whole(20);
  int skippedLines = 0;
};

// Our table in res/ (embedded), or one a person wrote.
const QuoteRules& DefaultQuoteRules();
QuoteRules ReadQuoteRules(std::string_view text);

enum class FindingKind { Quantity, Price, Missing, Twice, Fee, LineSum, Total };

struct QuoteFinding {
  FindingKind kind = FindingKind::Quantity;
  int row = -1;          // the sheet row (0-based); -1 for a work that is missing
  std::string line;      // GBK: the line's name, or the room and work that are missing
  std::string figure;    // GBK: what the quote says ("45 平方米", "单价 60.00")
  std::string against;   // GBK: what it was held against ("墙面 32 平方米, 可多 10%")
  CentsAmount money;     // how much money it is: the excess, or what is missing
  std::string text;      // GBK: the finding in one sentence
};

struct QuoteCheck {
  std::vector<QuoteFinding> findings;  // the most money first
  int lines = 0;                       // the quote's item lines
  CentsAmount quoteTotal;              // the quote's own total, or its lines' sum
  CentsAmount findingsMoney;           // all findings together
};

// The quote as imported from the sheet with these columns.
QuoteCheck CheckQuote(const CImportSheet& sheet, const ImportColumns& columns, const CPlan& plan,
                      const CPriceLibrary& library, const QuoteRules& rules = DefaultQuoteRules());

// The checked quote as a printable page (GBK HTML): the findings, most money
// first, with the quote's total. quoteName and planName GBK.
std::string BuildQuoteCheckPage(const QuoteCheck& check, const std::string& quoteName, const std::string& planName,
                                const std::string& date);
// Writes it to temp/ below the program folder; its path, or empty when it cannot be written.
std::string WriteQuoteCheckPage(const QuoteCheck& check, const std::string& quoteName, const std::string& planName,
                                const std::string& appFolder, const std::string& date);

// The quote's own sheet with a column 审核 beside its cells naming each row's
// findings, and a second sheet listing them all; 0 when written.
int ExportQuoteCheckXlsx(const CImportSheet& sheet, const QuoteCheck& check, const std::string& path);

// GBK name of a kind: 数量, 单价, 缺项, 重复, 费用, 合价, 合计.
std::string FindingKindLabel(FindingKind kind);

}  // namespace domivex
