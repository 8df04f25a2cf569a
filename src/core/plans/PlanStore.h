#pragma once
// The plan store: one tagged-text file per plan in data/task/ below the program
// folder. Listing enumerates the folder; there is no index.
#include <string>
#include <string_view>
#include <vector>

namespace domivex {

class CTagFile;
class CWorkGuideTable;

struct PlanSummary {
  std::string id;
  std::string name;
  std::string roomInfo;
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
  // 0 when the copy was written, 1 when it could not be.
  int CopyPlan(const std::string& id, int n) const;
  void DeletePlan(const std::string& id) const;
  std::string PlanPath(const std::string& id) const;
  std::string TaskFolder() const { return folder_ + "data/task/"; }

  static std::string RoomInfo(CTagFile& file);

 private:
  std::string folder_;
};

// Whether a name or count written into a plan file reads back as itself: not
// empty after trimming, not a comment ("//…") and not one of the file's tags.
bool IsSafePlanValue(std::string_view value);

// Trimmed and cut to at most 30 bytes on a character boundary.
std::string FitPlanName(std::string_view text);

}  // namespace domivex
