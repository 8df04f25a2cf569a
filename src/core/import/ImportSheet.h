#pragma once
// The cells of a spreadsheet as read from a file, before any of them is an item.
// Texts here are UTF-8, not GBK: a sheet holds characters GBK cannot, and the
// preview shows them as they are; only the items made from them are GBK.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace domivex {

// Limits that keep a hostile file from taking all memory or time: each is far
// beyond a real quote or price list.
constexpr std::int64_t kImportMaxFileBytes = 256LL << 20;
constexpr std::int64_t kImportMaxPartBytes = 256LL << 20;     // one unpacked part of a workbook
constexpr std::int64_t kImportMaxUnpackedBytes = 1LL << 30;   // all parts read, together
constexpr std::int64_t kImportMaxCells = 5'000'000;           // cells holding something, all sheets
constexpr std::int64_t kImportMaxTextBytes = 128LL << 20;     // their texts, all sheets
constexpr std::int64_t kImportMaxSharedBytes = 128LL << 20;   // a workbook's shared strings
constexpr int kImportMaxCellChars = 32'767;                   // what a spreadsheet cell holds
constexpr int kImportMaxSheetRows = 1'048'576;
constexpr int kImportMaxSheetColumns = 16'384;
constexpr int kImportMaxSheets = 255;

enum class CellKind : std::uint8_t {
  Text,
  Number,   // a number cell: its shortest decimal text
  Formula,  // a formula whose value the file does not hold and we could not work out: the formula text
};

// 16 bytes: a sheet of millions of cells stays small.
struct ImportCell {
  const char* text = nullptr;
  std::uint32_t length = 0;
  std::uint16_t column = 0;  // below kImportMaxSheetColumns
  CellKind kind = CellKind::Text;
  bool cut = false;  // the text was longer than a cell holds and was cut
  std::string_view Text() const { return {text, length}; }
};
static_assert(sizeof(ImportCell) == 16);

// One sheet: only rows and cells that hold something are stored, so a cell at
// XFD1048576 costs no more than one at A1. Rows and cells keep the sheet's own
// 0-based indexes.
class CImportSheet {
 public:
  std::string name;
  bool hidden = false;

  struct Row {
    int index = 0;
    std::uint32_t block = 0;  // the cells' block, and where in it they start
    std::uint32_t first = 0;
    std::uint32_t count = 0;
  };

  // Cells must come row by row (cells past the sheet's columns are dropped); a row that comes again or out of order is merged by Finish().
  // The text is cleaned (no control characters other than TAB and line breaks,
  // valid UTF-8, at most kImportMaxCellChars characters). Empty texts are not stored.
  void Add(int row, int column, std::string_view text, CellKind kind = CellKind::Text, bool cut = false);
  // A text already clean that lives as long as `keep` (a workbook's shared
  // strings): stored without a copy.
  void AddKept(int row, int column, std::string_view cleanText, bool cut);
  std::shared_ptr<const void> keep;
  // Replaces a stored cell's text and kind (a formula worked out).
  void Replace(int row, int column, std::string_view text, CellKind kind);
  void Finish();

  const std::vector<Row>& Rows() const { return rows_; }
  const ImportCell* CellsOf(const Row& row) const { return cellBlocks_[row.block].get() + row.first; }
  const Row* FindRow(int index) const;
  const ImportCell* Find(int row, int column) const;
  std::string_view Text(int row, int column) const {
    const ImportCell* c = Find(row, column);
    return c ? c->Text() : std::string_view();
  }
  // One past the last row and column holding anything.
  int RowEnd() const { return rows_.empty() ? 0 : rows_.back().index + 1; }
  int ColumnEnd() const { return columnEnd_; }
  std::int64_t CellCount() const { return cellCount_; }
  std::int64_t TextBytes() const { return textBytes_; }

  // Problems met while reading (a line that did not decode, a quote left open),
  // by the file's line (1-based); shown with the rows' problems.
  struct Note {
    int line = 0;
    std::string text;  // UTF-8
  };
  std::vector<Note> notes;
  // The sheet row at which a CSV quote was left open (-1: none); the rows from
  // there on were read with that quote taken as a character.
  int unclosedQuoteRow = -1;
  int unclosedQuoteLine = 0;

 private:
  const char* Store(std::string_view text);
  ImportCell& Append(int row, int column);
  std::vector<Row> rows_;
  // Cells in blocks that never move once filled: a sheet grows without copying
  // all its cells again (and without needing twice their memory meanwhile).
  std::vector<std::unique_ptr<ImportCell[]>> cellBlocks_;
  std::uint32_t blockCellsUsed_ = 0;
  std::int64_t cellCount_ = 0;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t blockUsed_ = 0, blockSize_ = 0;
  std::int64_t textBytes_ = 0;
  int columnEnd_ = 0;
  bool ordered_ = true;
};

// A file read: its sheets in tab order, or why it could not be read.
struct ImportBook {
  std::string error;  // UTF-8; empty when read
  std::string format;  // "xlsx", "xls", "csv"
  std::string encoding;  // a CSV's: "UTF-8", "GBK", "UTF-16"
  std::vector<std::unique_ptr<CImportSheet>> sheets;
  // The first sheet that is not hidden (0 when all are).
  int FirstVisible() const;
};

// Shared with a reading thread: the reader sets the progress, the screen the stop.
struct ImportControl {
  std::atomic<bool> cancel{false};
  std::atomic<int> permille{0};
  bool Cancelled() const { return cancel.load(std::memory_order_relaxed); }
};

// Takes out what no plan may hold: NUL and the other control characters (TAB
// and line breaks stay), invalid UTF-8 (becomes U+FFFD); cuts after `maxChars`
// characters. `cut` tells whether it did.
std::string CleanCellText(std::string_view text, int maxChars, bool* cut = nullptr);

// Reads the file by what it holds, not by its name: an .xlsx (zip), an .xls
// (compound document) or else CSV / TAB text. `control` may be null.
ImportBook ReadImportFile(const std::string& path, ImportControl* control = nullptr);
// Readers of each format; ReadImportFile picks one.
ImportBook ReadXlsxFile(const std::string& path, ImportControl* control);
ImportBook ReadXlsFile(const std::string& path, ImportControl* control);
ImportBook ReadCsvFile(const std::string& path, ImportControl* control);
// CSV or TAB text held in memory.
ImportBook ParseCsv(std::string_view bytes, ImportControl* control = nullptr);

}  // namespace domivex
