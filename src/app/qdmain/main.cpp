#include <QApplication>

#include "shell/MainFrame.h"
#include "shell/SimpleWebApp.h"

int main(int argc, char** argv) {
  // The command line is not examined: the launcher passes "run", a user nothing.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Domivex"));
  QApplication::setQuitOnLastWindowClosed(true);

  domivex::CatchTerminationSignals();
  domivex::CSimpleWebApp theApp;
  if (!theApp.InitInstance()) return theApp.ExitInstance(1);
  domivex::CloseOnTerminationRequests(theApp.Frame());
  return theApp.ExitInstance(app.exec());
}
