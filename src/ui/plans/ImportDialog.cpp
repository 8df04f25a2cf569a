/*
 * Reads a spreadsheet on a detached worker thread and then lets the user map its columns to plan
 * items and check the result before importing. The worker fills a shared Reading; a timer polls
 * it, and OnLoaded takes the book and shows either an error page or the page from BuildMain. Each
 * sheet keeps its own choices: ShowSheet loads them into the controls, and Refresh reads the
 * controls back, rebuilds that sheet's outcome if a choice changed, then runs Combine and
 * StylePreview. While controls are being filled, filling_ stops their signals from reaching the
 * stored choices. The items themselves are built on the first call to Items or ItemRooms and
 * dropped by the next Refresh.
 */
#include "plans/ImportDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <thread>

#include "common/Prompt.h"
#include "common/Skin.h"

namespace domivex {

namespace {

// The drop-downs offer this many columns at most; price lists are far narrower.
constexpr int kMaxChoiceColumns = 200;

// Index f here, in kFieldNames, in fieldBoxes_ and in ImportColumns::column means the same field,
// so the order has to stay that of ImportField. The ampersands mark the Alt shortcuts, which reach
// the drop-downs through setBuddy.
const char* const kFieldLabels[kImportFieldCount] = {"装修内容(&C)", "材料/型号/说明(&M)", "单位(&U)",
                                                     "单价(&P)",     "数量(&Q)",           "备注(&N)"};
// The same fields without shortcut marks, for the preview's column headers, where an ampersand has
// no such use.
const char* const kFieldNames[kImportFieldCount] = {"装修内容", "材料/型号/说明", "单位", "单价", "数量", "备注"};

const QColor kBadRowColour(255, 224, 224);
const QColor kNoteRowColour(255, 246, 214);
const QColor kSectionRowColour(226, 232, 248);
const QColor kSumRowColour(236, 236, 236);
const QColor kSkippedTextColour(140, 140, 140);

// The size is passed along because a string_view need not end in a zero byte.
QString U(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

// A, B, …, Z, AA, AB, … as the spreadsheet names its columns.
QString ColumnName(int column) {
  QString name;
  // Base 26 without a zero digit, hence the c - 1 in both places. Column 27 starts with c = 28: 27
  // % 26 = 1 gives B, then c = 27 / 26 = 1 gives A in front, so AB.
  for (int c = column + 1; c > 0; c = (c - 1) / 26) name.prepend(QChar(u'A' + (c - 1) % 26));
  return name;
}

// Line breaks and runs of blanks become single spaces first, so a cell with several lines fits on
// one. The ellipsis counts towards the limit: with chars = 16 a longer text keeps 15 characters.
QString Shortened(QString text, int chars) {
  text = text.simplified();
  return text.size() > chars ? text.left(chars - 1) + QChar(0x2026) : text;
}

QString Money(CentsAmount amount) { return QString::fromStdString(FormatCents(amount)); }

}  // namespace

// What the worker thread and the dialog share; the thread keeps it alive on its own.
struct CImportDialog::Reading {
  std::string path;
  // Used by both threads without the mutex, through atomic loads and stores: the worker reports
  // progress here while the dialog may ask it to stop. The results below are handed over under the
  // mutex.
  ImportControl control;
  ImportBook book;
  // The first sheet's columns and rows, worked out on the thread too.
  ImportColumns columns;
  ImportOutcome outcome;
  std::mutex mutex;
  std::condition_variable finished;
  // Set under the mutex after the results are stored, so whoever sees it true there may take them.
  bool done = false;
};

// Only the reading page is built here; the main page needs the book and is made in OnLoaded. Until
// then its widget pointers stay null, including those the accessors return.
CImportDialog::CImportDialog(const QString& path, QWidget* parent)
    : QDialog(parent), fileName_(QFileInfo(path).fileName()), reading_(std::make_shared<Reading>()) {
  setWindowTitle(QStringLiteral("导入项目 - ") + fileName_);
  setFont(skin::NormalFont());
  skin::FillBackground(this);
  auto* layout = new QVBoxLayout(this);
  pages_ = new QStackedWidget(this);
  layout->addWidget(pages_);

  // While reading: what is read, how far, and a way out.
  auto* readingPage = new QWidget(pages_);
  auto* readingLayout = new QVBoxLayout(readingPage);
  reading_label_ = new QLabel(QStringLiteral("正在读取「%1」…").arg(fileName_), readingPage);
  progress_ = new QProgressBar(readingPage);
  // The worker reports permille, so its value goes into the bar unscaled.
  progress_->setRange(0, 1000);
  progress_->setTextVisible(false);
  stop_ = new QPushButton(QStringLiteral("取消"), readingPage);
  auto* stopRow = new QHBoxLayout;
  stopRow->addStretch(1);
  stopRow->addWidget(stop_);
  readingLayout->addStretch(1);
  readingLayout->addWidget(reading_label_);
  readingLayout->addWidget(progress_);
  readingLayout->addLayout(stopRow);
  readingLayout->addStretch(1);
  pages_->addWidget(readingPage);
  connect(stop_, &QPushButton::clicked, this, [this] {
    // The dialog closes at once and does not wait for the worker, which finishes by itself with
    // its own share of the Reading.
    reading_->control.cancel.store(true);
    reject();
  });
  setMinimumWidth(420);

  // Set before the thread starts, so the worker can read it without the lock.
  reading_->path = QFile::encodeName(path).toStdString();
  // The lambda captures the shared pointer and never this, because the dialog may be destroyed
  // while the file is still being read. For the same reason it touches no widget; Qt allows those
  // on the GUI thread only.
  std::thread([reading = reading_] {
    ImportBook book = ReadImportFile(reading->path, &reading->control);
    ImportColumns columns;
    ImportOutcome outcome;
    // The first visible sheet is what the user sees first, so its columns and outcome are worked
    // out here too, and opening the main page need not build them on the GUI thread.
    if (book.error.empty() && !book.sheets.empty()) {
      const CImportSheet& sheet = *book.sheets[static_cast<std::size_t>(book.FirstVisible())];
      columns = GuessColumns(sheet);
      ImportOptions options;
      // Gives the counts, problems and row lists without making the items, which MakeItems does
      // later.
      options.makeItems = false;
      outcome = BuildImportItems(sheet, columns, options);
    }
    // Locked only for the hand-over. Holding the mutex during the reading would block Poll, and
    // with it the window, until the file was done.
    std::lock_guard<std::mutex> lock(reading->mutex);
    reading->book = std::move(book);
    reading->columns = columns;
    reading->outcome = std::move(outcome);
    reading->done = true;
    reading->finished.notify_all();
  }).detach();
  timer_ = new QTimer(this);
  timer_->setInterval(40);
  connect(timer_, &QTimer::timeout, this, &CImportDialog::Poll);
  timer_->start();
}

// Tells a worker that is still running to give up; its thread is detached, so there is nothing to
// join.
CImportDialog::~CImportDialog() { reading_->control.cancel.store(true); }

void CImportDialog::Poll() {
  if (loaded_) return;
  progress_->setValue(reading_->control.permille.load());
  bool done;
  {
    // The flag is copied in its own scope because OnLoaded takes the same mutex, which is not
    // recursive.
    std::lock_guard<std::mutex> lock(reading_->mutex);
    done = reading_->done;
  }
  if (done) OnLoaded();
}

// Blocks the calling thread on the condition variable for at most the given time. The predicate
// covers a worker that finished before the wait began. On success OnLoaded runs right here,
// without waiting for the timer.
bool CImportDialog::WaitUntilLoaded(int milliseconds) {
  if (!loaded_) {
    std::unique_lock<std::mutex> lock(reading_->mutex);
    if (!reading_->finished.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return reading_->done; })) {
      return false;
    }
    // OnLoaded locks this mutex itself, so keeping it here would deadlock.
    lock.unlock();
    OnLoaded();
  }
  return true;
}

