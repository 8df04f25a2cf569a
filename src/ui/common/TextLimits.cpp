#include "common/TextLimits.h"

#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QToolTip>
#include <QValidator>

#include "common/GbkQt.h"

namespace domivex {

namespace {

const char kHintProperty[] = "domivexGbkHint";

bool GbkHolds(const QString& character) {
  if (character == QLatin1String("?")) return true;
  return Gbk::FromQString(character) != "?";
}

// Rewrites the input before the box takes it: drops what GBK cannot hold and
// cuts what goes past the limit, whole characters only.
class CGbkValidator : public QValidator {
 public:
  CGbkValidator(QLineEdit* edit, int maxBytes) : QValidator(edit), edit_(edit), maxBytes_(maxBytes) {}

  State validate(QString& input, int& pos) const override {
    // The box checks again what it has just taken; that says nothing new.
    if (input == lastKept_) return Acceptable;
    QString kept;
    kept.reserve(input.size());
    int bytes = 0;
    bool foreign = false, tooLong = false;
    for (qsizetype i = 0; i < input.size();) {
      const qsizetype length = input.at(i).isHighSurrogate() && i + 1 < input.size() ? 2 : 1;
      const QString character = input.mid(i, length);
      i += length;
      const bool ascii = length == 1 && character.at(0).unicode() < 0x80;
      if (!ascii && !GbkHolds(character)) {
        foreign = true;
        continue;
      }
      const int size = ascii ? 1 : 2;
      if (maxBytes_ > 0 && bytes + size > maxBytes_) {
        tooLong = true;
        break;
      }
      bytes += size;
      kept += character;
    }
    if (foreign || tooLong) {
      input = kept;
      pos = std::min<int>(pos, kept.size());
    }
    lastKept_ = kept;
    ShowHint(foreign ? QStringLiteral("含有无法保存的字符(如表情符号),已去掉")
             : tooLong ? QStringLiteral("最多 %1 个字节(%2 个汉字),多出的部分未输入").arg(maxBytes_).arg(maxBytes_ / 2)
                       : QString());
    return Acceptable;
  }

 private:
  void ShowHint(const QString& hint) const {
    QPointer<QLineEdit> edit = edit_;
    if (!edit || edit->property(kHintProperty).toString() == hint) return;
    edit->setProperty(kHintProperty, hint);
    // Styles and tooltips change after the box has taken the text, not inside its edit.
    QTimer::singleShot(0, edit, [edit, hint] {
      if (!edit) return;
      edit->setStyleSheet(hint.isEmpty() ? QString() : QStringLiteral("QLineEdit { border: 1px solid #e02020; }"));
      edit->setToolTip(hint);
      if (!hint.isEmpty() && edit->isVisible()) {
        QToolTip::showText(edit->mapToGlobal(QPoint(0, edit->height())), hint, edit);
      }
    });
  }

  QLineEdit* edit_;
  int maxBytes_;
  mutable QString lastKept_;
};

}  // namespace

void LimitToGbk(QLineEdit* edit, int maxBytes) { edit->setValidator(new CGbkValidator(edit, maxBytes)); }

QString GbkLimitHint(const QLineEdit* edit) { return edit->property(kHintProperty).toString(); }

}  // namespace domivex
