#pragma once
// Shape checks for what clients send: account names, passwords and plan titles.
// All work on GBK bytes.
#include <cstddef>
#include <string_view>

namespace domivex::server {

// The longest plan title kept; keeps a 500-plan list reply small.
inline constexpr size_t kMaxTitleBytes = 1000;

// The sign-in dialog's rule for a trimmed account name: 3 to 100 bytes and an
// "@" somewhere after the first byte.
bool IsAccountName(std::string_view trimmed);
// What a new account's name must also be: no control bytes (NUL, CR, LF...)
// and only whole GBK characters, so that it survives the client's files,
// dialogs and requests as it is.
bool IsStorableAccountName(std::string_view trimmed);
// The sign-in dialog's rule for a trimmed password: 3 to 100 bytes.
bool IsPassword(std::string_view trimmed);
// A plan title as the client builds it: name "#" room info "#" plan id "#",
// the id being "task_" and 20 digits. The title must survive as one line of a
// list reply: no CR, LF or zero byte, no leading blank, no "//" start.
bool IsPlanTitle(std::string_view title);

}  // namespace domivex::server
