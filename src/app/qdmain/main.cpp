#include <QApplication>

#include "common/AppFolder.h"
#include "gallery/GalleryCommands.h"
#include "shell/MainFrame.h"
#include "shell/SimpleWebApp.h"

int main(int argc, char** argv) {
  // The command line is not examined: the launcher passes "run", a user anything.
  // Qt does not see it either, or "-platform nosuch" would end the program.
  static char name[] = "qdmain";
  static int qtArgc = 1;
  static char* qtArgv[] = {argc > 0 && argv[0] ? argv[0] : name, nullptr};
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(qtArgc, qtArgv);
  QApplication::setApplicationName(QStringLiteral("Domivex"));
  QApplication::setQuitOnLastWindowClosed(true);
  domivex::UseChineseTexts();

  domivex::CatchTerminationSignals();
  domivex::CSimpleWebApp theApp;
  // The gallery's catalogue and favourites are read once, before the window exists.
  domivex::LoadGallery(domivex::GetAppFolder());
  if (!theApp.InitInstance()) return theApp.ExitInstance(1);
  domivex::InstallGallery(theApp.Frame());
  domivex::CloseOnTerminationRequests(theApp.Frame());
  return theApp.ExitInstance(app.exec());
}
