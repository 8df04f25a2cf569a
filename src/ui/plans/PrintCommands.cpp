#include "plans/PrintCommands.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QWebEngineView>

#include "common/GbkQt.h"
#include "plans/BudgetSheetPage.h"
#include "plans/PlanComparePage.h"
#include "shell/BrowserPage.h"
#include "shell/MainFrame.h"

namespace domivex {

namespace {

const char kPrintingProperty[] = "domivexPrinting";

QPrinter* NewPrinter() {
  auto* printer = new QPrinter(QPrinter::HighResolution);
  printer->setPageSize(QPageSize(QPageSize::A4));
  // Web pages reach the printer as pictures of their pages: 300 dpi prints
  // sharp text, where the printer's 1200 would take seconds a page.
  printer->setResolution(300);
  return printer;
}

}  // namespace

PrinterChooser& ChoosePrinter() {
  static PrinterChooser chooser = [](QPrinter& printer, QWidget* parent) {
    QPrintDialog dialog(&printer, parent);
    return dialog.exec() == QDialog::Accepted;
  };
  return chooser;
}

SavePathChooser& ChooseSavePath() {
  static SavePathChooser chooser = [](QWidget* parent, const QString& caption, const QString& suggested,
                                      const QString& filter) {
    return QFileDialog::getSaveFileName(parent, caption, suggested, filter);
  };
  return chooser;
}

QString& LastExportFolder() {
  static QString folder = QDir::homePath();
  return folder;
}

QString AskExportPath(QWidget* parent, const QString& caption, const std::string& planName, const QString& suffix,
                      const QString& filter) {
  // The plan name is the file's name; a "/" in it must not make it a path.
  QString name = Gbk::ToQString(planName).trimmed();
  name.replace(QLatin1Char('/'), QLatin1Char('_'));
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) name = QStringLiteral("方案");
  const QString suggested = QDir(LastExportFolder()).filePath(name + QLatin1Char('.') + suffix);
  QString path = ChooseSavePath()(parent, caption, suggested, filter);
  if (path.isEmpty()) return {};
  if (QFileInfo(path).suffix().compare(suffix, Qt::CaseInsensitive) != 0) path += QLatin1Char('.') + suffix;
  LastExportFolder() = QFileInfo(path).absolutePath();
  return path;
}

void PrintWebPage(QWebEngineView* view, QWidget* parent) {
  // One print job per page at a time: the engine refuses a second one meanwhile.
  if (!view || view->property(kPrintingProperty).toBool()) return;
  QPrinter* printer = NewPrinter();
  if (!ChoosePrinter()(*printer, parent)) {
    delete printer;
    return;
  }
  view->setProperty(kPrintingProperty, true);
  auto* connection = new QMetaObject::Connection;
  *connection = QObject::connect(view, &QWebEngineView::printFinished, view, [view, printer, connection](bool) {
    QObject::disconnect(*connection);
    delete connection;
    delete printer;
    view->setProperty(kPrintingProperty, false);
  });
  view->print(printer);
}

void PrintWidget(QWidget* widget, QWidget* parent) {
  if (!widget) return;
  std::unique_ptr<QPrinter> printer(NewPrinter());
  if (!ChoosePrinter()(*printer, parent)) return;
  // Drawn as a picture at three times the screen's size: sharp on paper, and
  // the same whatever the widgets paint with.
  constexpr int kScale = 3;
  QImage image(widget->size() * kScale, QImage::Format_RGB32);
  image.setDevicePixelRatio(kScale);
  image.fill(Qt::white);
  widget->render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
  QPainter painter;
  if (!painter.begin(printer.get())) return;
  const QRect page = painter.viewport();
  const QSize fitted = widget->size().scaled(page.size(), Qt::KeepAspectRatio);
  painter.drawImage(QRect(QPoint(0, 0), fitted), image);
  painter.end();
}

void PrintCurrentPage(CMainFrame* frame) {
  CBrowserPage* page = frame ? frame->CurrentPage() : nullptr;
  if (!page) return;
  CPagePanel* panel = page->Panel();
  // A printable page's buttons are not part of what it prints, and it prints its figures as they stand now.
  if (auto* printable = qobject_cast<CPrintPagePanel*>(panel)) {
    printable->OnPrint();
  } else if (!panel) {
    PrintWebPage(page->Browser(), frame);
  } else {

    PrintWidget(panel, frame);
  }
}

void GiveExportTheUmaskMode(const QString& path) {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::chmod(QFile::encodeName(path).constData(), 0666 & ~mask);
}

}  // namespace domivex
