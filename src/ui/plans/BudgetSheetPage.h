#pragma once
// Printable page tabs (budget sheet, settlement, comparison): the page, with
// "打印" and "导出PDF" beside it. The page is written anew from its plans as they
// stand whenever the tab is shown and before it is printed or exported, so it
// never shows the figures of when it was opened.
#include <QString>
#include <functional>
#include <string>

#include "plans/BudgetSheet.h"
#include "plans/Plan.h"
#include "shell/PagePanel.h"

namespace domivex {

class CBrowserPage;
class CMainFrame;
class CSkinButton;

class CPrintPagePanel : public CPagePanel {
  Q_OBJECT
 public:
  static constexpr int kPanelWidth = 100;

  // Writes the page from the plans as they stand now; its path, or empty when it cannot be written.
  using WriteFn = std::function<std::string()>;
  // `fileName` (GBK) is what an exported PDF is called at first; `openedPath` the page the tab is loading.
  CPrintPagePanel(CBrowserPage* page, std::string fileName, std::string openedPath, WriteFn write);

  // The page fills the tab except for the button column.
  int StripWidth() const override;

  // Brings the page up to date, then prints it.
  void OnPrint();
  // Asks for a path and writes the page there as an A4 PDF.
  void OnExportPdf();
  // Brings the page up to date, then writes the PDF to `path` without asking; pdfExported reports the result.
  void ExportPdf(const QString& path);
  // Writes the page anew; the tab reloads when its text changed. `then` runs once the tab shows it.
  void Refresh(std::function<void()> then = {});

  CSkinButton* PrintButton() const { return print_; }
  CSkinButton* PdfButton() const { return pdf_; }

 signals:
  void pdfExported(const QString& path, bool success);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  CBrowserPage* page_;

 private:
  // Loads the page written at `path` unless the tab shows that text already.
  void ShowWritten(const std::string& path, std::function<void()> then);

  std::string fileName_;
  WriteFn write_;
  std::string shown_;        // the text of the page the tab shows
  std::string writtenPath_;  // where the page was last written
  std::function<void()> afterLoad_;
  bool loading_ = false;         // a load of the page is under way
  bool refreshWaiting_ = false;  // a refresh was asked for while it was
  CSkinButton* print_;
  CSkinButton* pdf_;
};

// The plan as it stands now: the open editor's, else its file; `fallback` when neither is there.
CPlan CurrentPlan(CMainFrame* frame, const CPlan& fallback);

class CBudgetSheetPanel : public CPrintPagePanel {
  Q_OBJECT
 public:
  enum class Kind { BudgetSheet, Settlement };
  CBudgetSheetPanel(CBrowserPage* page, CMainFrame* frame, const CPlan& plan, Kind kind, std::string openedPath);

  CSkinButton* GroupingButton() const { return grouping_; }
  SheetGrouping Grouping() const { return groupBy_; }
  // Writes the sheet grouped the other way and shows it.
  void ToggleGrouping();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::string Write();

  CMainFrame* frame_;
  CPlan plan_;
  Kind kind_;
  std::string date_;
  SheetGrouping groupBy_ = SheetGrouping::Work;
  CSkinButton* grouping_;
};

// Writes the plan's budget sheet and opens it in a new active tab; the tab, or
// nullptr when the sheet cannot be written.
CBrowserPage* OpenBudgetSheet(CMainFrame* frame, CPlan& plan);
// The same for the settlement of budget against actual.
CBrowserPage* OpenSettlement(CMainFrame* frame, CPlan& plan);

}  // namespace domivex
