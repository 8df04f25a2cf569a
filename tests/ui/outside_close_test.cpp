// The window closed from outside (a termination signal, the end of the session)
// while a dialog is open: the dialog is cancelled, every command waiting in it
// finishes on living pages, and only then does the window close.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>

#include "common/HttpRequest.h"
#include "common/TransferDlg.h"
#include "core/test_util.h"
#include "net/test_servers.h"
#include "online/LoginDialog.h"
#include "online/PlanSyncCommands.h"
#include "plans/PlanDialog.h"
#include "plans/PlanListCtrl.h"
#include "plans/PlanPages.h"
#include "shell/AboutDialog.h"
#include "shell/BrowserPage.h"
#include "shell/MainFrame.h"
#include "shell/SimpleWebApp.h"
#include "ui/server_process.h"
#include "ui/ui_test_util.h"

using namespace domivex;
using testutil::G;
using uitest::OnNextDialog;
using uitest::ServerProcess;
using uitest::SignInWith;
using uitest::WaitFor;

namespace {

const std::string kPlanId = "task_20261216093000000001";

std::string PlanBytes(const char* nameUtf8) {
  return G(std::string("[TASK_NAME]\r\n") + nameUtf8 +
           "\r\n\r\n[TASK_ROOM]\r\n3\r\n\r\n[TASK_HALL]\r\n2\r\n\r\n[TASK_KITCHEN]\r\n1\r\n\r\n"
           "[TASK_WC]\r\n2\r\n\r\n[CLASS_BEGIN]\r\n水电改造\tPPR\t25.000000\t10.000000\t250.000000\t\r\n[CLASS_END]\r\n");
}

// Whatever is left open long after the signal is closed, so a failing run ends
// instead of hanging.
struct SafetyNet : uitest::ModalRejecter<QDialog> {
  SafetyNet() : ModalRejecter(8000) {}
};

void Terminate() { ::kill(::getpid(), SIGTERM); }

// A program folder whose main page has the plan list, closed by the signal.
class OutsideCloseTest : public testing::Test {
 public:
  static void SetUpTestSuite() { CatchTerminationSignals(); }
  static void TearDownTestSuite() {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::signal(sig, SIG_DFL);
  }

  void Start(const std::string& config = "") {
    harness = std::make_unique<uitest::FrameHarness>(config);
    ::mkdir((harness->dir() / "data/task").c_str(), 0755);
    testutil::WriteBytes(harness->dir() / ("data/task/" + kPlanId + ".ini"), PlanBytes("新房"));
    CMainFrame* f = &harness->frame();
    f->SetMainPanelFactory([f](CBrowserPage* page) { return new CPlanListPage(f, page); });
    f->OpenInitialPages();
    CloseOnTerminationRequests(f);
  }
  CPlanListPage* List() {
    auto* page = static_cast<CBrowserPage*>(harness->frame().TabStrip()->GetTabPage(0));
    return static_cast<CPlanListPage*>(page->Panel());
  }
  std::string PlanFile() { return testutil::ReadBytes(harness->dir() / ("data/task/" + kPlanId + ".ini")); }
  // The window closed as a user's close does: pages gone, placement saved, nothing left open.
  void ExpectClosedCleanly(const char* what) {
    EXPECT_TRUE(WaitFor([&] { return !harness->frame().isVisible(); }, 10000)) << what;
    EXPECT_EQ(harness->frame().TabStrip()->GetTabCount(), 0) << what;
    EXPECT_TRUE(testutil::Exists(harness->dir() / "data/gconfig.dat")) << what;
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << what;
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << what;
    EXPECT_EQ(net.count, 0) << what << ": the signal itself closed the dialog";
  }

  SafetyNet net;
  std::unique_ptr<uitest::FrameHarness> harness;
};

}  // namespace

// The question of an editor being closed, a real message box: cancelled, the tab
// stays until the window goes, and the editor keeps the user's change.
TEST_F(OutsideCloseTest, SaveQuestionOfAClosingEditor) {
  Start();
  List()->List()->selectRow(0);
  List()->OnEditPlan();
  CMainFrame& f = harness->frame();
  ASSERT_EQ(f.TabStrip()->GetTabCount(), 2);
  auto* editor = static_cast<CPlanEditorPage*>(static_cast<CBrowserPage*>(f.TabStrip()->GetTabPage(1))->Panel());
  editor->Plan().name = G("改过的名字");
  editor->Plan().SetModified(1);
  bool asked = false;
  OnNextDialog<QMessageBox>([&](QMessageBox* box) {
    asked = box->text() == QStringLiteral("方案内容有修改,是否保存?");
    Terminate();
  });
  f.TabStrip()->CloseTab(1);
  EXPECT_TRUE(asked);
  ExpectClosedCleanly("save question");
  EXPECT_NE(PlanFile().find(G("改过的名字")), std::string::npos) << "the change is kept";
}

