/*
 * Asks for an account and password and leaves the outcome as a string that SignIn hands back. The
 * constructor fills the boxes from the login file and from two process-wide strings, which later
 * dialogs and the plan exchanges share. Confirming checks both entries and stores them in those
 * strings; registering skips the checks, and closing reports an empty result. Each of these exits
 * also saves the login file.
 */
#include "online/LoginDialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "common/GbkQt.h"
#include "common/Prompt.h"
#include "common/Settings.h"
#include "common/Skin.h"
#include "common/TextEncode.h"
#include "online/LoginFile.h"
#include "shell/MainFrame.h"

namespace domivex {

std::string& CLoginDialog::CurrentAccount() {
  static std::string account;
  return account;
}

// Handed out by reference so that other code can also clear it, as happens when the server refuses
// the password.
std::string& CLoginDialog::CurrentPassword() {
  static std::string password;
  return password;
}

CLoginDialog::CLoginDialog(std::string loginFile, QWidget* parent) : QDialog(parent), loginFile_(std::move(loginFile)) {
  setWindowTitle(QStringLiteral("登录网络收藏夹"));
  setFont(skin::NormalFont());
  setFixedSize(330, 190);
  skin::FillBackground(this);

  auto* accountLabel = new QLabel(QStringLiteral("账号:"), this);
  accountLabel->setGeometry(20, 18, 50, 22);
  account_ = new QLineEdit(this);
  account_->setGeometry(72, 18, 236, 22);
  auto* passwordLabel = new QLabel(QStringLiteral("密码:"), this);
  passwordLabel->setGeometry(20, 50, 50, 22);
  password_ = new QLineEdit(this);
  password_->setEchoMode(QLineEdit::Password);
  password_->setGeometry(72, 50, 236, 22);
  remember_ = new QCheckBox(QStringLiteral("记住账号"), this);
  remember_->setGeometry(72, 80, 120, 22);
  auto* hint = new QLabel(QStringLiteral("你需要先注册账号,成功后才能上传下载数据"), this);
  hint->setGeometry(20, 108, 290, 22);
  ok_ = new QPushButton(QStringLiteral("确定"), this);
  ok_->setDefault(true);
  ok_->setGeometry(40, 146, 76, 26);
  // Enter presses the focused push button; elsewhere in the dialog it means "确定".
  close_ = new QPushButton(QStringLiteral("关闭"), this);
  close_->setAutoDefault(true);
  close_->setGeometry(126, 146, 76, 26);
  register_ = new QPushButton(QStringLiteral("注册账号"), this);
  register_->setAutoDefault(true);
  register_->setGeometry(212, 146, 96, 26);
  connect(ok_, &QPushButton::clicked, this, &CLoginDialog::accept);
  connect(close_, &QPushButton::clicked, this, &CLoginDialog::reject);
  connect(register_, &QPushButton::clicked, this, &CLoginDialog::OnRegister);
  // Unlike toggled, clicked is not emitted by setChecked(), so restoring the tick below does not
  // write the file while the account box is still empty.
  connect(remember_, &QCheckBox::clicked, this, [this] { SaveLogin(); });

  const LoginFile saved = LoadLoginFile(loginFile_);
  remember_->setChecked(saved.remember);
  // An account accepted earlier in this run wins over the saved one.
  account_->setText(Gbk::ToQString(CurrentAccount().empty() ? saved.account : CurrentAccount()));
  password_->setText(Gbk::ToQString(CurrentPassword()));
}

// Takes the account box as it stands, neither trimmed nor checked.
void CLoginDialog::SaveLogin() { SaveLoginFile(loginFile_, remember_->isChecked(), Gbk::FromQString(account_->text())); }

void CLoginDialog::accept() {
  const std::string account = Trim(Gbk::FromQString(account_->text()));
  if (!IsValidAccount(account)) {
    Prompt().Warn(this, Gbk::ToQString(onlinetext::BadAccount()));
    return;
  }
  const std::string password = Trim(Gbk::FromQString(password_->text()));
  if (!IsValidPassword(password)) {
    Prompt().Warn(this, Gbk::ToQString(onlinetext::BadPassword()));
    // Typed anew, not edited blind behind the dots.
    password_->clear();
    password_->setFocus(Qt::OtherFocusReason);
    return;
  }
  // Reached only when both entries passed, so a rejected try leaves the earlier pair in place.
  CurrentAccount() = account;
  CurrentPassword() = password;
  result_ = "ok";
  SaveLogin();
  QDialog::accept();
}

// Ends through QDialog::accept() as a sign-in does, so the caller must go by the result string,
// not by what exec() returns.
void CLoginDialog::OnRegister() {
  result_ = "register";
  SaveLogin();
  QDialog::accept();
}

void CLoginDialog::reject() {
  SaveLogin();
  result_.clear();
  QDialog::reject();
}

std::string SignIn(CMainFrame* frame) {
  CLoginDialog dialog(frame->AppFolder() + "data/netlogin.ini", frame);
  dialog.exec();
  // Copied out by value before the dialog and the string it owns are destroyed.
  return dialog.Result();
}

void OpenSignUpPage(CMainFrame* frame) {
  frame->OpenPage(frame->Config().ValueOr("[MYNET_REG_URL]", settings::VendorUrl("/mynet/?reg")), true);
}

}  // namespace domivex
