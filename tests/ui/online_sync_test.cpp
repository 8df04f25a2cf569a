// The main program's plan server commands against a real qdserver on loopback.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include "common/GbkQt.h"
#include "common/HttpRequest.h"
#include "common/TextEncode.h"
#include "common/TransferDlg.h"
#include "core/test_util.h"
#include "net/test_servers.h"
#include "online/LoginDialog.h"
#include "online/PlanSyncCommands.h"
#include "plans/PlanListCtrl.h"
#include "plans/PlanPages.h"
#include "plans/RoomTable.h"
#include "shell/BrowserPage.h"
#include "shell/MainFrame.h"
#include "ui/server_process.h"
#include "ui/ui_test_util.h"

using namespace domivex;
using testutil::G;
using uitest::OnNextDialog;
using uitest::ServerProcess;
using uitest::SignInWith;

namespace {

// An installation of the main program whose configuration points at the server.
class Installation {
 public:
  // The configuration is handed to the harness as text, before the frame opens any page. The
  // sign-up address is an about: page, so that tab needs no web site.
  Installation(const ServerProcess& server, const std::string& extraConfig = "")
      : harness("[QD_SI_URL]\r\n" + server.Url("/vantle/qd_si.asp") + "\r\n[MYNET_REG_URL]\r\nabout:signup\r\n" +
                extraConfig) {
    ::mkdir((harness.dir() / "data/task").c_str(), 0755);
    CMainFrame* f = &harness.frame();
    // Must be set before Start(), because the opening pages get their panel from this factory.
    // List() relies on the panel being a CPlanListPage.
    f->SetMainPanelFactory([f](CBrowserPage* page) { return new CPlanListPage(f, page); });
  }
  // Kept apart from the constructor so that a test can first write plan files or replace the
  // configuration.
  void Start() { harness.frame().OpenInitialPages(); }
  // The casts are unchecked: this is valid only after Start(), and only while the plan list is the
  // panel of tab 0.
  CPlanListPage* List() {
    auto* page = static_cast<CBrowserPage*>(harness.frame().TabStrip()->GetTabPage(0));
    return static_cast<CPlanListPage*>(page->Panel());
  }
  std::string PlanPath(const std::string& id) { return harness.dir() / ("data/task/" + id + ".ini"); }
  uitest::FrameHarness harness;
};

// Tells success messages (information icon) from the others.
using IconPrompt = uitest::ScriptedPrompt;

// Runs each test against a server process with a newly registered account whose password is
// "secret1". The sign-in values are static, so they are cleared on both sides of a test, and the
// scripted prompt records the messages and supplies the answers.
class OnlineSyncTest : public testing::Test {
 protected:
  void SetUp() override {
    CLoginDialog::CurrentAccount().clear();
    CLoginDialog::CurrentPassword().clear();
    // A fatal failure in SetUp keeps the test body from running, so a server that did not start is
    // reported here and not as a string of failed commands.
    ASSERT_GT(server.Port(), 0);
    std::string reply;
    CHttpRequest request(20, 20);
    // The account is percent-encoded because it goes into a form body, where characters such as @
    // or & would otherwise be misread. A return of 0 means the exchange itself worked.
    ASSERT_EQ(request.PostForm(server.Url("/mynet/?reg"), "account=" + PercentEncode(account) + "&password=secret1", reply),
              0);
    // A completed exchange can still carry a refusal, so the text of the reply has to confirm the
    // registration.
    ASSERT_NE(reply.find("注册成功"), std::string::npos) << reply;
  }
  void TearDown() override {
    CLoginDialog::CurrentAccount().clear();
    CLoginDialog::CurrentPassword().clear();
  }
  ServerProcess server;
  // Fresh for each test, so that the tests can share one site.
  const std::string account = uitest::FreshAccount("ab");
  IconPrompt prompt;
};

// The id is both the local file name and the key in the server's list. Two installations therefore
// use the same path for this plan, which is what makes a download meet an existing file.
const std::string kPlanId = "task_20261216093000000001";

// Cancels, and counts, every sign-in that comes while it lives.
struct SignInCanceller : uitest::ModalRejecter<CLoginDialog> {
  SignInCanceller() : ModalRejecter(10) {}
};

// Builds a plan file in which only the material differs, so tests can tell versions apart by
// comparing whole files. The material is inserted as raw bytes, so Chinese text must already be
// converted with G(). The counts 3, 2, 1 and 2 come back in the server's list as "3室2厅1橱2卫".
std::string PlanBytes(const std::string& material) {
  return G("[TASK_NAME]\r\n新房\r\n\r\n[TASK_ROOM]\r\n3\r\n\r\n[TASK_HALL]\r\n2\r\n\r\n[TASK_KITCHEN]\r\n1\r\n\r\n"
           "[TASK_WC]\r\n2\r\n\r\n[CLASS_BEGIN]\r\n水电改造\t") + material + "\t25.000000\t10.000000\t250.000000\t\r\n[CLASS_END]\r\n";
}

}  // namespace

