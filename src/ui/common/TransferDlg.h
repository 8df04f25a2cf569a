#pragma once
// Runs one plan-server request on a worker thread behind a small modal dialog
// that animates "数据传送中" and offers a stop button.
#include <QDialog>
#include <QTimer>
#include <memory>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;

namespace domivex {

struct TransferState;

class CTransferDlg : public QDialog {
  Q_OBJECT

 public:
  enum Kind { Get = 3, Post = 1 };
  // The plan server keeps at most 1 MiB of plan; a longer reply is no reply of
  // it, and is dropped (the command then fails) instead of filling memory.
  static constexpr std::size_t kMaxReplyBytes = 4 * 1024 * 1024;
  // A server that takes the connection and then says nothing is given up after
  // this long without a byte, so the user hears of it within half a minute.
  static constexpr int kAnswerSeconds = 25;

  CTransferDlg();
  ~CTransferDlg() override;

  // GET: input is the URL. POST: postUrl is the address, input the encoded form body.
  // The reply text is written only while the dialog is open and only when the
  // transfer was not stopped; the requester passes an empty one.
  void SetRequest(int kind, const std::string& input, std::string* reply, const std::string& postUrl = {});
  void SetTitleText(const QString& title) { title_ = title; }
  // Tests shorten the network limits.
  void SetTimeouts(int getSeconds, int postSeconds);

  QLabel* AnimatedLabel() const { return label_; }
  QPushButton* StopButton() const { return stop_; }
  bool WorkerStarted() const { return started_; }
  // After the run: the server sent nothing back before the time was up.
  bool NoAnswer() const;

 public slots:
  void done(int result) override;
  void OnStop();

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void StartWorker();
  void Animate();

  int counter_ = 0;
  QString dots_;
  QString title_;
  bool started_ = false;
  std::shared_ptr<TransferState> state_;
  QLabel* label_;
  QProgressBar* bar_;
  QPushButton* stop_;
  QTimer timer_;
};

}  // namespace domivex
