#include "plans/NumberHints.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QValidator>

#include "common/GbkQt.h"

namespace domivex {

namespace {

const char kHintProperty[] = "domivexNumberHint";
const char kKindProperty[] = "domivexNumberKind";
const char kLabelProperty[] = "domivexNumberLabel";
const char kOwnerProperty[] = "domivexNumberOwner";
const char kTipProperty[] = "domivexNumberTip";

// A validator that accepts everything: it only rewrites full-width characters,
// before the box reports the change, so the plan never sees them.
class CNumberInputValidator : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int&) const override {
    input = NormaliseNumberInput(input);
    return Acceptable;
  }
};

QLabel* LabelOf(const QLineEdit* edit) { return qobject_cast<QLabel*>(edit->property(kLabelProperty).value<QObject*>()); }

}  // namespace

QString NormaliseNumberInput(const QString& text) {
  QString out = text;
  for (QChar& c : out) {
    const char16_t u = c.unicode();
    if (u >= 0xFF10 && u <= 0xFF19) {
      c = QChar(u'0' + (u - 0xFF10));
    } else if (u == 0xFF0E) {
      c = QChar(u'.');
    } else if (u == 0xFF0D) {
      c = QChar(u'-');
    }
  }
  return out;
}

void AddNumberHints(QLineEdit* edit, NumberKind kind, QLabel* beside) {
  edit->setProperty(kKindProperty, static_cast<int>(kind));
  if (beside) edit->setProperty(kLabelProperty, QVariant::fromValue<QObject*>(beside));
  edit->setValidator(new CNumberInputValidator(edit));
  QObject::connect(edit, &QLineEdit::textChanged, edit, [edit] { UpdateNumberHint(edit); });
}

NumberCheck CheckBox(const QLineEdit* edit) {
  return CheckNumber(Gbk::FromQString(edit->text()), static_cast<NumberKind>(edit->property(kKindProperty).toInt()));
}

void UpdateNumberHint(QLineEdit* edit) {
  const NumberCheck check = CheckBox(edit);
  // An empty box is a number being typed, not a mistake.
  const bool refused = !check.Accepted();
  const QString reason = Gbk::ToQString(check.hint);
  if (QLabel* label = LabelOf(edit)) {
    // A label shared by several boxes shows the reason of the box that last had one.
    if (!reason.isEmpty()) {
      label->setText(reason);
      label->setStyleSheet(refused ? QStringLiteral("color: #e02020;") : QStringLiteral("color: #1a4f8a;"));
      label->setProperty(kOwnerProperty, QVariant::fromValue<QObject*>(edit));
    } else if (label->property(kOwnerProperty).value<QObject*>() == edit) {
      label->clear();
      label->setProperty(kOwnerProperty, QVariant());
    }
  }
  // The box's own tooltip comes back once there is nothing to say.
  if (!reason.isEmpty()) {
    if (!edit->property(kTipProperty).isValid()) edit->setProperty(kTipProperty, edit->toolTip());
    edit->setToolTip(reason);
  } else if (edit->property(kTipProperty).isValid()) {
    edit->setToolTip(edit->property(kTipProperty).toString());
    edit->setProperty(kTipProperty, QVariant());
  }
  if (refused == edit->property(kHintProperty).toBool()) return;
  edit->setProperty(kHintProperty, refused);
  edit->setStyleSheet(refused ? QStringLiteral("QLineEdit { border: 1px solid #e02020; }") : QString());
}

bool ShowsNumberHint(const QLineEdit* edit) { return edit->property(kHintProperty).toBool(); }

}  // namespace domivex
