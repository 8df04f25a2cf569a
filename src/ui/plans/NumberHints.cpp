#include "plans/NumberHints.h"

#include <QLineEdit>
#include <QValidator>

#include "common/GbkQt.h"
#include "plans/Money.h"

namespace domivex {

namespace {

const char kHintProperty[] = "domivexNumberHint";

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

void AddNumberHints(QLineEdit* edit) {
  edit->setValidator(new CNumberInputValidator(edit));
  QObject::connect(edit, &QLineEdit::textChanged, edit, [edit] { UpdateNumberHint(edit); });
}

void UpdateNumberHint(QLineEdit* edit) {
  // An empty box is a price being typed, not a mistake.
  const QString text = edit->text();
  const bool hint = !text.trimmed().isEmpty() && !StartsWithNumber(Gbk::FromQString(text));
  if (hint == edit->property(kHintProperty).toBool()) return;
  edit->setProperty(kHintProperty, hint);
  edit->setStyleSheet(hint ? QStringLiteral("QLineEdit { border: 1px solid #e02020; }") : QString());
  edit->setToolTip(hint ? QStringLiteral("不是有效数字,按 0 计算") : QString());
}

bool ShowsNumberHint(const QLineEdit* edit) { return edit->property(kHintProperty).toBool(); }

}  // namespace domivex
