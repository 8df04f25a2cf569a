#include "plans/PlanComparePage.h"

#include <sys/stat.h>

#include <QDate>
#include <QFile>
#include <QPageLayout>
#include <QPageSize>
#include <QWebEnginePage>

#include "common/GbkQt.h"
#include "common/Prompt.h"
#include "common/Skin.h"
#include "common/SkinButton.h"
#include "plans/Plan.h"
#include "plans/PlanCompare.h"
#include "plans/PrintCommands.h"
#include "shell/BrowserPage.h"
#include "shell/MainFrame.h"

namespace domivex {

CPlanComparePanel::CPlanComparePanel(CBrowserPage* page, std::string fileName)
    : CPagePanel(page), page_(page), fileName_(std::move(fileName)) {
  skin::FillBackground(this);
  setFont(skin::NormalFont());
  print_ = new CSkinButton(QStringLiteral("打印"), this);
  pdf_ = new CSkinButton(QStringLiteral("导出PDF"), this);
  connect(print_, &QAbstractButton::clicked, this, &CPlanComparePanel::OnPrint);
  connect(pdf_, &QAbstractButton::clicked, this, &CPlanComparePanel::OnExportPdf);
  connect(page_->WebPage(), &QWebEnginePage::pdfPrintingFinished, this,
          [this](const QString& path, bool success) {
            if (!success) Prompt().Warn(window(), QStringLiteral("导出PDF失败,请检查文件夹是否可写"));
            if (success) GiveExportTheUmaskMode(path);
            emit pdfExported(path, success);
          });
}

int CPlanComparePanel::StripWidth() const {
  return parentWidget() ? std::max(parentWidget()->width() - kPanelWidth, 0) : CPagePanel::StripWidth();
}

void CPlanComparePanel::resizeEvent(QResizeEvent* event) {
  CPagePanel::resizeEvent(event);
  print_->setGeometry(8, 8, kPanelWidth - 16, 22);
  pdf_->setGeometry(8, 38, kPanelWidth - 16, 22);
}

void CPlanComparePanel::OnPrint() { PrintWebPage(page_->Browser(), window()); }

void CPlanComparePanel::OnExportPdf() {
  const QString path = AskExportPath(window(), QStringLiteral("导出PDF"), fileName_, QStringLiteral("pdf"),
                                     QStringLiteral("PDF 文件 (*.pdf)"));
  if (!path.isEmpty()) ExportPdf(path);
}

void CPlanComparePanel::ExportPdf(const QString& path) {
  const QPageLayout layout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(15, 15, 15, 15),
                           QPageLayout::Millimeter);
  page_->WebPage()->printToPdf(path, layout);
}

CBrowserPage* OpenPlanComparison(CMainFrame* frame, CPlan& first, CPlan& second) {
  const std::string date = Gbk::FromQString(QDate::currentDate().toString(QStringLiteral("yyyy年M月d日")));
  const std::string path = WriteComparePage(first, second, frame->AppFolder(), date);
  if (path.empty()) return nullptr;
  CBrowserPage* page = frame->OpenPage(path, true);
  if (!page) return nullptr;
  const std::string fileName = first.name + Gbk::FromUtf8("与") + second.name + Gbk::FromUtf8("比较");
  page->SetPanel(new CPlanComparePanel(page, fileName));
  return page;
}

}  // namespace domivex
