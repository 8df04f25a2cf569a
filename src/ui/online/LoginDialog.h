#pragma once
// Signing in to the plan server before each exchange.
#include <QDialog>
#include <string>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace domivex {

class CMainFrame;

class CLoginDialog : public QDialog {
  Q_OBJECT
 public:
  // loginFile: data/netlogin.ini of the program folder.
  CLoginDialog(std::string loginFile, QWidget* parent);

  // "ok", "register" or empty.
  const std::string& Result() const { return result_; }
  QLineEdit* AccountBox() const { return account_; }
  QLineEdit* PasswordBox() const { return password_; }
  QCheckBox* RememberBox() const { return remember_; }
  QPushButton* OkButton() const { return ok_; }
  QPushButton* RegisterButton() const { return register_; }
  QPushButton* CloseButton() const { return close_; }

  // The account and password of the last accepted sign-in of this run (GBK);
  // held in memory only.
  static std::string& CurrentAccount();
  static std::string& CurrentPassword();

 public slots:
  void accept() override;
  void reject() override;
  void OnRegister();

 private:
  void SaveLogin();

  std::string loginFile_;
  std::string result_;
  QLineEdit* account_;
  QLineEdit* password_;
  QCheckBox* remember_;
  QPushButton* ok_;
  QPushButton* register_;
  QPushButton* close_;
};

// Shows the sign-in dialog: "ok", "register" or empty.
std::string SignIn(CMainFrame* frame);
// Opens the account sign-up page in a new active tab.
void OpenSignUpPage(CMainFrame* frame);

}  // namespace domivex
