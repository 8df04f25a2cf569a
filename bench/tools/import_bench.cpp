// Times importing a supplier's price list of ROWS rows (10,000 by default), as
// .xlsx and as GBK CSV: reading the file, guessing the columns and building the
// items; the import dialog opening on it (the same on its worker thread, plus
// the preview); and the
// dialog's refresh when the user picks another column. Goal: under 1 s.
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
// Usage: import_bench [ROWS [RUNS]]
#include <stdlib.h>
#include <xlsxwriter.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "common/Gbk.h"
#include "plans/ImportDialog.h"
#include "import/ItemImport.h"

using namespace domivex;

namespace {

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void Print(const char* label, const std::vector<double>& ms) {
  std::vector<double> sorted = ms;
  std::sort(sorted.begin(), sorted.end());
  std::printf("%s: median %.1f ms, min %.1f, max %.1f (%zu runs)\n", label, Median(ms), sorted.front(), sorted.back(),
              ms.size());
}

double Ms(const QElapsedTimer& t) { return t.nsecsElapsed() / 1e6; }

const char* const kWorks[] = {"水电改造", "墙面", "地面", "吊顶", "木作", "防水", "门窗", "灯具"};
const char* const kUnits[] = {"米", "平方米", "桶", "个", "项", "公斤"};

// The columns in a supplier's order: 序号, 单价, 产品名称, 单位, 数量, 类别, 金额.
void WriteXlsx(const std::string& path, int rows) {
  lxw_workbook* book = workbook_new(path.c_str());
  lxw_worksheet* sheet = workbook_add_worksheet(book, "报价");
  worksheet_write_string(sheet, 0, 0, "建材报价单", nullptr);
  const char* header[] = {"序号", "单价(元)", "产品名称", "单位", "数量", "类别", "金额"};
  for (int c = 0; c < 7; ++c) worksheet_write_string(sheet, 1, c, header[c], nullptr);
  for (int i = 0; i < rows; ++i) {
    const int r = i + 2;
    const double price = 10 + (i % 997) * 0.37;
    const double quantity = 1 + i % 23;
    worksheet_write_number(sheet, r, 0, i + 1, nullptr);
    worksheet_write_number(sheet, r, 1, price, nullptr);
    worksheet_write_string(sheet, r, 2, ("品牌材料 型号 " + std::to_string(i)).c_str(), nullptr);
    worksheet_write_string(sheet, r, 3, kUnits[i % 6], nullptr);
    worksheet_write_number(sheet, r, 4, quantity, nullptr);
    worksheet_write_string(sheet, r, 5, kWorks[i % 8], nullptr);
    const std::string formula = "=ROUND(B" + std::to_string(r + 1) + "*E" + std::to_string(r + 1) + ",2)";
    worksheet_write_formula_num(sheet, r, 6, formula.c_str(), nullptr, price * quantity);
  }
  workbook_close(book);
}

void WriteCsv(const std::string& path, int rows) {
  std::string text = "序号,单价(元),产品名称,单位,数量,类别,金额\r\n";
  for (int i = 0; i < rows; ++i) {
    char price[32];
    std::snprintf(price, sizeof price, "%.2f", 10 + (i % 997) * 0.37);
    text += std::to_string(i + 1) + "," + price + ",\"品牌材料, 型号 " + std::to_string(i) + "\"," + kUnits[i % 6] + "," +
            std::to_string(1 + i % 23) + "," + kWorks[i % 8] + ",\r\n";
  }
  std::ofstream(path, std::ios::binary) << Gbk::FromUtf8(text);
}

}  // namespace

int main(int argc, char** argv) {
  if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  const int rows = argc > 1 ? std::max(1, atoi(argv[1])) : 10000;
  const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 7;
  QTemporaryDir dir;
  const std::string xlsx = dir.filePath(QStringLiteral("list.xlsx")).toStdString();
  const std::string csv = dir.filePath(QStringLiteral("list.csv")).toStdString();
  WriteXlsx(xlsx, rows);
  WriteCsv(csv, rows);
  std::printf("price list of %d rows\n", rows);

  for (const std::string& path : {xlsx, csv}) {
    const QString file = QString::fromStdString(path);
    const char* kind = path == xlsx ? "xlsx" : "csv (GBK)";
    std::vector<double> read, items, dialog, remap;
    size_t count = 0;
    for (int run = 0; run < runs; ++run) {
      QElapsedTimer t;
      t.start();
      const ImportBook book = ReadImportFile(path);
      read.push_back(Ms(t));
      t.restart();
      const CImportSheet& sheet = *book.sheets[static_cast<size_t>(book.FirstVisible())];
      const ImportOutcome outcome = BuildImportItems(sheet, GuessColumns(sheet));
      items.push_back(Ms(t));
      count = outcome.items.size();

      t.restart();
      CImportDialog dlg(file);
      dlg.WaitUntilLoaded();
      dialog.push_back(Ms(t));
      // Picking another column rebuilds the items and the preview's colours.
      QComboBox* unit = dlg.FieldBox(ImportField::Unit);
      t.restart();
      unit->setCurrentIndex(unit->currentIndex() == 0 ? 4 : 0);
      remap.push_back(Ms(t));
    }
    std::printf("%s: %zu items\n", kind, count);
    const std::string k(kind);
    Print((k + ": read the file").c_str(), read);
    Print((k + ": columns and items").c_str(), items);
    Print((k + ": import dialog opens (read, items, preview)").c_str(), dialog);
    Print((k + ": another column chosen").c_str(), remap);
  }
  return 0;
}
