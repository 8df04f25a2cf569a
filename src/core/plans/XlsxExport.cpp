#include "plans/XlsxExport.h"

#include <locale.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/Decimal.h"
#include "common/Gbk.h"
#include "common/Numbers.h"
#include "common/TextEncode.h"
#include "plans/Money.h"
#include "plans/Plan.h"
#include "plans/PlanTexts.h"
#include "plans/Fees.h"
#include "plans/Rooms.h"

namespace domivex {

namespace {

constexpr lxw_row_t kHeaderRow = 3;
constexpr int kColumns = 8;  // the last, 备注, only when an item has a note
constexpr int kTotalColumn = 6;

// Column widths in characters: a GBK text is as wide as its bytes (a Chinese
// character takes two columns, as in the sheet's default font).
struct Widths {
  double w[kColumns] = {6, 10, 16, 10, 8, 6, 12, 16};
  void Fit(int column, size_t chars) { w[column] = std::min(60.0, std::max(w[column], static_cast<double>(chars) + 2)); }
};

class Writer {
 public:
  explicit Writer(const std::string& path) : book_(workbook_new(path.c_str())) {}
  ~Writer() {
    // A workbook that was never closed still owns its memory and temp files.
    if (book_) workbook_close(book_);
  }
  bool Ok() const { return book_ != nullptr; }

  lxw_error Write(CPlan& plan) {
    sheet_ = workbook_add_worksheet(book_, "预算表");
    if (!sheet_) return LXW_ERROR_MEMORY_MALLOC_FAILED;
    lxw_format* title = workbook_add_format(book_);
    format_set_bold(title);
    format_set_font_size(title, 14);
    lxw_format* header = workbook_add_format(book_);
    format_set_bold(header);
    format_set_bg_color(header, 0xE1EEF3);
    format_set_border(header, LXW_BORDER_THIN);
    money_ = workbook_add_format(book_);
    format_set_num_format(money_, "#,##0.00");
    format_set_border(money_, LXW_BORDER_THIN);
    plain_ = workbook_add_format(book_);
    format_set_border(plain_, LXW_BORDER_THIN);
    lxw_format* total = workbook_add_format(book_);
    format_set_bold(total);
    format_set_num_format(total, "#,##0.00");
    format_set_border(total, LXW_BORDER_THIN);
    lxw_format* totalLabel = workbook_add_format(book_);
    format_set_bold(totalLabel);
    format_set_border(totalLabel, LXW_BORDER_THIN);

    Text(0, 0, plan.name, title, false);
    plan.PlanCaption();  // gives empty counts their "-"
    Text(1, 0,
         plan.rooms + plantext::Room() + plan.halls + plantext::Hall() + plan.kitchens + plantext::KitchenInCaption() +
             plan.bathrooms + plantext::Bath(),
         nullptr, false);
    const char* headings[kColumns] = {"序号", "装修内容", "材料/型号/说明", "单价", "数量", "单位", "总计", "备注"};
    // A plan without notes keeps the sheet it always had.
    notes_ = std::any_of(plan.items.begin(), plan.items.end(),
                         [](const PlanItem& item) { return !ItemExtra(item, "note").empty(); });
    const int columns = notes_ ? kColumns : kColumns - 1;
    for (int c = 0; c < columns; ++c) Text(kHeaderRow, c, Gbk::FromUtf8(headings[c]), header, true);

    lxw_row_t row = kHeaderRow + 1;
    for (size_t i = 0; i < plan.items.size(); ++i, ++row) {
      const PlanItem& item = plan.items[i];
      worksheet_write_number(sheet_, row, 0, static_cast<double>(i + 1), plain_);
      widths_.Fit(0, std::to_string(i + 1).size());
      Text(row, 1, item.category, plain_, true);
      Text(row, 2, item.material, plain_, true);
      NumberOrText(row, 3, item.unitPrice, money_);
      NumberOrText(row, 4, item.quantity, plain_);
      Text(row, 5, ItemExtra(item, "unit"), plain_, true);
      LineTotal(row, item);
      if (notes_) Text(row, kTotalColumn + 1, ItemExtra(item, "note"), plain_, true);
    }
    // The total adds the rounded lines, as the budget sheet and the editor do.
    const CentsAmount sum = SumLineCents(plan.items);
    std::string sumFormula = "=SUM(G" + std::to_string(kHeaderRow + 2) + ":G" + std::to_string(row) + ")";
    if (plan.items.empty()) sumFormula = "=0";
    if (!plan.fees.Empty()) {
      // 直接费 and each fee on a line of its own, as formulas over the lines above.
      const FeeLines fees = ComputeFees(plan);
      auto cell = [](lxw_row_t r) { return "G" + std::to_string(r + 1); };
      const lxw_row_t direct = row;
      FormulaLine(row++, "直接费", sumFormula, fees.direct, total, totalLabel);
      std::vector<lxw_row_t> added;
      std::int64_t p = 0;
      if (ParsePercent(plan.fees.managementPercent, p) && fees.management.cents != 0) {
        added.push_back(row);
        FormulaLine(row++, "管理费", "=ROUND(" + cell(direct) + "*" + PercentText(p) + ",2)", fees.management, money_, plain_);
      }
      if (fees.design.cents != 0) {
        added.push_back(row);
        FormulaLine(row++, "设计费", "", fees.design, money_, plain_);
      }
      if (ParsePercent(plan.fees.contingencyPercent, p) && fees.contingency.cents != 0) {
        added.push_back(row);
        FormulaLine(row++, "不可预见费", "=ROUND(" + cell(direct) + "*" + PercentText(p) + ",2)", fees.contingency,
                    money_, plain_);
      }
      std::string beforeDiscount = cell(direct);
      for (lxw_row_t r : added) beforeDiscount += "+" + cell(r);
      std::string beforeTax = beforeDiscount;
      if (fees.discount.cents != 0) {
        const std::string discount = plan.fees.discount;
        const bool percent = discount.find('%') != std::string::npos && ParsePercent(discount, p);
        FormulaLine(row, "优惠", percent ? "=-ROUND((" + beforeDiscount + ")*" + PercentText(p) + ",2)" : "",
                    {fees.discount.fits, -fees.discount.cents}, money_, plain_);
        beforeTax += "+" + cell(row++);
      }
      if (ParsePercent(plan.fees.taxPercent, p) && fees.tax.cents != 0) {
        const lxw_row_t before = row;
        FormulaLine(row++, "税前合计", "=" + beforeTax, fees.beforeTax, money_, plain_);
        FormulaLine(row, "税金", "=ROUND(" + cell(before) + "*" + PercentText(p) + ",2)", fees.tax, money_, plain_);
        beforeTax = cell(before) + "+" + cell(row++);
      }
      FormulaLine(row, "合计", "=" + beforeTax, fees.total, total, totalLabel);
    } else {
      FormulaLine(row, "合计", sumFormula, sum, total, totalLabel);
    }
    for (int c = 0; c < (notes_ ? kColumns : kColumns - 1); ++c) worksheet_set_column(sheet_, c, c, widths_.w[c], nullptr);
    worksheet_freeze_panes(sheet_, kHeaderRow + 1, 0);
    if (!plan.roomList.empty()) WriteRooms(plan, header, plain_, money_);
    lxw_error result = workbook_close(book_);
    book_ = nullptr;
    return result;
  }