TEST_F(OnlineSyncTest, UploadListDownloadDelete) {
  Installation home(server);
  testutil::WriteBytes(home.PlanPath(kPlanId), PlanBytes(G("PPR水管")));
  home.Start();
  ASSERT_EQ(home.List()->RowCount(), 1);

  // The answer to the sign-in is arranged before the command, because the command does not return
  // until its dialogs are closed.
  SignInWith(account.c_str(), "secret1");
  UploadPlan(home.List());
  ASSERT_EQ(prompt.messages.size(), 1u);
  EXPECT_EQ(prompt.messages[0], QStringLiteral("上传方案成功"));

  // A second upload of the same title asks; No sends nothing further.
  testutil::WriteBytes(home.PlanPath(kPlanId), PlanBytes("changed"));
  SignInWith(account.c_str(), "secret1");
  // Answers are consumed in order, so the list must hold just the replies the next command will
  // ask for.
  prompt.answers = {Answer::No};
  UploadPlan(home.List());
  ASSERT_EQ(prompt.messages.size(), 2u);
  EXPECT_EQ(prompt.messages[1], QStringLiteral("服务器已存在同名方案,是否覆盖服务器方案?"));

  // Another installation downloads the plan: the same bytes as first uploaded.
  Installation office(server);
  office.Start();
  EXPECT_EQ(office.List()->RowCount(), 0);
  SignInWith(account.c_str(), "secret1");
  // Starts at -1 so that a dialog that never opened is not mistaken for one that downloaded
  // nothing.
  int downloads = -1;
  OnNextDialog<CServerPlanDialog>([&](CServerPlanDialog* d) {
    // Any sign-in asked for inside the dialog would be cancelled and counted, so a count of 0
    // shows that the first sign-in was reused.
    SignInCanceller signIns;
    ASSERT_EQ(d->List()->count(), 1);
    EXPECT_EQ(d->List()->item(0)->text(), QStringLiteral("新房  3室2厅1橱2卫"));
    // No row is chosen when the dialog opens, so the command stops at a message.
    d->DownloadServerPlan();
    EXPECT_EQ(prompt.messages.back(), QStringLiteral("请选择需要下载的方案"));
    d->List()->setCurrentRow(0);
    d->DownloadServerPlan();
    EXPECT_EQ(signIns.count, 0) << "the command signed in once, when it opened the list";
    EXPECT_EQ(prompt.messages.back(), QStringLiteral("下载方案成功"));
    // Again: the local file exists now, and No keeps it.
    prompt.answers = {Answer::No};
    d->DownloadServerPlan();
    EXPECT_EQ(prompt.messages.back(), QStringLiteral("本地已存在同名文件,是否覆盖本地文件?"));
    // The refused overwrite does not count: of the two attempts with a chosen row, one is a
    // download.
    downloads = d->Downloads();
    d->reject();
  });
  BrowseServerPlans(office.List());
  EXPECT_EQ(downloads, 1);
  // The local file at home said "changed" by the second upload. Getting the first version back
  // proves that No left the server's copy alone.
  EXPECT_EQ(testutil::ReadBytes(office.PlanPath(kPlanId)), PlanBytes(G("PPR水管")));
  ASSERT_EQ(office.List()->RowCount(), 1) << "the plan list was refreshed";
  EXPECT_EQ(office.List()->Row(0).name, G("新房"));

  // Delete it on the server.
  SignInWith(account.c_str(), "secret1");
  OnNextDialog<CServerPlanDialog>([&](CServerPlanDialog* d) {
    SignInCanceller signIns;
    d->List()->setCurrentRow(0);
    d->DeleteServerPlan();
    EXPECT_EQ(signIns.count, 0);
    EXPECT_EQ(d->List()->count(), 0);
    EXPECT_EQ(prompt.messages.back(), QStringLiteral("删除方案成功"));
    d->reject();
  });
  BrowseServerPlans(office.List());
  // With nothing left on the server the command ends in a message, so no plan dialog is scripted
  // for this call.
  SignInWith(account.c_str(), "secret1");
  BrowseServerPlans(office.List());
  EXPECT_EQ(prompt.messages.back(), QStringLiteral("未找到上传的方案"));
  // Success messages carry the information icon, the others the warning icon.
  EXPECT_EQ(prompt.informed, (std::vector<QString>{QStringLiteral("上传方案成功"), QStringLiteral("下载方案成功"),
                                                   QStringLiteral("删除方案成功")}));
}

