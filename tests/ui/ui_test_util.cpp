/*
 * Builds a main window on a temporary program folder and takes it down again, for tests that need
 * the whole frame.
 */
#include "ui/ui_test_util.h"

#include <sys/stat.h>

#include "shell/MainFrame.h"

namespace uitest {

FrameHarness::FrameHarness(const std::string& configUtf8, int width, int height, bool startupTimer) {
  ::mkdir((dir_ / "data").c_str(), 0755);
  WriteConfig(configUtf8);
  placement.left = 0;
  placement.top = 0;
  placement.right = width;
  placement.bottom = height;
  frame_ = std::make_unique<domivex::CMainFrame>(dir_.path(), &placement, sharedProfile);
  frame_->Create();
  if (!startupTimer) frame_->StopStartupTimer();
  frame_->show();
}

FrameHarness::~FrameHarness() {
  frame_.reset();
  // Runs the deletes still pending while dir_ exists; members are destroyed only after this body.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void FrameHarness::WriteConfig(const std::string& configUtf8) {
  testutil::WriteBytes(dir_ / "data/main.htm", testutil::G(configUtf8));
}

}  // namespace uitest
