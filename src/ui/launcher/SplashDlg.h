#pragma once
// The launcher's only window: a borderless 400×300 picture with a status line
// and a progress bar, shown while the worker updates the installation. The
// user cannot close it; the worker does, once the main program is started.
#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class QLabel;
class QProgressBar;

namespace domivex {

class CLauncherHost;
struct SplashState;

class CSplashDlg : public QDialog {
  Q_OBJECT

 public:
  // The worker's body, run on its own thread once the window is shown.
  using Worker = std::function<void(CLauncherHost&)>;
  // How a program is started (detached); tests record instead.
  using Starter = std::function<void(const QString& path, const QStringList& arguments, const QString& folder)>;

  explicit CSplashDlg(Worker worker = {});
  ~CSplashDlg() override;

  void SetStarter(Starter starter);

  QLabel* StatusLabel() const { return status_; }
  // Why an update was refused or failed, or that updates are not checked; hidden when none.
  QLabel* NoticeLabel() const { return notice_; }
  QProgressBar* ProgressBar() const { return bar_; }
  // Every text the status line has shown, in order.
  const QStringList& StatusHistory() const { return history_; }
  // Every notice, in order.
  const QStringList& Notices() const { return notices_; }

 signals:
  void StatusChanged(const QString& text);

 public slots:
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  friend class CSplashHost;
  void SetStatus(const QString& text);
  void AddNotice(const QString& text);
  void SetRange(std::int64_t upper);
  void SetPosition(std::int64_t position);
  void CloseByWorker();

  Worker worker_;
  Starter starter_;
  std::shared_ptr<SplashState> state_;
  std::thread thread_;
  bool started_ = false;
  bool closing_ = false;
  int scale_ = 1;  // bar values are divided by this when a range passes an int
  QStringList history_;
  QStringList notices_;
  QLabel* picture_;
  QLabel* status_;
  QLabel* notice_;
  QProgressBar* bar_;
};

}  // namespace domivex
