/*
 * Holds the program's single price library and the window that searches, edits, imports and
 * exports it. The window keeps a reference to the library and no price data of its own: each row
 * remembers its entry's index, and Refill() rebuilds the rows from the library and the search
 * text. Deleting, adding and importing change the library first and then pass through
 * SaveAndShow(), which refills the list before writing the file. That order matters, since a
 * change to the entries can leave the indices in the old rows wrong.
 */
#include "prices/PriceLibraryDialog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <optional>

#include "common/AppFolder.h"
#include "common/Decimal.h"
#include "common/GbkQt.h"
#include "common/Skin.h"
#include "plans/ImportDialog.h"
#include "plans/PrintCommands.h"
#include "prices/PriceLibrary.h"

namespace domivex {

namespace {

// One object for the program's life, so the boxes that offer its prices never
// hold a stale one; read again when asked for on another folder.
struct HeldLibrary {
  CPriceLibrary library;
  // Empty until the first read, which differs from a folder whose name is an empty string.
  std::optional<std::string> folder;
};
HeldLibrary& Held() {
  // Built on the first call and kept until the program ends, so references to its library stay
  // valid.
  static HeldLibrary held;
  return held;
}

// Prices sort by value, not as texts ("95.00" before "120.00").
class PriceRow : public QTreeWidgetItem {
 public:
  using QTreeWidgetItem::QTreeWidgetItem;
  // Defines the order the tree sorts by. Prices compare as decimals only when both cells read
  // wholly as numbers; if either does not, that pair falls back to text order, as in the other
  // columns.
  bool operator<(const QTreeWidgetItem& other) const override {
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    if (column == CPriceLibraryDialog::PriceColumn) {
      Decimal a, b;
      if (Decimal::ReadWhole(text(column).toStdString(), a) && Decimal::ReadWhole(other.text(column).toStdString(), b)) {
        return a.Compare(b) < 0;
      }
    }
    return text(column).localeAwareCompare(other.text(column)) < 0;
  }
};

}  // namespace

// Reloads into the same object when the folder differs from the last one, so references handed out
// earlier then show the new folder's prices. Asking for folder A, then B, then A reads three
// times; asking for A twice reads once.
CPriceLibrary& PriceLibrary(const std::string& appFolder) {
  HeldLibrary& held = Held();
  if (held.folder != appFolder) {
    held.folder = appFolder;
    held.library.Load(CPriceLibrary::DefaultPath(appFolder));
  }
  return held.library;
}

// Follows whichever folder was read last; the program folder is used only when nothing has been
// read yet.
CPriceLibrary& PriceLibrary() { return Held().folder ? Held().library : PriceLibrary(GetAppFolder()); }

// The item is copied, so later edits to the plan's item are not seen here; hasItem_ tells a
// missing item from an empty one. The library is held by reference and must outlive the window.
CPriceLibraryDialog::CPriceLibraryDialog(CPriceLibrary& library, const PlanItem* item, const std::string& planName,
                                         QWidget* parent)
    : QDialog(parent), library_(library), item_(item ? *item : PlanItem{}), hasItem_(item != nullptr),
      planName_(planName) {
  setWindowTitle(QStringLiteral("价格库"));
  setFont(skin::NormalFont());
  resize(760, 480);
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel(QStringLiteral("查找"), this));
  search_ = new QLineEdit(this);
  search_->setPlaceholderText(QStringLiteral("装修内容、材料/型号或来源"));
  search_->setClearButtonEnabled(true);
  top->addWidget(search_, 1);
  layout->addLayout(top);
  sampleLabel_ = new QLabel(this);
  sampleLabel_->setWordWrap(true);
  layout->addWidget(sampleLabel_);
  list_ = new QTreeWidget(this);
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setHeaderLabels({QStringLiteral("装修内容"), QStringLiteral("材料/型号"), QStringLiteral("单位"),
                          QStringLiteral("单价"), QStringLiteral("日期"), QStringLiteral("来源")});
  list_->setSortingEnabled(true);
  list_->sortByColumn(WorkColumn, Qt::AscendingOrder);
  const int widths[] = {110, 220, 60, 80, 90, 150};
  for (int c = 0; c < 6; ++c) list_->setColumnWidth(c, widths[c]);
  layout->addWidget(list_, 1);
  status_ = new QLabel(this);
  layout->addWidget(status_);
  auto* buttons = new QHBoxLayout;
  addItem_ = new QPushButton(QStringLiteral("加入方案所选项目"), this);
  addItem_->setEnabled(hasItem_);
  auto* importButton = new QPushButton(QStringLiteral("导入Excel"), this);
  importButton->setToolTip(QStringLiteral("本价格库导出的表格, 或装修公司的报价单(价格以报价单为来源)"));
  auto* exportButton = new QPushButton(QStringLiteral("导出Excel"), this);
  delete_ = new QPushButton(QStringLiteral("删除"), this);
  auto* close = new QPushButton(QStringLiteral("关闭"), this);
  for (QPushButton* b : {addItem_, importButton, exportButton, delete_}) buttons->addWidget(b);
  buttons->addStretch(1);
  buttons->addWidget(close);
  layout->addLayout(buttons);

