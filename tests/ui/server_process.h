#pragma once
// A qdserver of our own on a free port for the UI tests, with its data in a
// temporary folder, and the answer to the sign-in dialog. With
// DOMIVEX_TEST_SITE set (e.g. http://127.0.0.1:18370, nginx in front of
// several instances from scripts/cluster.sh) the tests use that site instead.
#include <unistd.h>

#include <QProcess>
#include <QString>
#include <QUrl>
#include <ctime>
#include <string>

#include "core/test_util.h"
#include "online/LoginDialog.h"
#include "ui/ui_test_util.h"

namespace uitest {

class ServerProcess {
 public:
  ServerProcess() {
    const QString shared = qEnvironmentVariable("DOMIVEX_TEST_SITE");
    if (!shared.isEmpty()) {
      site_ = shared.toStdString();
      while (!site_.empty() && site_.back() == '/') site_.pop_back();
      port_ = QUrl(shared).port(80);
      return;
    }
    process_.setProgram(QStringLiteral(QDSERVER_PATH));
    process_.setArguments({"--listen", "127.0.0.1:0", "--data", QString::fromStdString(data_.path()),
                           "--cheap-passwords"});
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start();
    process_.waitForStarted(10000);
    WaitFor([this] { return process_.canReadLine(); }, 10000);
    port_ = QString::fromUtf8(process_.readLine()).trimmed().section(u':', -1).toInt();
    site_ = "http://127.0.0.1:" + std::to_string(port_);
  }
  ~ServerProcess() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) process_.kill();
  }
  std::string Url(const std::string& path) const { return site_ + path; }
  int Port() const { return port_; }

 private:
  std::string site_;
  testutil::TempDir data_;
  QProcess process_;
  int port_ = 0;
};

// An account name no earlier test or run has used: a shared site keeps its accounts.
inline std::string FreshAccount(const std::string& stem) {
  static int made = 0;
  return stem + "-" + std::to_string(std::time(nullptr)) + "-" + std::to_string(::getpid()) + "-" +
         std::to_string(++made) + "@example.com";
}

// Fills in and accepts the next sign-in dialog.
inline void SignInWith(const char* account, const char* password) {
  OnNextDialog<domivex::CLoginDialog>([account, password](domivex::CLoginDialog* d) {
    d->AccountBox()->setText(QString::fromUtf8(account));
    d->PasswordBox()->setText(QString::fromUtf8(password));
    d->accept();
  });
}

}  // namespace uitest