TEST_F(OnlineSyncTest, RefusalsCancelAndSignUp) {
  Installation home(server);
  testutil::WriteBytes(home.PlanPath(kPlanId), PlanBytes("x"));
  home.Start();

  SignInWith(account.c_str(), "wrong-password");
  BrowseServerPlans(home.List());
  ASSERT_EQ(prompt.messages.size(), 1u);
  EXPECT_EQ(prompt.messages[0], QStringLiteral("账号或密码错误,请检查后重试;没有账号请先注册"))
      << "the server's refusal text is shown";

  OnNextDialog<CLoginDialog>([](CLoginDialog* d) { d->reject(); });
  UploadPlan(home.List());
  EXPECT_EQ(prompt.messages.size(), 1u) << "closing the sign-in ends the operation silently";

  const int tabs = home.harness.frame().TabStrip()->GetTabCount();
  // Leaving through the register button ends the command as well, but opens one more tab and adds
  // no message.
  OnNextDialog<CLoginDialog>([](CLoginDialog* d) { d->RegisterButton()->click(); });
  BrowseServerPlans(home.List());
  EXPECT_EQ(home.harness.frame().TabStrip()->GetTabCount(), tabs + 1) << "the sign-up page opens";
  EXPECT_EQ(prompt.messages.size(), 1u);

  // No sign-in is scripted here: the check for a chosen plan comes before the account is asked
  // for.
  home.List()->List()->clearSelection();
  UploadPlan(home.List());
  EXPECT_EQ(prompt.messages.back(), QStringLiteral("请选择要上传的方案"));
}

TEST_F(OnlineSyncTest, StoppedTransferIsAFailedExchange) {
  // Takes the request and holds the connection open without replying, so the transfer stays in
  // progress until the client gives up.
  nettest::RawServer silent([](nettest::RawConnection& c) {
    c.ReadRequest();
    c.WaitForClientClose();
  });
  Installation home(server);
  // Installation always starts out pointing at the real server. Rewriting the configuration before
  // Start() redirects the plan commands, while the account still comes from the real one.
  home.harness.WriteConfig("[QD_SI_URL]\r\n" + silent.Url("/vantle/qd_si.asp") + "\r\n");
  home.Start();
  SignInWith(account.c_str(), "secret1");
  OnNextDialog<CTransferDlg>([](CTransferDlg* dialog) {
    // Lets the transfer run for a moment before the stop; qWait keeps the event loop going
    // meanwhile.
    QTest::qWait(300);
    dialog->StopButton()->click();
  });
  BrowseServerPlans(home.List());
  ASSERT_EQ(prompt.messages.size(), 1u);
  // A stop by the user is reported as a failed exchange, not with the "no answer" text that a
  // silent server produces.
  EXPECT_EQ(prompt.messages[0], QStringLiteral("取数据失败"));
}

