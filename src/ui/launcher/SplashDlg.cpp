#include "launcher/SplashDlg.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>

#include "common/GbkQt.h"
#include "common/Prompt.h"
#include "common/Skin.h"
#include "common/Version.h"
#include "launcher/UpdateFlow.h"

namespace domivex {

// What the worker and the window share; it outlives whichever goes first.
struct SplashState {
  QPointer<CSplashDlg> dialog;  // read on the user-interface thread only
  std::atomic<bool> finished{false};
};

namespace {

constexpr int kWidth = 400;
constexpr int kHeight = 300;
constexpr int kNoticeHeight = 48;

// Runs `call` on the user-interface thread with the window, if it still exists.
// `wait` blocks the worker until it has run.
template <typename Call>
void OnWindow(const std::shared_ptr<SplashState>& state, Call call, bool wait) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [state, call] {
        if (state->dialog) call(*state->dialog);
      },
      wait ? Qt::BlockingQueuedConnection : Qt::QueuedConnection);
}

}  // namespace

// The worker's side of the window; every call comes from the worker thread.
class CSplashHost : public CLauncherHost {
 public:
  explicit CSplashHost(std::shared_ptr<SplashState> state)
      : state_(std::move(state)), display_(std::make_shared<Display>(state_)) {}

  void ShowStatus(const std::string& text) override {
    const QString shown = Gbk::ToQString(text);
    OnWindow(state_, [shown](CSplashDlg& dialog) { dialog.SetStatus(shown); }, false);
  }
  void ShowNotice(const std::string& text) override {
    const QString shown = Gbk::ToQString(text);
    OnWindow(state_, [shown](CSplashDlg& dialog) { dialog.AddNotice(shown); }, false);
  }
  std::weak_ptr<CTextDisplay> StatusDisplay() override { return display_; }
  std::weak_ptr<CProgressBar> ProgressDisplay() override { return display_; }
  void StartProgram(const std::string& path, const std::vector<std::string>& arguments,
                    const std::string& folder) override {
    QStringList args;
    for (const auto& a : arguments) args << QString::fromStdString(a);
    const QString program = QString::fromStdString(path);
    const QString where = QString::fromStdString(folder);
    OnWindow(state_, [=](CSplashDlg& dialog) { dialog.starter_(program, args, where); }, true);
  }
  void ShowWarning(const std::string& text) override {
    const QString shown = Gbk::ToQString(text);
    OnWindow(state_, [shown](CSplashDlg& dialog) { Prompt().Warn(&dialog, shown); }, true);
  }
  void CloseWindow() override {
    OnWindow(state_, [](CSplashDlg& dialog) { dialog.CloseByWorker(); }, true);
  }
  void Pause(int milliseconds) override { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

 private:
  struct Display : CTextDisplay, CProgressBar {
    explicit Display(std::shared_ptr<SplashState> state) : state(std::move(state)) {}
    void ShowText(const std::string& text) override {
      const QString shown = Gbk::ToQString(text);
      OnWindow(state, [shown](CSplashDlg& dialog) { dialog.SetStatus(shown); }, false);
    }
    void SetRange(std::int64_t upper) override {
      OnWindow(state, [upper](CSplashDlg& dialog) { dialog.SetRange(upper); }, false);
    }
    void SetPosition(std::int64_t position) override {
      OnWindow(state, [position](CSplashDlg& dialog) { dialog.SetPosition(position); }, false);
    }
    std::shared_ptr<SplashState> state;
  };

  std::shared_ptr<SplashState> state_;
  std::shared_ptr<Display> display_;
};

CSplashDlg::CSplashDlg(Worker worker)
    : QDialog(nullptr), worker_(std::move(worker)), state_(std::make_shared<SplashState>()) {
  state_->dialog = this;
  if (!worker_) worker_ = [](CLauncherHost& host) { RunLauncher(host); };
  starter_ = [](const QString& path, const QStringList& arguments, const QString& folder) {
    QProcess::startDetached(path, arguments, folder);
  };
  // A window of its own on the taskbar, without frame, caption or system menu.
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  // The same version the About box of the main program shows.
  setWindowTitle(QStringLiteral("Domivex v%1").arg(QLatin1String(ProductVersion.data(), ProductVersion.size())));
  setWindowIcon(QIcon(skin::Image(128)));
  QFont font = skin::NormalFont();
  font.setPixelSize(12);
  setFont(font);
  setFixedSize(kWidth, kHeight);

  picture_ = new QLabel(this);
  picture_->setPixmap(skin::Image(131));
  picture_->setGeometry(0, 0, kWidth, kHeight);
  status_ = new QLabel(QStringLiteral("Static"), this);
  bar_ = new QProgressBar(this);
  bar_->setTextVisible(false);
  bar_->setRange(0, 100);
  bar_->setValue(0);
  // Both at the bottom of the client area, 5 pixels in from each side.
  const QRect client = rect();
  bar_->setGeometry(client.left() + 5, client.bottom() + 1 - 17, client.width() - 10, 12);
  status_->setGeometry(client.left() + 5, client.bottom() + 1 - 36, client.width() - 10, 14);
  // Above the status line, readable on any picture, up to three lines.
  notice_ = new QLabel(this);
  notice_->setWordWrap(true);
  notice_->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
  notice_->setStyleSheet(QStringLiteral("QLabel { color: #a00000; background: rgba(255, 255, 255, 220); }"));
  notice_->setGeometry(client.left() + 5, client.bottom() + 1 - 36 - 2 - kNoticeHeight, client.width() - 10,
                       kNoticeHeight);
  notice_->hide();
}

CSplashDlg::~CSplashDlg() {
  state_->dialog = nullptr;
  if (thread_.joinable()) {
    // A worker still running may be waiting for this thread; it ends on its own.
    if (state_->finished) {
      thread_.join();
    } else {
      thread_.detach();
    }
  }
}

void CSplashDlg::SetStarter(Starter starter) { starter_ = std::move(starter); }

void CSplashDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  raise();
  if (started_) return;
  started_ = true;
  thread_ = std::thread([state = state_, worker = worker_] {
    CSplashHost host(state);
    worker(host);
    state->finished = true;
  });
}

