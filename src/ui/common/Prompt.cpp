#include "common/Prompt.h"

#include <QMessageBox>

namespace domivex {

namespace {

const QString kCaption = QStringLiteral("Domivex");

class MessageBoxPrompt : public IPrompt {
 public:
  void Warn(QWidget* parent, const QString& text) override { QMessageBox::warning(parent, kCaption, text); }
  Answer AskYesNo(QWidget* parent, const QString& text) override {
    return QMessageBox::question(parent, kCaption, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes
               ? Answer::Yes
               : Answer::No;
  }
  Answer AskYesNoCancel(QWidget* parent, const QString& text) override {
    switch (QMessageBox::question(parent, kCaption, text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel)) {
      case QMessageBox::Yes:
        return Answer::Yes;
      case QMessageBox::No:
        return Answer::No;
      default:
        return Answer::Cancel;
    }
  }
};

IPrompt* installed = nullptr;

}  // namespace

IPrompt& Prompt() {
  static MessageBoxPrompt boxes;
  return installed ? *installed : boxes;
}

void SetPrompt(IPrompt* prompt) { installed = prompt; }

}  // namespace domivex
