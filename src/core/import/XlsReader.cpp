// .xls (Excel 97–2003, also what WPS writes): read with FreeXL, which gives
// each cell's stored value (formulas included) and dates as dates.
#include <freexl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>
#include <sys/stat.h>

#include "import/Formula.h"
#include "import/ImportSheet.h"
#include "import/ImportTexts.h"

namespace domivex {

namespace {

class CXlsHandle {
 public:
  CXlsHandle() = default;
  ~CXlsHandle() {
    if (handle_) freexl_close(handle_);
  }
  CXlsHandle(const CXlsHandle&) = delete;
  CXlsHandle& operator=(const CXlsHandle&) = delete;
  const void** Out() { return &handle_; }
  const void* Get() const { return handle_; }

 private:
  const void* handle_ = nullptr;
};

// FreeXL sets aside room for every cell a sheet declares (its DIMENSIONS),
// whether the cells exist or not: a 5 KB file declaring twenty sheets of
// 65536 × 256 takes 5 GB. So the declared sizes are read first, from the
// compound document's workbook stream, and a file declaring more than the
// cell limit is refused before FreeXL sees it.
class CCompoundFile {
 public:
  explicit CCompoundFile(std::FILE* file) : file_(file) {}

  // An .xlsx under a password: the compound document holds the encrypted package.
  bool Encrypted() const { return encrypted_; }
  // The names of the sheets the workbook keeps hidden (FreeXL does not tell).
  const std::vector<std::string>& HiddenSheets() const { return hiddenSheets_; }

