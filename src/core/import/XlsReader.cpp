// .xls (Excel 97–2003, also what WPS writes): read with FreeXL, which gives
// each cell's stored value (formulas included) and dates as dates.
#include <freexl.h>

#include <cstdio>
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

}  // namespace

ImportBook ReadXlsFile(const std::string& path, ImportControl* control) {
  ImportBook book;
  book.format = "xls";
  auto fail = [&book](const char* reason) {
    book.sheets.clear();
    book.error = reason;
    return std::move(book);
  };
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
