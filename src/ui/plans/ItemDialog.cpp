#include "plans/ItemDialog.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "common/GbkQt.h"
#include "common/Skin.h"
#include "common/TextLimits.h"
#include "plans/Money.h"
#include "plans/NumberHints.h"
#include "plans/PlanPages.h"
#include "plans/Rooms.h"
#include "prices/PriceLibraryDialog.h"
#include "prices/PriceOffer.h"

namespace domivex {

CItemDialog::CItemDialog(const std::array<std::string, 4>& texts, const std::vector<std::string>& categories,
                         QWidget* parent)
    : QDialog(parent), texts_(texts) {
  setWindowTitle(QStringLiteral("新建/复制项目"));
  setFont(skin::NormalFont());
  setFixedSize(420, 196);
  skin::FillBackground(this);

  const char* labels[] = {"装修内容", "材料/型号/说明", "单价", "数量"};
  for (int i = 0; i < 4; ++i) {
    auto* label = new QLabel(QString::fromUtf8(labels[i]), this);
    label->setGeometry(14, 16 + i * 30, 100, 22);
  }
  category_ = new QComboBox(this);
  category_->setEditable(true);
  PlainDropDown(category_);
  KeepOnOneLine(category_->lineEdit());
  LimitToGbk(category_->lineEdit());
  category_->setMaxVisibleItems(27);
  for (const std::string& name : categories) category_->addItem(Gbk::ToQString(name));
  category_->setEditText(Gbk::ToQString(texts[0]));
  category_->setGeometry(118, 16, 286, 22);
  fields_[0] = nullptr;
  for (int i = 1; i < 4; ++i) {
    // Prices and quantities show as on the editor's boxes; an untouched one keeps the item's own text.
    shown_[i] = Gbk::ToQString(i == 2 ? DisplayPrice(texts[i]) : i == 3 ? DisplayQuantity(texts[i]) : texts[i]);
    fields_[i] = new QLineEdit(shown_[i], this);
    fields_[i]->setGeometry(118, 16 + i * 30, 286, 22);
    KeepOnOneLine(fields_[i]);
  }
  LimitToGbk(fields_[1]);
  // The same check and hint as the editor's own price and quantity boxes.
  hint_ = new QLabel(this);
  hint_->setGeometry(14, 150, 210, 26);
  hint_->setWordWrap(true);
  AddNumberHints(fields_[2], NumberKind::Price, hint_);
  AddNumberHints(fields_[3], NumberKind::Quantity, hint_);
  for (int i : {2, 3}) UpdateNumberHint(fields_[i]);
  // A new item has no unit yet: the one its work usually starts with.
  new CPriceOffer(fields_[2], PriceLibrary(), [this] {
    const std::string work = Gbk::FromQString(category_->currentText());
    return PriceQuery{work, Gbk::FromQString(fields_[1]->text()), DefaultUnitFor(work)};
  });
  auto* save = new QPushButton(QStringLiteral("保存"), this);
  save->setGeometry(232, 150, 80, 26);
  save->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("取消"), this);
  cancel->setGeometry(324, 150, 80, 26);
  connect(save, &QPushButton::clicked, this, &CItemDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void CItemDialog::accept() {
  // A number that is refused is never stored: the box keeps it until it is put right.
  for (int i : {2, 3}) {
    if (fields_[i]->text() != shown_[i] && !CheckBox(fields_[i]).Accepted()) {
      UpdateNumberHint(fields_[i]);
      fields_[i]->setFocus();
      fields_[i]->selectAll();
      return;
    }
  }
  texts_[0] = Gbk::FromQString(category_->currentText());
  if (fields_[1]->text() != shown_[1]) texts_[1] = Gbk::FromQString(fields_[1]->text());
  for (int i : {2, 3}) {
    if (fields_[i]->text() != shown_[i]) texts_[i] = CheckBox(fields_[i]).text;
  }
  QDialog::accept();
}

}  // namespace domivex
