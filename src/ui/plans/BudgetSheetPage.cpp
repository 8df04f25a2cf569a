#include "plans/BudgetSheetPage.h"

#include <sys/stat.h>

#include <QDate>
#include <QFile>
#include <QPageLayout>
#include <QPageSize>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "common/GbkQt.h"
#include "common/Prompt.h"
#include "common/Skin.h"
#include "common/SkinButton.h"
#include "plans/BudgetSheet.h"
#include "plans/Plan.h"
#include "plans/PrintCommands.h"
#include "shell/BrowserPage.h"
#include "shell/MainFrame.h"

namespace domivex {

namespace {

std::string Today() { return Gbk::FromQString(QDate::currentDate().toString(QStringLiteral("yyyy年M月d日"))); }

}  // namespace

CBudgetSheetPanel::CBudgetSheetPanel(CBrowserPage* page, const CPlan& plan, std::string appFolder)
    : CPagePanel(page), page_(page), planName_(plan.name), plan_(plan), appFolder_(std::move(appFolder)), date_(Today()) {
  plan_.onModifiedChanged = nullptr;
  skin::FillBackground(this);
  setFont(skin::NormalFont());
  print_ = new CSkinButton(QStringLiteral("打印"), this);
  pdf_ = new CSkinButton(QStringLiteral("导出PDF"), this);
  connect(print_, &QAbstractButton::clicked, this, &CBudgetSheetPanel::OnPrint);
  connect(pdf_, &QAbstractButton::clicked, this, &CBudgetSheetPanel::OnExportPdf);
  grouping_ = new CSkinButton(QStringLiteral("按房间分组"), this);
  grouping_->setVisible(!plan_.roomList.empty());
  connect(grouping_, &QAbstractButton::clicked, this, &CBudgetSheetPanel::ToggleGrouping);
  connect(page_->WebPage(), &QWebEnginePage::pdfPrintingFinished, this,
          [this](const QString& path, bool success) {
            if (!success) Prompt().Warn(window(), QStringLiteral("导出PDF失败,请检查文件夹是否可写"));
            if (success) GiveExportTheUmaskMode(path);
            emit pdfExported(path, success);
          });
}

int CBudgetSheetPanel::StripWidth() const {
  return parentWidget() ? std::max(parentWidget()->width() - kPanelWidth, 0) : CPagePanel::StripWidth();
}

void CBudgetSheetPanel::resizeEvent(QResizeEvent* event) {
  CPagePanel::resizeEvent(event);
  print_->setGeometry(8, 8, kPanelWidth - 16, 22);
  pdf_->setGeometry(8, 38, kPanelWidth - 16, 22);
  grouping_->setGeometry(8, 68, kPanelWidth - 16, 22);
}

void CBudgetSheetPanel::ToggleGrouping() {
  groupBy_ = groupBy_ == SheetGrouping::Work ? SheetGrouping::Room : SheetGrouping::Work;
  grouping_->setText(groupBy_ == SheetGrouping::Work ? QStringLiteral("按房间分组") : QStringLiteral("按项目分组"));
  const std::string path = WriteBudgetSheet(plan_, appFolder_, date_, groupBy_);
  if (path.empty()) {
    Prompt().Warn(window(), QStringLiteral("预算单无法写入,请检查程序文件夹是否可写"));
    return;
  }
  page_->Navigate(path);
}

void CBudgetSheetPanel::OnPrint() { PrintWebPage(page_->Browser(), window()); }

void CBudgetSheetPanel::OnExportPdf() {
  const QString path = AskExportPath(window(), QStringLiteral("导出PDF"), planName_, QStringLiteral("pdf"),
                                     QStringLiteral("PDF 文件 (*.pdf)"));
  if (!path.isEmpty()) ExportPdf(path);
}

void CBudgetSheetPanel::ExportPdf(const QString& path) {
  const QPageLayout layout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(15, 15, 15, 15),
                           QPageLayout::Millimeter);
  page_->WebPage()->printToPdf(path, layout);
}

CBrowserPage* OpenBudgetSheet(CMainFrame* frame, CPlan& plan) {
  const std::string path = WriteBudgetSheet(plan, frame->AppFolder(), Today());
  if (path.empty()) return nullptr;
  CBrowserPage* page = frame->OpenPage(path, true);
  if (!page) return nullptr;
  page->SetPanel(new CBudgetSheetPanel(page, plan, frame->AppFolder()));
  return page;
}

}  // namespace domivex
