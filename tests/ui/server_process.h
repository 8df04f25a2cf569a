#pragma once
// A qdserver of our own on a free port for the UI tests, with its data in a
// temporary folder, and the answer to the sign-in dialog.
#include <QProcess>
#include <QString>
#include <string>

#include "core/test_util.h"
#include "online/LoginDialog.h"
#include "ui/ui_test_util.h"

namespace uitest {

class ServerProcess {
 public:
  ServerProcess() {
    process_.setProgram(QStringLiteral(QDSERVER_PATH));
    process_.setArguments({"--listen", "127.0.0.1:0", "--data", QString::fromStdString(data_.path()),
                           "--cheap-passwords"});
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start();
    process_.waitForStarted(10000);
    WaitFor([this] { return process_.canReadLine(); }, 10000);
    port_ = QString::fromUtf8(process_.readLine()).trimmed().section(u':', -1).toInt();
  }
  ~ServerProcess() {
    process_.terminate();
    if (!process_.waitForFinished(5000)) process_.kill();
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int Port() const { return port_; }

 private:
  testutil::TempDir data_;
  QProcess process_;
  int port_ = 0;
};

// Fills in and accepts the next sign-in dialog.
inline void SignInWith(const char* account, const char* password) {
  OnNextDialog<domivex::CLoginDialog>([account, password](domivex::CLoginDialog* d) {
    d->AccountBox()->setText(QString::fromUtf8(account));
    d->PasswordBox()->setText(QString::fromUtf8(password));
    d->accept();
  });
}

}  // namespace uitest
