#pragma once
// The plan script: list, get, save and delete a signed-in account's plans.
// Requests carry form fields (f, n, p, t, c); every reply is GBK tagged text
// with [RET_NUM], [RET_MSG] and [END].
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "Limits.h"
#include "accounts/Accounts.h"
#include "store/Storage.h"

namespace domivex::server {

// [RET_NUM] values: 0 success, 100 and up a refusal.
namespace retcode {
inline constexpr int Ok = 0;
inline constexpr int BadLogin = 100;
inline constexpr int BadParameter = 101;
inline constexpr int BadTitle = 102;
inline constexpr int ContentTooLarge = 103;
inline constexpr int TooManyPlans = 104;
inline constexpr int NoSuchPlan = 105;
inline constexpr int ContentHasEndMark = 106;
// Too many failed sign-ins at this account or from this peer: refused unchecked.
inline constexpr int TooManyAttempts = 107;
inline constexpr int ServerBusy = 150;
// The storage cannot write (full disk, read-only files): not a passing state.
inline constexpr int CannotWrite = 151;
}  // namespace retcode

class CPlanScript {
 public:
  static constexpr size_t kMaxContentBytes = limits::kMaxPlanBytes;

  struct Reply {
    int code = 0;
    std::string body;      // the tagged text, GBK
    std::string function;  // the f field when it was a known one, for the log
  };

  CPlanScript(CStorage& db, CAccounts& accounts, int maxPlans);

  // `fields` is the query string of a GET or the form body of a POST; `peer`
  // the client's address.
  Reply Handle(bool post, std::string_view fields, std::string_view peer);

  // True for a list or a fetch whose sign-in is remembered: it needs no
  // password check and changes nothing.
  bool IsQuickRead(std::string_view query);

  // A save (the form body of a POST from `peer`) by a remembered sign-in,
  // handed to the store without waiting: `done` gets the reply from the
  // store's writer. False when it is anything else, or the store cannot; then
  // nothing happened and Handle must answer it.
  bool SaveLater(std::string_view body, std::string_view peer, std::function<void(Reply)> done);

  // [RET_NUM] code, [RET_MSG] message, then `extra` (whole CR LF lines), then [END].
  static std::string TaggedText(int code, std::string_view message, std::string_view extra = {});

 private:
  CStorage& db_;
  CAccounts& accounts_;
  int maxPlans_;
};

}  // namespace domivex::server
