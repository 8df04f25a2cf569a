#pragma once
#include <QDialog>

class QLineEdit;
class QLabel;

namespace domivex {

class CMainFrame;

// The program's version, location and contact lines. "软件主页" opens the
// vendor's home page and leaves the dialog open; Esc and the close box close it.
class CAboutDialog : public QDialog {
  Q_OBJECT
 public:
  explicit CAboutDialog(CMainFrame* frame);
  QLineEdit* PathEdit() const { return path_; }
  QLabel* VersionLabel() const { return version_; }

 public slots:
  void OpenHomePage();

 private:
  CMainFrame* frame_;
  QLineEdit* path_;
  QLabel* version_;
};

}  // namespace domivex
