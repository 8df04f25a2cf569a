#include "plans/ImportDialog.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSet>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "common/Prompt.h"
#include "common/Skin.h"

namespace domivex {

namespace {

// The drop-downs offer this many columns at most; price lists are far narrower.
constexpr int kMaxChoiceColumns = 200;

const char* const kFieldLabels[kImportFieldCount] = {"装修内容(&C)", "材料/型号/说明(&M)", "单位(&U)", "单价(&P)",
                                                     "数量(&Q)"};
const char* const kFieldNames[kImportFieldCount] = {"装修内容", "材料/型号/说明", "单位", "单价", "数量"};

const QColor kBadRowColour(255, 224, 224);
const QColor kNoteRowColour(255, 246, 214);
const QColor kSkippedTextColour(140, 140, 140);

// A, B, …, Z, AA, AB, … as the spreadsheet names its columns.
QString ColumnName(int column) {
  QString name;
  for (int c = column + 1; c > 0; c = (c - 1) / 26) name.prepend(QChar(u'A' + (c - 1) % 26));
  return name;
}

QString Shortened(QString text, int chars) {
  text = text.simplified();
  return text.size() > chars ? text.left(chars - 1) + QChar(0x2026) : text;
}

}  // namespace

CImportDialog::CImportDialog(const QString& path, QWidget* parent)
    : QDialog(parent), fileName_(QFileInfo(path).fileName()), sheet_(ReadImportFile(path)) {
  setWindowTitle(QStringLiteral("导入项目 - ") + fileName_);
  setFont(skin::NormalFont());
  skin::FillBackground(this);
  auto* layout = new QVBoxLayout(this);

  if (!Readable()) {
    auto* message = new QLabel(ErrorText(), this);
    message->setWordWrap(true);
    message->setStyleSheet(QStringLiteral("color: #c00000;"));
    layout->addWidget(message);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("关闭"), this);
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    setMinimumWidth(420);
    return;
  }

  columns_ = GuessColumns(sheet_.rows);
  for (const QStringList& row : sheet_.rows) columnCount_ = std::max<int>(columnCount_, row.size());
  columnCount_ = std::min(columnCount_, kMaxChoiceColumns);

  const int rows = static_cast<int>(sheet_.rows.size());
  QString about = QStringLiteral("「%1」共 %2 行").arg(fileName_).arg(rows);
  if (rows > kPreviewRows) about += QStringLiteral(",下面是前 %1 行").arg(kPreviewRows);
  if (columns_.ownExport) about += QStringLiteral("。这是本软件导出的预算表,各列已对应好。");
  auto* aboutLabel = new QLabel(about, this);
  aboutLabel->setWordWrap(true);
  layout->addWidget(aboutLabel);

  preview_ = new QTableWidget(this);
  preview_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  preview_->setSelectionMode(QAbstractItemView::NoSelection);
  preview_->setWordWrap(false);
  preview_->horizontalHeader()->setStretchLastSection(true);
  preview_->verticalHeader()->setDefaultSectionSize(preview_->fontMetrics().height() + 8);
  BuildPreview();
  layout->addWidget(preview_, 1);

  auto* grid = new QGridLayout;
  for (int f = 0; f < kImportFieldCount; ++f) {
    auto* label = new QLabel(QString::fromUtf8(kFieldLabels[f]), this);
    auto* box = new QComboBox(this);
    box->addItem(QStringLiteral("不导入"), -1);
    for (int c = 0; c < columnCount_; ++c) {
      QString sample = columns_.headerRow >= 0 ? sheet_.rows[columns_.headerRow].value(c) : QString();
      for (int r = columns_.firstDataRow; sample.trimmed().isEmpty() && r < std::min(rows, kPreviewRows); ++r) {
        sample = sheet_.rows[r].value(c);
      }
      QString text = ColumnName(c) + QStringLiteral(" 列");
      if (!sample.trimmed().isEmpty()) text += QStringLiteral(" · ") + Shortened(sample, 16);
      box->addItem(text, c);
    }
    const int chosen = columns_.column[f];
    box->setCurrentIndex(chosen >= 0 && chosen < columnCount_ ? chosen + 1 : 0);
    label->setBuddy(box);
    fieldBoxes_[f] = box;
    grid->addWidget(label, f / 3, (f % 3) * 2);
    grid->addWidget(box, f / 3, (f % 3) * 2 + 1);
    connect(box, &QComboBox::currentIndexChanged, this, &CImportDialog::Refresh);
  }
  auto* startLabel = new QLabel(QStringLiteral("数据从第几行开始(&S)"), this);
  startRow_ = new QSpinBox(this);
  startRow_->setRange(1, std::max(1, rows));
  startRow_->setValue(std::clamp(columns_.firstDataRow + 1, 1, std::max(1, rows)));
  startLabel->setBuddy(startRow_);
  grid->addWidget(startLabel, 1, 4);
  grid->addWidget(startRow_, 1, 5);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);
  grid->setColumnStretch(5, 1);
  layout->addLayout(grid);
  connect(startRow_, &QSpinBox::valueChanged, this, &CImportDialog::Refresh);

  summary_ = new QLabel(this);
  summary_->setFont(skin::BoldFont());
  summary_->setWordWrap(true);
  layout->addWidget(summary_);
  problemsLabel_ = new QLabel(this);
  layout->addWidget(problemsLabel_);
  problems_ = new QListWidget(this);
  problems_->setMaximumHeight(110);
  problemsLabel_->setBuddy(problems_);
  layout->addWidget(problems_);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  import_ = new QPushButton(QStringLiteral("导入"), this);
  import_->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("取消"), this);
  buttons->addWidget(import_);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  connect(import_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  resize(860, 620);
  Refresh();
  fieldBoxes_[0]->setFocus();
}

