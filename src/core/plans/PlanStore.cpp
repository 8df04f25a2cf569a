#include "plans/PlanStore.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>

#include "common/FileUtil.h"
#include "common/TextEncode.h"
#include "plans/Fees.h"
#include "plans/Money.h"
#include "plans/Plan.h"
#include "plans/PlanTexts.h"
#include "plans/Rooms.h"

#include "plans/TagFile.h"
#include "plans/WorkGuide.h"

namespace domivex {

namespace {

// "2026-12-16 20:30", local time.
std::string LocalTimeText(std::time_t when) {
  std::tm local {};
  ::localtime_r(&when, &local);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min);
  return text;
}


// Held for the program's lifetime, never stored; copies advance it so that all
// copies of one command differ.
std::atomic<int> idCounter{1};

bool IsPlanFileName(std::string_view name) {
  return name.size() >= 9 && name.substr(0, 5) == "task_" && name.substr(name.size() - 4) == ".ini";
}

std::string EmptyAs(std::string value, const char* placeholder) {
  if (value.empty()) value = placeholder;
  return value;
}

// A line break in a value would end it early and turn the rest into the next line.
std::string FieldValue(const std::string& value, const char* placeholder) {
  return EmptyAs(Trim(CollapseBreaks(value)), placeholder);
}

// A recycled plan's file name: the local time of its deletion, "_", the plan's
// file name ("20261216203000_task_….ini"), so that the name alone tells both.
constexpr size_t kStampSize = 14;

std::string Stamp(std::time_t when) {
  std::tm local {};
  ::localtime_r(&when, &local);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

// The deletion time and the plan id of a recycled file's name; false for any other name.
bool ParseRecycledName(std::string_view name, std::time_t& when, std::string& id) {
  if (name.size() <= kStampSize + 1 || name[kStampSize] != '_') return false;
  const std::string_view planFile = name.substr(kStampSize + 1);
  if (!IsPlanFileName(planFile) || planFile.find('/') != std::string_view::npos) return false;
  int parts[6] = {};
  const int widths[6] = {4, 2, 2, 2, 2, 2};
  size_t at = 0;
  for (int k = 0; k < 6; ++k) {
    for (int d = 0; d < widths[k]; ++d, ++at) {
      if (name[at] < '0' || name[at] > '9') return false;
      parts[k] = parts[k] * 10 + (name[at] - '0');
    }
  }
  std::tm local {};
  local.tm_year = parts[0] - 1900;
  local.tm_mon = parts[1] - 1;
  local.tm_mday = parts[2];
  local.tm_hour = parts[3];
  local.tm_min = parts[4];
  local.tm_sec = parts[5];
  local.tm_isdst = -1;
  when = std::mktime(&local);
  if (when == static_cast<std::time_t>(-1)) return false;
  id = std::string(planFile.substr(0, planFile.size() - 4));
  return true;
}

// Moves a file without replacing one at the target: false (errno EEXIST) when
// the target exists. Falls back to copying where the folders are on different
// file systems.
bool MoveNoReplace(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return true;
  }
  if (errno == EEXIST) return false;
  // Not every file system takes hard links: check, then rename.
  if (FileExists(to)) {
    errno = EEXIST;
    return false;
  }
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  if (errno != EXDEV) return false;
  if (CopyFileReplace(from, to) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

}  // namespace

CPlanStore::CPlanStore(std::string appFolder) : folder_(std::move(appFolder)) {}

std::string CPlanStore::PlanPath(const std::string& id) const { return TaskFolder() + id + ".ini"; }

std::vector<PlanSummary> CPlanStore::ListPlans() const {
  std::vector<std::string> names;
  const std::string folder = TaskFolder();
  if (DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      if (!IsPlanFileName(entry->d_name)) continue;
      if (entry->d_type == DT_DIR) continue;
      names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());

  std::vector<PlanSummary> plans;
  plans.reserve(names.size());
  for (const std::string& fileName : names) {
    // A folder named like a plan cannot be loaded and is left out.
    std::string bytes;
    struct stat info {};
    if (ReadWholeFile(folder + fileName, bytes) != ReadResult::Ok || ::stat((folder + fileName).c_str(), &info) != 0) {
      continue;
    }
    PlanSummary summary;
    summary.id = fileName.substr(0, fileName.size() - 4);
    CPlan content;
    content.ParsePlanText(bytes);
    summary.name = content.name;
    summary.roomInfo = RoomInfo(content);
    const CentsAmount total = ComputeFees(content).total;
    summary.total = FormatCents(total);
    summary.totalCents = total.fits ? total.cents : 0;
    summary.changedAt = info.st_mtime;
    summary.changedText = LocalTimeText(info.st_mtime);
    summary.hasProgress = HasProgress(content);
    plans.push_back(std::move(summary));
  }
  return plans;
}

std::string CPlanStore::RoomInfo(const CPlan& plan) {
  return EmptyAs(plan.rooms, "-") + plantext::Room() + EmptyAs(plan.halls, "-") + plantext::Hall() +
         EmptyAs(plan.kitchens, "-") + plantext::KitchenInList() + EmptyAs(plan.bathrooms, "-") + plantext::Bath();
}

std::string CPlanStore::RoomInfo(CTagFile& file) {
  return EmptyAs(file.GetValue("[TASK_ROOM]"), "-") + plantext::Room() +
         EmptyAs(file.GetValue("[TASK_HALL]"), "-") + plantext::Hall() +
         EmptyAs(file.GetValue("[TASK_KITCHEN]"), "-") + plantext::KitchenInList() +
         EmptyAs(file.GetValue("[TASK_WC]"), "-") + plantext::Bath();
}

std::string CPlanStore::NewPlanId(int n, bool advance) const {
  const std::time_t now = std::time(nullptr);
  std::tm local {};
  ::localtime_r(&now, &local);
  long long number = static_cast<long long>(n) + (advance ? idCounter.fetch_add(1) : idCounter.load());
  char id[64];
  while (true) {
    std::snprintf(id, sizeof id, "task_%04d%02d%02d%02d%02d%02d%06lld", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, number);
    if (!FileExists(PlanPath(id))) break;
    ++number;
  }
  return id;
}

std::string CPlanStore::CreatePlan(const std::string& name, const std::string& rooms, const std::string& halls,
                                   const std::string& kitchens, const std::string& bathrooms, int n,
                                   const CWorkGuideTable& guide) const {
  std::string text;
  for (const auto& [tag, value] : {std::pair{"[TASK_NAME]", CollapseBreaks(name)},
                                   std::pair{"[TASK_ROOM]", FieldValue(rooms, "1")},
                                   std::pair{"[TASK_HALL]", FieldValue(halls, "1")},
                                   std::pair{"[TASK_KITCHEN]", FieldValue(kitchens, "1")},
                                   std::pair{"[TASK_WC]", FieldValue(bathrooms, "1")}}) {
    text += tag;
    text += "\r\n";
    text += value;
    text += "\r\n\r\n";
  }
  text += "[CLASS_BEGIN]\r\n";
  for (const GuideRow& row : guide.Rows()) {
    text += row.name;
    text += "\r\n";
  }
  text += "[CLASS_END]\r\n";
  const std::string id = NewPlanId(n, false);
  if (WriteFileReplace(PlanPath(id), text) != 0) return {};
  return id;
}

int CPlanStore::CopyPlan(const std::string& id, int n, bool keepProgress) const {
  const std::string target = PlanPath(NewPlanId(n, true));
  // The copy carries the source's exact bytes; a source that cannot be read is
  // a failed copy rather than an empty new plan.
  std::string bytes;
  if (ReadWholeFile(PlanPath(id), bytes) != ReadResult::Ok) return 1;
  CTagFile source;
  source.SetText(bytes);
  const std::string name = source.GetValue("[TASK_NAME]");
  const std::string from = "[TASK_NAME]\r\n" + name;
  if (keepProgress) return WriteFileReplace(target, ReplaceAll(bytes, from, from + plantext::CopySuffix()));
  // A new budget from an old one: what was spent and paid on the old one does not belong to it.
  CPlan plan;
  plan.ParsePlanText(bytes);
  plan.name += plantext::CopySuffix();
  for (PlanItem& item : plan.items) SetItemExtra(item, "actual", "");
  plan.payments.clear();
  plan.path = target;
  return plan.SavePlan();
}

bool HasProgress(const CPlan& plan) {
  if (!plan.payments.empty()) return true;
  return std::any_of(plan.items.begin(), plan.items.end(),
                     [](const PlanItem& item) { return !ItemExtra(item, "actual").empty(); });
}

int CPlanStore::DeletePlan(const std::string& id) const {
  const std::string from = PlanPath(id);
  if (!FileExists(from)) return 1;
  const std::string recycle = RecycleFolder();
  ::mkdir(recycle.c_str(), 0777);
  // Two deletions of one plan within a second get the next second's name.
  std::time_t when = std::time(nullptr);
  for (int attempt = 0; attempt < 100; ++attempt, ++when) {
    if (MoveNoReplace(from, recycle + Stamp(when) + "_" + id + ".ini")) return 0;
    if (errno != EEXIST) return 1;
  }
  return 1;
}

std::vector<DeletedPlan> CPlanStore::RecycledFiles() const {
  std::vector<DeletedPlan> plans;
  DIR* dir = ::opendir(RecycleFolder().c_str());
  if (!dir) return plans;
  while (dirent* entry = ::readdir(dir)) {
    DeletedPlan plan;
    if (entry->d_type == DT_DIR || !ParseRecycledName(entry->d_name, plan.deletedAt, plan.id)) continue;
    plan.file = entry->d_name;
    plans.push_back(std::move(plan));
  }
  ::closedir(dir);
  std::sort(plans.begin(), plans.end(), [](const DeletedPlan& a, const DeletedPlan& b) { return a.file > b.file; });
  return plans;
}

std::vector<DeletedPlan> CPlanStore::ListDeletedPlans() const {
  std::vector<DeletedPlan> plans = RecycledFiles();
  for (DeletedPlan& plan : plans) {
    CPlan content;
    content.LoadPlan(plan.id, RecycleFolder() + plan.file);
    plan.name = content.name;
    plan.total = FormatCents(ComputeFees(content).total);
    plan.roomInfo = RoomInfo(content);
    plan.deletedText = LocalTimeText(plan.deletedAt);
    // A deleted plan keeps its file's time: the last change it had.
    struct stat info {};
    if (::stat((RecycleFolder() + plan.file).c_str(), &info) == 0) plan.changedText = LocalTimeText(info.st_mtime);

  }
  return plans;
}

std::string CPlanStore::RestorePlan(const std::string& file, int n) const {
  std::time_t when = 0;
  std::string id;
  // Only a name the listing gave: nothing outside the recycle folder moves.
  if (!ParseRecycledName(file, when, id)) return {};
  const std::string from = RecycleFolder() + file;
  if (!FileExists(from)) return {};
  ::mkdir(TaskFolder().c_str(), 0777);
  if (MoveNoReplace(from, PlanPath(id))) return id;
  if (errno != EEXIST) return {};
  // The id is taken (the plan was downloaded or saved again meanwhile): both stay.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string fresh = NewPlanId(n, true);
    if (MoveNoReplace(from, PlanPath(fresh))) return fresh;
    if (errno != EEXIST) return {};
  }
  return {};
}

int CPlanStore::PurgeDeletedPlans(std::time_t now, int days) const {
  int removed = 0;
  const std::string folder = RecycleFolder();
  for (const DeletedPlan& plan : RecycledFiles()) {
    if (now - plan.deletedAt <= static_cast<std::time_t>(days) * 24 * 60 * 60) continue;
    if (::unlink((folder + plan.file).c_str()) == 0) ++removed;
  }
  return removed;
}

bool IsSafePlanValue(std::string_view value) {
  static constexpr std::string_view tags[] = {"[TASK_NAME]", "[TASK_ROOM]", "[TASK_HALL]", "[TASK_KITCHEN]",
                                              "[TASK_WC]",   "[CLASS_BEGIN]", "[CLASS_END]"};
  const std::string_view v = TrimView(value);
  if (v.empty() || v.substr(0, 2) == "//") return false;
  for (std::string_view tag : tags) {
    if (EqualsNoCaseMb(v, tag)) return false;
  }
  return true;
}

std::string FitPlanName(std::string_view text) { return TruncateText(TrimView(text), kPlanNameBytes); }

}  // namespace domivex
