/*
 * Keeps a printable web page in a browser tab in step with the plan behind it. A refresh calls the
 * panel's write function, which puts the page on disk, then compares the file's text with what the
 * tab shows and navigates only when they differ. Printing and PDF export are handed to the refresh
 * as a continuation, so they run after the load that brings the new text. The two Open functions
 * write the page before the tab exists, and the panel then starts from that path.
 */
#include "plans/BudgetSheetPage.h"

#include <QDate>
#include <QFile>
#include <QPageLayout>
#include <QPageSize>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "common/FileUtil.h"
#include "common/GbkQt.h"
#include "common/Prompt.h"
#include "common/Skin.h"
#include "common/SkinButton.h"
#include "plans/BudgetSheet.h"
#include "plans/PlanPages.h"
#include "plans/PrintCommands.h"
#include "plans/Settlement.h"
#include "shell/BrowserPage.h"
#include "shell/MainFrame.h"

namespace domivex {

namespace {

std::string Today() { return Gbk::FromQString(QDate::currentDate().toString(QStringLiteral("yyyy年M月d日"))); }

std::string FileText(const std::string& path) {
  std::string text;
  // Whatever a failed read left behind is dropped, so a failure gives the empty text.
  if (ReadWholeFile(path, text) != ReadResult::Ok) text.clear();
  return text;
}

}  // namespace

CPrintPagePanel::CPrintPagePanel(CBrowserPage* page, std::string fileName, std::string openedPath, WriteFn write)
    : CPagePanel(page), page_(page), fileName_(std::move(fileName)), write_(std::move(write)) {
  skin::FillBackground(this);
  setFont(skin::NormalFont());
  print_ = new CSkinButton(QStringLiteral("打印"), this);
  pdf_ = new CSkinButton(QStringLiteral("导出PDF"), this);
  connect(print_, &QAbstractButton::clicked, this, &CPrintPagePanel::OnPrint);
  connect(pdf_, &QAbstractButton::clicked, this, &CPrintPagePanel::OnExportPdf);
  // printToPdf returns before the file is written, so success or failure is known only here.
  connect(page_->WebPage(), &QWebEnginePage::pdfPrintingFinished, this,
          [this](const QString& path, bool success) {
            if (!success) Prompt().Warn(window(), QStringLiteral("导出PDF失败,请检查文件夹是否可写"));
            if (success) GiveExportTheUmaskMode(path);
            emit pdfExported(path, success);
          });
  // One navigation at a time: a second load of the same page while the first is under way can
  // leave it blank, so a refresh asked for meanwhile waits for the first to finish.
  connect(page_->WebPage(), &QWebEnginePage::loadStarted, this, [this] { loading_ = true; });
  // The outcome is ignored on purpose of the flag: a failed load also ends the wait, otherwise
  // later refreshes would stay queued.
  connect(page_->WebPage(), &QWebEnginePage::loadFinished, this, [this](bool) {
    loading_ = false;
    if (std::exchange(refreshWaiting_, false)) {
      // Both members are emptied before the call, because ShowWritten may store the continuation
      // again for a new load or run it at once when the text is unchanged.
      ShowWritten(writtenPath_, std::exchange(afterLoad_, nullptr));
    } else if (auto then = std::exchange(afterLoad_, nullptr)) {
      then();
    }
  });
  // The page the tab opens with is the one just written, still loading.
  loading_ = true;
  writtenPath_ = std::move(openedPath);
  // The opened file's text counts as shown from the start, so a first refresh that writes the same
  // text loads nothing.
  shown_ = FileText(writtenPath_);
}

int CPrintPagePanel::StripWidth() const {
  // A tab narrower than the button column gives 0 and not a negative width: at 80 wide, max(80 -
  // 100, 0) = 0.
  return parentWidget() ? std::max(parentWidget()->width() - kPanelWidth, 0) : CPagePanel::StripWidth();
}

void CPrintPagePanel::resizeEvent(QResizeEvent* event) {
  CPagePanel::resizeEvent(event);
  // Buttons are 22 high and start 30 apart, at 8 and 38; CBudgetSheetPanel puts its own at 68.
  print_->setGeometry(8, 8, kPanelWidth - 16, 22);
  pdf_->setGeometry(8, 38, kPanelWidth - 16, 22);
}

void CPrintPagePanel::showEvent(QShowEvent* event) {
  CPagePanel::showEvent(event);
  // Back on this tab: the plans may have changed meanwhile.
  Refresh();
}

void CPrintPagePanel::Refresh(std::function<void()> then) {
  // The file is written at once, so it always holds the figures as they stand.
  const std::string path = write_();
  if (path.empty()) {
    Prompt().Warn(window(), QStringLiteral("页面无法写入,请检查程序文件夹是否可写"));
    if (then) then();
    return;
  }
  writtenPath_ = path;
  if (loading_) {
    // Shown once the load under way has finished.
    refreshWaiting_ = true;
    // A refresh without a continuation leaves the stored one in place, so a print already waiting
    // still runs.
    if (then) afterLoad_ = std::move(then);
    return;
  }
  ShowWritten(path, std::move(then));
}

void CPrintPagePanel::ShowWritten(const std::string& path, std::function<void()> then) {
  std::string text = FileText(path);
  // With equal text there is no load and so no loadFinished to wait for; the continuation has to
  // run here.
  if (text == shown_) {
    if (then) then();
    return;
  }
  // The state is set before Navigate, so a load signal that arrives during the call already finds
  // it.
  shown_ = std::move(text);
  afterLoad_ = std::move(then);
  loading_ = true;
  page_->Navigate(path);
}

void CPrintPagePanel::OnPrint() {
  Refresh([this] { PrintWebPage(page_->Browser(), window()); });
}

void CPrintPagePanel::OnExportPdf() {
  const QString path = AskExportPath(window(), QStringLiteral("导出PDF"), fileName_, QStringLiteral("pdf"),
                                     QStringLiteral("PDF 文件 (*.pdf)"));
  if (!path.isEmpty()) ExportPdf(path);
}

void CPrintPagePanel::ExportPdf(const QString& path) {
  // The path is captured by value because the lambda may run only after a load, when the caller's
  // string may be gone.
  Refresh([this, path] {
    // A4 is 210 × 297 mm, so margins of 15 leave 180 × 267 mm for the page.
    const QPageLayout layout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(15, 15, 15, 15),
                             QPageLayout::Millimeter);
    page_->WebPage()->printToPdf(path, layout);
  });
}