  // The declared cells of all sheets; false when the file is no compound
  // document with a workbook stream that can be followed to its end.
  bool DeclaredCells(std::int64_t& cells) {
    unsigned char h[512];
    if (!ReadAt(0, h, sizeof h)) return false;
    const unsigned shift = U16(h + 30), miniShift = U16(h + 32);
    if (shift != 9 && shift != 12) return false;
    if (miniShift != 6) return false;
    sector_ = 1u << shift;
    std::fseek(file_, 0, SEEK_END);
    const long size = std::ftell(file_);
    if (size <= 0) return false;
    sectors_ = static_cast<std::uint32_t>((static_cast<std::uint64_t>(size) + sector_ - 1) / sector_);
    // The FAT: sectors named in the header and then in the DIFAT chain.
    const std::uint32_t fatSectors = U32(h + 44);
    if (fatSectors > sectors_) return false;
    std::vector<std::uint32_t> fatList;
    for (int i = 0; i < 109 && fatList.size() < fatSectors; ++i) fatList.push_back(U32(h + 76 + 4 * i));
    std::uint32_t difat = U32(h + 68);
    std::vector<unsigned char> buffer(sector_);
    for (std::uint32_t steps = 0; fatList.size() < fatSectors && difat < kMaxSector; ++steps) {
      if (steps > sectors_ || !ReadSector(difat, buffer.data())) return false;
      for (std::uint32_t i = 0; i + 1 < sector_ / 4 && fatList.size() < fatSectors; ++i) fatList.push_back(U32(buffer.data() + 4 * i));
      difat = U32(buffer.data() + sector_ - 4);
    }
    for (std::uint32_t s : fatList) {
      if (!ReadSector(s, buffer.data())) return false;
      for (std::uint32_t i = 0; i < sector_ / 4; ++i) fat_.push_back(U32(buffer.data() + 4 * i));
    }
    // The directory: the workbook stream ("Workbook", or "Book" before Excel 97) and the root's mini stream.
    std::vector<unsigned char> directory;
    if (!ReadChain(U32(h + 48), fat_, sector_, nullptr, directory, 64u << 20)) return false;
    std::uint32_t start = kEnd, rootStart = kEnd;
    std::uint64_t streamSize = 0, rootSize = 0;
    for (std::size_t at = 0; at + 128 <= directory.size(); at += 128) {
      const unsigned char* e = directory.data() + at;
      const unsigned nameBytes = U16(e + 64);
      std::string name;
      for (unsigned i = 0; i + 2 < nameBytes && i < 64; i += 2) name += static_cast<char>(e[i] < 0x80 && e[i + 1] == 0 ? e[i] : '?');
      if (e[66] == 5) {
        rootStart = U32(e + 116);
        rootSize = U32(e + 120);
      } else if (e[66] == 2 && (name == "EncryptedPackage" || name == "EncryptionInfo")) {
        encrypted_ = true;
      } else if (e[66] == 2 && (name == "Workbook" || name == "Book") && start == kEnd) {
        start = U32(e + 116);
        streamSize = U32(e + 120);
      }
    }
    if (start == kEnd) return false;
    std::vector<unsigned char> stream;
    if (streamSize < U32(h + 56)) {
      // A small stream lives in the mini stream, in 64-byte pieces.
      std::vector<unsigned char> miniFatBytes, container;
      if (!ReadChain(U32(h + 60), fat_, sector_, nullptr, miniFatBytes, 64u << 20)) return false;
      std::vector<std::uint32_t> miniFat;
      for (std::size_t i = 0; i + 4 <= miniFatBytes.size(); i += 4) miniFat.push_back(U32(miniFatBytes.data() + i));
      if (!ReadChain(rootStart, fat_, sector_, nullptr, container, rootSize + sector_)) return false;
      if (!ReadChain(start, miniFat, 64, &container, stream, streamSize + 64)) return false;
    } else if (!ReadChain(start, fat_, sector_, nullptr, stream, streamSize + sector_)) {
      return false;
    }
    stream.resize(std::min<std::uint64_t>(stream.size(), streamSize));
    // The records: DIMENSIONS in BIFF8 (rows in 32 bits) and before (16 bits).
    cells = 0;
    for (std::size_t at = 0; at + 4 <= stream.size();) {
      const unsigned type = U16(stream.data() + at), length = U16(stream.data() + at + 2);
      const unsigned char* body = stream.data() + at + 4;
      if (at + 4 + length > stream.size()) break;
      if (type == 0x0085 && length >= 8) {
        // BOUNDSHEET: where the sheet starts, whether it is hidden, its kind and name.
        const bool hidden = body[4] != 0;
        const unsigned chars = body[6], flags = body[7];
        std::string name;
        for (unsigned i = 0; i < chars; ++i) {
          const std::size_t at2 = 8 + (flags & 1 ? 2 * i : i);
          if (at2 + (flags & 1 ? 2 : 1) > length) break;
          const unsigned cp = flags & 1 ? U16(body + at2) : body[at2];
          if (cp < 0x80) {
            name += static_cast<char>(cp);
          } else if (cp < 0x800) {
            name += static_cast<char>(0xC0 | (cp >> 6));
            name += static_cast<char>(0x80 | (cp & 0x3F));
          } else {
            name += static_cast<char>(0xE0 | (cp >> 12));
            name += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            name += static_cast<char>(0x80 | (cp & 0x3F));
          }
        }
        if (hidden) hiddenSheets_.push_back(name);
      } else if (type == 0x0200 && length >= 14) {
        cells += static_cast<std::int64_t>(U32(body + 4)) * U16(body + 10);
      } else if (type == 0x0200 && length >= 10) {
        cells += static_cast<std::int64_t>(U16(body + 2)) * U16(body + 6);
      }
      at += 4 + length;
    }
    return true;
  }