// Reached from Poll or from WaitUntilLoaded, whichever sees the end first; loaded_ makes the
// second call do nothing.
void CImportDialog::OnLoaded() {
  if (loaded_) return;
  loaded_ = true;
  timer_->stop();
  {
    std::lock_guard<std::mutex> lock(reading_->mutex);
    // Takes the book only. The first sheet's columns and outcome stay in the Reading until
    // BuildMain fetches them.
    book_ = std::move(reading_->book);
  }
  if (!book_.error.empty()) {
    auto* errorPage = new QWidget(pages_);
    auto* errorLayout = new QVBoxLayout(errorPage);
    auto* message = new QLabel(ErrorText(), errorPage);
    message->setWordWrap(true);
    message->setStyleSheet(QStringLiteral("color: #c00000;"));
    errorLayout->addWidget(message);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("关闭"), errorPage);
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(close);
    errorLayout->addLayout(buttons);
    pages_->addWidget(errorPage);
    pages_->setCurrentWidget(errorPage);
    // Under exec the error comes as a message box and the dialog closes. After a cancel the dialog
    // has already been rejected, so no box follows. Without exec the error page simply stays, and
    // a later exec shows the box.
    if (executing_ && !reading_->control.Cancelled()) {
      Prompt().Warn(parentWidget(), ErrorText());
      reject();
    }
    return;
  }
  BuildMain();
}

