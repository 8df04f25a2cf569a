#pragma once
// The program's one push button, drawn in one of four looks: a text button on a
// stretched band (default), a bitmap button, an icon above a caption, or a line
// piece of the address box frame. Highlighted while the mouse is over it.
#include <QAbstractButton>
#include <QColor>
#include <QPixmap>
#include <QTimer>

namespace domivex {

class CSkinButton : public QAbstractButton {
  Q_OBJECT

 public:
  enum Mode { Text = 1, Bitmap = 4, Command = 41, TopLine = 51, BottomLine = 52 };

  explicit CSkinButton(const QString& caption = {}, QWidget* parent = nullptr);

  // Bitmap ids as in res/images/images.txt; disabled 0 means the hover image.
  void SetBitmapSkin(int width, int height, int normal, int hover, int disabled, const QString& tooltip);
  void SetCommandSkin(int width, int height, int normal, int hover, int disabled, const QString& tooltip);
  void SetLineSkin(Mode mode, const QColor& colour);

  Mode mode() const { return mode_; }
  int state() const { return state_; }
  bool hoverTimerActive() const { return hoverTimer_.isActive(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void SetSkin(int width, int height, int normal, int hover, int disabled, const QString& tooltip);
  void CheckCursorLeft();
  void PaintText(QPainter& p);
  void PaintBitmap(QPainter& p);
  void PaintCommand(QPainter& p);
  void PaintLine(QPainter& p);

  Mode mode_ = Text;
  int imageWidth_ = 0;
  int imageHeight_ = 0;
  QPixmap normal_, hover_, disabled_;
  QColor lineColour_;
  int state_ = 0;
  QTimer hoverTimer_;
};

}  // namespace domivex
