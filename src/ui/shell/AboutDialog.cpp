/*
 * Builds the dialog from top to bottom in its constructor: version line, fixed notes, program path
 * and a row of two buttons. The confirm button accepts the dialog, while the home page button
 * passes the configured address to the frame, which opens it in a new active tab.
 */
#include "shell/AboutDialog.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/Skin.h"
#include "common/Version.h"
#include "shell/MainFrame.h"

namespace domivex {

CAboutDialog::CAboutDialog(CMainFrame* frame) : QDialog(frame), frame_(frame) {
  setWindowTitle(QStringLiteral("关于 Domivex"));
  setFont(skin::NormalFont());
  skin::FillBackground(this);

  auto* layout = new QVBoxLayout(this);
  // The text length is passed along with the pointer, so the version need not end in a zero byte.
  version_ = new QLabel(
      QStringLiteral("Domivex Ver%1 正式版").arg(QString::fromLatin1(ProductVersion.data(), ProductVersion.size())), this);
  layout->addWidget(version_);
  const char* notes[] = {
      "本软件帮助您规划装修预算: 方案、费用明细、预算报表和效果图。",
      "方案保存在本机 data/task 目录下, 可上传至服务器备份。",
      "意见和建议请点击工具栏的“建议”按钮告诉我们。",
      "联系我们: 请访问软件主页。",
  };
  for (const char* note : notes) layout->addWidget(new QLabel(QString::fromUtf8(note), this));
  layout->addWidget(new QLabel(QStringLiteral("程序位置:"), this));
  // A read-only line edit, unlike a plain label, lets the user select and copy the path and scroll
  // through a long one.
  path_ = new QLineEdit(QCoreApplication::applicationFilePath(), this);
  path_->setReadOnly(true);
  layout->addWidget(path_);

  auto* buttons = new QHBoxLayout;
  auto* ok = new QPushButton(QStringLiteral("确定"), this);
  auto* home = new QPushButton(QStringLiteral("软件主页"), this);
  ok->setDefault(true);
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(home);
  layout->addLayout(buttons);
  // Only the button opens the home page; Esc and the title bar's close box close
  // the dialog, as they do everywhere else.
  home->setAutoDefault(false);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(home, &QPushButton::clicked, this, &CAboutDialog::OpenHomePage);
}

void CAboutDialog::OpenHomePage() { frame_->OpenPage(frame_->Config().CommandUrl(ShellCommand::HomePage), true); }

}  // namespace domivex