QString CImportDialog::ErrorText() const {
  if (!loaded_ || book_.error.empty()) return {};
  return QStringLiteral("无法导入「%1」:%2。没有导入任何项目。").arg(fileName_, U(book_.error));
}

// executing_ is set before anything else so that OnLoaded, if it runs inside the event loop, knows
// it has to report an error itself. A file already known to be unreadable gets its box here and
// the dialog never opens.
int CImportDialog::exec() {
  executing_ = true;
  if (loaded_ && !Readable()) {
    Prompt().Warn(parentWidget(), ErrorText());
    return Rejected;
  }
  return QDialog::exec();
}

// Once the file is loaded the wait returns at once. If it times out, loaded_ is still false, so
// Readable is false and the dialog is rejected just as for a file with an error.
void CImportDialog::accept() {
  WaitUntilLoaded();
  if (!Readable()) {
    reject();
    return;
  }
  QDialog::accept();
}

// Before BuildMain there are no choices, so a static empty object stands in and the returned
// reference is valid at any time. Outcome works the same way.
const ImportColumns& CImportDialog::Columns() const {
  static const ImportColumns none;
  return choices_.empty() ? none : choices_[static_cast<std::size_t>(current_)].columns;
}

const ImportOutcome& CImportDialog::Outcome() const {
  static const ImportOutcome none;
  return choices_.empty() ? none : choices_[static_cast<std::size_t>(current_)].outcome;
}

// The box starts checked and is merely hidden when no fee was found, so its check mark alone would
// say yes; hasFees_ has to agree.
bool CImportDialog::ApplyFees() const { return hasFees_ && feesBox_ && feesBox_->isChecked(); }

