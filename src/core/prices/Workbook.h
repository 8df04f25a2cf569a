#pragma once
// One way to write a workbook for the price library and the quote check: in the
// C locale (the writer prints numbers with printf, and "2,5" would not open),
// to a temporary file beside the target that replaces it only when complete.
#include <xlsxwriter.h>

#include <cstdio>
#include <functional>
#include <locale.h>
#include <string>

#include "common/FileUtil.h"

namespace domivex {

// `fill` adds the sheets; 0 when the workbook was written, 1 when not (an
// existing file then stays as it was).
inline int WriteWorkbook(const std::string& path, const std::function<bool(lxw_workbook*)>& fill) {
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  const std::string part = TempPathBeside(path);
  const locale_t previous = uselocale(cLocale);
  lxw_workbook* book = workbook_new(part.c_str());
  bool ok = book != nullptr && fill(book);
  if (book) ok = workbook_close(book) == LXW_NO_ERROR && ok;
  uselocale(previous);
  if (!ok || std::rename(part.c_str(), path.c_str()) != 0) {
    std::remove(part.c_str());
    return 1;
  }
  return 0;
}

}  // namespace domivex