 private:
  static constexpr std::uint32_t kEnd = 0xFFFFFFFE;
  static constexpr std::uint32_t kMaxSector = 0xFFFFFFFA;
  static unsigned U16(const unsigned char* p) { return p[0] | (p[1] << 8); }
  static std::uint32_t U32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
  }
  bool ReadAt(std::uint64_t offset, unsigned char* out, std::size_t n) {
    return std::fseek(file_, static_cast<long>(offset), SEEK_SET) == 0 && std::fread(out, 1, n, file_) == n;
  }
  bool ReadSector(std::uint32_t s, unsigned char* out) {
    if (s >= sectors_) return false;
    std::memset(out, 0, sector_);
    if (std::fseek(file_, static_cast<long>((static_cast<std::uint64_t>(s) + 1) * sector_), SEEK_SET) != 0) return false;
    std::fread(out, 1, sector_, file_);  // the last sector may be short
    return true;
  }
  // Follows a chain of `unit`-byte pieces through `table`, from the file or from
  // `container` (the mini stream); at most `limit` bytes, never a loop.
  bool ReadChain(std::uint32_t s, const std::vector<std::uint32_t>& table, std::uint32_t unit,
                 const std::vector<unsigned char>* container, std::vector<unsigned char>& out, std::uint64_t limit) {
    out.clear();
    std::vector<unsigned char> piece(unit);
    for (std::size_t steps = 0; s != kEnd; ++steps) {
      if (s >= table.size() || steps > table.size() || out.size() >= limit) return out.size() >= limit && s < table.size();
      if (container) {
        const std::uint64_t at = static_cast<std::uint64_t>(s) * unit;
        if (at + unit > container->size()) return false;
        out.insert(out.end(), container->begin() + static_cast<long>(at), container->begin() + static_cast<long>(at + unit));
      } else {
        if (!ReadSector(s, piece.data())) return false;
        out.insert(out.end(), piece.begin(), piece.end());
      }
      s = table[s];
    }
    return true;
  }

  std::FILE* file_;
  std::uint32_t sector_ = 512, sectors_ = 0;
  std::vector<std::uint32_t> fat_;
  bool encrypted_ = false;
  std::vector<std::string> hiddenSheets_;
};

}  // namespace

