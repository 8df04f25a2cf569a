#include "prices/QuoteCheckPage.h"

#include <QFile>
#include <QFileInfo>

#include "common/GbkQt.h"
#include "common/Prompt.h"
#include "import/ImportSheet.h"
#include "import/ItemImport.h"
#include "plans/BudgetSheetPage.h"
#include "plans/ImportDialog.h"
#include "plans/Plan.h"
#include "prices/PriceLibrary.h"
#include "prices/PriceLibraryDialog.h"
#include "prices/QuoteCheck.h"
#include "shell/BrowserPage.h"
#include "shell/MainFrame.h"

namespace domivex {

CBrowserPage* OpenQuoteCheck(CMainFrame* frame, const CPlan& plan, const std::string& path, std::string& error) {
  const ImportBook book = ReadImportFile(path);
  if (!book.error.empty() || book.sheets.empty()) {
    error = book.error.empty() ? "文件里没有工作表" : book.error;
    return nullptr;
  }
  const CImportSheet& sheet = *book.sheets[static_cast<std::size_t>(book.FirstVisible())];
  const QuoteCheck check = CheckQuote(sheet, GuessColumns(sheet), plan, PriceLibrary(frame->AppFolder()));
  const std::string quoteName = Gbk::FromQString(QFileInfo(QFile::decodeName(path.c_str())).fileName());
  const std::string date = TodayText();
  const std::string planName = plan.name;
  const std::string folder = frame->AppFolder();
  auto write = [check, quoteName, planName, folder, date] {
    return WriteQuoteCheckPage(check, quoteName, planName, folder, date);
  };
  const std::string page = write();
  if (page.empty()) {
    error = "审核结果无法写入";
    return nullptr;
  }
  CBrowserPage* tab = frame->OpenPage(page, true);
  if (!tab) return nullptr;
  tab->SetPanel(new CPrintPagePanel(tab, quoteName + Gbk::FromUtf8(" 审核"), page, write));
  return tab;
}

void AskAndCheckQuote(CMainFrame* frame, const CPlan& plan, QWidget* parent) {
  const QString path = AskImportPath(parent);
  if (path.isEmpty()) return;
  std::string error;
  if (!OpenQuoteCheck(frame, plan, QFile::encodeName(path).toStdString(), error) && !error.empty()) {
    Prompt().Warn(parent, QStringLiteral("无法审核: ") + QString::fromStdString(error));
  }
}

}  // namespace domivex