// Creates the controls and one SheetChoice per sheet, then shows the first visible sheet. The call
// to ShowSheet comes last because it and Refresh use nearly every widget made here.
void CImportDialog::BuildMain() {
  auto* page = new QWidget(pages_);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);

  choices_.resize(book_.sheets.size());
  const int first = book_.FirstVisible();
  for (std::size_t i = 0; i < book_.sheets.size(); ++i) {
    choices_[i].options.makeItems = false;
    // Only the first visible sheet comes in by default. Another can be included only through the
    // check box while it is shown, and by then Refresh has built its outcome, so Combine never
    // counts an unbuilt one.
    choices_[i].included = static_cast<int>(i) == first;
    if (choices_[i].included) {
      std::lock_guard<std::mutex> lock(reading_->mutex);
      choices_[i].columns = reading_->columns;
      choices_[i].outcome = std::move(reading_->outcome);
      // Marks the worker's outcome as current, so the first Refresh does not build it again unless
      // the controls had to change a choice.
      choices_[i].built = true;
    } else {
      choices_[i].columns = GuessColumns(*book_.sheets[i]);
    }
  }

  about_ = new QLabel(page);
  about_->setWordWrap(true);
  layout->addWidget(about_);
  // Several sheets: the one shown, and which of them come in.
  sheetBox_ = new QComboBox(page);
  for (const auto& sheet : book_.sheets) {
    QString name = U(sheet->name);
    if (sheet->hidden) name += QStringLiteral("(隐藏)");
    sheetBox_->addItem(name);
  }
  includeSheet_ = new QCheckBox(QStringLiteral("导入这个工作表(&I)"), page);
  auto* sheetRow = new QHBoxLayout;
  auto* sheetLabel = new QLabel(QStringLiteral("工作表(&W)"), page);
  sheetLabel->setBuddy(sheetBox_);
  sheetRow->addWidget(sheetLabel);
  sheetRow->addWidget(sheetBox_, 1);
  sheetRow->addWidget(includeSheet_);
  sheetRow->addStretch(1);
  layout->addLayout(sheetRow);
  const bool several = book_.sheets.size() > 1;
  for (QWidget* w : {static_cast<QWidget*>(sheetLabel), static_cast<QWidget*>(sheetBox_), static_cast<QWidget*>(includeSheet_)}) {
    w->setVisible(several);
  }
  connect(sheetBox_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (!filling_ && index >= 0) ShowSheet(index);
  });
  connect(includeSheet_, &QCheckBox::toggled, this, [this](bool on) {
    if (filling_) return;
    // Including a sheet changes neither its columns nor its options, so Refresh keeps the outcome
    // and just adds up the sheets anew.
    choices_[static_cast<std::size_t>(current_)].included = on;
    Refresh();
  });

  preview_ = new QTableWidget(page);
  preview_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  preview_->setSelectionMode(QAbstractItemView::NoSelection);
  preview_->setWordWrap(false);
  preview_->horizontalHeader()->setStretchLastSection(true);
  preview_->verticalHeader()->setDefaultSectionSize(preview_->fontMetrics().height() + 8);
  layout->addWidget(preview_, 1);

  auto* grid = new QGridLayout;
  for (int f = 0; f < kImportFieldCount; ++f) {
    auto* label = new QLabel(QString::fromUtf8(kFieldLabels[f]), page);
    auto* box = new QComboBox(page);
    label->setBuddy(box);
    fieldBoxes_[f] = box;
    // Three fields to a row, each taking a label column and a box column: field 4 lands in row 1,
    // columns 2 and 3.
    grid->addWidget(label, f / 3, (f % 3) * 2);
    grid->addWidget(box, f / 3, (f % 3) * 2 + 1);
    connect(box, &QComboBox::currentIndexChanged, this, &CImportDialog::Refresh);
  }
  auto* startLabel = new QLabel(QStringLiteral("数据从第几行开始(&S)"), page);
  startRow_ = new QSpinBox(page);
  startLabel->setBuddy(startRow_);
  grid->addWidget(startLabel, 2, 0);
  grid->addWidget(startRow_, 2, 1);
  auto* sectionLabel = new QLabel(QStringLiteral("分段标题(如“一、客厅”)作为(&G)"), page);
  sectionBox_ = new QComboBox(page);
  // The entries carry the enum value as data; ShowSheet finds them by it and Refresh reads it
  // back, so their order here is free.
  sectionBox_->addItem(QStringLiteral("自动:房间名作房间,其余作装修内容"), static_cast<int>(SectionUse::Guess));
  sectionBox_->addItem(QStringLiteral("装修内容"), static_cast<int>(SectionUse::Category));
  sectionBox_->addItem(QStringLiteral("房间"), static_cast<int>(SectionUse::Room));
  sectionBox_->addItem(QStringLiteral("不使用"), static_cast<int>(SectionUse::Ignore));
  sectionLabel->setBuddy(sectionBox_);
  grid->addWidget(sectionLabel, 2, 2, 1, 2);
  grid->addWidget(sectionBox_, 2, 4, 1, 2);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);
  grid->setColumnStretch(5, 1);
  layout->addLayout(grid);
  connect(startRow_, &QSpinBox::valueChanged, this, &CImportDialog::Refresh);
  connect(sectionBox_, &QComboBox::currentIndexChanged, this, &CImportDialog::Refresh);
  pastQuote_ = new QCheckBox(page);
  layout->addWidget(pastQuote_);
  connect(pastQuote_, &QCheckBox::toggled, this, &CImportDialog::Refresh);

  summary_ = new QLabel(page);
  summary_->setFont(skin::BoldFont());
  summary_->setWordWrap(true);
  layout->addWidget(summary_);
  totalLabel_ = new QLabel(page);
  totalLabel_->setWordWrap(true);
  layout->addWidget(totalLabel_);
  feesBox_ = new QCheckBox(page);
  feesBox_->setChecked(true);
  layout->addWidget(feesBox_);
  problemsLabel_ = new QLabel(page);
  layout->addWidget(problemsLabel_);
  problems_ = new QListWidget(page);
  problems_->setMaximumHeight(110);
  problems_->setUniformItemSizes(true);
  problemsLabel_->setBuddy(problems_);
  layout->addWidget(problems_);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  import_ = new QPushButton(QStringLiteral("导入"), page);
  import_->setDefault(true);
  cancel_ = new QPushButton(QStringLiteral("取消"), page);
  buttons->addWidget(import_);
  buttons->addWidget(cancel_);
  layout->addLayout(buttons);
  // The slot is virtual, so this ends up in CImportDialog::accept with its check for a readable
  // file.
  connect(import_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

  pages_->addWidget(page);
  pages_->setCurrentWidget(page);
  resize(880, 660);
  // With first = 0 the combo box already stands there and would send no signal, with another index
  // it would. Silencing it and calling ShowSheet directly covers both cases, once each.
  filling_ = true;
  sheetBox_->setCurrentIndex(first);
  filling_ = false;
  ShowSheet(first);
  fieldBoxes_[0]->setFocus();
}

