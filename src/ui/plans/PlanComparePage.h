#pragma once
// The comparison tab: the page of two plans side by side, with "打印" and
// "导出PDF" beside it.
#include <QString>
#include <string>

#include "shell/PagePanel.h"

namespace domivex {

class CBrowserPage;
class CMainFrame;
class CPlan;
class CSkinButton;

class CPlanComparePanel : public CPagePanel {
  Q_OBJECT
 public:
  static constexpr int kPanelWidth = 100;

  // `fileName` (GBK) is what an exported PDF is called at first.
  CPlanComparePanel(CBrowserPage* page, std::string fileName);

  // The page fills the tab except for the button column.
  int StripWidth() const override;

  void OnPrint();
  // Asks for a path and writes the page there as an A4 PDF.
  void OnExportPdf();
  // Writes the PDF to `path` without asking; pdfExported reports the result.
  void ExportPdf(const QString& path);

  CSkinButton* PrintButton() const { return print_; }
  CSkinButton* PdfButton() const { return pdf_; }

 signals:
  void pdfExported(const QString& path, bool success);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  CBrowserPage* page_;
  std::string fileName_;
  CSkinButton* print_;
  CSkinButton* pdf_;
};

// Writes the comparison of the two plans and opens it in a new active tab; the
// tab, or nullptr when the page cannot be written.
CBrowserPage* OpenPlanComparison(CMainFrame* frame, CPlan& first, CPlan& second);

}  // namespace domivex
