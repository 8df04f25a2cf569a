#pragma once
#include <QApplication>
#include <QDialog>
#include <QMouseEvent>
#include <QTimer>
#include <gtest/gtest.h>
#include <QTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/Prompt.h"
#include "core/test_util.h"
#include "shell/GConfig.h"

class QWebEngineProfile;

namespace domivex {
class CMainFrame;
}

namespace uitest {

extern QWebEngineProfile* sharedProfile;

// Processes events until the condition holds or the time is up.
inline bool WaitFor(const std::function<bool()>& condition, int milliseconds = 15000) {
  return QTest::qWaitFor(condition, milliseconds);
}

// Sends a mouse move as the window system would, with the given buttons held.
inline void MoveMouse(QWidget* widget, QPoint point, Qt::MouseButtons buttons = Qt::NoButton) {
  QMouseEvent move(QEvent::MouseMove, QPointF(point), widget->mapToGlobal(QPointF(point)), Qt::NoButton, buttons,
                   Qt::NoModifier);
  QApplication::sendEvent(widget, &move);
}

// Runs `act` once a modal dialog of the given type is open (polling, so several
// handlers for nested dialogs may wait at the same time). A dialog that never
// comes fails the test, and whatever modal is open then is closed so nothing hangs.
template <typename Dialog>
void OnNextDialog(std::function<void(Dialog*)> act, int milliseconds = 20000) {
  auto* timer = new QTimer;
  auto* waited = new int(0);
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, waited, act, milliseconds] {
    if (auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget())) {
      timer->stop();
      timer->deleteLater();
      delete waited;
      act(dialog);
      return;
    }
    *waited += 10;
    if (*waited < milliseconds) return;
    timer->stop();
    timer->deleteLater();
    delete waited;
    ADD_FAILURE() << "expected a dialog of type " << Dialog::staticMetaObject.className();
    if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) modal->reject();
  });
  timer->start();
}

// While it lives, rejects and counts every modal dialog of the given type that
// is open when its timer fires.
template <typename Dialog = QDialog>
struct ModalRejecter {
  int count = 0;
  QTimer timer;
  explicit ModalRejecter(int intervalMs) {
    timer.setInterval(intervalMs);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      if (auto* d = qobject_cast<Dialog*>(QApplication::activeModalWidget())) {
        ++count;
        d->reject();
      }
    });
    timer.start();
  }
};

// Answers message boxes from a script and remembers what they said.
class ScriptedPrompt : public domivex::IPrompt {
 public:
  ScriptedPrompt() { domivex::SetPrompt(this); }
  ~ScriptedPrompt() override { domivex::SetPrompt(nullptr); }
  void Warn(QWidget*, const QString& text) override { messages.push_back(text); }
  // Success messages (the information icon) are messages too, and noted apart.
  void Inform(QWidget* parent, const QString& text) override {
    informed.push_back(text);
    Warn(parent, text);
  }
  domivex::Answer AskYesNo(QWidget*, const QString& text) override { return Next(text); }
  domivex::Answer AskYesNoCancel(QWidget*, const QString& text) override { return Next(text); }

  std::vector<QString> messages;
  std::vector<QString> informed;
  std::vector<domivex::Answer> answers;

 private:
  domivex::Answer Next(const QString& text) {
    messages.push_back(text);
    if (answers.empty()) return domivex::Answer::Cancel;
    domivex::Answer a = answers.front();
    answers.erase(answers.begin());
    return a;
  }
};

// A program folder with a configuration, and a main window built on it.
class FrameHarness {
 public:
  // config: the data/main.htm text in UTF-8 (written as GBK).
  // The start-up timer is stopped unless `startupTimer`: tests open those pages themselves.
  explicit FrameHarness(const std::string& configUtf8 = "", int width = 1024, int height = 768,
                        bool startupTimer = false);
  ~FrameHarness();
  void WriteConfig(const std::string& configUtf8);
  domivex::CMainFrame& frame() { return *frame_; }
  const testutil::TempDir& dir() const { return dir_; }
  domivex::GConfig placement;

 private:
  testutil::TempDir dir_;
  std::unique_ptr<domivex::CMainFrame> frame_;
};

}  // namespace uitest
