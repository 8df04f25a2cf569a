/*
 * Answers the plan requests `qd_get_list`, `qd_get`, `qd_save` and `qd_del` with tagged text
 * replies. `Handle` is the full path: it parses the fields, lets `Check` sort out the function and
 * its fields, signs the account in and then calls the store. `SaveLater` is a shortcut for saves
 * whose sign-in is still remembered, and by returning false it leaves the request to `Handle`.
 * `IsQuickRead` only classifies a query and answers nothing. Both save paths build their replies
 * through `SaveReply`, so a client gets the same text either way.
 */
#include "plans/PlanScript.h"

#include <cstdio>
#include <variant>

#include "Rules.h"
#include "common/TextEncode.h"
#include "http/FormFields.h"
#include "plans/ServerTexts.h"

namespace domivex::server {

namespace {

// Closes the plan in a `qd_get` reply and is also what `Check` looks for in a plan being saved;
// the two uses must stay the same string.
constexpr std::string_view kContentEnd = "[CONTENT_END]";

// Chosen from the `f` field together with the request method, so a known name sent by the wrong
// method matches none of these.
enum class Function { List, Get, Save, Delete };

// `function` stays empty for refusals made before `f` has been recognised, so unknown text from
// the client is not passed on as a function name.
CPlanScript::Reply Refuse(int code, const std::string& message, std::string function = {}) {
  return {code, CPlanScript::TaggedText(code, message), std::move(function)};
}

// The reply to a request the store failed: its own reply when it cannot
// write, else busy.
CPlanScript::Reply FailureReply(std::exception_ptr error, const std::string& name) {
  // Rethrowing is how the kind of a stored exception is found out; `error` must not be null here,
  // which `SaveReply` tests first.
  try {
    std::rethrow_exception(error);
  } catch (const DatabaseError& failure) {
    if (failure.kind() == DatabaseError::Kind::CannotWrite) {
      std::fprintf(stderr, "qdserver: database cannot write: %s\n", failure.what());
      return Refuse(retcode::CannotWrite, servertext::CannotWrite(), name);
    }
    std::fprintf(stderr, "qdserver: database: %s\n", failure.what());
  } catch (...) {
  }
  // Reached by database failures other than `CannotWrite`, and by exceptions of other types, which
  // are not logged.
  return Refuse(retcode::ServerBusy, servertext::ServerBusy(), name);
}

// The reply to a save that ended with `result`, or with `error`.
CPlanScript::Reply SaveReply(CStorage::SaveResult result, std::exception_ptr error, int maxPlans,
                             const std::string& name) {
  // The error goes first: when it is set, `result` says nothing about the save.
  if (error) return FailureReply(error, name);
  switch (result) {
    case CStorage::SaveResult::Created:
      return {retcode::Ok, CPlanScript::TaggedText(retcode::Ok, servertext::SaveOk()), name};
    case CStorage::SaveResult::Replaced:
      return {retcode::Ok, CPlanScript::TaggedText(retcode::Ok, servertext::OverwriteOk()), name};
    case CStorage::SaveResult::LimitReached:
      break;
  }
  // Only `LimitReached` leaves the switch; the message is put together around the number, so
  // `maxPlans` must be the limit the save was made with.
  return Refuse(retcode::TooManyPlans,
                servertext::PlanLimitPrefix() + std::to_string(maxPlans) + servertext::PlanLimitSuffix(), name);
}

// What a request asks for, with its fields checked; nothing signed in yet.
struct Checked {
  Function function;
  std::string name;  // the f field
  // These pointers borrow from the `CFormFields` given to `Check`, which must outlive this struct;
  // those a function has no use for stay null.
  const std::string* n;
  const std::string* p;
  const std::string* title;    // all but the list
  const std::string* content;  // a save
};

// The request's fields checked, or the refusal they earn.
std::variant<Checked, CPlanScript::Reply> Check(const CFormFields& fields, bool post) {
  const std::string* f = fields.Find("f");
  if (!f) return Refuse(retcode::BadParameter, servertext::BadParameter());

  // Saves carry a whole plan and come as form posts; the others are plain GETs.
  Checked checked{};
  if (*f == "qd_get_list" && !post) {
    checked.function = Function::List;
  } else if (*f == "qd_get" && !post) {
    checked.function = Function::Get;
  } else if (*f == "qd_del" && !post) {
    checked.function = Function::Delete;
  } else if (*f == "qd_save" && post) {
    checked.function = Function::Save;
  } else {
    // Also the way out for a known function by the wrong method, such as `qd_save` in a GET.
    return Refuse(retcode::BadParameter, servertext::BadParameter());
  }
  const std::string& name = *f;
  checked.name = name;

  checked.n = fields.Find("n");
  checked.p = fields.Find("p");
  if (!checked.n || !checked.p) return Refuse(retcode::BadParameter, servertext::BadParameter(), name);

  if (checked.function != Function::List) {
    const std::string* title = checked.title = fields.Find("t");
    // A missing or empty title is a bad parameter; one that is present but fails `IsPlanTitle`
    // gets the more specific `BadTitle`.
    if (!title || title->empty()) return Refuse(retcode::BadParameter, servertext::BadParameter(), name);
    if (!IsPlanTitle(*title)) return Refuse(retcode::BadTitle, servertext::BadTitle(), name);
  }
  if (checked.function == Function::Save) {
    const std::string* content = checked.content = fields.Find("c");
    if (!content || content->empty()) return Refuse(retcode::BadParameter, servertext::BadParameter(), name);
    // A plan of exactly `kMaxContentBytes` is still accepted. Testing the size first also spares
    // an oversized plan the search below.
    if (content->size() > CPlanScript::kMaxContentBytes)
      return Refuse(retcode::ContentTooLarge, servertext::ContentTooLarge(), name);
    // The client cuts a download at the first end mark; such a plan could never come back whole.
    if (content->find(kContentEnd) != std::string::npos) {
      return Refuse(retcode::ContentHasEndMark, servertext::ContentHasEndMark(), name);
    }
  }
  return checked;
}

}  // namespace

CPlanScript::CPlanScript(CStorage& db, CAccounts& accounts, int maxPlans)
    : db_(db), accounts_(accounts), maxPlans_(maxPlans) {}

// `extra` goes in directly before the end mark, so it must bring its own line break. Code 7 with
// message "x" and no extra gives "[RET_NUM]\r\n7\r\n[RET_MSG]\r\nx\r\n[END]\r\n".
std::string CPlanScript::TaggedText(int code, std::string_view message, std::string_view extra) {
  std::string out;
  // The fixed marks and line breaks take 33 bytes and an int at most 11, so 64 covers both without
  // a second allocation.
  out.reserve(64 + message.size() + extra.size());
  out += "[RET_NUM]\r\n";
  out += std::to_string(code);
  out += "\r\n[RET_MSG]\r\n";
  out += message;
  out += "\r\n";
  out += extra;
  out += "[END]\r\n";
  return out;
}

// True only for a list or get whose sign-in is remembered. Saves, deletes and unparsable queries
// give false; titles are not looked at, since `Handle` checks them anyway.
bool CPlanScript::IsQuickRead(std::string_view query) {
  CFormFields fields;
  if (!fields.Parse(query)) return false;
  const std::string* f = fields.Find("f");
  if (!f || (*f != "qd_get_list" && *f != "qd_get")) return false;
  const std::string* n = fields.Find("n");
  const std::string* p = fields.Find("p");
  return n && p && accounts_.IsRemembered(UnscrambleText(*n), UnscrambleText(*p));
}

// Returns true once the request is taken, and `done` then carries the reply. On false `done` must
// not have been called, because `Handle` will answer the same body from the start.
bool CPlanScript::SaveLater(std::string_view body, std::string_view peer, std::function<void(Reply)> done) {
  CFormFields fields;
  if (!fields.Parse(body)) return false;
  // A refusal is left to Handle, which answers it.
  const auto result = Check(fields, true);
  const Checked* checked = std::get_if<Checked>(&result);
  if (!checked || checked->function != Function::Save) return false;
  const std::optional<int64_t> account =
      accounts_.RememberedId(UnscrambleText(*checked->n), UnscrambleText(*checked->p), peer);
  // An account that is not remembered needs the full `SignIn`, which `Handle` does.
  if (!account) return false;
  const int maxPlans = maxPlans_;
  const std::string name = checked->name;
  // Copied because `checked` only points into `fields`, which is gone when this method returns,
  // possibly before the save has ended.
  std::string title = *checked->title;
  // The plan moves into the save: with the body still held, a copy would make three of it.
  std::string content = fields.Take("c");
  try {
    // The callback captures copies and not `this`, so it needs nothing of this object or this call
    // when it runs later.
    return db_.SavePlanLater(*account, std::move(title), std::move(content), maxPlans,
                             [done, maxPlans, name](CStorage::SaveResult result, std::exception_ptr error) {
                               done(SaveReply(result, error, maxPlans, name));
                             });
  } catch (const DatabaseError&) {
    // The failure is answered here, so true must follow: false would have `Handle` answer a second
    // time.
    done(FailureReply(std::current_exception(), name));
    return true;
  }
}

// Repeats all checks and the sign-in whatever `IsQuickRead` or `SaveLater` found before.
CPlanScript::Reply CPlanScript::Handle(bool post, std::string_view text, std::string_view peer) {
  CFormFields fields;
  if (!fields.Parse(text)) return Refuse(retcode::BadParameter, servertext::BadParameter());
  const auto result = Check(fields, post);
  if (const Reply* refusal = std::get_if<Reply>(&result)) return *refusal;
  const Checked& checked = std::get<Checked>(result);
  const Function function = checked.function;
  const std::string& name = checked.name;
  const std::string* n = checked.n;
  const std::string* p = checked.p;
  const std::string* title = checked.title;
  const std::string* content = checked.content;

  try {
    const CAccounts::SignInOutcome signIn = accounts_.SignIn(UnscrambleText(*n), UnscrambleText(*p), peer);
    switch (signIn.result) {
      case CAccounts::SignInResult::Ok:
        break;
      case CAccounts::SignInResult::Wrong:
        return Refuse(retcode::BadLogin, servertext::BadLogin(), name);
      case CAccounts::SignInResult::TooMany:
        return Refuse(retcode::TooManyAttempts, servertext::TooManyAttempts(), name);
      case CAccounts::SignInResult::Busy:
        return Refuse(retcode::ServerBusy, servertext::ServerBusy(), name);
    }
    const std::optional<int64_t> account = signIn.accountId;

    switch (function) {
      case Function::List: {
        // Written in place: the titles go straight from the store into the reply.
        std::string reply = TaggedText(retcode::Ok, servertext::ListOk(), "[QD_PLAN_LIST_BEGIN]\r\n");
        // Cuts the 7 bytes of the end mark that `TaggedText` has added, so that the title lines
        // can follow the begin mark; the end mark is put back after them.
        reply.resize(reply.size() - std::string_view("[END]\r\n").size());
        reply.reserve(4096);
        db_.AppendTitleLines(*account, reply);
        reply += "[QD_PLAN_LIST_END]\r\n[END]\r\n";
        return {retcode::Ok, std::move(reply), name};
      }
      case Function::Get: {
        const auto stored = db_.PlanContent(*account, *title);
        if (!stored) return Refuse(retcode::NoSuchPlan, servertext::NoSuchPlan(), name);
        // The client takes the bytes strictly between the marks: nothing is added inside them.
        std::string block;
        // The two marks and the line break add 30 bytes (15 + 13 + 2), so 40 leaves room to spare.
        block.reserve(stored->size() + 40);
        block += "[CONTENT_BEGIN]";
        block += *stored;
        block += kContentEnd;
        block += "\r\n";
        return {retcode::Ok, TaggedText(retcode::Ok, servertext::GetOk(), block), name};
      }
      case Function::Save:
        // No error to pass on here: a `DatabaseError` thrown by the save reaches the catch below
        // and gets the same `FailureReply`.
        return SaveReply(db_.SavePlan(*account, *title, *content, maxPlans_), nullptr, maxPlans_, name);
      case Function::Delete:
        if (!db_.DeletePlan(*account, *title)) return Refuse(retcode::NoSuchPlan, servertext::NoSuchPlan(), name);
        return {retcode::Ok, TaggedText(retcode::Ok, servertext::DeleteOk()), name};
    }
  } catch (const HasherBusy&) {
  } catch (const DatabaseError&) {
    return FailureReply(std::current_exception(), name);
  }
  // Reached after `HasherBusy`, whose empty handler falls through to here; exceptions other than
  // the two caught go on to the caller.
  return Refuse(retcode::ServerBusy, servertext::ServerBusy(), name);
}

}  // namespace domivex::server
