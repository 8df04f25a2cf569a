#pragma once
// Every message box of the program goes through here (caption "Domivex"), so
// tests can answer them.
#include <QString>

class QWidget;

namespace domivex {

enum class Answer { Ok, Yes, No, Cancel };

class IPrompt {
 public:
  virtual ~IPrompt() = default;
  virtual void Warn(QWidget* parent, const QString& text) = 0;
  // A message that something worked: the information icon. Prompts that do
  // not tell the icons apart show it as any other message.
  virtual void Inform(QWidget* parent, const QString& text) { Warn(parent, text); }
  virtual Answer AskYesNo(QWidget* parent, const QString& text) = 0;
  virtual Answer AskYesNoCancel(QWidget* parent, const QString& text) = 0;
};

// The prompt in use: message boxes unless a test installed its own.
IPrompt& Prompt();
// Installs a prompt (not owned); nullptr restores the message boxes.
void SetPrompt(IPrompt* prompt);

}  // namespace domivex