// A refused sign-in (reply code 100, the lowest refusal) inside the server plan
// dialog shows the server's words and changes nothing; the next press asks for
// the sign-in again, with the password box empty.
TEST_F(OnlineSyncTest, WrongPasswordInTheServerPlanDialog) {
  const std::string refusal = G("账号或密码错误,请检查后重试;没有账号请先注册");
  // A list line is made of fields that each end in "#": the title, the room counts and the plan
  // id.
  const std::string list = "[RET_NUM]\r\n0\r\n[RET_MSG]\r\nok\r\n[QD_PLAN_LIST_BEGIN]\r\n" + G("新房#3室2厅1橱2卫#") +
                           kPlanId + "#\r\n[QD_PLAN_LIST_END]\r\n[END]\r\n";
  const std::string refused = "[RET_NUM]\r\n100\r\n[RET_MSG]\r\n" + refusal + "\r\n[END]\r\n";
  nettest::RawServer fake([&](nettest::RawConnection& c) {
    c.ReadRequest();
    // Only the list request succeeds. Download and delete get code 100, so the dialog opens
    // normally and the refusals happen inside it.
    const std::string& body = c.received_.find("f=qd_get_list") != std::string::npos ? list : refused;
    c.Send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  });
  Installation office(server);
  office.harness.WriteConfig("[QD_SI_URL]\r\n" + fake.Url("/vantle/qd_si.asp") + "\r\n");
  office.Start();
  SignInWith(account.c_str(), "secret1");
  int emptyPasswordSignIns = 0;
  OnNextDialog<CServerPlanDialog>([&](CServerPlanDialog* d) {
    d->List()->setCurrentRow(0);
    // The download is refused with "secret1", kept from opening the list. That clears the
    // password, so the delete in the next round meets the sign-in scripted at the end of this one.
    for (void (CServerPlanDialog::*command)() :
         {&CServerPlanDialog::DownloadServerPlan, &CServerPlanDialog::DeleteServerPlan}) {
      const size_t told = prompt.messages.size();
      (d->*command)();
      // No ASSERT here: the dialog must be closed below whatever happens.
      EXPECT_EQ(prompt.messages.size(), told + 1);
      EXPECT_EQ(prompt.messages.back(), Gbk::ToQString(refusal));
      EXPECT_TRUE(CLoginDialog::CurrentPassword().empty()) << "the refused password is not offered again";
      // The next press asks again, with the password box empty.
      OnNextDialog<CLoginDialog>([&](CLoginDialog* login) {
        // Counts a sign-in only if the account is still filled in while the password is gone;
        // losing both would not pass.
        if (login->PasswordBox()->text().isEmpty() && !login->AccountBox()->text().isEmpty()) ++emptyPasswordSignIns;
        login->PasswordBox()->setText(QStringLiteral("secret2"));
        login->accept();
      });
    }
    // Uses up the sign-in scripted by the last round. It is refused as well, which brings the
    // count of sign-ins with an empty password to 2.
    d->DownloadServerPlan();
    EXPECT_EQ(d->List()->count(), 1) << "nothing deleted";
    EXPECT_EQ(d->Downloads(), 0);
    d->reject();
  });
  BrowseServerPlans(office.List());
  EXPECT_EQ(emptyPasswordSignIns, 2);
  EXPECT_FALSE(testutil::Exists(office.PlanPath(kPlanId))) << "nothing downloaded";
  const std::vector<std::string> requests = fake.Requests(4);
  ASSERT_EQ(requests.size(), 4u) << "list, get, delete, get";
  // Index 2 is the delete. The password travels scrambled and then percent-encoded in field p, so
  // the expected text is built in the same order.
  EXPECT_NE(requests[2].find("p=" + PercentEncode(ScrambleText("secret2"))), std::string::npos)
      << "the delete went out with the password typed anew";
}

