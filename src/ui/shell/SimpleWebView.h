#pragma once
#include <QWidget>

namespace domivex {

// The parent of every tab page; the current page covers it, so it paints nothing.
class CSimpleWebView : public QWidget {
  Q_OBJECT
 public:
  explicit CSimpleWebView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
  }

 protected:
  void paintEvent(QPaintEvent*) override {}
};

}  // namespace domivex
