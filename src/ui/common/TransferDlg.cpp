#include "common/TransferDlg.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <chrono>
#include <mutex>
#include <thread>

#include "common/HttpDownloader.h"
#include "common/HttpRequest.h"
#include "common/Skin.h"

namespace domivex {

// Owned jointly by the dialog and its worker; whichever finishes last frees it,
// so a dialog that closed early never leaves the worker with a dangling request.
struct TransferState {
  std::mutex lock;
  bool open = true;                   // the dialog is still open
  std::string* reply = nullptr;       // the requester's text; used only while open
  CHttpDownloader* downloader = nullptr;  // the running GET, for the stop button
  int kind = CTransferDlg::Get;
  std::string input;
  std::string postUrl;
  int getTimeout = CTransferDlg::kAnswerSeconds;
  int postTimeout = CTransferDlg::kAnswerSeconds;
  bool noAnswer = false;              // nothing came back before the timeout
  QPointer<CTransferDlg> dialog;      // read on the user-interface thread only
};

namespace {

const QString kLabel = QStringLiteral("数据传送中");

// An empty reply after the whole timeout: the server never answered (a refused
// connection or a bad address fails at once instead).
bool TimedOut(const std::string& reply, std::chrono::steady_clock::time_point start, int seconds) {
  return reply.empty() && std::chrono::steady_clock::now() - start >= std::chrono::seconds(seconds);
}

void RunTransfer(std::shared_ptr<TransferState> state) {
  bool stopped = false;
  const auto start = std::chrono::steady_clock::now();
  if (state->kind == CTransferDlg::Post) {
    {
      std::lock_guard<std::mutex> guard(state->lock);
      if (state->open && state->reply) state->reply->clear();
    }
    CHttpRequest request(state->postTimeout);
    request.SetReplyLimit(CTransferDlg::kMaxReplyBytes);
    std::string reply;
    // Only a connection that was made can go unanswered.
    const bool connected = request.PostForm(state->postUrl, state->input, reply) == 0;
    std::lock_guard<std::mutex> guard(state->lock);
    state->noAnswer = connected && TimedOut(reply, start, state->postTimeout);
    if (state->open && state->reply) *state->reply = std::move(reply);
  } else {
    CHttpDownloader downloader(state->getTimeout);
    downloader.SetTextLimit(CTransferDlg::kMaxReplyBytes);
    {
      std::lock_guard<std::mutex> guard(state->lock);
      state->downloader = &downloader;
    }
    std::string text;
    downloader.DownloadText(state->input, text);
    std::lock_guard<std::mutex> guard(state->lock);
    // Withdrawn before the downloader goes, so the stop button never reaches it.
    state->downloader = nullptr;
    stopped = downloader.GetStopFlag() != 0;
    state->noAnswer = !stopped && TimedOut(text, start, state->getTimeout);
    if (!stopped && state->open && state->reply) *state->reply = std::move(text);
  }
  if (stopped) return;
  // The dialog is closed by a posted call on the user-interface thread, never from here.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [state] {
        if (state->dialog) state->dialog->reject();
      },
      Qt::QueuedConnection);
}

}  // namespace

CTransferDlg::CTransferDlg() : QDialog(nullptr), state_(std::make_shared<TransferState>()) {
  state_->dialog = this;
  // A caption bar without a system menu: no close box.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setWindowTitle(QStringLiteral("数据处理中...."));
  setModal(true);
  QFont font = skin::NormalFont();
  font.setPixelSize(12);
  setFont(font);
  setFixedSize(282, 171);
  label_ = new QLabel(kLabel, this);
  label_->setGeometry(11, 23, 261, 16);
  bar_ = new QProgressBar(this);
  bar_->setGeometry(11, 60, 261, 18);
  bar_->setTextVisible(false);
  bar_->setRange(0, 100);
  bar_->setValue(0);
  auto* still = new QLabel(kLabel, this);
  still->setAlignment(Qt::AlignCenter);
  still->setGeometry(11, 86, 261, 16);
  stop_ = new QPushButton(QStringLiteral("停止传送数据"), this);
  stop_->setGeometry(87, 133, 108, 26);
  stop_->setAutoDefault(false);
  connect(stop_, &QPushButton::clicked, this, &CTransferDlg::OnStop);
  timer_.setInterval(500);
  connect(&timer_, &QTimer::timeout, this, &CTransferDlg::Animate);
}

CTransferDlg::~CTransferDlg() {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->open = false;
  state_->reply = nullptr;
}

void CTransferDlg::SetRequest(int kind, const std::string& input, std::string* reply, const std::string& postUrl) {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->kind = kind == Post ? Post : Get;  // 0 behaves as a GET
  state_->input = input;
  state_->reply = reply;
  state_->postUrl = postUrl;
}

void CTransferDlg::SetTimeouts(int getSeconds, int postSeconds) {
  state_->getTimeout = getSeconds;
  state_->postTimeout = postSeconds;
}

void CTransferDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (started_) return;
  setWindowTitle(title_);
  StartWorker();
  timer_.start();
}

void CTransferDlg::StartWorker() {
  started_ = true;
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->open = true;
  }
  // The worker holds only the shared state, never the dialog, so it may run on
  // after the dialog has gone (a stopped POST finishes in the background).
  std::thread(RunTransfer, state_).detach();
}

bool CTransferDlg::NoAnswer() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->noAnswer;
}

void CTransferDlg::Animate() {
  if (counter_ > 5) counter_ = 0;
  if (counter_ == 0) {
    dots_ = QStringLiteral(".");
  } else {
    dots_ += QLatin1Char('.');
  }
  ++counter_;
  label_->setText(kLabel + dots_);
}

void CTransferDlg::OnStop() {
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    if (state_->downloader) {
      state_->downloader->SetStopFlag(1);
      state_->downloader = nullptr;
    }
  }
  stop_->setEnabled(false);
  stop_->setText(QStringLiteral("正在停止"));
  reject();
}

void CTransferDlg::done(int result) {
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->open = false;
    state_->reply = nullptr;
  }
  timer_.stop();
  QDialog::done(result);
}

void CTransferDlg::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
      event->accept();  // neither closes the dialog
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}

void CTransferDlg::closeEvent(QCloseEvent* event) {
  // Only the worker or the stop button close it.
  if (state_->open) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

}  // namespace domivex
