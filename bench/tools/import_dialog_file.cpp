// Opens the import dialog on one file, as the editor does, and waits for the
// preview: peak memory against the same with a one-row file tells what the
// import adds to the program (bench/compare_import.sh).
// Usage: import_dialog_file FILE
#include <stdlib.h>

#include <QApplication>
#include <cstdio>

#include <QLabel>

#include "plans/ImportDialog.h"

using namespace domivex;

int main(int argc, char** argv) {
  if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: import_dialog_file FILE\n");
    return 2;
  }
  CImportDialog dialog(QString::fromLocal8Bit(argv[1]));
  dialog.show();
  if (!dialog.WaitUntilLoaded()) return 1;
  app.processEvents();
  std::printf("%s\n", dialog.Readable() ? dialog.SummaryLabel()->text().toUtf8().constData()
                                        : dialog.ErrorText().toUtf8().constData());
  return 0;
}
