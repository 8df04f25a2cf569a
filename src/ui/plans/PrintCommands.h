#pragma once
// Printing and saving pages: the print dialog and file dialogs go through
// replaceable choosers so that tests can answer them.
#include <QString>
#include <functional>
#include <string>

class QPrinter;
class QWebEngineView;
class QWidget;

namespace domivex {

class CMainFrame;

// Sets up the printer (the system's print dialog); false when the user cancels.
using PrinterChooser = std::function<bool(QPrinter& printer, QWidget* parent)>;
PrinterChooser& ChoosePrinter();

// Asks where to save (a file dialog); empty when the user cancels.
using SavePathChooser =
    std::function<QString(QWidget* parent, const QString& caption, const QString& suggested, const QString& filter)>;
SavePathChooser& ChooseSavePath();

// The folder of the last saved export, where the next file dialog starts.
QString& LastExportFolder();

// Asks for a path to save an export of the plan `planName` (GBK) with the given
// suffix ("pdf", "xlsx"); remembers its folder. Empty when cancelled.
QString AskExportPath(QWidget* parent, const QString& caption, const std::string& planName, const QString& suffix,
                      const QString& filter);

// Prints a web page (asynchronously) after the print dialog.
void PrintWebPage(QWebEngineView* view, QWidget* parent);
// The engine writes its PDFs private to the user; an export is the user's file
// like any other and gets the mode the umask gives.
void GiveExportTheUmaskMode(const QString& path);
// Prints a widget as it looks, scaled to the paper's width, after the print dialog.
void PrintWidget(QWidget* widget, QWidget* parent);
// Ctrl+P: the current tab's own screen when it has one, else its web page.
void PrintCurrentPage(CMainFrame* frame);

}  // namespace domivex
