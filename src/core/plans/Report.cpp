#include "plans/Report.h"

#include <cstddef>

#include "common/AppFolder.h"
#include "common/FileUtil.h"
#include "common/Numbers.h"
#include "common/TextEncode.h"
#include "plans/Fees.h"
#include "plans/Plan.h"
#include "plans/PlanTexts.h"

namespace domivex {

namespace embedded {
extern const unsigned char report_template[];
extern const std::size_t report_template_size;
}  // namespace embedded

std::string LoadReportTemplate() {
  return std::string(reinterpret_cast<const char*>(embedded::report_template), embedded::report_template_size);
}

namespace {

// A row like the total's, with its own label in the fourth cell.
std::string ReportLineStart(const std::string& label) {
  return "<tr class=tr><td height=22>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td>" + label + "</td><td>";
}

}  // namespace

std::string BuildReportPage(CPlan& plan) {
  static const std::string kNbsp = "&nbsp;";
  static const std::string kSeparator = "</td><td>";
  std::string rows = plantext::ReportHeaderRow();
  double sum = 0;
  for (const PlanItem& item : plan.items) {
    // The cell shows the trimmed total, the one that was summed.
    const std::string_view total = TrimView(item.total);
    if (!total.empty()) sum += NumberValue(total);
    const std::string_view cells[] = {item.category, item.material, item.unitPrice, item.quantity, total};
    rows += "<tr class=tr><td height=22>";
    for (size_t c = 0; c < 5; ++c) {
      if (c > 0) rows += kSeparator;
      if (cells[c].empty()) {
        rows += kNbsp;
      } else {
        // Plans come from the server and from other people: their texts are words, never markup.
        rows += EscapeHtml(cells[c]);
      }
    }
    rows += "</td></tr>";
  }
  if (plan.fees.Empty()) {
    rows += plantext::ReportTotalRowStart();
    rows += FormatFixed(sum);
    rows += "</td></tr>";
  } else {
    // With fees the report ends on what is paid in all, as the editor and the budget sheet do:
    // the direct cost, each fee, then the total.
    const FeeLines fees = ComputeFees(plan);
    for (const FeeRow& row : FeeRows(fees)) {
      rows += ReportLineStart(row.label);
      rows += (row.minus && row.amount.fits ? "-" : "") + FormatCents(row.amount, false);
      rows += "</td></tr>";
    }
    rows += plantext::ReportTotalRowStart();
    rows += FormatCents(fees.total, false);
    rows += "</td></tr>";
  }
  // TITLE first, then LIST: a caption holding "LIST" gets the rows too.
  std::string page = ReplaceAll(LoadReportTemplate(), "TITLE", EscapeHtml(plan.PlanCaption()));
  return ReplaceAll(page, "LIST", rows);
}

std::string WriteReport(CPlan& plan, const std::string& appFolder) {
  const std::string page = BuildReportPage(plan);
  const std::string path = appFolder + "data/report.html";
  CreateFolderPath(path);
  if (WriteFileReplace(path, page) != 0) return {};
  return path;
}

}  // namespace domivex