// The server refuses the password: the next sign-in offers the account, not the password.
TEST_F(OnlineSyncTest, RefusedPasswordIsNotOfferedAgain) {
  Installation home(server);
  home.Start();
  SignInWith(account.c_str(), "wrong-password");
  BrowseServerPlans(home.List());
  ASSERT_EQ(prompt.messages.size(), 1u);
  EXPECT_EQ(prompt.messages[0], QStringLiteral("账号或密码错误,请检查后重试;没有账号请先注册"));
  EXPECT_TRUE(prompt.informed.empty()) << "a refusal is no success";
  // A non-empty start value means that an empty string at the end can only have been read from the
  // dialog.
  QString accountShown, passwordShown = QStringLiteral("unset");
  OnNextDialog<CLoginDialog>([&](CLoginDialog* d) {
    accountShown = d->AccountBox()->text();
    passwordShown = d->PasswordBox()->text();
    d->reject();
  });
  BrowseServerPlans(home.List());
  EXPECT_EQ(accountShown, QString::fromStdString(account));
  EXPECT_EQ(passwordShown, QString());
}

// A server that takes the connection and never answers: the command ends with
// a message that says so, within half a minute.
TEST_F(OnlineSyncTest, SilentServerEndsWithAClearMessage) {
  nettest::RawServer silent([](nettest::RawConnection& c) {
    c.ReadRequest();
    c.WaitForClientClose();
  });
  Installation home(server);
  home.harness.WriteConfig("[QD_SI_URL]\r\n" + silent.Url("/vantle/qd_si.asp") + "\r\n");
  home.Start();
  SignInWith(account.c_str(), "secret1");
  QElapsedTimer waited;
  waited.start();
  BrowseServerPlans(home.List());
  // The elapsed time is in milliseconds. The bound holds for the whole command, sign-in included.
  EXPECT_LT(waited.elapsed(), 30000);
  ASSERT_EQ(prompt.messages.size(), 1u);
  EXPECT_EQ(prompt.messages[0], QStringLiteral("服务器没有回应,请检查网络或稍后再试"));
}