void CImportDialog::ShowSheet(int index) {
  // Has to come first, since Sheet() and Refresh work on current_.
  current_ = index;
  const CImportSheet& sheet = Sheet();
  SheetChoice& choice = choices_[static_cast<std::size_t>(index)];
  // clear, addItem, setRange and setValue all send change signals. Without this flag Refresh would
  // read half-filled controls and overwrite the stored choices of this sheet.
  filling_ = true;
  columnCount_ = std::min(sheet.ColumnEnd(), kMaxChoiceColumns);
  const int rows = sheet.RowEnd();
  for (int f = 0; f < kImportFieldCount; ++f) {
    QComboBox* box = fieldBoxes_[f];
    box->clear();
    // Carries -1, the value for a field without a column. It takes index 0, so column c stands at
    // index c + 1.
    box->addItem(QStringLiteral("不导入"), -1);
    for (int c = 0; c < columnCount_; ++c) {
      // The sample beside the column letter is the header's text; if that is blank or there is no
      // header row, it is the first cell with text from the first data row on, within the
      // previewed rows.
      QString sample = choice.columns.headerRow >= 0 ? U(sheet.Text(choice.columns.headerRow, c)) : QString();
      for (int r = choice.columns.firstDataRow; sample.trimmed().isEmpty() && r < std::min(rows, kPreviewRows); ++r) {
        sample = U(sheet.Text(r, c));
      }
      QString text = ColumnName(c) + QStringLiteral(" 列");
      if (!sample.trimmed().isEmpty()) text += QStringLiteral(" · ") + Shortened(sample, 16);
      box->addItem(text, c);
    }
    const int chosen = choice.columns.column[f];
    // A guessed column past the last one offered falls back to "not imported". Refresh then sees
    // that the choice differs from the stored one and builds the outcome again.
    box->setCurrentIndex(chosen >= 0 && chosen < columnCount_ ? chosen + 1 : 0);
  }
  startRow_->setRange(1, std::max(1, rows));
  // The box counts rows from 1 and firstDataRow from 0: a first data row of 5 shows as 6, and
  // Refresh subtracts the 1 again. An empty sheet still gets the range 1 to 1.
  startRow_->setValue(std::clamp(choice.columns.firstDataRow + 1, 1, std::max(1, rows)));
  sectionBox_->setCurrentIndex(sectionBox_->findData(static_cast<int>(choice.options.sections)));
  includeSheet_->setChecked(choice.included);
  pastQuote_->setVisible(sheet.unclosedQuoteRow >= 0);
  pastQuote_->setText(QStringLiteral("第 %1 行的引号没有配对:仍导入这一行及以后的行(引号当作普通字符)")
                          .arg(sheet.unclosedQuoteLine));
  pastQuote_->setChecked(choice.options.pastUnclosedQuote);
  filling_ = false;

  QString about = QStringLiteral("「%1」").arg(fileName_);
  if (book_.format != "csv") about += QStringLiteral("·工作表「%1」").arg(U(sheet.name));
  about += QStringLiteral("共 %1 行").arg(rows);
  if (rows > kPreviewRows) about += QStringLiteral(",下面是前 %1 行").arg(kPreviewRows);
  if (choice.columns.ownExport) about += QStringLiteral("。这是本软件导出的预算表,各列已对应好。");
  if (book_.sheets.size() > 1) about += QStringLiteral("。共 %1 个工作表,可在下面选择要导入的").arg(book_.sheets.size());
  about_->setText(about);
  BuildPreview();
  Refresh();
}

// Puts in the cells the sheet holds; StylePreview adds blank ones for the rest. It runs when
// another sheet is shown, not on each Refresh, as the choices change colours and headers but no
// text.
void CImportDialog::BuildPreview() {
  const CImportSheet& sheet = Sheet();
  const int rows = std::min(sheet.RowEnd(), kPreviewRows);
  preview_->clear();
  preview_->setRowCount(rows);
  preview_->setColumnCount(columnCount_);
  for (const CImportSheet::Row& row : sheet.Rows()) {
    // Stopping here, and at the first column past the limit below, relies on rows and cells being
    // stored in ascending order.
    if (row.index >= rows) break;
    const ImportCell* cells = sheet.CellsOf(row);
    for (std::uint32_t k = 0; k < row.count && cells[k].column < columnCount_; ++k) {
      // Caps what is converted for a very long cell before it is shortened to 60 characters for
      // the table and 1000 for the tooltip.
      const QString text = U(cells[k].Text().substr(0, 4000));
      auto* item = new QTableWidgetItem(Shortened(text, 60));
      item->setToolTip(Shortened(text, 1000));
      preview_->setItem(row.index, cells[k].column, item);
    }
  }
}

