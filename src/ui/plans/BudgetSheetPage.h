#pragma once
// The budget sheet tab: the sheet's page, with "打印" and "导出PDF" beside it.
#include <QString>
#include <string>

#include "plans/BudgetSheet.h"
#include "plans/Plan.h"
#include "shell/PagePanel.h"

namespace domivex {

class CBrowserPage;
class CMainFrame;
class CPlan;
class CSkinButton;

class CBudgetSheetPanel : public CPagePanel {
  Q_OBJECT
 public:
  static constexpr int kPanelWidth = 100;

  // Keeps a copy of the plan as it was when the sheet was made, to group it anew.
  CBudgetSheetPanel(CBrowserPage* page, const CPlan& plan, std::string appFolder);

  // The sheet fills the page except for the button column.
  int StripWidth() const override;

  void OnPrint();
  // Asks for a path and writes the sheet there as an A4 PDF.
  void OnExportPdf();
  // Writes the PDF to `path` without asking; pdfExported reports the result.
  void ExportPdf(const QString& path);

  CSkinButton* PrintButton() const { return print_; }
  CSkinButton* PdfButton() const { return pdf_; }
  CSkinButton* GroupingButton() const { return grouping_; }
  SheetGrouping Grouping() const { return groupBy_; }
  // Writes the sheet grouped the other way and shows it.
  void ToggleGrouping();

 signals:
  void pdfExported(const QString& path, bool success);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  CBrowserPage* page_;
  std::string planName_;
  CPlan plan_;
  std::string appFolder_;
  std::string date_;
  SheetGrouping groupBy_ = SheetGrouping::Work;
  CSkinButton* print_;
  CSkinButton* pdf_;
  CSkinButton* grouping_;
};

// Writes the plan's budget sheet and opens it in a new active tab; the tab, or
// nullptr when the sheet cannot be written.
CBrowserPage* OpenBudgetSheet(CMainFrame* frame, CPlan& plan);

}  // namespace domivex