// "下载方案" over a plan that is open in an editor tab: the editor shows the
// download; with changes not saved it asks first, and No keeps the editor's
// version and writes nothing.
TEST_F(OnlineSyncTest, DownloadOverAnOpenPlan) {
  // Each row gives the state of the editor, the answer to its question and the outcome. In the
  // first row the answer is never queued, because an editor without changes asks nothing.
  const struct {
    const char* what;
    bool typed;
    Answer replace;
    bool downloaded;
  } cases[] = {
      {"saved editor", false, Answer::Cancel, true},
      {"changes, Yes", true, Answer::Yes, true},
      {"changes, No", true, Answer::No, false},
  };
  Installation home(server);
  testutil::WriteBytes(home.PlanPath(kPlanId), PlanBytes(G("PPR水管")));
  home.Start();
  SignInWith(account.c_str(), "secret1");
  UploadPlan(home.List());
  ASSERT_EQ(prompt.messages.back(), QStringLiteral("上传方案成功"));
  const QString question = QStringLiteral("方案“新房”正在编辑,有未保存的修改。要用服务器上的方案替换编辑中的内容吗?\n选“否”保留编辑中的内容,不下载。");

  // Declared outside the loop because the tab strip keeps a function that refers to it, and so
  // that time goes on rising from one round to the next.
  qint64 clock = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Three versions are now distinguishable: the server has "PPR水管", the disk has "old", and the
    // editor may hold "typed". Resetting the file each round undoes the previous download.
    testutil::WriteBytes(home.PlanPath(kPlanId), PlanBytes("old"));
    home.List()->RefreshPlanList();
    // A QPointer turns null when the page is destroyed, so the same variable shows that the editor
    // survives the download and later that closing its tab deleted it.
    QPointer<CPlanEditorPage> editor = OpenPlanEditor(&home.harness.frame(), kPlanId, home.List());
    ASSERT_TRUE(editor);
    ASSERT_EQ(editor->Plan().items.at(0).material, "old");
    if (c.typed) editor->MaterialBox()->setText(QStringLiteral("typed"));
    ASSERT_EQ(editor->Plan().modified, c.typed ? 1 : 0);
    const std::string before = testutil::ReadBytes(home.PlanPath(kPlanId));
    const size_t told = prompt.messages.size();
    // The first Yes answers the question about the local file, the second answer the one about the
    // editor. The order matters, as the messages at told and told + 1 confirm.
    prompt.answers = {Answer::Yes};
    if (c.typed) prompt.answers.push_back(c.replace);
    SignInWith(account.c_str(), "secret1");
    OnNextDialog<CServerPlanDialog>([&](CServerPlanDialog* d) {
      SignInCanceller signIns;
      d->List()->setCurrentRow(0);
      d->DownloadServerPlan();
      EXPECT_EQ(d->Downloads(), c.downloaded ? 1 : 0);
      d->reject();
    });
    BrowseServerPlans(home.List());
    ASSERT_TRUE(editor);
    ASSERT_GE(prompt.messages.size(), told + 1);
    EXPECT_EQ(prompt.messages[told], QStringLiteral("本地已存在同名文件,是否覆盖本地文件?"));
    if (c.typed) {
      ASSERT_GE(prompt.messages.size(), told + 2);
      EXPECT_EQ(prompt.messages[told + 1], question);
    }
    if (c.downloaded) {
      EXPECT_EQ(testutil::ReadBytes(home.PlanPath(kPlanId)), PlanBytes(G("PPR水管")));
      EXPECT_EQ(editor->Plan().items.at(0).material, G("PPR水管")) << "the editor shows the download";
      EXPECT_EQ(editor->MaterialBox()->text(), QStringLiteral("PPR水管"));
      EXPECT_EQ(editor->Plan().modified, 0);
      EXPECT_EQ(prompt.messages.back(), QStringLiteral("下载方案成功"));
    } else {
      // Yes to overwriting the file is not enough: a No to the second question must leave the disk
      // untouched too.
      EXPECT_EQ(testutil::ReadBytes(home.PlanPath(kPlanId)), before) << "the download is not written";
      EXPECT_EQ(editor->Plan().items.at(0).material, "typed");
      EXPECT_EQ(editor->Plan().modified, 1);
      EXPECT_EQ(prompt.messages.size(), told + 2) << "nothing after the No";
    }
    // Closing the tab saves nothing over the download.
    const std::string now = testutil::ReadBytes(home.PlanPath(kPlanId));
    // In the round answered No the editor still counts as changed. Clearing the mark lets the tab
    // close without unsaved changes getting in the way.
    editor->Plan().modified = 0;
    CTabStrip* tabs = home.harness.frame().TabStrip();
    // A second close within a moment is taken for a double click; these are not one.
    tabs->SetClock([&clock] { return clock += 1000; });
    tabs->CloseTab(tabs->GetCurrentTab());
    // A deferred delete normally waits for the event loop. Delivering it here destroys the closed
    // page at once, so that the pointer can be checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(editor) << "the editor tab closed";
    EXPECT_EQ(testutil::ReadBytes(home.PlanPath(kPlanId)), now);
  }
}

// The information box of a success message, the warning box of the others.
TEST(PromptBoxes, SuccessUsesTheInformationIcon) {
  for (const bool success : {true, false}) {
    // NoIcon matches neither expectation, so a box that never opened fails the check.
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString caption;
    OnNextDialog<QMessageBox>([&](QMessageBox* box) {
      icon = box->icon();
      caption = box->windowTitle();
      box->accept();
    });
    if (success) {
      Prompt().Inform(nullptr, QStringLiteral("下载方案成功"));
    } else {
      Prompt().Warn(nullptr, QStringLiteral("取数据失败"));
    }
    EXPECT_EQ(icon, success ? QMessageBox::Information : QMessageBox::Warning);
    EXPECT_EQ(caption, QStringLiteral("Domivex"));
  }
}

