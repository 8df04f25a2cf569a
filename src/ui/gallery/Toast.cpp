/*
 * Shows a short text in a small frameless window that closes and frees itself. ShowToast converts
 * the GBK text, builds the toast and shows it; the constructor has already started the timer by
 * then. When that timer fires, timerEvent closes the window, and WA_DeleteOnClose turns the close
 * into deletion.
 */
#include "gallery/Toast.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QTimerEvent>

#include "common/GbkQt.h"
#include "common/Skin.h"

namespace domivex {

namespace {
const QColor kGrey(176, 176, 176);
const QColor kBlue(0, 0, 255);
}  // namespace

CToast::CToast(QWidget* parent, const QString& text)
    : QWidget(parent ? parent->window() : nullptr,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {
  setAttribute(Qt::WA_DeleteOnClose);
  setAttribute(Qt::WA_ShowWithoutActivating);
  QRect screen(0, 0, 1024, 768);
  if (QScreen* primary = QGuiApplication::primaryScreen()) screen = primary->geometry();
  // With the 1024×768 fallback, x = (1024 - 300) / 2 = 362 and y = (768 - 40) / 2 = 364.
  setGeometry((screen.width() - kWidth) / 2, (screen.height() - kHeight) / 2, kWidth, kHeight);

  label_ = new QLabel(text, this);
  label_->setAlignment(Qt::AlignCenter);
  label_->setWordWrap(false);
  label_->setTextFormat(Qt::PlainText);
  QFont font = skin::NormalFont();
  font.setPixelSize(12);
  label_->setFont(font);
  QPalette palette = label_->palette();
  palette.setColor(QPalette::WindowText, kBlue);
  palette.setColor(QPalette::Window, kGrey);
  label_->setPalette(palette);
  label_->setAutoFillBackground(true);
  // A longer text is cut by the label, never wrapped.
  label_->setGeometry(0, (kHeight - 14) / 2, kWidth, 14);
  timer_.start(kLifetimeMs, this);
}

void CToast::timerEvent(QTimerEvent* event) {
  if (event->timerId() != timer_.timerId()) {
    QWidget::timerEvent(event);
    return;
  }
  // A QBasicTimer repeats until stopped, so it is stopped before the close.
  timer_.stop();
  close();
}

void CToast::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

// The label fills just a 14-pixel band starting at y = 13; the rest of the window gets the same
// grey here.
void CToast::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), kGrey);
}

CToast* ShowToast(QWidget* parent, const std::string& gbkText) {
  auto* toast = new CToast(parent, Gbk::ToQString(gbkText));
  toast->show();
  // The pointer dangles once the toast has been deleted, so a caller must not keep it unguarded.
  return toast;
}

}  // namespace domivex