 private:
  void Text(lxw_row_t row, int column, const std::string& gbk, lxw_format* format, bool fit) {
    if (fit) widths_.Fit(column, gbk.size());
    if (gbk.empty()) {
      worksheet_write_blank(sheet_, row, column, format);
      return;
    }
    worksheet_write_string(sheet_, row, column, Gbk::ToUtf8(gbk).c_str(), format);
  }

  // A line is its price times its quantity rounded to cents, as a formula when
  // both are number cells and the plan's total says the same; otherwise the
  // plan's own total, rounded, or its words.
  void LineTotal(lxw_row_t row, const PlanItem& item) {
    const CentsAmount line = LineCents(item);
    if (!line.fits) {
      Text(row, kTotalColumn, plantext::AmountOutOfRange(), money_, true);
      return;
    }
    double price = 0, quantity = 0, total = 0;
    if (!IsWholeNumber(item.total, total)) {
      NumberOrText(row, kTotalColumn, item.total, money_);
      return;
    }
    const double cached = static_cast<double>(line.cents) / 100;
    widths_.Fit(kTotalColumn, FormatCents(line).size());
    // The formula only where it gives the plan's line: the product of the decimals, rounded half away from zero.
    Decimal exactPrice, exactQuantity, product;
    long long productCents = 0;
    const bool numbers = IsWholeNumber(item.unitPrice, price) && IsWholeNumber(item.quantity, quantity) &&
                         Decimal::ReadWhole(item.unitPrice, exactPrice) &&
                         Decimal::ReadWhole(item.quantity, exactQuantity) &&
                         Decimal::Multiply(exactPrice, exactQuantity, product) &&
                         product.ToCents(1'000'000'000'000'000'000, productCents);
    if (numbers && productCents == line.cents) {
      const std::string r = std::to_string(row + 1);
      const std::string formula = "=ROUND(D" + r + "*E" + r + ",2)";
      worksheet_write_formula_num(sheet_, row, kTotalColumn, formula.c_str(), money_, cached);
      return;
    }
    worksheet_write_number(sheet_, row, kTotalColumn, cached, money_);
  }