// Removing the deleted row must not select the next one: the selection is the
// only safeguard of a command that asks nothing.
TEST_F(OnlineSyncTest, DeletingSelectsNothingElse) {
  Installation home(server);
  const std::string second = "task_20261216093000000002";
  testutil::WriteBytes(home.PlanPath(kPlanId), PlanBytes("a"));
  testutil::WriteBytes(home.PlanPath(second), PlanBytes("b"));
  home.Start();
  ASSERT_EQ(home.List()->RowCount(), 2);
  for (int row = 0; row < 2; ++row) {
    // Clearing first leaves exactly one row selected, so each round uploads a different plan.
    home.List()->List()->clearSelection();
    home.List()->List()->selectRow(row);
    SignInWith(account.c_str(), "secret1");
    UploadPlan(home.List());
    ASSERT_EQ(prompt.messages.back(), QStringLiteral("上传方案成功"));
  }

  SignInWith(account.c_str(), "secret1");
  OnNextDialog<CServerPlanDialog>([&](CServerPlanDialog* d) {
    ASSERT_EQ(d->List()->count(), 2);
    d->List()->setCurrentRow(0);
    SignInWith(account.c_str(), "secret1");
    d->DeleteServerPlan();
    EXPECT_EQ(prompt.messages.back(), QStringLiteral("删除方案成功"));
    ASSERT_EQ(d->List()->count(), 1);
    // The remaining plan must be unselected, or a second press would delete it without a question.
    EXPECT_TRUE(d->List()->selectedItems().isEmpty());
    // A second press without choosing deletes nothing.
    SignInCanceller cancel;
    d->DeleteServerPlan();
    EXPECT_EQ(cancel.count, 0) << "no sign-in for a delete";
    EXPECT_EQ(prompt.messages.back(), QStringLiteral("请选择需要删除的方案"));
    EXPECT_EQ(d->List()->count(), 1);
    d->reject();
  });
  BrowseServerPlans(home.List());

  SignInWith(account.c_str(), "secret1");
  OnNextDialog<CServerPlanDialog>([&](CServerPlanDialog* d) {
    // Reopens the list from the server, because the rows left in the first dialog only show what
    // the dialog believed.
    EXPECT_EQ(d->Lines().size(), 1u) << "the plan not chosen is still on the server";
    d->reject();
  });
  BrowseServerPlans(home.List());
}

// A blank line of the server's list is a row like any other: choosing it is a
// choice, and its empty id is refused without a request.
TEST_F(OnlineSyncTest, SelectionIsByRowEvenForABlankLine) {
  // The first line holds only spaces. It must still take up row 0, so that the row number in the
  // box and the line it stands for stay in step.
  const std::string list = "[RET_NUM]\r\n0\r\n[RET_MSG]\r\nok\r\n[QD_PLAN_LIST_BEGIN]\r\n   \r\n" +
                           G("新房#3室2厅1橱2卫#") + kPlanId + "#\r\n[QD_PLAN_LIST_END]\r\n[END]\r\n";
  nettest::RawServer fake([&](nettest::RawConnection& c) {
    c.ReadRequest();
    c.Send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(list.size()) + "\r\n\r\n" + list);
  });
  Installation home(server);
  home.harness.WriteConfig("[QD_SI_URL]\r\n" + fake.Url("/vantle/qd_si.asp") + "\r\n");
  home.Start();
  SignInWith(account.c_str(), "secret1");
  OnNextDialog<CServerPlanDialog>([&](CServerPlanDialog* d) {
    ASSERT_EQ(d->List()->count(), 2);
    d->DownloadServerPlan();
    EXPECT_EQ(prompt.messages.back(), QStringLiteral("请选择需要下载的方案"));
    d->List()->setCurrentRow(0);
    d->DownloadServerPlan();
    // This message differs from the one for no choice, which shows that row 0 was accepted as
    // chosen and then failed on its empty id.
    EXPECT_EQ(prompt.messages.back(), QStringLiteral("服务器返回的方案ID无效"));
    d->reject();
  });
  BrowseServerPlans(home.List());
  // The single request is the one that filled the list; neither press of the download reached the
  // server.
  EXPECT_EQ(fake.Requests(1).size(), 1u) << "only the list was asked for";
}

