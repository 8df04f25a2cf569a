/*
 * Builds the plan server's requests and takes its replies apart. A request is a query of fields
 * made by Query, with the title and content added where needed. Replies go through ParseSyncReply
 * first, and ReplyPlanList then reads title lines from the text it kept. PlanTitle and the two
 * title readers share one layout of pieces separated by "#".
 */
#include "online/PlanSync.h"

#include "common/Numbers.h"
#include "common/TextEncode.h"
#include "plans/PlanStore.h"
#include "plans/Split.h"
#include "plans/TagFile.h"

namespace domivex {

std::string PlanTitle(std::string_view planFileText, std::string_view id) {
  CTagFile file;
  file.SetText(planFileText);
  return file.GetValue("[TASK_NAME]") + "#" + CPlanStore::RoomInfo(file) + "#" + std::string(id) + "#";
}

// Both values are scrambled and percent-encoded once here, so Query inserts them as they are and
// must not encode them again.
CPlanSyncRequests::CPlanSyncRequests(std::string serverUrl, std::string_view account, std::string_view password)
    : url_(std::move(serverUrl)), n_(PercentEncode(ScrambleText(account))), p_(PercentEncode(ScrambleText(password))) {}

std::string CPlanSyncRequests::Query(const char* f) const {
  return std::string("f=") + f + "&n=" + n_ + "&p=" + p_;
}

std::string CPlanSyncRequests::ListUrl() const { return url_ + "?" + Query("qd_get_list"); }

std::string CPlanSyncRequests::GetUrl(std::string_view titleLine) const {
  return url_ + "?" + Query("qd_get") + "&t=" + PercentEncode(titleLine);
}

std::string CPlanSyncRequests::DeleteUrl(std::string_view titleLine) const {
  return url_ + "?" + Query("qd_del") + "&t=" + PercentEncode(titleLine);
}

std::string CPlanSyncRequests::SaveBody(std::string_view title, std::string_view content) const {
  return Query("qd_save") + "&t=" + PercentEncode(title) + "&c=" + PercentEncode(content);
}

SyncReply ParseSyncReply(std::string_view reply) {
  SyncReply parsed;
  parsed.text.assign(reply);
  parsed.valid = reply.find("[END]") != std::string_view::npos;
  // Without the end mark the code stays 0 and the message empty, so callers must look at `valid`
  // before `code`.
  if (!parsed.valid) return parsed;
  CTagFile file;
  file.SetText(reply);
  parsed.code = IntegerValue(file.GetValue("[RET_NUM]"));
  parsed.message = file.GetValue("[RET_MSG]");
  return parsed;
}

std::vector<std::string> ReplyPlanList(const SyncReply& reply) {
  CTagFile file;
  file.SetText(reply.text);
  return file.GetBlock("[QD_PLAN_LIST_BEGIN]", "[QD_PLAN_LIST_END]", 200);
}

std::string ReplyContent(std::string_view reply) {
  static constexpr std::string_view begin = "[CONTENT_BEGIN]";
  static constexpr std::string_view end = "[CONTENT_END]";
  const size_t at = reply.find(begin);
  if (at == std::string_view::npos || at == 0) return {};
  const size_t from = at + begin.size();
  // Searching from behind the begin mark skips any end mark that stands earlier.
  const size_t to = reply.find(end, from);
  if (to == std::string_view::npos) return {};
  return std::string(reply.substr(from, to - from));
}

std::string PlanIdOfTitle(std::string_view titleLine) {
  CSplitArray pieces;
  pieces.Split(titleLine, '#');
  // "A#B#7#" gives "7". Names with a path separator or colon, and the two dot folders, are
  // refused.
  const std::string& id = pieces.pieces[2];
  if (id.empty() || id == "." || id == ".." || id.find_first_of("\\/:") != std::string::npos) return {};
  return id;
}

std::string TitleDisplayText(std::string_view titleLine) {
  CSplitArray pieces;
  pieces.Split(titleLine, '#');
  return pieces.pieces[0] + "  " + pieces.pieces[1];
}

}  // namespace domivex
