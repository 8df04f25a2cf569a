// libxlsxwriter (Excel export), FreeXL (.xls import) and OpenSSL's libcrypto
// (SHA-256) are loaded the first time one of their functions is called, not
// when a program starts: each library linked in costs every start-up a few
// milliseconds (libxlsxwriter brings libcrypto with it), and most runs never
// export, import an .xls or hash a release.
//
// The functions below stand in for the libraries' own, with the same names and
// types, and forward to them. They are hidden: a library linked in for another
// reason (libssl under an HTTP library brings libcrypto) must never bind its
// own calls to them, or loading the library would call back into itself.
#include <dlfcn.h>
#include <inttypes.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>

#include <mutex>

#pragma GCC visibility push(hidden)
#include <freexl.h>
#include <openssl/evp.h>
#include <xlsxwriter.h>
#pragma GCC visibility pop


namespace {

// One library opened on demand: its file name, the flag that limits opening to one attempt, and
// the handle, which stays null when opening failed. The once_flag makes the type non-copyable, so
// it is passed by reference. The handle is not closed here, because the forwarders keep function
// pointers into the library.
struct LateLibrary {
  explicit LateLibrary(const char* name) : file(name) {}
  const char* file;
  std::once_flag once;
  void* handle = nullptr;
};


// The number at the end of each name is the library's ABI version. The forwarders take their types
// from the headers included above, so headers and names have to be changed together.
LateLibrary xlsxwriter{"libxlsxwriter.so.4"};
LateLibrary freexl{"libfreexl.so.1"};
LateLibrary crypto{"libcrypto.so.3"};

// Opens the library on the first request for one of its functions, then looks the name up in it.
// Threads that arrive during the opening wait in call_once. A failed dlopen still returns normally
// from the lambda, which uses up the flag, so it is not tried again and later lookups give null at
// once.
void* Symbol(LateLibrary& library, const char* name) {
  // RTLD_NOW resolves the library's undefined functions while opening, so an unmet one shows up
  // here as a null handle and not in the middle of a later call. RTLD_LOCAL keeps the library's
  // symbols from serving libraries that are loaded afterwards.
  std::call_once(library.once, [&library] { library.handle = ::dlopen(library.file, RTLD_NOW | RTLD_LOCAL); });
  // A lookup through this handle covers the library and its dependencies but not the program
  // itself, so it finds the real function and not the forwarder of the same name.
  return library.handle ? ::dlsym(library.handle, name) : nullptr;
}

}  // namespace

