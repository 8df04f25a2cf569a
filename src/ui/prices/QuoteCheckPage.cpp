/*
 * Checks a contractor's quote file against a plan and the price library, and opens the result as a
 * page in a browser tab with a side panel. AskAndCheckQuote() asks for the file and
 * OpenQuoteCheck() reads, checks, writes and opens it. The book and the check result are shared
 * with the panel, so its Excel export uses the same data as the page without reading the file
 * again.
 */
#include "prices/QuoteCheckPage.h"

#include <QFile>
#include <QFileInfo>

#include "common/GbkQt.h"
#include "common/Prompt.h"
#include "import/ImportSheet.h"
#include "import/ItemImport.h"
#include "plans/BudgetSheetPage.h"
#include "common/SkinButton.h"
#include "plans/ImportDialog.h"
#include "plans/PrintCommands.h"
#include "plans/Plan.h"
#include "prices/PriceLibrary.h"
#include "prices/PriceLibraryDialog.h"
#include "prices/QuoteCheck.h"
#include "shell/BrowserPage.h"
#include "shell/MainFrame.h"

namespace domivex {

// fileName is copied into the base, which is initialised first, and only then moved into
// fileName_; moving it earlier would leave the member empty.
CQuoteCheckPanel::CQuoteCheckPanel(CBrowserPage* page, std::string fileName, std::string openedPath, WriteFn write,
                                   std::shared_ptr<const ImportBook> book, std::shared_ptr<const QuoteCheck> check)
    : CPrintPagePanel(page, fileName, std::move(openedPath), std::move(write)), book_(std::move(book)),
      check_(std::move(check)), fileName_(std::move(fileName)) {
  excel_ = new CSkinButton(QStringLiteral("导出Excel"), this);
  connect(excel_, &QAbstractButton::clicked, this, [this] {
    const QString path = AskExportPath(window(), QStringLiteral("导出审核结果"), fileName_, QStringLiteral("xlsx"),
                                       QStringLiteral("Excel 工作簿 (*.xlsx)"));
    if (path.isEmpty()) return;
    if (!ExportExcel(QFile::encodeName(path).toStdString())) {
      Prompt().Warn(window(), QStringLiteral("导出失败,请检查文件夹是否可写"));
    }
  });
}

bool CQuoteCheckPanel::ExportExcel(const std::string& path) const {
  // Must be the same sheet that OpenQuoteCheck() checked, as check_ belongs to it. The book needs
  // at least one sheet, which OpenQuoteCheck() makes sure of.
  const CImportSheet& sheet = *book_->sheets[static_cast<std::size_t>(book_->FirstVisible())];
  return ExportQuoteCheckXlsx(sheet, *check_, path) == 0;
}

void CQuoteCheckPanel::resizeEvent(QResizeEvent* event) {
  CPrintPagePanel::resizeEvent(event);
  excel_->setGeometry(8, 68, kPanelWidth - 16, 22);
}

// Returns null on failure. error is set when the file cannot be read, has no sheets or the page
// cannot be written; when the tab does not open, error is left as it was.
CBrowserPage* OpenQuoteCheck(CMainFrame* frame, const CPlan& plan, const std::string& path, std::string& error) {
  auto book = std::make_shared<ImportBook>(ReadImportFile(path));
  if (!book->error.empty() || book->sheets.empty()) {
    error = book->error.empty() ? "文件里没有工作表" : book->error;
    return nullptr;
  }
  const CImportSheet& sheet = *book->sheets[static_cast<std::size_t>(book->FirstVisible())];
  auto shared =
      std::make_shared<const QuoteCheck>(CheckQuote(sheet, GuessColumns(sheet), plan, PriceLibrary(frame->AppFolder())));
  const std::string quoteName = Gbk::FromQString(QFileInfo(QFile::decodeName(path.c_str())).fileName());
  const std::string date = TodayText();
  const std::string planName = plan.name;
  const std::string folder = frame->AppFolder();
  // Everything is captured by value because the panel keeps this function after the call returns,
  // when plan and path may be gone. Running it again writes the same check with the same date.
  auto write = [shared, quoteName, planName, folder, date] {
    return WriteQuoteCheckPage(*shared, quoteName, planName, folder, date);
  };
  const std::string page = write();
  if (page.empty()) {
    error = "审核结果无法写入";
    return nullptr;
  }
  CBrowserPage* tab = frame->OpenPage(page, true);
  if (!tab) return nullptr;
  // quoteName is GBK, so the suffix is converted before joining to keep the name in one encoding.
  tab->SetPanel(new CQuoteCheckPanel(tab, quoteName + Gbk::FromUtf8(" 审核"), page, write, book, shared));
  return tab;
}

void AskAndCheckQuote(CMainFrame* frame, const CPlan& plan, QWidget* parent) {
  const QString path = AskImportPath(parent);
  if (path.isEmpty()) return;
  std::string error;
  // Warns only when there is a message, so a tab that failed to open without one passes silently.
  if (!OpenQuoteCheck(frame, plan, QFile::encodeName(path).toStdString(), error) && !error.empty()) {
    Prompt().Warn(parent, QStringLiteral("无法审核: ") + QString::fromStdString(error));
  }
}

}  // namespace domivex
