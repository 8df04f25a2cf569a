/*
 * Keeps a sheet's filled cells as rows that point into large cell blocks, with their texts copied
 * into separate byte blocks. Add cleans a text and copies it, AddKept takes over a pointer to text
 * held elsewhere, and both go through Append, which notes when a row or cell comes out of order.
 * Finish sorts the cells if that happened. FindRow and Find search by halves, so lookups and
 * Replace can be relied on once the cells are in order, which means after Finish.
 */
#include "import/ImportSheet.h"

#include <algorithm>
#include <cstring>

namespace domivex {

namespace {

constexpr std::size_t kBlockBytes = 1 << 20;

// Bytes of a valid UTF-8 sequence starting at p (1–4), 0 when it is not one.
std::size_t ValidUtf8Length(const unsigned char* p, std::size_t left) {
  const unsigned char b = p[0];
  if (b < 0x80) return 1;
  std::size_t n;
  std::uint32_t cp;
  // C0 and C1 are left out because they could only begin overlong forms of ASCII, and leads above
  // F4 because they would pass U+10FFFF.
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2, cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3, cp = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4, cp = b & 0x07;
  } else {
    return 0;
  }
  // Must come before the loop, which would otherwise read past the end of a text that stops inside
  // a character.
  if (left < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  // Refuses overlong forms and surrogates: E0 80 80 decodes to 0, below 0x800, and ED A0 80 to
  // U+D800.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  return n;
}

}  // namespace

std::string CleanCellText(std::string_view text, int maxChars, bool* cut) {
  std::string out;
  if (cut) *cut = false;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  // The common case: plain and short enough, copied as it is.
  bool plain = n <= static_cast<std::size_t>(maxChars);
  // TAB and line breaks also end the short way; the loop below keeps them but has to look at each
  // byte.
  for (std::size_t i = 0; plain && i < n; ++i) {
    plain = p[i] >= 0x20 && p[i] < 0x7F;
  }
  if (plain) return std::string(text);
  out.reserve(std::min<std::size_t>(n, static_cast<std::size_t>(maxChars) * 4));
  int chars = 0;
  for (std::size_t i = 0; i < n;) {
    // Tested while input is left, so a text that ends exactly at maxChars is not reported as cut.
    if (chars >= maxChars) {
      if (cut) *cut = true;
      break;
    }
    const unsigned char b = p[i];
    if (b < 0x80) {
      if (b >= 0x20 ? b != 0x7F : (b == '\t' || b == '\n' || b == '\r')) {
        out += static_cast<char>(b);
        ++chars;
      }
      ++i;
      continue;
    }
    const std::size_t len = ValidUtf8Length(p + i, n - i);
    if (len == 0) {
      // One U+FFFD for each bad byte; reading resumes at the very next byte, so a valid character
      // right after it is kept.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      // C1 controls (U+0080–U+009F) are control characters too.
      if (!(len == 2 && b == 0xC2 && p[i + 1] < 0xA0)) out.append(text.data() + i, len);
      i += len;
    }
    ++chars;
  }
  return out;
}

// The result has no closing NUL, so the length must be kept with it. A text lies whole in one
// block: if the rest of the block is too short it stays unused, and a text above 1 MiB gets a
// block of its own size. Growing blocks_ moves the owning pointers, not the bytes, so earlier
// texts stay where they are.
const char* CImportSheet::Store(std::string_view text) {
  if (text.empty()) return "";
  if (blockSize_ - blockUsed_ < text.size()) {
    blockSize_ = std::max(kBlockBytes, text.size());
    blocks_.push_back(std::make_unique<char[]>(blockSize_));
    blockUsed_ = 0;
  }
  char* at = blocks_.back().get() + blockUsed_;
  std::memcpy(at, text.data(), text.size());
  blockUsed_ += text.size();
  textBytes_ += static_cast<std::int64_t>(text.size());
  return at;
}

constexpr std::uint32_t kCellBlock = 65'536;  // more than a row's cells can be (16,384)

ImportCell& CImportSheet::Append(int row, int column) {
  if (rows_.empty() || rows_.back().index != row) {
    if (!rows_.empty() && rows_.back().index > row) ordered_ = false;
    if (cellBlocks_.empty() || blockCellsUsed_ == kCellBlock) {
      cellBlocks_.push_back(std::make_unique<ImportCell[]>(kCellBlock));
      blockCellsUsed_ = 0;
    }
    // The row holds a block number and an offset; count starts at 0 and grows below as cells are
    // added.
    rows_.push_back({row, static_cast<std::uint32_t>(cellBlocks_.size() - 1), blockCellsUsed_, 0});
  }
  Row& r = rows_.back();
  if (blockCellsUsed_ == kCellBlock) {
    // The row goes on in a new block, its cells so far with it.
    auto block = std::make_unique<ImportCell[]>(kCellBlock);
    // CellsOf gives one pointer for the whole row, so its cells must lie side by side. A row with
    // 100 cells when the block fills is copied to slots 0–99 of the new one, and its old slots
    // stay unused.
    std::copy(CellsOf(r), CellsOf(r) + r.count, block.get());
    cellBlocks_.push_back(std::move(block));
    r.block = static_cast<std::uint32_t>(cellBlocks_.size() - 1);
    r.first = 0;
    blockCellsUsed_ = r.count;
  }
  ImportCell* cells = cellBlocks_[r.block].get() + r.first;
  // An equal column counts as out of order too, so that Finish gets to drop the earlier of the two
  // cells.
  if (r.count > 0 && cells[r.count - 1].column >= column) ordered_ = false;
  ImportCell& cell = cells[r.count];
  cell = ImportCell();
  cell.column = static_cast<std::uint16_t>(column);
  ++r.count;
  ++blockCellsUsed_;
  ++cellCount_;
  columnEnd_ = std::max(columnEnd_, column + 1);
  return cell;
}

// The text is neither cleaned nor copied and adds nothing to textBytes_; it must outlive the
// cells.
void CImportSheet::AddKept(int row, int column, std::string_view cleanText, bool cut) {
  if (cleanText.empty() || column < 0 || column >= kImportMaxSheetColumns) return;
  ImportCell& cell = Append(row, column);
  cell.cut = cut;
  cell.length = static_cast<std::uint32_t>(cleanText.size());
  cell.text = cleanText.data();
}

void CImportSheet::Add(int row, int column, std::string_view text, CellKind kind, bool cut) {
  if (text.empty() || column < 0 || column >= kImportMaxSheetColumns) return;
  bool cleanCut = false;
  const std::string clean = CleanCellText(text, kImportMaxCellChars, &cleanCut);
  // A text of nothing but control characters is empty after cleaning and takes no cell.
  if (clean.empty()) return;
  ImportCell& cell = Append(row, column);
  cell.kind = kind;
  cell.cut = cut || cleanCut;
  cell.length = static_cast<std::uint32_t>(clean.size());
  cell.text = Store(clean);
}

// Does nothing for a cell that is not stored. The old text's bytes stay in their block and stay
// counted in textBytes_.
void CImportSheet::Replace(int row, int column, std::string_view text, CellKind kind) {
  const ImportCell* found = Find(row, column);
  if (!found) return;
  auto& cell = const_cast<ImportCell&>(*found);
  const std::string clean = CleanCellText(text, kImportMaxCellChars);
  cell.text = Store(clean);
  cell.length = static_cast<std::uint32_t>(clean.size());
  cell.kind = kind;
}

void CImportSheet::Finish() {
  if (ordered_) return;
  // Rare: rows or cells out of order. Rebuilt in order; a cell given twice keeps its last text.
  std::vector<std::pair<int, ImportCell>> all;
  all.reserve(static_cast<std::size_t>(cellCount_));
  for (const Row& r : rows_) {
    // Cells are copied out before their blocks are freed; the text pointers in them stay good
    // because the text blocks are left alone.
    for (std::uint32_t i = 0; i < r.count; ++i) all.emplace_back(r.index, CellsOf(r)[i]);
  }
  // Must be stable: cells with the same row and column keep the order they came in, so the last of
  // them is the last one given.
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second.column < b.second.column;
  });
  rows_.clear();
  cellBlocks_.clear();
  blockCellsUsed_ = 0;
  cellCount_ = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Skips a cell if the next has the same place: of "a" and then "b" at row 5, column 2, only
    // "b" is appended.
    if (i + 1 < all.size() && all[i + 1].first == all[i].first && all[i + 1].second.column == all[i].second.column) continue;
    Append(all[i].first, all[i].second.column) = all[i].second;
  }
  ordered_ = true;
}

const CImportSheet::Row* CImportSheet::FindRow(int index) const {
  const auto it = std::lower_bound(rows_.begin(), rows_.end(), index,
                                   [](const Row& r, int i) { return r.index < i; });
  return it != rows_.end() && it->index == index ? &*it : nullptr;
}

const ImportCell* CImportSheet::Find(int row, int column) const {
  const Row* r = FindRow(row);
  if (!r) return nullptr;
  const ImportCell* begin = CellsOf(*r);
  const ImportCell* end = begin + r->count;
  const ImportCell* it =
      std::lower_bound(begin, end, column, [](const ImportCell& c, int col) { return c.column < col; });
  return it != end && it->column == column ? it : nullptr;
}

int ImportBook::FirstVisible() const {
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    if (!sheets[i]->hidden) return static_cast<int>(i);
  }
  return 0;
}

}  // namespace domivex