// A "#" in the name would split the title; the user is told what to change
// before anything is sent.
TEST_F(OnlineSyncTest, NameWithHashIsExplainedBeforeSending) {
  Installation home(server);
  std::string bytes = PlanBytes("x");
  const std::string name = G("新房");
  // With the name "3#楼501" a list line would start "3#楼501#", and a reader splitting at "#" would
  // take "3" for the whole title.
  bytes.replace(bytes.find(name), name.size(), G("3#楼501"));
  testutil::WriteBytes(home.PlanPath(kPlanId), bytes);
  home.Start();
  home.List()->List()->selectRow(0);
  // Catches a sign-in that should not come, so a failure shows up as a count and does not leave
  // the test waiting at an open dialog.
  SignInCanceller cancel;
  UploadPlan(home.List());
  EXPECT_EQ(cancel.count, 0) << "nothing is sent, not even a sign-in asked for";
  ASSERT_EQ(prompt.messages.size(), 1u);
  EXPECT_TRUE(prompt.messages[0].contains(QStringLiteral("“#”"))) << prompt.messages[0].toStdString();
  EXPECT_TRUE(prompt.messages[0].contains(QStringLiteral("修改方案名称"))) << prompt.messages[0].toStdString();
}

// The rooms of a plan open in an editor follow a download too.
TEST_F(OnlineSyncTest, DownloadShowsTheDownloadedRooms) {
  const std::string rooms = G("[ROOM_BEGIN]\r\n1\t客厅\t5\t3\t2.9\t3.2\t\r\n[ROOM_END]\r\n");
  Installation home(server);
  // The uploaded version has one room, 客厅. The local file is then rewritten with two others, so
  // both the row count and the name must change when the download arrives.
  testutil::WriteBytes(home.PlanPath(kPlanId), PlanBytes("x") + rooms);
  home.Start();
  SignInWith(account.c_str(), "secret1");
  UploadPlan(home.List());
  ASSERT_EQ(prompt.messages.back(), QStringLiteral("上传方案成功"));

  testutil::WriteBytes(home.PlanPath(kPlanId), PlanBytes("x") + G("[ROOM_BEGIN]\r\n1\t卧室\t4\t3\t2.8\t\t\r\n2\t厨房\t3\t2\t2.8\t\t\r\n[ROOM_END]\r\n"));
  QPointer<CPlanEditorPage> editor = OpenPlanEditor(&home.harness.frame(), kPlanId, home.List());
  ASSERT_TRUE(editor);
  ASSERT_EQ(editor->RoomTable()->rowCount(), 2);
  // One answer is enough: the editor has no unsaved changes, so only the local file is asked
  // about.
  prompt.answers = {Answer::Yes};
  SignInWith(account.c_str(), "secret1");
  OnNextDialog<CServerPlanDialog>([&](CServerPlanDialog* d) {
    d->List()->setCurrentRow(0);
    d->DownloadServerPlan();
    d->reject();
  });
  BrowseServerPlans(home.List());
  ASSERT_TRUE(editor);
  EXPECT_EQ(prompt.messages.back(), QStringLiteral("下载方案成功"));
  ASSERT_EQ(editor->Plan().roomList.size(), 1u);
  ASSERT_EQ(editor->RoomTable()->rowCount(), 1) << "the table shows the downloaded rooms";
  EXPECT_EQ(editor->RoomTable()->item(0, 0)->text(), QStringLiteral("客厅"));
  QStringList tieRooms;
  for (int i = 0; i < editor->TieRoomBox()->count(); ++i) tieRooms << editor->TieRoomBox()->itemText(i);
  // Two fixed entries come first, then the rooms. The exact list would expose 卧室 or 厨房 left over
  // from the version before the download.
  EXPECT_EQ(tieRooms, (QStringList{QStringLiteral("不关联"), QStringLiteral("全屋"), QStringLiteral("客厅")}));
}
