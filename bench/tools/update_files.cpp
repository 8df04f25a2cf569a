// The launcher's update step, without its window: update_files FOLDER SITE.
// Prints how many files were installed.
#include <cstdio>
#include <string>

#include "launcher/UpdateFlow.h"

namespace {

// Takes the calls of the update flow and does nothing with them: texts are dropped, no program is
// started, and Pause returns at once, so a run has no added waiting.
class QuietHost : public domivex::CLauncherHost {
 public:
  void ShowStatus(const std::string&) override {}
  // An empty weak_ptr: lock() on it gives null, so there is no display to draw on.
  std::weak_ptr<domivex::CTextDisplay> StatusDisplay() override { return {}; }
  std::weak_ptr<domivex::CProgressBar> ProgressDisplay() override { return {}; }
  void StartProgram(const std::string&, const std::vector<std::string>&, const std::string&) override {}
  void ShowWarning(const std::string&) override {}
  void CloseWindow() override {}
  void Pause(int) override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: update_files FOLDER SITE\n");
    return 2;
  }
  std::string folder = argv[1];
  if (folder.back() != '/') folder += '/';
  QuietHost host;
  const domivex::UpdateReport report = domivex::UpdateFiles(folder, argv[2], host);
  std::printf("stored %d, installed %zu\n", report.stored ? 1 : 0, report.installed.size());
  // Exit status for scripts: 0 when the report says stored, 1 when not, 2 for wrong arguments.
  return report.stored ? 0 : 1;
}