CPlan CurrentPlan(CMainFrame* frame, const CPlan& fallback) {
  CPlan plan;
  // The editor comes before the file because its plan may hold changes not saved yet. Without a
  // frame the lookup is skipped.
  if (CPlanEditorPage* editor = frame ? FindPlanEditor(frame, fallback.id) : nullptr) {
    plan = editor->Plan();
  } else if (!fallback.path.empty() && FileExists(fallback.path)) {
    // LoadPlan is passed only the id and the path, so the guide table is carried over from the
    // fallback.
    plan.guideTable = fallback.guideTable;
    plan.LoadPlan(fallback.id, fallback.path);
  } else {
    plan = fallback;
  }
  // The returned plan calls nobody back, whichever branch filled it.
  plan.onModifiedChanged = nullptr;
  return plan;
}

// The lambda captures this before the members of this class exist. That works because the base
// constructor only stores it; the first call comes with a refresh.
CBudgetSheetPanel::CBudgetSheetPanel(CBrowserPage* page, CMainFrame* frame, const CPlan& plan, Kind kind,
                                     std::string openedPath)
    : CPrintPagePanel(page, plan.name, std::move(openedPath), [this] { return Write(); }), frame_(frame), plan_(plan), kind_(kind),
      date_(Today()) {
  plan_.onModifiedChanged = nullptr;
  grouping_ = new CSkinButton(QStringLiteral("按房间分组"), this);
  grouping_->setVisible(kind_ == Kind::BudgetSheet && !plan_.roomList.empty());
  connect(grouping_, &QAbstractButton::clicked, this, &CBudgetSheetPanel::ToggleGrouping);
}

std::string CBudgetSheetPanel::Write() {
  // plan_ is both fallback and result, so with neither editor nor file the last known plan is
  // written again.
  plan_ = CurrentPlan(frame_, plan_);
  // Rooms may have come or gone since the last write.
  grouping_->setVisible(kind_ == Kind::BudgetSheet && !plan_.roomList.empty());
  const std::string appFolder = frame_->AppFolder();
  // date_ is fixed when the panel is made, so a new day alone does not change the text and cause a
  // reload.
  return kind_ == Kind::Settlement ? WriteSettlementPage(plan_, appFolder, date_)
                                   : WriteBudgetSheet(plan_, appFolder, date_, groupBy_);
}

void CBudgetSheetPanel::resizeEvent(QResizeEvent* event) {
  CPrintPagePanel::resizeEvent(event);
  grouping_->setGeometry(8, 68, kPanelWidth - 16, 22);
}

void CBudgetSheetPanel::ToggleGrouping() {
  groupBy_ = groupBy_ == SheetGrouping::Work ? SheetGrouping::Room : SheetGrouping::Work;
  // The button names the grouping a click would give, not the one shown.
  grouping_->setText(groupBy_ == SheetGrouping::Work ? QStringLiteral("按房间分组") : QStringLiteral("按项目分组"));
  Refresh();
}

CBrowserPage* OpenBudgetSheet(CMainFrame* frame, CPlan& plan) {
  const std::string path = WriteBudgetSheet(plan, frame->AppFolder(), Today());
  if (path.empty()) return nullptr;
  CBrowserPage* page = frame->OpenPage(path, true);
  if (!page) return nullptr;
  // The panel needs the path the tab is loading, to take that text as already shown.
  page->SetPanel(new CBudgetSheetPanel(page, frame, plan, CBudgetSheetPanel::Kind::BudgetSheet, path));
  return page;
}

CBrowserPage* OpenSettlement(CMainFrame* frame, CPlan& plan) {
  // Written before the tab is opened, so a failed write leaves no empty tab behind.
  const std::string path = WriteSettlementPage(plan, frame->AppFolder(), Today());
  if (path.empty()) return nullptr;
  CBrowserPage* page = frame->OpenPage(path, true);
  if (!page) return nullptr;
  page->SetPanel(new CBudgetSheetPanel(page, frame, plan, CBudgetSheetPanel::Kind::Settlement, path));
  return page;
}

}  // namespace domivex