  // A label and an amount in the total column: a formula with its cached value, a
  // plain number when there is no formula, the out-of-range text when it cannot be shown.
  void FormulaLine(lxw_row_t row, const char* label, const std::string& formula, CentsAmount amount,
                   lxw_format* format, lxw_format* labelFormat) {
    Text(row, kTotalColumn - 1, Gbk::FromUtf8(label), labelFormat, true);
    if (!amount.fits) {
      Text(row, kTotalColumn, plantext::AmountOutOfRange(), format, true);
      return;
    }
    const double value = static_cast<double>(amount.cents) / 100;
    // The cached result lets viewers that do not recalculate show the amount too.
    if (formula.empty()) {
      worksheet_write_number(sheet_, row, kTotalColumn, value, format);
    } else {
      worksheet_write_formula_num(sheet_, row, kTotalColumn, formula.c_str(), format, value);
    }
    widths_.Fit(kTotalColumn, FormatCents(amount).size());
  }

  // A percentage as a spreadsheet factor: 3.41 % → "0.0341".
  static std::string PercentText(std::int64_t tenThousandths) {
    std::string digits = std::to_string(tenThousandths);
    if (digits.size() < 7) digits.insert(0, 7 - digits.size(), '0');
    std::string out = digits.substr(0, digits.size() - 6) + "." + digits.substr(digits.size() - 6);
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
    return out;
  }

  // A second sheet with each room's sizes and areas, as the printed sheet has above its items.
  void WriteRooms(const CPlan& plan, lxw_format* header, lxw_format* plain, lxw_format* number) {
    lxw_worksheet* rooms = workbook_add_worksheet(book_, "房间");
    if (!rooms) return;
    const char* headings[] = {"房间", "长(米)", "宽(米)", "高(米)", "门窗(㎡)", "地面(㎡)", "墙面(㎡)", "顶面(㎡)", "周长(米)"};
    for (int c = 0; c < 9; ++c) worksheet_write_string(rooms, 0, c, headings[c], header);
    lxw_row_t row = 1;
    for (const PlanRoom& room : plan.roomList) {
      worksheet_write_string(rooms, row, 0, Gbk::ToUtf8(room.name).c_str(), plain);
      int c = 1;
      for (const std::string* size : {&room.length, &room.width, &room.height, &room.openings}) {
        double value = 0;
        if (ReadSize(*size, value)) {
          worksheet_write_number(rooms, row, c, value, plain);
        } else {
          worksheet_write_blank(rooms, row, c, plain);
        }
        ++c;
      }
      const RoomAreas areas = MeasureRoom(room);
      for (double value : {areas.floor, areas.walls, areas.ceiling, areas.perimeter}) {
        if (areas.valid) {
          worksheet_write_number(rooms, row, c, std::round(value * 100) / 100, number);
        } else {
          worksheet_write_blank(rooms, row, c, plain);
        }
        ++c;
      }
      ++row;
    }
    worksheet_set_column(rooms, 0, 0, 12, nullptr);
    worksheet_set_column(rooms, 1, 8, 10, nullptr);
  }

  // A text that is a whole number becomes a number cell; anything else keeps its words.
  void NumberOrText(lxw_row_t row, int column, const std::string& gbk, lxw_format* format) {
    double value = 0;
    if (IsWholeNumber(gbk, value) && std::isfinite(value)) {
      worksheet_write_number(sheet_, row, column, value, format);
      widths_.Fit(column, format == money_ ? FormatMoney(value).size() : FormatQuantity(value).size());
      return;
    }
    // Blanks count as nothing, as in the plan's totals.
    Text(row, column, TrimView(gbk).empty() ? std::string() : gbk, format, true);
  }

  lxw_workbook* book_;
  lxw_worksheet* sheet_ = nullptr;
  bool notes_ = false;  // some item has a note: the sheet gets its 备注 column
  lxw_format* money_ = nullptr;
  lxw_format* plain_ = nullptr;
  Widths widths_;
};

}  // namespace

int ExportPlanXlsx(CPlan& plan, const std::string& path) {
  // Written beside the target and renamed, so a failed export leaves an older file whole.
  const std::string part = path + ".part" + std::to_string(getpid());
  // A folder that cannot take the file is found here, before the library
  // finds it and says so on the terminal.
  FILE* probe = std::fopen(part.c_str(), "wb");
  if (!probe) return 1;
  std::fclose(probe);
  // The library prints numbers with printf, which follows the process locale:
  // under a decimal-comma locale the sheet would hold "2,5" and not open.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  const locale_t previous = uselocale(cLocale);
  lxw_error result;
  {
    Writer writer(part);
    if (!writer.Ok()) {
      uselocale(previous);
      std::remove(part.c_str());
      return 1;
    }
    result = writer.Write(plan);
  }
  uselocale(previous);
  if (result != LXW_NO_ERROR || std::rename(part.c_str(), path.c_str()) != 0) {
    std::remove(part.c_str());
    return 1;
  }
  return 0;
}

}  // namespace domivex
