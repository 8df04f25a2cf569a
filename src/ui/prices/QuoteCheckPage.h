#pragma once
// 审核报价单: a contractor's quote read from a file, checked against the plan
// and the price library, and shown as a printable page in a tab of its own.
#include <memory>
#include <string>

#include "plans/BudgetSheetPage.h"

class QWidget;

namespace domivex {

class CBrowserPage;
class CMainFrame;
class CPlan;

struct ImportBook;
struct QuoteCheck;

// The printable page of a checked quote, with "导出Excel": the quote's own sheet
// with the findings beside its lines, and the findings on a sheet of their own.
class CQuoteCheckPanel : public CPrintPagePanel {
  Q_OBJECT
 public:
  CQuoteCheckPanel(CBrowserPage* page, std::string fileName, std::string openedPath, WriteFn write,
                   std::shared_ptr<const ImportBook> book, std::shared_ptr<const QuoteCheck> check);
  CSkinButton* ExcelButton() const { return excel_; }
  // Writes the workbook to `path`; false when it cannot be written.
  bool ExportExcel(const std::string& path) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::shared_ptr<const ImportBook> book_;
  std::shared_ptr<const QuoteCheck> check_;
  std::string fileName_;
  CSkinButton* excel_;
};

// Checks the quote at `path` (a file-system path) and opens the page; the tab,
// or null with `error` (UTF-8) when the file cannot be read or the page written.
CBrowserPage* OpenQuoteCheck(CMainFrame* frame, const CPlan& plan, const std::string& path, std::string& error);
// Asks for the quote's file, then does the above; a failure is told in a message box.
void AskAndCheckQuote(CMainFrame* frame, const CPlan& plan, QWidget* parent);

}  // namespace domivex
