#include "plans/PlanStore.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>

#include "common/FileUtil.h"
#include "common/TextEncode.h"
#include "plans/PlanTexts.h"
#include "plans/TagFile.h"
#include "plans/WorkGuide.h"

namespace domivex {

namespace {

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
  CTagFile file;
  for (const std::string& fileName : names) {
    // A folder named like a plan cannot be loaded and is left out.
    if (file.Load(folder + fileName) != 0) continue;
    PlanSummary summary;
    summary.id = fileName.substr(0, fileName.size() - 4);
    summary.name = file.GetValue("[TASK_NAME]");
    summary.roomInfo = RoomInfo(file);
    plans.push_back(std::move(summary));
  }
  return plans;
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

int CPlanStore::CopyPlan(const std::string& id, int n) const {
  const std::string target = PlanPath(NewPlanId(n, true));
  // The copy carries the source's exact bytes; a source that cannot be read is
  // a failed copy rather than an empty new plan.
  std::string bytes;
  if (ReadWholeFile(PlanPath(id), bytes) != ReadResult::Ok) return 1;
  CTagFile source;
  source.SetText(bytes);
  const std::string name = source.GetValue("[TASK_NAME]");
  const std::string from = "[TASK_NAME]\r\n" + name;
  return WriteFileReplace(target, ReplaceAll(bytes, from, from + plantext::CopySuffix()));
}

void CPlanStore::DeletePlan(const std::string& id) const { ::unlink(PlanPath(id).c_str()); }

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

std::string FitPlanName(std::string_view text) { return TruncateText(TrimView(text), 30); }

}  // namespace domivex
