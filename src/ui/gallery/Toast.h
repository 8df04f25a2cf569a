#pragma once
// The gallery's half-second notice: grey with blue text, centred on the screen,
// gone by itself. Several may stand at the same place at once.
#include <QBasicTimer>
#include <QWidget>
#include <string>

class QLabel;

namespace domivex {

class CToast : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 300;
  static constexpr int kHeight = 40;
  static constexpr int kLifetimeMs = 500;

  CToast(QWidget* parent, const QString& text);
  QLabel* Label() const { return label_; }

 protected:
  void timerEvent(QTimerEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* label_;
  QBasicTimer timer_;
};

// Shows one toast owned by parent's window; returns at once. The toast frees itself.
CToast* ShowToast(QWidget* parent, const std::string& gbkText);

}  // namespace domivex
