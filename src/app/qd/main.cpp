// qd: the launcher. Its splash window's worker updates the installation from
// the vendor's site and starts qdmain; closing the window ends the launcher.
#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "launcher/SplashDlg.h"

int main(int argc, char** argv) {
  // The command line is not examined, by us or by Qt.
  static char name[] = "qd";
  static int qtArgc = 1;
  static char* qtArgv[] = {argc > 0 && argv[0] ? argv[0] : name, nullptr};
  QApplication app(qtArgc, qtArgv);
  QApplication::setApplicationName(QStringLiteral("Domivex"));
  // The missing-program box reads 确定, like every box of the product.
  QTranslator qtTexts;
  if (qtTexts.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                   QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QApplication::installTranslator(&qtTexts);
  }
  domivex::CSplashDlg splash;
  splash.exec();
  return 0;
}