// Runs after any change of a control. The order matters: the shown sheet's outcome is brought up
// to date first, Combine sums it with the other included sheets, and the summary, the import
// button and the colours then use the results.
void CImportDialog::Refresh() {
  if (filling_ || choices_.empty()) return;
  SheetChoice& choice = choices_[static_cast<std::size_t>(current_)];
  // Kept to tell whether the controls really changed something, because building a large sheet
  // again is the costly step.
  const ImportColumns columnsBefore = choice.columns;
  const ImportOptions optionsBefore = choice.options;
  for (int f = 0; f < kImportFieldCount; ++f) choice.columns.column[f] = fieldBoxes_[f]->currentData().toInt();
  choice.columns.firstDataRow = startRow_->value() - 1;
  choice.options.sections = static_cast<SectionUse>(sectionBox_->currentData().toInt());
  choice.options.pastUnclosedQuote = pastQuote_->isChecked();
  // Built again only when a choice changed (the first sheet came built from the reading thread).
  if (!choice.built || choice.columns.column != columnsBefore.column ||
      choice.columns.firstDataRow != columnsBefore.firstDataRow || choice.options.sections != optionsBefore.sections ||
      choice.options.pastUnclosedQuote != optionsBefore.pastUnclosedQuote) {
    choice.outcome = BuildImportItems(Sheet(), choice.columns, choice.options);
    choice.built = true;
  }
  const ImportOutcome& outcome = choice.outcome;
  const CImportSheet& sheet = Sheet();

  // Reading notes first, then the rows; a few hundred at most, with the count of the rest.
  problems_->clear();
  for (const CImportSheet::Note& note : sheet.notes) {
    const QString where = note.line > 0 ? QStringLiteral("文件第 %1 行:").arg(note.line) : QString();
    auto* line = new QListWidgetItem(where + U(note.text), problems_);
    line->setBackground(kBadRowColour);
  }
  for (const ImportProblem& p : outcome.problems) {
    auto* line = new QListWidgetItem(QStringLiteral("第 %1 行:%2").arg(p.row + 1).arg(U(p.text)), problems_);
    line->setBackground(p.imported ? kNoteRowColour : kBadRowColour);
  }
  // problemCount covers all the rows concerned while the list may hold fewer: 500 counted and 300
  // listed leave 200 for the closing line.
  const int unlisted = outcome.problemCount - static_cast<int>(outcome.problems.size());
  if (unlisted > 0) new QListWidgetItem(QStringLiteral("……另有 %1 行未列出").arg(unlisted), problems_);
  problemsLabel_->setText(
      QStringLiteral("不导入或要留意的行(%1):").arg(outcome.problemCount + static_cast<int>(sheet.notes.size())));

  Combine();
  // Looks at the shown sheet only; the item count below is that of all included sheets.
  const bool named = choice.columns[ImportField::Category] >= 0 || choice.columns[ImportField::Material] >= 0;
  int skipped = 0, sheets = 0;
  for (const SheetChoice& c : choices_) {
    if (!c.included) continue;
    skipped += c.outcome.skippedCount;
    ++sheets;
  }
  QString summary;
  QString colour = QStringLiteral("#000000");
  // The missing column is named first, because it says more than the plain "nothing to import"
  // that would otherwise be shown.
  if (choice.included && !named) {
    summary = QStringLiteral("请至少为「装修内容」或「材料/型号/说明」选一列");
    colour = QStringLiteral("#c00000");
  } else if (itemCount_ == 0) {
    summary = sheets == 0 ? QStringLiteral("没有选择要导入的工作表") : QStringLiteral("没有可导入的项目");
    colour = QStringLiteral("#c00000");
  } else {
    summary = sheets > 1 ? QStringLiteral("将从 %1 个工作表导入 %2 项").arg(sheets).arg(itemCount_)
                         : QStringLiteral("将导入 %1 项").arg(itemCount_);
    if (skipped > 0) summary += QStringLiteral(",%1 行有误不导入(见下方列表)").arg(skipped);
  }
  // Added to whichever message was chosen, and turns it red even when items do come in, since the
  // rows from the open quote on are left out.
  if (sheet.unclosedQuoteRow >= 0 && !choice.options.pastUnclosedQuote) {
    summary += QStringLiteral(";第 %1 行起引号没有配对,未导入").arg(sheet.unclosedQuoteLine);
    colour = QStringLiteral("#c00000");
  }
  summary_->setText(summary);
  summary_->setStyleSheet(QStringLiteral("color: %1;").arg(colour));

  // The sheet's own total against what comes in.
  if (choice.included && outcome.hasSheetTotal) {
    const QString what = outcome.sheetTotalIsDirect ? QStringLiteral("直接费") : QStringLiteral("合计");
    QString text = QStringLiteral("表中%1(第 %2 行)%3 元,导入后%4 %5 元")
                       .arg(what)
                       .arg(outcome.sheetTotalRow + 1)
                       .arg(Money(outcome.sheetTotal), outcome.sheetTotalIsDirect ? QStringLiteral("项目合计") : QStringLiteral("连同费用"),
                            Money(outcome.importTotal));
    const bool same = outcome.sheetTotal.fits && outcome.importTotal.fits && outcome.sheetTotal.cents == outcome.importTotal.cents;
    if (same) {
      text += QStringLiteral(",一致");
    } else if (outcome.sheetTotal.fits && outcome.importTotal.fits) {
      // Imported minus stated, so missing rows give a negative amount: 950.00 against 1000.00 is
      // 95000 - 100000 = -5000 cents.
      text += QStringLiteral(",相差 %1 元,请核对没有导入的行").arg(Money({true, outcome.importTotal.cents - outcome.sheetTotal.cents}));
    }
    totalLabel_->setText(text);
    totalLabel_->setStyleSheet(same ? QStringLiteral("color: #006000;") : QStringLiteral("color: #c00000;"));
    totalLabel_->show();
  } else {
    totalLabel_->hide();
  }
  import_->setEnabled(itemCount_ > 0);
  StylePreview();
}