  connect(search_, &QLineEdit::textChanged, this, [this] { Refill(); });
  connect(addItem_, &QPushButton::clicked, this, &CPriceLibraryDialog::AddPlanItem);
  connect(delete_, &QPushButton::clicked, this, &CPriceLibraryDialog::DeleteSelected);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  connect(importButton, &QPushButton::clicked, this, [this] {
    const QString path = AskImportPath(this);
    // An empty path means the user cancelled. ImportFile() takes the path as bytes in the file
    // system's encoding, hence encodeName.
    if (!path.isEmpty()) ImportFile(QFile::encodeName(path).toStdString());
  });
  connect(exportButton, &QPushButton::clicked, this, [this] {
    const QString path = ChooseSavePath()(this, QStringLiteral("导出价格库"),
                                          QDir(LastExportFolder()).filePath(QStringLiteral("价格库.xlsx")),
                                          QStringLiteral("Excel 工作簿 (*.xlsx)"));
    if (path.isEmpty()) return;
    // Remembered so that the next export suggests the same folder.
    LastExportFolder() = QFileInfo(path).absolutePath();
    ExportFile(QFile::encodeName(path).toStdString());
  });
  Refill();
}

void CPriceLibraryDialog::Refill() {
  if (library_.IsSample()) {
    sampleLabel_->setText(QStringLiteral("这是示例价格(%1, %2), 仅供参考; 加入或导入自己的价格后, 示例就被代替.")
                              .arg(Gbk::ToQString(library_.SampleCity()), Gbk::ToQString(library_.SampleDate())));
    sampleLabel_->show();
  } else {
    sampleLabel_->hide();
  }
  const QString needle = search_->text().trimmed();
  // With sorting on, rows would be ordered as they are inserted. Turning it back on below sorts
  // once, by the column and direction the user last chose.
  list_->setSortingEnabled(false);
  list_->clear();
  const auto& entries = library_.Entries();
  QList<QTreeWidgetItem*> rows;
  for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
    const PriceEntry& e = entries[i];
    // The order must match the Column enum, because the search below and the price sorting pick
    // cells by those numbers.
    const QStringList texts = {Gbk::ToQString(e.work), Gbk::ToQString(e.material), Gbk::ToQString(e.unit),
                               QString::fromStdString(e.price), QString::fromStdString(e.date),
                               Gbk::ToQString(e.source)};
    // Only work, material and source are searched, ignoring case; a row stays if any of them
    // contains the text. Typing "95" therefore does not find a price of 95.00 unless those digits
    // are also in one of the three. A blank search keeps every row.
    if (!needle.isEmpty() && !texts[WorkColumn].contains(needle, Qt::CaseInsensitive) &&
        !texts[MaterialColumn].contains(needle, Qt::CaseInsensitive) &&
        !texts[SourceColumn].contains(needle, Qt::CaseInsensitive)) {
      continue;
    }
    auto* row = new PriceRow(texts);
    // The index into Entries(), not the row's position, which changes with sorting and searching.
    // It holds only until the library changes.
    row->setData(0, Qt::UserRole, i);
    row->setTextAlignment(PriceColumn, Qt::AlignRight | Qt::AlignVCenter);
    rows << row;
  }
  list_->addTopLevelItems(rows);
  list_->setSortingEnabled(true);
}

// Call after every change to the library. The list is refilled first, so it shows the change even
// if saving fails; the change then stays in memory, and the status carries both facts, as in "删除了
// 2 个价格; 价格库文件无法保存".
void CPriceLibraryDialog::SaveAndShow(const QString& done) {
  Refill();
  if (library_.Save() != 0) {
    status_->setText(done + QStringLiteral("; 价格库文件无法保存"));
    return;
  }
  status_->setText(done);
}

void CPriceLibraryDialog::DeleteSelected() {
  std::vector<int> indices;
  // All indices are gathered before anything is removed and handed over in one call; removing one
  // at a time could shift the entries the remaining indices point to.
  for (QTreeWidgetItem* row : list_->selectedItems()) indices.push_back(row->data(0, Qt::UserRole).toInt());
  if (indices.empty()) {
    status_->setText(QStringLiteral("请选中要删除的价格"));
    return;
  }
  library_.Remove(indices);
  SaveAndShow(QStringLiteral("删除了 %1 个价格").arg(indices.size()));
}

void CPriceLibraryDialog::AddPlanItem() {
  // The button is disabled without an item, but the method is public and can be called directly.
  if (!hasItem_) return;
  if (!library_.AddFromItem(item_, planName_, TodayText())) {
    status_->setText(QStringLiteral("这个项目没有可加入的单价, 或今天已经加入过"));
    return;
  }
  SaveAndShow(QStringLiteral("已加入: %1 %2").arg(Gbk::ToQString(item_.category), Gbk::ToQString(item_.material)));
}

void CPriceLibraryDialog::ImportFile(const std::string& path) {
  const PriceImportResult result = ImportPricesFile(library_, path, TodayText());
  // On an error the list is not refilled and nothing is saved. Otherwise the library is saved even
  // when no price was added, and the status tells how many rows were skipped.
  if (!result.error.empty()) {
    status_->setText(QStringLiteral("无法导入: ") + QString::fromStdString(result.error));
    return;
  }
  SaveAndShow(QStringLiteral("%1: 加入 %2 个价格, 跳过 %3 行")
                  .arg(result.ownExport ? QStringLiteral("导入价格库") : QStringLiteral("导入报价单"))
                  .arg(result.added)
                  .arg(result.skipped));
}

void CPriceLibraryDialog::ExportFile(const std::string& path) {
  // Passes the whole library, so the search text and the selection do not limit what is exported.
  status_->setText(ExportPricesXlsx(library_, path) == 0 ? QStringLiteral("已导出")
                                                         : QStringLiteral("无法写入这个文件"));
}

}  // namespace domivex
