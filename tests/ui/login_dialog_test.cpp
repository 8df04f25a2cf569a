/*
 * Drives the sign-in dialog through its own widgets and checks three things: its result string,
 * the account and password it keeps in memory, and the bytes of netlogin.ini. Each test works in a
 * temporary directory, and several build a second dialog on the same path to see what the first
 * one left behind. The remembered account goes through the file, while the password passes between
 * dialogs in static state, so the fixture clears that state around each test. Refusal messages
 * land in the scripted prompt, where the tests read the latest one.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTest>

#include "core/test_util.h"
#include "online/LoginDialog.h"
#include "ui/ui_test_util.h"

using namespace domivex;

namespace {

class LoginDialogTest : public testing::Test {
 protected:
  void SetUp() override {
    ::mkdir((dir / "data").c_str(), 0755);
    // The account and password outlive a dialog, so a value left by an earlier test would prefill
    // the boxes here and break the checks on an empty dialog.
    CLoginDialog::CurrentAccount().clear();
    CLoginDialog::CurrentPassword().clear();
  }
  void TearDown() override {
    CLoginDialog::CurrentAccount().clear();
    CLoginDialog::CurrentPassword().clear();
  }
  std::string File() { return testutil::ReadBytes(dir / "data/netlogin.ini"); }
  testutil::TempDir dir;
  uitest::ScriptedPrompt prompt;
};

}  // namespace

TEST_F(LoginDialogTest, ClosingWritesTheFileFromTheCheckBox) {
  {
    CLoginDialog dialog(dir / "data/netlogin.ini", nullptr);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("登录网络收藏夹"));
    EXPECT_FALSE(dialog.RememberBox()->isChecked());
    dialog.AccountBox()->setText(QStringLiteral("user@example.com"));
    dialog.reject();
    EXPECT_EQ(dialog.Result(), "");
    // The typed account is not written while the box is unticked: the file gets the word NULL in
    // its place.
    EXPECT_EQ(File(), "[SAVE_FLAG]\r\nno\r\n[USER_ID]\r\nNULL\r\n");
  }
  {
    // A new dialog on the same path starts from the file just written, with the flag at "no".
    CLoginDialog dialog(dir / "data/netlogin.ini", nullptr);
    dialog.AccountBox()->setText(QStringLiteral("user@example.com"));
    dialog.RememberBox()->click();
    EXPECT_EQ(File(), "[SAVE_FLAG]\r\nyes\r\n[USER_ID]\r\nuser@example.com\r\n") << "ticking saves at once";
  }
}

// Clearing the account box and pressing "关闭" never makes "NULL" the remembered
// account: the account remembered before stays, and without one nothing is remembered.
TEST_F(LoginDialogTest, ClearedAccountKeepsTheRememberedOne) {
  {
    CLoginDialog dialog(dir / "data/netlogin.ini", nullptr);
    dialog.AccountBox()->clear();
    dialog.RememberBox()->click();
    EXPECT_EQ(File(), "[SAVE_FLAG]\r\nno\r\n[USER_ID]\r\nNULL\r\n") << "no account, nothing to remember";
    dialog.AccountBox()->setText(QStringLiteral("ab@example.com"));
    dialog.CloseButton()->click();
  }
  {
    CLoginDialog dialog(dir / "data/netlogin.ini", nullptr);
    EXPECT_TRUE(dialog.RememberBox()->isChecked());
    EXPECT_EQ(dialog.AccountBox()->text(), QStringLiteral("ab@example.com"));
    dialog.AccountBox()->clear();
    dialog.CloseButton()->click();
    EXPECT_EQ(File(), "[SAVE_FLAG]\r\nyes\r\n[USER_ID]\r\nab@example.com\r\n");
  }
  CLoginDialog dialog(dir / "data/netlogin.ini", nullptr);
  EXPECT_EQ(dialog.AccountBox()->text(), QStringLiteral("ab@example.com"));
  // Unticking is how an account is forgotten.
  dialog.RememberBox()->click();
  EXPECT_EQ(File(), "[SAVE_FLAG]\r\nno\r\n[USER_ID]\r\nNULL\r\n");
}

// A refused password leaves the box empty, ready to be typed again.
TEST_F(LoginDialogTest, RefusedPasswordIsCleared) {
  CLoginDialog dialog(dir / "data/netlogin.ini", nullptr);
  dialog.AccountBox()->setText(QStringLiteral("ab@example.com"));
  dialog.PasswordBox()->setText(QStringLiteral(" x "));
  dialog.accept();
  ASSERT_FALSE(prompt.messages.empty());
  EXPECT_EQ(prompt.messages.back(), QStringLiteral("请输入正确的密码"));
  EXPECT_EQ(dialog.PasswordBox()->text(), QString());
  EXPECT_EQ(dialog.AccountBox()->text(), QStringLiteral("ab@example.com")) << "the account stays";
  EXPECT_EQ(dialog.Result(), "");
}

TEST_F(LoginDialogTest, AcceptRulesAndPrefill) {
  CLoginDialog dialog(dir / "data/netlogin.ini", nullptr);
  dialog.RememberBox()->setChecked(true);
  struct Case {
    const char* account;
    const char* password;
    const char* message;
  } refusals[] = {
      {"@ab", "secret", "请输入正确的账号名 格式为 user@example.com"},
      {"abc", "secret", "请输入正确的账号名 格式为 user@example.com"},
      {"ab@", " xy ", "请输入正确的密码"},
  };
  // One dialog serves the whole table, so a refusal must leave it usable and its result empty.
  // Both boxes are refilled each round because a refused password is cleared.
  for (const Case& c : refusals) {
    dialog.AccountBox()->setText(QString::fromUtf8(c.account));
    dialog.PasswordBox()->setText(QString::fromUtf8(c.password));
    dialog.accept();
    ASSERT_FALSE(prompt.messages.empty());
    EXPECT_EQ(prompt.messages.back(), QString::fromUtf8(c.message)) << c.account;
    EXPECT_EQ(dialog.Result(), "");
  }
  // Outer spaces are dropped before the values are kept: " ab@ " becomes "ab@" and " secret "
  // becomes "secret".
  dialog.AccountBox()->setText(QStringLiteral(" ab@ "));
  dialog.PasswordBox()->setText(QStringLiteral(" secret "));
  dialog.accept();
  EXPECT_EQ(dialog.Result(), "ok");
  EXPECT_EQ(CLoginDialog::CurrentAccount(), "ab@");
  EXPECT_EQ(CLoginDialog::CurrentPassword(), "secret");
  EXPECT_EQ(File(), "[SAVE_FLAG]\r\nyes\r\n[USER_ID]\r\nab@\r\n");
  EXPECT_EQ(File().find("secret"), std::string::npos) << "the password never reaches the disk";

  CLoginDialog next(dir / "data/netlogin.ini", nullptr);
  EXPECT_TRUE(next.RememberBox()->isChecked());
  EXPECT_EQ(next.AccountBox()->text(), QStringLiteral("ab@"));
  // The file holds no password, so this prefill can come only from the static value set by the
  // accept above.
  EXPECT_EQ(next.PasswordBox()->text(), QStringLiteral("secret"));
  EXPECT_EQ(next.PasswordBox()->echoMode(), QLineEdit::Password);
  next.RegisterButton()->click();
  EXPECT_EQ(next.Result(), "register");
}

// Enter presses the push button that has the focus; in the boxes it means "确定".
TEST_F(LoginDialogTest, EnterPressesTheFocusedButton) {
  struct Case {
    const char* focus;
    // An empty result goes with a rejected dialog; "ok" and "register" both go with an accepted
    // one.
    const char* result;
  } cases[] = {{"register", "register"}, {"close", ""}, {"account", "ok"}, {"ok", "ok"}};
  for (const Case& c : cases) {
    CLoginDialog dialog(dir / "data/netlogin.ini", nullptr);
    dialog.AccountBox()->setText(QStringLiteral("ab@example.com"));
    dialog.PasswordBox()->setText(QStringLiteral("secret"));
    const std::string focus = c.focus;
    QWidget* target = dialog.AccountBox();
    if (focus == "register") target = dialog.RegisterButton();
    if (focus == "close") target = dialog.CloseButton();
    if (focus == "ok") target = dialog.OkButton();
    bool pressed = false, stillOpen = false;
    // exec() blocks, so the key press is queued first and runs once the dialog's event loop
    // starts. With the dialog as context, the timer cannot fire after the dialog is gone.
    QTimer::singleShot(0, &dialog, [&] {
      dialog.activateWindow();
      target->setFocus(Qt::TabFocusReason);
      QWidget* focus = QApplication::focusWidget();
      // Without an active window focusWidget() may be null; the key then goes straight to the
      // intended widget.
      QTest::keyClick(focus ? focus : target, Qt::Key_Return);
      pressed = true;
      stillOpen = dialog.isVisible();
      // If Enter did not close the dialog, rejecting it lets exec() return, so the test fails on
      // stillOpen and does not hang.
      if (stillOpen) dialog.reject();
    });
    const int code = dialog.exec();
    EXPECT_TRUE(pressed);
    EXPECT_FALSE(stillOpen) << c.focus;
    EXPECT_EQ(dialog.Result(), c.result) << c.focus;
    EXPECT_EQ(code, std::string(c.result).empty() ? QDialog::Rejected : QDialog::Accepted) << c.focus;
  }
}