// Each dialog a command can have open when the signal comes.
TEST_F(OutsideCloseTest, EveryDialogOfTheCommands) {
  nettest::RawServer silent([](nettest::RawConnection& c) {
    c.ReadRequest();
    c.WaitForClientClose();
  });
  const struct {
    const char* what;
    std::function<void(OutsideCloseTest&)> command;
    std::function<bool(QWidget*)> isTheDialog;
  } cases[] = {
      {"message box",
       [](OutsideCloseTest& t) {
         t.List()->List()->clearSelection();
         UploadPlan(t.List());
       },
       [](QWidget* w) { return qobject_cast<QMessageBox*>(w) != nullptr; }},
      {"sign-in dialog",
       [](OutsideCloseTest& t) {
         t.List()->List()->selectRow(0);
         UploadPlan(t.List());
       },
       [](QWidget* w) { return qobject_cast<CLoginDialog*>(w) != nullptr; }},
      {"transfer dialog",
       [](OutsideCloseTest& t) {
         SignInWith("ab@example.com", "secret1");
         BrowseServerPlans(t.List());
       },
       [](QWidget* w) { return qobject_cast<CTransferDlg*>(w) != nullptr; }},
      {"about dialog", [](OutsideCloseTest& t) { t.harness->frame().OnCommand(CMainFrame::About); },
       [](QWidget* w) { return qobject_cast<CAboutDialog*>(w) != nullptr; }},
      {"plan dialog", [](OutsideCloseTest& t) { t.List()->OnNewPlan(); },
       [](QWidget* w) { return qobject_cast<CPlanDialog*>(w) != nullptr; }},
      {"tools menu", [](OutsideCloseTest& t) { t.harness->frame().ShowToolsMenu(); },
       [](QWidget* w) { return qobject_cast<QMenu*>(w) != nullptr; }},
  };
  for (const auto& c : cases) {
    Start("[QD_SI_URL]\r\n" + silent.Url("/vantle/qd_si.asp") + "\r\n");
    bool seen = false;
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activePopupWidget();
      if (!modal) modal = QApplication::activeModalWidget();
      if (seen || !modal || !c.isTheDialog(modal)) return;
      seen = true;
      Terminate();
    });
    watch.start();
    c.command(*this);
    watch.stop();
    EXPECT_TRUE(seen) << c.what;
    ExpectClosedCleanly(c.what);
    harness.reset();
  }
}

// The server plan dialog after a download: the plan list refreshes on its living
// page, then the window closes.
TEST_F(OutsideCloseTest, ServerPlanDialogAfterADownload) {
  ServerProcess server;
  std::string reply;
  CHttpRequest request(20, 20);
  ASSERT_EQ(request.PostForm(server.Url("/mynet/?reg"), "account=ab%40example.com&password=secret1", reply), 0);
  Start("[QD_SI_URL]\r\n" + server.Url("/vantle/qd_si.asp") + "\r\n");
  uitest::ScriptedPrompt prompt;
  List()->List()->selectRow(0);
  SignInWith("ab@example.com", "secret1");
  UploadPlan(List());
  ASSERT_EQ(prompt.messages.back(), QStringLiteral("上传方案成功"));
  ::unlink((harness->dir() / ("data/task/" + kPlanId + ".ini")).c_str());
  List()->RefreshPlanList();
  ASSERT_EQ(List()->RowCount(), 0);

  QPointer<CPlanListPage> list = List();
  int rowsWhenClosing = -1;
  SignInWith("ab@example.com", "secret1");
  OnNextDialog<CServerPlanDialog>([&](CServerPlanDialog* d) {
    d->List()->setCurrentRow(0);
    d->DownloadServerPlan();
    ASSERT_EQ(d->Downloads(), 1);
    Terminate();
  });
  // The list page outlives the dialog: the window closes only after it.
  BrowseServerPlans(List());
  if (list) rowsWhenClosing = list->RowCount();
  EXPECT_EQ(rowsWhenClosing, 1) << "the downloaded plan was listed before the window closed";
  ExpectClosedCleanly("server plan dialog");
  EXPECT_EQ(PlanFile(), PlanBytes("新房"));
}
