/*
 * Checks the form of sign-in names and passwords, and turns the remembered account into the text
 * of a small tag file and back. Saving reads the old file first, because LoginFileText may need
 * the account it held.
 */
#include "online/LoginFile.h"

#include "common/FileUtil.h"
#include "common/TextEncode.h"
#include "plans/TagFile.h"

namespace domivex {

bool IsValidAccount(std::string_view account) {
  const std::string_view a = TrimView(account);
  if (a.size() < 3 || a.size() > 100) return false;
  // The first at sign decides, so "a@b" passes and "@a@b" does not.
  const size_t at = a.find('@');
  return at != std::string_view::npos && at > 0;
}

bool IsValidPassword(std::string_view password) {
  const std::string_view p = TrimView(password);
  return p.size() >= 3 && p.size() <= 100;
}

LoginFile LoadLoginFile(const std::string& path) {
  CTagFile file;
  LoginFile login;
  // A file that cannot be loaded reads as nothing remembered.
  if (file.Load(path) != 0) return login;
  login.remember = file.GetValue("[SAVE_FLAG]") == "yes";
  login.account = file.GetValue("[USER_ID]");
  if (login.account == "NULL") login.account.clear();
  return login;
}

std::string LoginFileText(bool remember, std::string_view accountBoxText, const LoginFile& before) {
  std::string account;
  if (remember) {
    account = Trim(accountBoxText);
    // A box cleared before "关闭" is no new account to remember.
    if (account.empty() && before.remember) account = before.account;
  }
  // The flag follows the account, not the tick box: ticked with an empty box and nothing
  // remembered before writes "no" and "NULL".
  const bool keep = !account.empty();
  return std::string("[SAVE_FLAG]\r\n") + (keep ? "yes" : "no") + "\r\n[USER_ID]\r\n" + (keep ? account : "NULL") +
         "\r\n";
}

int SaveLoginFile(const std::string& path, bool remember, std::string_view accountBoxText) {
  return WriteFileReplace(path, LoginFileText(remember, accountBoxText, LoadLoginFile(path)));
}

}  // namespace domivex
