/*
 * Asks for a plan's name and four room counts and keeps the answers only after both have passed
 * their checks. The constructor fills the boxes from the caller's values, accept reads them back,
 * and Name and Counts hold the result once the dialog was accepted.
 */
#include "plans/PlanDialog.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "common/GbkQt.h"
#include "common/Prompt.h"
#include "common/Skin.h"
#include "common/TextLimits.h"
#include "plans/PlanPages.h"
#include "plans/PlanStore.h"
#include "plans/PlanTexts.h"

namespace domivex {

CPlanDialog::CPlanDialog(Mode mode, const std::string& name, QWidget* parent,
                         const std::array<std::string, 4>& counts)
    : QDialog(parent) {
  setWindowTitle(QStringLiteral("新建/修改 方案"));
  setFont(skin::NormalFont());
  setFixedSize(340, 178);
  skin::FillBackground(this);

  oldNameLabel_ = new QLabel(QStringLiteral("原方案名称"), this);
  oldNameLabel_->setGeometry(14, 16, 80, 22);
  oldName_ = new QLineEdit(this);
  oldName_->setReadOnly(true);
  oldName_->setGeometry(100, 16, 222, 22);
  auto* newLabel = new QLabel(QStringLiteral("新方案名称"), this);
  newLabel->setGeometry(14, 48, 80, 22);
  newName_ = new QLineEdit(this);
  newName_->setGeometry(100, 48, 222, 22);
  // Installed before the name is set below, so a name that already holds a tab or line break is
  // cleaned too.
  KeepOnOneLine(newName_);
  LimitToGbk(newName_, kPlanNameBytes);
  auto* roomLabel = new QLabel(QStringLiteral("房间信息"), this);
  roomLabel->setGeometry(14, 82, 80, 22);
  const char* units[] = {"室", "厅", "橱", "卫"};
  for (int i = 0; i < 4; ++i) {
    // Counts are chosen, not typed; a count the plan already holds (a "-" or
    // one from an older file) stays on offer so that opening the dialog keeps it.
    auto* box = new QComboBox(this);
    for (int n = 1; n <= 10; ++n) box->addItem(QString::number(n));
    const QString current = Gbk::ToQString(counts[i]);
    // With a count of 12, which is not among 1 to 10, "12" becomes the first entry and is then
    // found and selected.
    if (box->findText(current) < 0) box->insertItem(0, current);
    box->setCurrentIndex(box->findText(current));
    // Box and caption repeat every 56 pixels; the last caption ends at 140 + 168 + 14 = 322, in
    // line with the name boxes.
    box->setGeometry(100 + i * 56, 82, 38, 22);
    auto* unit = new QLabel(QString::fromUtf8(units[i]), this);
    unit->setGeometry(140 + i * 56, 82, 14, 22);
    countBoxes_[i] = box;
  }
  auto* save = new QPushButton(QStringLiteral("保存"), this);
  save->setGeometry(150, 132, 80, 26);
  save->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("取消"), this);
  cancel->setGeometry(242, 132, 80, 26);
  connect(save, &QPushButton::clicked, this, &CPlanDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  const QString shown = Gbk::ToQString(name);
  newName_->setText(shown);
  if (mode == Mode::New) {
    oldNameLabel_->setEnabled(false);
    oldName_->setEnabled(false);
  } else {
    oldName_->setText(shown);
  }
}

// The name is fitted first, so the checks see the text that will be stored. A failed check returns
// before name_ and counts_ are set and leaves the dialog open.
void CPlanDialog::accept() {
  const std::string name = FitPlanName(Gbk::FromQString(newName_->text()));
  if (name.empty()) {
    Prompt().Warn(this, Gbk::ToQString(plantext::NameEmpty()));
    return;
  }
  std::array<std::string, 4> counts;
  for (int i = 0; i < 4; ++i) counts[i] = Gbk::FromQString(countBoxes_[i]->currentText());
  // A value that reads back as a comment or a tag would take the following
  // lines of the plan file with it.
  bool readable = IsSafePlanValue(name);
  // An empty count is allowed, unlike an empty name.
  for (const std::string& count : counts) readable = readable && (count.empty() || IsSafePlanValue(count));
  if (!readable) {
    Prompt().Warn(this, Gbk::ToQString(plantext::ValueUnreadable()));
    return;
  }
  name_ = name;
  counts_ = counts;
  QDialog::accept();
}

}  // namespace domivex
