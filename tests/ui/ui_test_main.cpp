// One application and one web profile for every widget test, on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWebEngineProfile>
#include <clocale>

#include "core/test_util.h"
#include "shell/SimpleWebApp.h"
#include "ui/ui_test_util.h"

namespace uitest {
QWebEngineProfile* sharedProfile = nullptr;
}

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  // The profile folder outlives the application: WebEngine writes into it until
  // the application is gone.
  testutil::TempDir profileDir;
  int rc = 0;
  {
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    uitest::sharedProfile = domivex::CSimpleWebApp::CreateProfile(profileDir.path());
    rc = RUN_ALL_TESTS();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete uitest::sharedProfile;
  }
  return rc;
}
