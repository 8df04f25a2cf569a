/*
 * Answers the program's messages and questions with modal message boxes unless another prompt has
 * been installed. Callers fetch the current one through Prompt() and call a method on it; the
 * built-in methods all end in Show, which blocks until the user has answered. The installed
 * pointer is the only shared state and has no lock, so it belongs to the user-interface thread.
 */
#include "common/Prompt.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

namespace domivex {

namespace {

const QString kCaption = QStringLiteral("Domivex");

// A box sized to a short text would cut its caption in the title bar: keep room
// for "Domivex" beside the window manager's icon and three title buttons.
QMessageBox::StandardButton Show(QWidget* parent, QMessageBox::Icon icon, const QString& text,
                                 QMessageBox::StandardButtons buttons) {
  QMessageBox box(icon, kCaption, text, buttons, parent);
  const QFontMetrics title(QApplication::font("QMdiSubWindowTitleBar"));
  const int width = title.horizontalAdvance(kCaption) + 4 * 24 + 2 * 16;
  // The spacer gets a new row across all columns, so it widens the box without adding height: the
  // caption's width plus 4 * 24 + 2 * 16 = 128 pixels.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  grid->columnCount());
  }
  box.exec();
  return box.standardButton(box.clickedButton());
}

class MessageBoxPrompt : public IPrompt {
 public:
  void Warn(QWidget* parent, const QString& text) override { Show(parent, QMessageBox::Warning, text, QMessageBox::Ok); }
  void Inform(QWidget* parent, const QString& text) override {
    Show(parent, QMessageBox::Information, text, QMessageBox::Ok);
  }
  Answer AskYesNo(QWidget* parent, const QString& text) override {
    return Show(parent, QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes
               ? Answer::Yes
               : Answer::No;
  }
  Answer AskYesNoCancel(QWidget* parent, const QString& text) override {
    switch (Show(parent, QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel)) {
      case QMessageBox::Yes:
        return Answer::Yes;
      case QMessageBox::No:
        return Answer::No;
      // Every result other than Yes and No ends here, so an unclear answer never counts as a
      // choice.
      default:
        return Answer::Cancel;
    }
  }
};

// Whoever installs a prompt must call SetPrompt(nullptr) before destroying it, or Prompt() would
// return a dangling reference.
IPrompt* installed = nullptr;

}  // namespace

IPrompt& Prompt() {
  static MessageBoxPrompt boxes;
  return installed ? *installed : boxes;
}

void SetPrompt(IPrompt* prompt) { installed = prompt; }

}  // namespace domivex