void CSplashDlg::keyPressEvent(QKeyEvent* event) {
  // Neither ends the window.
  if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void CSplashDlg::closeEvent(QCloseEvent* event) {
  if (closing_) {
    QDialog::closeEvent(event);
  } else {
    event->ignore();
  }
}

void CSplashDlg::done(int result) {
  if (closing_) QDialog::done(result);
}

void CSplashDlg::SetStatus(const QString& text) {
  status_->setText(text);
  history_ << text;
  emit StatusChanged(text);
}

void CSplashDlg::AddNotice(const QString& text) {
  notices_ << text;
  // The latest three; the first of them is usually the cause.
  notice_->setText(notices_.mid(std::max<qsizetype>(0, notices_.size() - 3)).join(QLatin1Char('\n')));
  // As tall as its lines, up to three, just above the status line.
  const QRect status = status_->geometry();
  const int height = std::min(notice_->heightForWidth(status.width()), kNoticeHeight);
  notice_->setGeometry(status.left(), status.top() - 2 - height, status.width(), height);
  notice_->show();
}

void CSplashDlg::SetRange(std::int64_t upper) {
  scale_ = static_cast<int>(upper / INT_MAX + 1);
  bar_->setRange(0, static_cast<int>(upper / scale_));
  bar_->setValue(0);
}

void CSplashDlg::SetPosition(std::int64_t position) { bar_->setValue(static_cast<int>(position / scale_)); }

void CSplashDlg::CloseByWorker() {
  closing_ = true;
  accept();
}

}  // namespace domivex