// Starts from nothing each time and sums the included sheets. It also throws away items made
// earlier, so references from Items or ItemRooms should not be relied on after a control changes.
void CImportDialog::Combine() {
  items_.clear();
  itemRooms_.clear();
  itemsMade_ = false;
  itemCount_ = 0;
  fees_ = PlanFees();
  QStringList shown;
  for (const SheetChoice& c : choices_) {
    if (!c.included) continue;
    itemCount_ += c.outcome.itemCount;
    // The first sheet that names a fee gives it.
    const PlanFees& f = c.outcome.planFees;
    // Pairs each of the plan's fees with the sheet's, by pointer so that the assignment reaches
    // fees_. If one sheet gives a management fee of 5 and a later one 8 and a tax of 3, the result
    // is 5 and 3.
    for (auto [mine, theirs] : {std::pair{&fees_.managementPercent, &f.managementPercent},
                                std::pair{&fees_.designAmount, &f.designAmount},
                                std::pair{&fees_.contingencyPercent, &f.contingencyPercent},
                                std::pair{&fees_.discount, &f.discount}, std::pair{&fees_.taxPercent, &f.taxPercent}}) {
      if (mine->empty()) *mine = *theirs;
    }
    for (const FeeOffer& offer : c.outcome.fees) shown << U(offer.shown);
  }
  hasFees_ = !fees_.Empty();
  feesBox_->setVisible(hasFees_);
  feesBox_->setText(QStringLiteral("表中的费用设为方案的费用(&F):") + shown.join(QStringLiteral("、")));
}

// Const because it only fills the mutable cache behind Items and ItemRooms. It reads the sheets
// again, so book_ has to stay for the life of the dialog.
void CImportDialog::MakeItems() const {
  if (itemsMade_) return;
  itemsMade_ = true;
  items_.clear();
  itemRooms_.clear();
  for (std::size_t i = 0; i < choices_.size(); ++i) {
    const SheetChoice& c = choices_[i];
    if (!c.included) continue;
    // A copy, so that the stored options keep makeItems off and later previews still make no
    // items.
    ImportOptions options = c.options;
    options.makeItems = true;
    ImportOutcome outcome = BuildImportItems(*book_.sheets[i], c.columns, options);
    // The first items are taken over whole rather than moved one by one. Both lists grow in the
    // same sheet order, which keeps an item and its room at the same index.
    if (items_.empty()) {
      items_ = std::move(outcome.items);
      itemRooms_ = std::move(outcome.itemRooms);
    } else {
      std::move(outcome.items.begin(), outcome.items.end(), std::back_inserter(items_));
      std::move(outcome.itemRooms.begin(), outcome.itemRooms.end(), std::back_inserter(itemRooms_));
    }
  }
}

const std::vector<PlanItem>& CImportDialog::Items() const {
  MakeItems();
  return items_;
}

const std::vector<std::string>& CImportDialog::ItemRooms() const {
  MakeItems();
  return itemRooms_;
}

