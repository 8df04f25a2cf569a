/*
 * Works out a plan's budget against what was spent and paid, and renders the result as a printable
 * HTML page. Settle groups the items by category, adds the plan's fees and payments, and hands its
 * sums to BuildSettlementPage, whose text WriteSettlementPage saves. Nothing is kept between
 * calls, so a changed plan needs a new Settle. PaymentBlock and ReadPaymentLines stand apart from
 * this path: they turn payments into TAB-separated lines and back, and must agree on the order of
 * the five fields.
 */
#include "plans/Settlement.h"

#include <map>

#include "common/AppFolder.h"
#include "common/FileUtil.h"
#include "common/Gbk.h"
#include "common/TextEncode.h"
#include "plans/Charts.h"
#include "plans/Fees.h"
#include "plans/PageText.h"
#include "plans/Plan.h"
#include "plans/Rooms.h"
#include "plans/Split.h"

namespace domivex {

namespace {


// The literals here are UTF-8 but the page declares GBK, so Chinese text has to pass through this
// before it is joined to the plan's texts.
std::string U(const char* utf8) { return Gbk::FromUtf8(utf8); }

CentsAmount Minus(CentsAmount a, CentsAmount b) { return AddCents(a, {b.fits, -b.cents}); }

}  // namespace

std::string PaymentBlock(const std::vector<PlanPayment>& payments) {
  if (payments.empty()) return {};
  std::string out = "[PAY_BEGIN]\r\n";
  for (const PlanPayment& p : payments) {
    // A TAB follows the note as well, so a blank note still counts as a fifth piece when Split
    // reads the line back.
    for (const std::string* field : {&p.date, &p.payee, &p.stage, &p.amount, &p.note}) {
      out += CollapseBreaks(*field);
      out += '\t';
    }
    out += "\r\n";
  }
  return out + "[PAY_END]\r\n";
}

// Takes the lines between the block's tags; a tag line passed in would come back as a payment with
// the tag as its date.
std::vector<PlanPayment> ReadPaymentLines(std::string_view block) {
  std::vector<PlanPayment> payments;
  size_t at = 0;
  while (at < block.size()) {
    size_t end = block.find('\n', at);
    if (end == std::string_view::npos) end = block.size();
    std::string_view line = block.substr(at, end - at);
    at = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (TrimView(line).empty()) continue;
    CSplitArray fields;
    fields.Split(line, '\t');
    payments.push_back({fields.pieces[0], fields.count > 1 ? fields.pieces[1] : "", fields.count > 2 ? fields.pieces[2] : "",
                        fields.count > 3 ? fields.pieces[3] : "", fields.count > 4 ? fields.pieces[4] : ""});
  }
  return payments;
}

// Blank text and text that is no amount both come back as unknown, which callers must keep apart
// from a known zero.
ActualAmount ItemActual(const PlanItem& item) {
  const std::string text = ItemExtra(item, "actual");
  std::int64_t cents = 0;
  if (TrimView(text).empty() || !ParseAmountCents(text, cents)) return {};
  return {true, {true, cents}};
}

// Equal is not over: against a line of 500.00, only 500.01 and up counts. An unknown actual or a
// line that does not fit gives false.
bool IsOverBudget(const PlanItem& item) {
  const ActualAmount actual = ItemActual(item);
  const CentsAmount line = LineCents(item);
  return actual.known && line.fits && actual.amount.cents > line.cents;
}

Settlement Settle(const CPlan& plan) {
  Settlement s;
  std::map<std::string, size_t> index;
  for (const PlanItem& item : plan.items) {
    // The map holds positions, not pointers, because s.rows may move its elements as it grows. A
    // new category gets the current size, which is the position of the row appended next.
    auto [it, added] = index.try_emplace(item.category, s.rows.size());
    if (added) {
      s.rows.emplace_back();
      s.rows.back().category = item.category;
    }
    SettlementRow& row = s.rows[it->second];
    ++row.items;
    const CentsAmount line = LineCents(item);
    row.budget = AddCents(row.budget, line);
    const ActualAmount actual = ItemActual(item);
    if (!actual.known) continue;
    ++row.withActual;
    s.anyActual = true;
    row.actual = AddCents(row.actual, actual.amount);
    s.actual = AddCents(s.actual, actual.amount);
    // One item over its line marks the whole category, even when the sum stays below: lines of
    // 100.00 and 200.00 with actuals of 150.00 and 100.00 give 250.00 against 300.00, still
    // marked.
    if (IsOverBudget(item)) row.over = true;
  }
  for (SettlementRow& row : s.rows) {
    if (row.withActual > 0 && row.budget.fits && row.actual.fits && row.actual.cents > row.budget.cents) row.over = true;
  }
  s.budget = ComputeFees(plan).total;
  for (const PlanPayment& p : plan.payments) {
    std::int64_t cents = 0;
    if (ParseAmountCents(p.amount, cents)) {
      s.paid = AddCents(s.paid, {true, cents});
    } else {
      ++s.badPayments;
    }
  }
  s.remaining = Minus(s.budget, s.paid);
  // Fees are owed as charged once any work has an actual amount.
  s.actualWithFees = s.actual;
  if (s.anyActual) {
    const FeeLines fees = ComputeFees(plan);
    // The fees are the planned total less the planned direct cost, not recomputed from the
    // actuals. With direct 10,000, total 11,000, actual 8,000 and paid 5,000 this gives 9,000, so
    // owed is 4,000 while remaining is 6,000.
    s.actualWithFees = AddCents(s.actual, Minus(fees.total, fees.direct));
  }
  s.owed = Minus(s.actualWithFees, s.paid);
  return s;
}

namespace {

// A budget that does not fit keeps its row, so an overflow is not hidden along with the empty
// works.
bool HasFigures(const SettlementRow& row) {
  return !row.budget.fits || row.budget.cents != 0 || (row.withActual > 0 && row.actual.cents != 0);
}

}  // namespace

std::string BuildSettlementPage(
const CPlan& plan, const std::string& date) {
  const Settlement s = Settle(plan);
  std::string page =
      "<!DOCTYPE html>\r\n<html>\r\n<head>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\">\r\n"
      "<title>" + EscapeHtml(plan.name) + U(" 结算单") + "</title>\r\n<style>\r\n"
      "@page { size: A4; margin: 15mm; }\r\n"
      "body { font-family: \"SimSun\", \"WenQuanYi Zen Hei\", \"Noto Sans CJK SC\", serif; font-size: 13px; margin: 16px; }\r\n"
      "h1 { font-size: 22px; text-align: center; letter-spacing: 4px; margin: 0 0 6px 0; }\r\n"
      "h2 { font-size: 15px; margin: 14px 0 6px 0; }\r\n"
      "table { width: 100%; border-collapse: collapse; }\r\n"
      "th, td { border: 1px solid #606060; padding: 3px 5px; }\r\n"
      "th { background: #e1eef3; }\r\ntd.num { text-align: right; white-space: nowrap; }\r\n"
      "tr.over td { color: #c00000; }\r\ntr.total td { font-weight: bold; }\r\n"
      "tr { page-break-inside: avoid; }\r\nsvg.chart { display: block; margin: 12px 0 0 0; }\r\n</style>\r\n</head>\r\n<body>\r\n<h1>" +
      EscapeHtml(plan.name) + U(" 结算单") + "</h1>\r\n<p>" + U("日期:") + EscapeHtml(date) + "</p>\r\n";
  page += "<h2>" + U("预算与实际") + "</h2>\r\n<table>\r\n<tr><th>" + U("装修内容") + "</th><th>" + U("预算(元)") +
          "</th><th>" + U("实际(元)") + "</th><th>" + U("差额(元)") + "</th></tr>\r\n";
  // Works with nothing budgeted and nothing spent say nothing; what is left adds up on paper:
  // the works to the direct cost, the fees below it, then the total.
  for (const SettlementRow& row : s.rows) {
    if (!HasFigures(row)) continue;
    page += std::string(row.over ? "<tr class=\"over\">" : "<tr>") +
            PageCell("text", row.category.empty() ? U("未分类") : EscapeHtml(row.category)) + PageCell("num", FormatCents(row.budget)) +
            PageCell("num", FormatCents(row.actual)) + PageCell("num", FormatCents(Minus(row.actual, row.budget))) +
            "</tr>\r\n";
  }
  if (!plan.fees.Empty()) {
    // Only the first row from FeeRows is treated as the direct cost, so the loop depends on that
    // row coming first.
    bool direct = true;
    for (const FeeRow& row : FeeRows(ComputeFees(plan))) {
      // The direct cost has the works' actual amounts; a fee counts as charged once work is paid for.
      const CentsAmount budget = row.minus ? Minus({true, 0}, row.amount) : row.amount;
      // Until some item has an actual amount, a fee's actual cell gets a default amount, in step
      // with actualWithFees leaving the fees out.
      const CentsAmount actual = direct ? s.actual : s.anyActual ? budget : CentsAmount{};
      page += "<tr class=\"fee\">" + PageCell("text", row.label) + PageCell("num", FormatCents(budget)) +
              PageCell("num", FormatCents(actual)) + PageCell("num", FormatCents(Minus(actual, budget))) + "</tr>\r\n";
      direct = false;
    }
  }
  page += "<tr class=\"total\">" + PageCell("text", U("合计(含费用)")) + PageCell("num", FormatCents(s.budget)) +
          PageCell("num", FormatCents(s.actualWithFees)) + PageCell("num", FormatCents(Minus(s.actualWithFees, s.budget))) +
          "</tr>\r\n</table>\r\n";
  page += BarChartSvg(BudgetAgainstActual(plan), U("预算与实际"), U("预算"), U("实际"));
  page += "<h2>" + U("付款记录") + "</h2>\r\n<table>\r\n<tr><th>" + U("日期") + "</th><th>" + U("收款方") + "</th><th>" +
          U("阶段") + "</th><th>" + U("金额(元)") + "</th><th>" + U("备注") + "</th></tr>\r\n";
  for (const PlanPayment& p : plan.payments) {
    std::int64_t cents = 0;
    // An amount that is no number is printed as typed, though Settle left it out of the paid sum
    // below.
    const std::string amount = ParseAmountCents(p.amount, cents) ? FormatCents({true, cents}) : EscapeHtml(p.amount);
    page += "<tr>" + PageCell("text", EscapeHtml(p.date)) + PageCell("text", EscapeHtml(p.payee)) + PageCell("text", EscapeHtml(p.stage)) +
            PageCell("num", amount) + PageCell("text", EscapeHtml(p.note)) + "</tr>\r\n";
  }
  page += "<tr class=\"total\"><td colspan=\"3\">" + U("已付合计") + "</td>" + PageCell("num", FormatCents(s.paid)) +
          "<td>&nbsp;</td></tr>\r\n<tr class=\"total\"><td colspan=\"3\">" + U("预算余额(预算-已付)") + "</td>" +
          PageCell("num", FormatCents(s.remaining)) + "<td>&nbsp;</td></tr>\r\n<tr class=\"total\"><td colspan=\"3\">" +
          U("尚欠(实际-已付)") + "</td>" + PageCell("num", FormatCents(s.owed)) +
          "<td>&nbsp;</td></tr>\r\n</table>\r\n</body>\r\n</html>\r\n";
  return page;
}

std::string WriteSettlementPage(const CPlan& plan, const std::string& appFolder, const std::string& date) {
  // appFolder must end in a separator, since "temp/" is joined straight on. The caller gets an
  // empty path when writing fails.
  const std::string path = appFolder + "temp/settlement_" + SafeFileId(plan.id) + ".html";
  CreateFolderPath(path);
  if (WriteFileReplace(path, BuildSettlementPage(plan, date)) != 0) return {};
  return path;
}

}  // namespace domivex