ImportBook ReadXlsFile(const std::string& path, ImportControl* control) {
  ImportBook book;
  book.format = "xls";
  auto fail = [&book](const char* reason) {
    book.sheets.clear();
    book.error = reason;
    return std::move(book);
  };
  std::vector<std::string> hiddenSheets;
  {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return fail(importtext::kCannotOpen);
    std::int64_t declared = 0;
    CCompoundFile compound(file);
    const bool known = compound.DeclaredCells(declared);
    std::fclose(file);
    if (compound.Encrypted()) return fail(importtext::kEncrypted);
    if (known && declared > kImportMaxCells) return fail(importtext::kTooManyCells);
    // Without its sizes known the file is not handed to FreeXL at all.
    if (!known) return fail(importtext::kNotXls);
    hiddenSheets = compound.HiddenSheets();
  }
  {
    // A password-protected workbook is told apart before its cells are loaded.
    CXlsHandle info;
    const int rc = freexl_open_info(path.c_str(), info.Out());
    // A compound document without a workbook stream is, in practice, an .xlsx under a password.
    if (rc != FREEXL_OK) return fail(rc == FREEXL_BIFF_WORKBOOK_NOT_FOUND ? importtext::kEncrypted : importtext::kNotXls);
    unsigned int password = 0;
    if (freexl_get_info(info.Get(), FREEXL_BIFF_PASSWORD, &password) == FREEXL_OK && password == FREEXL_BIFF_OBFUSCATED) {
      return fail(importtext::kEncrypted);
    }
  }
  if (control && control->Cancelled()) return fail(importtext::kCancelled);
  CXlsHandle xls;
  const int rc = freexl_open(path.c_str(), xls.Out());
  if (rc != FREEXL_OK) {
    return fail(rc == FREEXL_BIFF_WORKBOOK_NOT_FOUND ? importtext::kEncrypted
                : rc == FREEXL_INSUFFICIENT_MEMORY   ? importtext::kTooManyCells
                                                     : importtext::kNotXls);
  }
  unsigned int sheetCount = 0;
  if (freexl_get_info(xls.Get(), FREEXL_BIFF_SHEET_COUNT, &sheetCount) != FREEXL_OK || sheetCount == 0) {
    return fail(importtext::kNotXls);
  }
  sheetCount = std::min<unsigned>(sheetCount, kImportMaxSheets);
  std::int64_t cells = 0, textBytes = 0;
  for (unsigned s = 0; s < sheetCount; ++s) {
    if (control && control->Cancelled()) return fail(importtext::kCancelled);
    if (freexl_select_active_worksheet(xls.Get(), static_cast<unsigned short>(s)) != FREEXL_OK) {
      return fail(importtext::kNotXls);
    }
    auto sheet = std::make_unique<CImportSheet>();
    const char* name = nullptr;
    if (freexl_get_worksheet_name(xls.Get(), static_cast<unsigned short>(s), &name) == FREEXL_OK && name) {
      sheet->name = CleanCellText(name, 31);
      sheet->hidden = std::find(hiddenSheets.begin(), hiddenSheets.end(), name) != hiddenSheets.end();
    }
    unsigned int rows = 0;
    unsigned short columns = 0;
    if (freexl_worksheet_dimensions(xls.Get(), &rows, &columns) != FREEXL_OK) return fail(importtext::kNotXls);
    rows = std::min<unsigned>(rows, kImportMaxSheetRows);
    for (unsigned r = 0; r < rows; ++r) {
      if (control && (r & 1023) == 0) {
        if (control->Cancelled()) return fail(importtext::kCancelled);
        control->permille.store(static_cast<int>((s * 1000 + r * 1000 / std::max(rows, 1u)) / sheetCount));
      }
      for (unsigned short c = 0; c < columns; ++c) {
        FreeXL_CellValue value;
        if (freexl_get_cell_value(xls.Get(), r, c, &value) != FREEXL_OK) continue;
        switch (value.type) {
          case FREEXL_CELL_INT:
            sheet->Add(static_cast<int>(r), c, NumberText(value.value.int_value), CellKind::Number);
            break;
          case FREEXL_CELL_DOUBLE:
            sheet->Add(static_cast<int>(r), c, NumberText(value.value.double_value), CellKind::Number);
            break;
          case FREEXL_CELL_TEXT:
          case FREEXL_CELL_SST_TEXT:
          case FREEXL_CELL_DATE:
          case FREEXL_CELL_DATETIME:
          case FREEXL_CELL_TIME:
            if (value.value.text_value) sheet->Add(static_cast<int>(r), c, value.value.text_value);
            break;
          default:
            continue;
        }
        if (++cells > kImportMaxCells) return fail(importtext::kTooManyCells);
      }
      if (textBytes + sheet->TextBytes() > kImportMaxTextBytes) return fail(importtext::kTooMuchText);
    }
    textBytes += sheet->TextBytes();
    sheet->Finish();
    book.sheets.push_back(std::move(sheet));
  }
  if (control) control->permille.store(1000);
  return book;
}

ImportBook ReadImportFile(const std::string& path, ImportControl* control) {
  ImportBook book;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  struct stat st {};
  if (!file || fstat(fileno(file), &st) != 0 || S_ISDIR(st.st_mode)) {
    if (file) std::fclose(file);
    book.error = importtext::kCannotOpen;
    return book;
  }
  unsigned char head[8] = {};
  const std::size_t n = std::fread(head, 1, sizeof head, file);
  std::fclose(file);
  if (st.st_size > kImportMaxFileBytes) {
    book.error = importtext::kTooLarge;
    return book;
  }
  if (n >= 4 && head[0] == 'P' && head[1] == 'K' && head[2] == 3 && head[3] == 4) return ReadXlsxFile(path, control);
  // A compound document: an .xls, or an .xlsx protected by a password.
  if (n >= 4 && head[0] == 0xD0 && head[1] == 0xCF && head[2] == 0x11 && head[3] == 0xE0) return ReadXlsFile(path, control);
  // Anything else is taken as text, whatever its name: a CSV saved as .xlsx is still a CSV.
  return ReadCsvFile(path, control);
}

}  // namespace domivex