// Rows above the items grey, the header bold, the chosen columns tinted, the
// rows that will not be imported in red and those with a note in yellow,
// section rows blue, totals and fees grey.
void CImportDialog::StylePreview() {
  const ImportOutcome& outcome = Outcome();
  const ImportColumns& columns = Columns();
  QSet<int> bad, noted;
  // An imported row with a problem carries a note; one that is not imported is bad. A row may be
  // in both sets, and the colour chain below lets bad win.
  for (const ImportProblem& p : outcome.problems) (p.imported ? noted : bad).insert(p.row);
  const QSet<int> imported(outcome.itemRows.begin(), outcome.itemRows.end());
  const QSet<int> sections(outcome.sectionRows.begin(), outcome.sectionRows.end());
  QSet<int> sums(outcome.totalRows.begin(), outcome.totalRows.end());
  for (int r : outcome.feeRows) sums.insert(r);
  const CImportSheet& sheet = Sheet();
  // The row from which an open quote keeps everything out, or INT_MAX for no limit. With a cut at
  // row 30, rows 30 and later look like those above the data.
  const int cut = sheet.unclosedQuoteRow >= 0 && !choices_[static_cast<std::size_t>(current_)].options.pastUnclosedQuote
                      ? sheet.unclosedQuoteRow
                      : INT_MAX;
  QSet<int> mapped;
  QStringList headers;
  for (int c = 0; c < columnCount_; ++c) {
    QString header = ColumnName(c);
    // No break after a match: two fields may use the same column, and its header then names both.
    for (int f = 0; f < kImportFieldCount; ++f) {
      if (columns.column[f] != c) continue;
      header += QLatin1Char('\n') + QString::fromUtf8(kFieldNames[f]);
      mapped.insert(c);
    }
    headers << header;
  }
  preview_->setHorizontalHeaderLabels(headers);
  QFont bold = preview_->font();
  bold.setBold(true);
  for (int r = 0; r < preview_->rowCount(); ++r) {
    const bool before = r < columns.firstDataRow || r >= cut;
    for (int c = 0; c < columnCount_; ++c) {
      QTableWidgetItem* item = preview_->item(r, c);
      // Cells the sheet does not hold get an item as well, or a coloured row would show gaps.
      if (!item) {
        item = new QTableWidgetItem;
        preview_->setItem(r, c, item);
      }
      // The cell items are reused from one Refresh to the next, so background, text colour and
      // font are set every time, including the plain ones, to clear the previous state.
      QColor back = Qt::white;
      if (!before) {
        if (bad.contains(r)) {
          back = kBadRowColour;
        } else if (noted.contains(r)) {
          back = kNoteRowColour;
        } else if (sections.contains(r)) {
          back = kSectionRowColour;
        } else if (sums.contains(r)) {
          back = kSumRowColour;
        } else if (mapped.contains(c) && imported.contains(r)) {
          back = skin::PanelColour;
        }
      }
      item->setBackground(back);
      item->setForeground(before ? kSkippedTextColour : QColor(Qt::black));
      item->setFont(r == columns.headerRow || sections.contains(r) ? bold : preview_->font());
    }
  }
  // The headers name the chosen fields, so the widths follow them too.
  preview_->resizeColumnsToContents();
  // Keeps narrow columns readable and stops one long text from pushing the others out of view.
  for (int c = 0; c < columnCount_; ++c) preview_->setColumnWidth(c, std::clamp(preview_->columnWidth(c), 48, 260));
}

// Hands out the stored function by reference, so a caller can put another chooser in place of the
// file dialog and AskImportPath will use it.
OpenPathChooser& ChooseOpenPath() {
  static OpenPathChooser chooser = [](QWidget* parent, const QString& caption, const QString& folder,
                                      const QString& filter) {
    return QFileDialog::getOpenFileName(parent, caption, folder, filter);
  };
  return chooser;
}

QString AskImportPath(QWidget* parent) {
  // Remembered between calls while the program runs, starting at the home folder. A cancelled
  // dialog returns an empty path and leaves it as it was.
  static QString folder = QDir::homePath();
  // The file dialog matches suffixes case by case on Linux; Windows users send .XLSX too.
  const QString path = ChooseOpenPath()(
      parent, QStringLiteral("导入Excel"), folder,
      QStringLiteral("表格文件 (*.xlsx *.xls *.et *.ods *.csv *.txt *.XLSX *.XLS *.ET *.ODS *.CSV *.TXT);;所有文件 (*)"));
  if (!path.isEmpty()) folder = QFileInfo(path).absolutePath();
  return path;
}

}  // namespace domivex
