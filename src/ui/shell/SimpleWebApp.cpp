#include "launcher/UpdateFlow.h"
#include "shell/SimpleWebApp.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <QGuiApplication>
#include <QScreen>
#include <QSocketNotifier>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <csignal>

#include "common/AppFolder.h"
#include "common/TransferDlg.h"
#include "online/PlanSyncCommands.h"
#include "plans/PlanPages.h"
#include "shell/BrowserPage.h"
#include "shell/MainFrame.h"
#include "shell/Shutdown.h"

namespace domivex {

namespace {

// What a page's script sees as window.external: one property and nothing else.
const char kExternalScript[] = R"JS(
(function () {
  var external = Object.create(null);
  Object.defineProperty(external, 'xxyyzz', { value: 'Wibble', enumerable: true });
  Object.freeze(external);
  try {
    Object.defineProperty(window, 'external', { value: external, configurable: false, writable: false });
  } catch (e) {}
})();
)JS";

int signalPipe[2] = {-1, -1};

void OnSignal(int) {
  const char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &byte, 1);
}

}  // namespace

CSimpleWebApp::CSimpleWebApp() = default;

CSimpleWebApp::~CSimpleWebApp() {
  frame_.reset();
  // Pages closed by their tabs go at the next event loop turn; they must go before their profile.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  delete profile_;
}

QWebEngineProfile* CSimpleWebApp::CreateProfile(const std::string& appFolder) {
  auto* profile = new QWebEngineProfile(QStringLiteral("domivex"));
  const QString storage = QString::fromStdString(appFolder) + QStringLiteral("webdata");
  profile->setPersistentStoragePath(storage);
  profile->setCachePath(storage + QStringLiteral("/cache"));
  // Sites answer in Chinese; the engine's own texts follow the default locale.
  profile->setHttpAcceptLanguage(QStringLiteral("zh-CN,zh"));
  QWebEngineScript external;
  external.setName(QStringLiteral("domivex-external"));
  external.setInjectionPoint(QWebEngineScript::DocumentCreation);
  external.setWorldId(QWebEngineScript::MainWorld);
  external.setRunsOnSubFrames(true);
  external.setSourceCode(QString::fromUtf8(kExternalScript));
  profile->scripts()->insert(external);
  return profile;
}

bool CSimpleWebApp::InitInstance() {
  folder_ = EnterAppFolder();
  // Started directly after an update was cut short: its files go in whole (or
  // back out) before anything reads them.
  CompleteInterruptedInstall(folder_);
  CreateFolderPath(folder_);
  CreateProgramFolders(folder_);
  QRect screen(0, 0, 1024, 768);
  if (QScreen* primary = QGuiApplication::primaryScreen()) screen = primary->geometry();
  placement_ = LoadGConfig(folder_ + "data/gconfig.dat", screen.width(), screen.height());
  profile_ = CreateProfile(folder_);

  frame_ = std::make_unique<CMainFrame>(folder_, &placement_, profile_);
  CPlanListPage::UploadHandler() = [](CPlanListPage* page) { UploadPlan(page); };
  CPlanListPage::DownloadHandler() = [](CPlanListPage* page) { BrowseServerPlans(page); };
  CMainFrame* frame = frame_.get();
  frame_->SetMainPanelFactory([frame](CBrowserPage* page) { return new CPlanListPage(frame, page); });
  if (!frame_->Create(true)) return false;
  frame_->OpenInitialPages();
  frame_->showNormal();
  frame_->repaint();
  return true;
}

int CSimpleWebApp::ExitInstance(int exitCode) {
  if (frame_) frame_->Shutdown();
  RemoveTempPages(folder_);
  RefreshLauncher(folder_);
  return exitCode;
}

void CatchTerminationSignals() {
  if (signalPipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
}

void CloseOnTerminationRequests(CMainFrame* frame) {
  CatchTerminationSignals();
  if (signalPipe[0] < 0) return;
  // A signal that came during start-up is waiting in the pipe and closes the window at once.
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, frame);
  QObject::connect(notifier, &QSocketNotifier::activated, frame, [frame] {
    char byte;
    [[maybe_unused]] ssize_t n = ::read(signalPipe[0], &byte, 1);
    CloseFromOutside(frame);
  });
  QObject::connect(qGuiApp, &QGuiApplication::commitDataRequest, frame, [frame] { CloseFromOutside(frame); });
}

namespace {

// One step of CloseFromOutside; `settled` once a turn of the event loop passed
// with nothing open, so the loop of the last dialog has returned too.
void CloseWhenUnwound(const QPointer<CMainFrame>& frame, bool settled) {
  if (!frame) return;
  bool busy = false;
  if (QWidget* popup = QApplication::activePopupWidget()) {
    popup->close();
    busy = true;
  }
  if (QWidget* modal = QApplication::activeModalWidget()) {
    if (auto* transfer = qobject_cast<CTransferDlg*>(modal)) {
      transfer->OnStop();
    } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
      // Not reject(): a dialog may give Esc a meaning of its own (the About box opens a page).
      dialog->done(QDialog::Rejected);
    } else {
      modal->close();
    }
    busy = true;
  }
  // The main loop is level 1 (0 where nobody runs one); deeper ones belong to
  // something still waiting for an answer.
  if (QThread::currentThread()->loopLevel() > 1) busy = true;
  if (busy || !settled) {
    QTimer::singleShot(busy ? 10 : 0, frame, [frame, busy] { CloseWhenUnwound(frame, !busy); });
    return;
  }
  frame->close();
}

}  // namespace

void CloseFromOutside(CMainFrame* frame) { CloseWhenUnwound(QPointer<CMainFrame>(frame), false); }

void UseChineseTexts() {
  // The web engine takes its language (menus, error pages, Accept-Language) from
  // the default locale when its context starts.
  QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  for (const char* catalogue : {"qt_zh_CN", "qtwebengine_zh_CN"}) {
    auto* translator = new QTranslator(qApp);
    if (translator->load(QString::fromLatin1(catalogue), folder)) {
      QCoreApplication::installTranslator(translator);
    } else {
      delete translator;
    }
  }
}

}  // namespace domivex
