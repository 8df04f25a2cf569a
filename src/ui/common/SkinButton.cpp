/*
 * Draws the button and follows the mouse over it. The setters choose a mode together with its
 * images or line colour, and paintEvent passes on to the painter for that mode. The mouse handlers
 * keep state_ at 2 for highlighted or 0 for normal and request a repaint, while a timer catches
 * the pointer leaving unseen.
 */
#include "common/SkinButton.h"

#include <QCursor>
#include <QMouseEvent>
#include <QPainter>

#include "common/Skin.h"

namespace domivex {

CSkinButton::CSkinButton(const QString& caption, QWidget* parent) : QAbstractButton(parent) {
  setText(caption);
  // Without tracking, Qt sends moves only while a mouse button is held, and hovering would go
  // unnoticed.
  setMouseTracking(true);
  // A click leaves the keyboard focus where it was, for example in a text box.
  setFocusPolicy(Qt::NoFocus);
  hoverTimer_.setInterval(100);
  connect(&hoverTimer_, &QTimer::timeout, this, &CSkinButton::CheckCursorLeft);
}

void CSkinButton::SetSkin(int width, int height, int normal, int hover, int disabled, const QString& tooltip) {
  imageWidth_ = width;
  imageHeight_ = height;
  normal_ = skin::Image(normal);
  hover_ = skin::Image(hover);
  disabled_ = disabled == 0 ? hover_ : skin::Image(disabled);
  setToolTip(tooltip);
  update();
}

void CSkinButton::SetBitmapSkin(int width, int height, int normal, int hover, int disabled, const QString& tooltip) {
  SetSkin(width, height, normal, hover, disabled, tooltip);
  mode_ = Bitmap;
}

void CSkinButton::SetCommandSkin(int width, int height, int normal, int hover, int disabled, const QString& tooltip) {
  SetSkin(width, height, normal, hover, disabled, tooltip);
  mode_ = Command;
}

void CSkinButton::SetLineSkin(Mode mode, const QColor& colour) {
  mode_ = mode;
  lineColour_ = colour;
  update();
}

void CSkinButton::mouseMoveEvent(QMouseEvent* event) {
  QAbstractButton::mouseMoveEvent(event);
  const bool inside = rect().contains(event->position().toPoint());
  // Nothing changed, so there is no repaint, and the running timer is not set back to zero by each
  // small move.
  if ((inside && state_ == 2) || (!inside && state_ == 0)) return;
  state_ = inside ? 2 : 0;
  update();
  // Also started on the way out; the next check then finds the cursor outside and stops it.
  hoverTimer_.start();
}

// The mouse can leave without another move reaching the button; the timer notices.
void CSkinButton::CheckCursorLeft() {
  // No event brings a position here, so the cursor is compared with the button's rectangle in
  // screen coordinates. While it is inside, the timer keeps running.
  if (QRect(mapToGlobal(QPoint(0, 0)), size()).contains(QCursor::pos())) return;
  hoverTimer_.stop();
  state_ = 0;
  update();
}

void CSkinButton::mousePressEvent(QMouseEvent* event) {
  state_ = 2;
  update();
  QAbstractButton::mousePressEvent(event);
}

void CSkinButton::mouseReleaseEvent(QMouseEvent* event) {
  // The highlight goes even when the pointer is still on the button; the next move inside brings
  // it back. The base call comes last because it can emit clicked, and a slot may run long or
  // close the window.
  state_ = 0;
  update();
  QAbstractButton::mouseReleaseEvent(event);
}

void CSkinButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  switch (mode_) {
    case Text:
      PaintText(p);
      break;
    case Bitmap:
      PaintBitmap(p);
      break;
    case Command:
      PaintCommand(p);
      break;
    case TopLine:
    case BottomLine:
      PaintLine(p);
      break;
  }
}

void CSkinButton::PaintText(QPainter& p) {
  const QRect r = rect();
  p.fillRect(r, skin::PageBackColour);
  int id = 224;
  QColor textColour(16, 16, 16);
  if (!isEnabled()) {
    id = 226;
    textColour = QColor(165, 165, 165);
  } else if (state_ == 2) {
    id = 225;
    textColour = QColor(51, 51, 51);
  }
  const QPixmap band = skin::Image(id);
  const int width = r.width();
  const int top = (r.height() - 22) / 2;
  // Both ends of the 300-pixel band: the left half from its left end, the rest from its right end.
  const int half = width / 2;
  // An odd pixel goes to the right part: at width 75 half is 37 and rest is 38, taken from column
  // 262 of a 300-pixel band.
  const int rest = width - half;
  p.drawPixmap(0, top, band, 0, 0, half, 22);
  p.drawPixmap(half, top, band, band.width() - rest, 0, rest, 22);
  p.setFont(skin::NormalFont());
  p.setPen(textColour);
  p.drawText(QRect(0, top, width, 22), Qt::AlignCenter | Qt::TextSingleLine, text());
}

void CSkinButton::PaintBitmap(QPainter& p) {
  const QRect r = rect();
  p.fillRect(r, skin::PanelColour);
  // A size of -1 means the button's own width or height. A smaller image is centred: 40 pixels in
  // a 60-pixel button start at x = 10.
  const int w = imageWidth_ == -1 ? r.width() : imageWidth_;
  const int h = imageHeight_ == -1 ? r.height() : imageHeight_;
  const QPixmap& image = !isEnabled() ? disabled_ : (state_ == 2 ? hover_ : normal_);
  p.drawPixmap((r.width() - w) / 2, (r.height() - h) / 2, image, 0, 0, w, h);
}

void CSkinButton::PaintCommand(QPainter& p) {
  const QRect r = rect();
  p.fillRect(r, skin::PanelColour);
  const int x = (r.width() - imageWidth_) / 2;
  if (!isEnabled()) {
    p.drawPixmap(x, 1, disabled_, 0, 0, imageWidth_, imageHeight_);
    // A disabled button shows its picture without the caption.
    return;
  }
  p.drawPixmap(x, 1, state_ == 2 ? hover_ : normal_, 0, 0, imageWidth_, imageHeight_);
  p.setFont(skin::NormalFont());
  p.setPen(QColor(16, 16, 16));
  p.drawText(QRect(0, r.height() - 17, r.width(), 17), Qt::AlignCenter | Qt::TextSingleLine, text());
}

void CSkinButton::PaintLine(QPainter& p) {
  const QRect r = rect();
  p.fillRect(r, Qt::white);
  p.setPen(QPen(lineColour_, 1));
  if (mode_ == TopLine) {
    // The line sits 4 pixels above the bottom with white below it: at height 10 the panel colour
    // fills rows 0 to 5, the line is row 6 and rows 7 to 9 stay white.
    p.fillRect(QRect(0, 0, r.width(), r.height() - 4), skin::PanelColour);
    p.drawLine(0, r.height() - 4, r.width() - 1, r.height() - 4);
  } else {
    p.drawLine(0, 0, r.width() - 1, 0);
    p.fillRect(QRect(0, 1, r.width(), r.height() - 1), skin::PanelColour);
  }
}

}  // namespace domivex
