#pragma once
// Signing in to the plan server: the rules for account names and passwords, and
// data/netlogin.ini, which may remember the account name (never the password).
#include <string>
#include <string_view>

#include "common/Gbk.h"

namespace domivex {

namespace onlinetext {
DOMIVEX_GBK_TEXT(BadAccount, "请输入正确的账号名 格式为 user@example.com")
DOMIVEX_GBK_TEXT(BadPassword, "请输入正确的密码")
}  // namespace onlinetext

struct LoginFile {
  bool remember = false;  // flag "yes"
  std::string account;    // empty when none ("NULL" in the file)
};

// 3 to 100 bytes after trimming, with an at sign after the first character.
bool IsValidAccount(std::string_view account);
// 3 to 100 bytes after trimming.
bool IsValidPassword(std::string_view password);

LoginFile LoadLoginFile(const std::string& path);
// The file's exact bytes for the dialog's state. An empty account box never
// replaces an account remembered before (`before`, as the file held it), and
// "yes" is never written without an account: there is nothing to remember.
std::string LoginFileText(bool remember, std::string_view accountBoxText, const LoginFile& before = {});
// Writes it (safely replacing the file) over what the file held; 0 when written, 1 when not.
int SaveLoginFile(const std::string& path, bool remember, std::string_view accountBoxText);

}  // namespace domivex
