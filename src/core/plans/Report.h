#pragma once
// The budget report: an HTML table of a plan's items and its total, built from
// the built-in GBK template.
#include <string>

namespace domivex {

class CPlan;

// The template's exact bytes; empty when it is missing.
std::string LoadReportTemplate();
// The report page of a plan as shown in the editor.
std::string BuildReportPage(CPlan& plan);
// Writes the page to <appFolder>data/report.html (creating folders). Returns the
// path written, or empty when the file cannot be created; the caller shows it.
std::string WriteReport(CPlan& plan, const std::string& appFolder);

}  // namespace domivex
