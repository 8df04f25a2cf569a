#pragma once
// The plan as an Excel workbook: name and room counts above a table of the
// items whose prices, quantities and totals are numbers, and a SUM formula below.
#include <string>

namespace domivex {

class CPlan;

// Writes the workbook to `path` (a file-system path); 0 when written, 1 when not
// (an existing file then stays as it was).
int ExportPlanXlsx(CPlan& plan, const std::string& path);

}  // namespace domivex