// Calls the library's NAME with the arguments; FAIL is returned when the library or the function is missing.
#define DOMIVEX_FORWARD(LIBRARY, NAME, FAIL, ...)                                          \
  static const auto real = reinterpret_cast<decltype(&::NAME)>(Symbol(LIBRARY, #NAME)); \
  if (!real) return FAIL;                                                                \
  return real(__VA_ARGS__);

extern "C" {

// The static pointer in the macro belongs to this one function: the name is looked up on the first
// call and the result, found or null, is kept. The first workbook_new thus loads the library, and
// a later first workbook_add_format costs only a symbol lookup. Null is also what libxlsxwriter
// returns when it cannot create a workbook, so callers need one test for both cases.
lxw_workbook* workbook_new(const char* filename) { DOMIVEX_FORWARD(xlsxwriter, workbook_new, nullptr, filename) }
lxw_workbook* workbook_new_opt(const char* filename, lxw_workbook_options* options) {
  DOMIVEX_FORWARD(xlsxwriter, workbook_new_opt, nullptr, filename, options)
}
// The file is written on closing, so a missing library is reported here as a file that could not
// be created.
lxw_error workbook_close(lxw_workbook* workbook) {
  DOMIVEX_FORWARD(xlsxwriter, workbook_close, LXW_ERROR_CREATING_XLSX_FILE, workbook)
}
lxw_worksheet* workbook_add_worksheet(lxw_workbook* workbook, const char* sheetname) {
  DOMIVEX_FORWARD(xlsxwriter, workbook_add_worksheet, nullptr, workbook, sheetname)
}
lxw_format* workbook_add_format(lxw_workbook* workbook) {
  DOMIVEX_FORWARD(xlsxwriter, workbook_add_format, nullptr, workbook)
}
// The worksheet functions that return an error answer as for a null parameter. That fits the
// situation: without the library, workbook_add_worksheet has returned null, so there is no sheet
// to write to.
lxw_error worksheet_write_string(lxw_worksheet* worksheet, lxw_row_t row, lxw_col_t col, const char* string,
                                 lxw_format* format) {
  DOMIVEX_FORWARD(xlsxwriter, worksheet_write_string, LXW_ERROR_NULL_PARAMETER_IGNORED, worksheet, row, col, string,
                  format)
}
lxw_error worksheet_write_number(lxw_worksheet* worksheet, lxw_row_t row, lxw_col_t col, double number,
                                 lxw_format* format) {
  DOMIVEX_FORWARD(xlsxwriter, worksheet_write_number, LXW_ERROR_NULL_PARAMETER_IGNORED, worksheet, row, col, number,
                  format)
}
lxw_error worksheet_write_blank(lxw_worksheet* worksheet, lxw_row_t row, lxw_col_t col, lxw_format* format) {
  DOMIVEX_FORWARD(xlsxwriter, worksheet_write_blank, LXW_ERROR_NULL_PARAMETER_IGNORED, worksheet, row, col, format)
}
// The result is stored beside the formula, for programs that show the saved value without
// recalculating.
lxw_error worksheet_write_formula_num(lxw_worksheet* worksheet, lxw_row_t row, lxw_col_t col, const char* formula,
                                      lxw_format* format, double result) {
  DOMIVEX_FORWARD(xlsxwriter, worksheet_write_formula_num, LXW_ERROR_NULL_PARAMETER_IGNORED, worksheet, row, col,
                  formula, format, result)
}
lxw_error worksheet_set_column(lxw_worksheet* worksheet, lxw_col_t first_col, lxw_col_t last_col, double width,
                               lxw_format* format) {
  DOMIVEX_FORWARD(xlsxwriter, worksheet_set_column, LXW_ERROR_NULL_PARAMETER_IGNORED, worksheet, first_col,
                  last_col, width, format)
}
lxw_error worksheet_merge_range(lxw_worksheet* worksheet, lxw_row_t first_row, lxw_col_t first_col,
                                lxw_row_t last_row, lxw_col_t last_col, const char* string, lxw_format* format) {
  DOMIVEX_FORWARD(xlsxwriter, worksheet_merge_range, LXW_ERROR_NULL_PARAMETER_IGNORED, worksheet, first_row,
                  first_col, last_row, last_col, string, format)
}
// The FAIL argument is left empty for void functions, so the macro's failure branch becomes a
// plain return. Its last line then returns a void expression, which C++ allows here. Such a call
// has no way to report a missing library.
void worksheet_freeze_panes(
lxw_worksheet* worksheet, lxw_row_t row, lxw_col_t col) {
  DOMIVEX_FORWARD(xlsxwriter, worksheet_freeze_panes, , worksheet, row, col)
}
void format_set_bold(lxw_format* format) { DOMIVEX_FORWARD(xlsxwriter, format_set_bold, , format) }
void format_set_border(lxw_format* format, uint8_t style) {
  DOMIVEX_FORWARD(xlsxwriter, format_set_border, , format, style)
}
void format_set_num_format(lxw_format* format, const char* num_format) {
  DOMIVEX_FORWARD(xlsxwriter, format_set_num_format, , format, num_format)
}
void format_set_bg_color(lxw_format* format, lxw_color_t color) {
  DOMIVEX_FORWARD(xlsxwriter, format_set_bg_color, , format, color)
}
void format_set_text_wrap(lxw_format* format) { DOMIVEX_FORWARD(xlsxwriter, format_set_text_wrap, , format) }
void format_set_font_size(lxw_format* format, double size) {
  DOMIVEX_FORWARD(xlsxwriter, format_set_font_size, , format, size)
}
void format_set_font_color(lxw_format* format, lxw_color_t color) {
  DOMIVEX_FORWARD(xlsxwriter, format_set_font_color, , format, color)
}

// When the library is missing, xls_handle is not written, so the caller has to test the returned
// code before using the handle.
int freexl_open(const char* path, const void** xls_handle) {
  DOMIVEX_FORWARD(freexl, freexl_open, FREEXL_FILE_NOT_FOUND, path, xls_handle)
}
int freexl_open_info(const char* path, const void** xls_handle) {
  DOMIVEX_FORWARD(freexl, freexl_open_info, FREEXL_FILE_NOT_FOUND, path, xls_handle)
}
// From here on the FreeXL functions fall back to the null-handle code, since no handle can have
// been opened without the library.
int freexl_close(const void* xls_handle) { DOMIVEX_FORWARD(freexl, freexl_close, FREEXL_NULL_HANDLE, xls_handle) }
int freexl_get_info(const void* xls_handle, unsigned short what, unsigned int* info) {
  DOMIVEX_FORWARD(freexl, freexl_get_info, FREEXL_NULL_HANDLE, xls_handle, what, info)
}
int freexl_get_worksheet_name(const void* xls_handle, unsigned short sheet_index, const char** string) {
  DOMIVEX_FORWARD(freexl, freexl_get_worksheet_name, FREEXL_NULL_HANDLE, xls_handle, sheet_index, string)
}
int freexl_select_active_worksheet(const void* xls_handle, unsigned short sheet_index) {
  DOMIVEX_FORWARD(freexl, freexl_select_active_worksheet, FREEXL_NULL_HANDLE, xls_handle, sheet_index)
}
int freexl_worksheet_dimensions(const void* xls_handle, unsigned int* rows, unsigned short* columns) {
  DOMIVEX_FORWARD(freexl, freexl_worksheet_dimensions, FREEXL_NULL_HANDLE, xls_handle, rows, columns)
}
// On the fallback path value stays unwritten; its type may be read only after FREEXL_OK.
int freexl_get_cell_value(const void* xls_handle, unsigned int row, unsigned short column, FreeXL_CellValue* value) {
  DOMIVEX_FORWARD(freexl, freexl_get_cell_value, FREEXL_NULL_HANDLE, xls_handle, row, column, value)
}

// The fallbacks for libcrypto are its own failure answers: null for a pointer and 0 for a status,
// where 1 means success. A caller that checks each step therefore notices a missing library
// without a separate test.
EVP_MD_CTX* EVP_MD_CTX_new(void) { DOMIVEX_FORWARD(crypto, EVP_MD_CTX_new, nullptr) }
void EVP_MD_CTX_free(EVP_MD_CTX* ctx) { DOMIVEX_FORWARD(crypto, EVP_MD_CTX_free, , ctx) }
const EVP_MD* EVP_sha256(void) { DOMIVEX_FORWARD(crypto, EVP_sha256, nullptr) }
int EVP_DigestInit_ex(EVP_MD_CTX* ctx, const EVP_MD* type, ENGINE* impl) {
  DOMIVEX_FORWARD(crypto, EVP_DigestInit_ex, 0, ctx, type, impl)
}
int EVP_DigestUpdate(EVP_MD_CTX* ctx, const void* d, size_t cnt) {
  DOMIVEX_FORWARD(crypto, EVP_DigestUpdate, 0, ctx, d, cnt)
}
// With the fallback neither md nor s is filled, so a 0 means that there is no digest to read.
int EVP_DigestFinal_ex(EVP_MD_CTX* ctx, unsigned char* md, unsigned int* s) {
  DOMIVEX_FORWARD(crypto, EVP_DigestFinal_ex, 0, ctx, md, s)
}

}  // extern "C"
