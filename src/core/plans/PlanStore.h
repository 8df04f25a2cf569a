#pragma once
// The plan store: one tagged-text file per plan in data/task/ below the program
// folder. Listing enumerates the folder; there is no index.
#include <cstdint>
#include <ctime>

#include <string>
#include <string_view>
#include <vector>

namespace domivex {

class CPlan;
class CTagFile;

class CWorkGuideTable;

struct PlanSummary {
  std::string id;
  std::string name;
  std::string roomInfo;
  std::string total;            // the final total with fees, as the editor shows it ("62,009.57")
  std::int64_t totalCents = 0;  // for sorting; 0 when the total cannot be shown
  std::time_t changedAt = 0;    // the file's last change
  std::string changedText;      // "2026-12-16 20:30", local time
  bool hasProgress = false;     // it holds actual amounts or payments
};

// True when the plan holds actual amounts or payments.
bool HasProgress(const CPlan& plan);


// A plan in the recycle folder.
struct DeletedPlan {
  std::string file;       // its file name there
  std::string id;         // the id it had, and gets back when that is free
  std::string name;
  std::time_t deletedAt = 0;
  std::string deletedText;  // "2026-12-16 20:30", local time
  std::string total;        // the plan's final total with fees, as the editor shows it
  std::string roomInfo;     // "3室2厅1橱2卫"
  std::string changedText;  // the last change before it was deleted, local time
};

class CPlanStore {
 public:
  // appFolder ends with "/"; empty means the current directory.
  explicit CPlanStore(std::string appFolder = {});

  std::vector<PlanSummary> ListPlans() const;
  // "task_" + local time stamp + number part n + counter. A number part whose
  // file exists already is skipped, so two plans never share a file.
  std::string NewPlanId(int n, bool advance) const;
  // Writes a new plan with one category-only item per guide row; a file that
  // cannot be created is skipped silently. Returns the new id, empty on failure.
  std::string CreatePlan(const std::string& name, const std::string& rooms, const std::string& halls,
                         const std::string& kitchens, const std::string& bathrooms, int n,
                         const CWorkGuideTable& guide) const;
  // 0 when the copy was written, 1 when it could not be. Without `keepProgress`
  // the copy leaves out the actual amounts and the payments.
  int CopyPlan(const std::string& id, int n, bool keepProgress = true) const;
  // Moves the plan's file to the recycle folder; 0 when moved, 1 when the file stays.
  int DeletePlan(const std::string& id) const;
  std::string PlanPath(const std::string& id) const;
  std::string TaskFolder() const { return folder_ + "data/task/"; }
  // Deleted plans wait here, outside the plan folder, until restored or too old.
  std::string RecycleFolder() const { return folder_ + "data/recycle/"; }

  // The plans in the recycle folder, most recently deleted first.
  std::vector<DeletedPlan> ListDeletedPlans() const;
  // Puts a deleted plan back into the plan folder under its old id, or under a
  // new one (number part n as for copies) when a plan holds that id now.
  // Returns the id it got, empty when it could not be put back.
  std::string RestorePlan(const std::string& file, int n) const;
  // Removes the plans deleted more than `days` days before `now`; returns how many.
  int PurgeDeletedPlans(std::time_t now, int days = kKeepDeletedDays) const;
  static constexpr int kKeepDeletedDays = 30;

  static std::string RoomInfo(CTagFile& file);
  static std::string RoomInfo(const CPlan& plan);

 private:
  // The recycle folder's plans by name alone (file, id, deletion time), newest first.
  std::vector<DeletedPlan> RecycledFiles() const;
  std::string folder_;
};

// Whether a name or count written into a plan file reads back as itself: not
// empty after trimming, not a comment ("//…") and not one of the file's tags.
bool IsSafePlanValue(std::string_view value);

// The most bytes of a plan name that are kept.
constexpr int kPlanNameBytes = 30;

// Trimmed and cut to at most kPlanNameBytes on a character boundary.
std::string FitPlanName(std::string_view text);

}  // namespace domivex