QString CImportDialog::ErrorText() const {
  if (Readable()) return {};
  return QStringLiteral("无法导入「%1」:%2。没有导入任何项目。").arg(fileName_, sheet_.error);
}

int CImportDialog::exec() {
  if (!Readable()) {
    Prompt().Warn(parentWidget(), ErrorText());
    return Rejected;
  }
  return QDialog::exec();
}

void CImportDialog::BuildPreview() {
  const int rows = std::min<int>(sheet_.rows.size(), kPreviewRows);
  preview_->setRowCount(rows);
  preview_->setColumnCount(columnCount_);
  for (int r = 0; r < rows; ++r) {
    const QStringList& cells = sheet_.rows[r];
    for (int c = 0; c < std::min<int>(cells.size(), columnCount_); ++c) {
      if (cells[c].isEmpty()) continue;
      auto* item = new QTableWidgetItem(Shortened(cells[c], 60));
      item->setToolTip(cells[c]);
      preview_->setItem(r, c, item);
    }
  }
}

void CImportDialog::Refresh() {
  for (int f = 0; f < kImportFieldCount; ++f) columns_.column[f] = fieldBoxes_[f]->currentData().toInt();
  columns_.firstDataRow = startRow_->value() - 1;
  outcome_ = BuildImportItems(sheet_.rows, columns_);

  const bool named = columns_[ImportField::Category] >= 0 || columns_[ImportField::Material] >= 0;
  int skipped = 0;
  problems_->clear();
  for (const ImportProblem& p : outcome_.problems) {
    if (!p.imported) ++skipped;
    auto* line = new QListWidgetItem(QStringLiteral("第 %1 行:%2").arg(p.row + 1).arg(p.text), problems_);
    line->setBackground(p.imported ? kNoteRowColour : kBadRowColour);
  }
  problemsLabel_->setText(QStringLiteral("不导入或要留意的行(%1):").arg(outcome_.problems.size()));
  QString summary;
  QString colour = QStringLiteral("#000000");
  if (!named) {
    summary = QStringLiteral("请至少为「装修内容」或「材料/型号/说明」选一列");
    colour = QStringLiteral("#c00000");
  } else if (outcome_.items.empty()) {
    summary = QStringLiteral("没有可导入的项目");
    colour = QStringLiteral("#c00000");
  } else {
    summary = QStringLiteral("将导入 %1 项").arg(outcome_.items.size());
    if (skipped > 0) summary += QStringLiteral(",%1 行有误不导入(见下方列表)").arg(skipped);
  }
  summary_->setText(summary);
  summary_->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
  import_->setEnabled(named && !outcome_.items.empty());
  StylePreview();
}

// Rows above the items grey, the header bold, the chosen columns tinted, the
// rows that will not be imported in red and those with a note in yellow.
void CImportDialog::StylePreview() {
  QSet<int> bad, noted;
  for (const ImportProblem& p : outcome_.problems) (p.imported ? noted : bad).insert(p.row);
  const QSet<int> imported(outcome_.itemRows.begin(), outcome_.itemRows.end());
  QSet<int> mapped;
  QStringList headers;
  for (int c = 0; c < columnCount_; ++c) {
    QString header = ColumnName(c);
    for (int f = 0; f < kImportFieldCount; ++f) {
      if (columns_.column[f] != c) continue;
      header += QLatin1Char('\n') + QString::fromUtf8(kFieldNames[f]);
      mapped.insert(c);
    }
    headers << header;
  }
  preview_->setHorizontalHeaderLabels(headers);
  QFont bold = preview_->font();
  bold.setBold(true);
  for (int r = 0; r < preview_->rowCount(); ++r) {
    const bool before = r < columns_.firstDataRow;
    for (int c = 0; c < columnCount_; ++c) {
      QTableWidgetItem* item = preview_->item(r, c);
      if (!item) {
        item = new QTableWidgetItem;
        preview_->setItem(r, c, item);
      }
      QColor back = Qt::white;
      if (!before) {
        if (bad.contains(r)) {
          back = kBadRowColour;
        } else if (noted.contains(r)) {
          back = kNoteRowColour;
        } else if (mapped.contains(c) && imported.contains(r)) {
          back = skin::PanelColour;
        }
      }
      item->setBackground(back);
      item->setForeground(before ? kSkippedTextColour : QColor(Qt::black));
      item->setFont(r == columns_.headerRow ? bold : preview_->font());
    }
  }
  // The headers name the chosen fields, so the widths follow them too.
  preview_->resizeColumnsToContents();
  for (int c = 0; c < columnCount_; ++c) preview_->setColumnWidth(c, std::clamp(preview_->columnWidth(c), 48, 260));
}

OpenPathChooser& ChooseOpenPath() {
  static OpenPathChooser chooser = [](QWidget* parent, const QString& caption, const QString& folder,
                                      const QString& filter) {
    return QFileDialog::getOpenFileName(parent, caption, folder, filter);
  };
  return chooser;
}

QString AskImportPath(QWidget* parent) {
  static QString folder = QDir::homePath();
  // The file dialog matches suffixes case by case on Linux; Windows users send .XLSX too.
  const QString path =
      ChooseOpenPath()(parent, QStringLiteral("导入Excel"), folder,
                       QStringLiteral("表格文件 (*.xlsx *.csv *.XLSX *.CSV);;所有文件 (*)"));
  if (!path.isEmpty()) folder = QFileInfo(path).absolutePath();
  return path;
}

}  // namespace domivex
