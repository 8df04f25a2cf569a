// The main program's plan server commands against a real qdserver on loopback.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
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
  Installation(const ServerProcess& server, const std::string& extraConfig = "")
      : harness("[QD_SI_URL]\r\n" + server.Url("/vantle/qd_si.asp") + "\r\n[MYNET_REG_URL]\r\nabout:signup\r\n" +
                extraConfig) {
    ::mkdir((harness.dir() / "data/task").c_str(), 0755);
    CMainFrame* f = &harness.frame();
    f->SetMainPanelFactory([f](CBrowserPage* page) { return new CPlanListPage(f, page); });
  }
  void Start() { harness.frame().OpenInitialPages(); }
  CPlanListPage* List() {
    auto* page = static_cast<CBrowserPage*>(harness.frame().TabStrip()->GetTabPage(0));
    return static_cast<CPlanListPage*>(page->Panel());
  }
  std::string PlanPath(const std::string& id) { return harness.dir() / ("data/task/" + id + ".ini"); }
  uitest::FrameHarness harness;
};

class OnlineSyncTest : public testing::Test {
 protected:
  void SetUp() override {
    CLoginDialog::CurrentAccount().clear();
    CLoginDialog::CurrentPassword().clear();
    ASSERT_GT(server.Port(), 0);
    std::string reply;
    CHttpRequest request(20, 20);
    ASSERT_EQ(request.PostForm(server.Url("/mynet/?reg"), "account=" + PercentEncode(account) + "&password=secret1", reply),
              0);
    ASSERT_NE(reply.find("注册成功"), std::string::npos) << reply;
  }
  void TearDown() override {
    CLoginDialog::CurrentAccount().clear();
    CLoginDialog::CurrentPassword().clear();
  }
  ServerProcess server;
  // Fresh for each test, so that the tests can share one site.
  const std::string account = uitest::FreshAccount("ab");
  uitest::ScriptedPrompt prompt;
};

const std::string kPlanId = "task_20261216093000000001";

// Cancels, and counts, every sign-in that comes while it lives.
struct SignInCanceller : uitest::ModalRejecter<CLoginDialog> {
  SignInCanceller() : ModalRejecter(10) {}
};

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

  SignInWith(account.c_str(), "secret1");
  UploadPlan(home.List());
  ASSERT_EQ(prompt.messages.size(), 1u);
  EXPECT_EQ(prompt.messages[0], QStringLiteral("上传方案成功"));

  // A second upload of the same title asks; No sends nothing further.
  testutil::WriteBytes(home.PlanPath(kPlanId), PlanBytes("changed"));
  SignInWith(account.c_str(), "secret1");
  prompt.answers = {Answer::No};
  UploadPlan(home.List());
  ASSERT_EQ(prompt.messages.size(), 2u);
  EXPECT_EQ(prompt.messages[1], QStringLiteral("服务器己存在同名方案,是否覆盖服务器方案?"));

  // Another installation downloads the plan: the same bytes as first uploaded.
  Installation office(server);
  office.Start();
  EXPECT_EQ(office.List()->RowCount(), 0);
  SignInWith(account.c_str(), "secret1");
  int downloads = -1;
  OnNextDialog<CServerPlanDialog>([&](CServerPlanDialog* d) {
    ASSERT_EQ(d->List()->count(), 1);
    EXPECT_EQ(d->List()->item(0)->text(), QStringLiteral("新房  3室2厅1橱2卫"));
    d->DownloadServerPlan();
    EXPECT_EQ(prompt.messages.back(), QStringLiteral("请选择需要下载的方案"));
    d->List()->setCurrentRow(0);
    SignInWith(account.c_str(), "secret1");
    d->DownloadServerPlan();
    EXPECT_EQ(prompt.messages.back(), QStringLiteral("下载方案成功"));
    // Again: the local file exists now, and No keeps it.
    prompt.answers = {Answer::No};
    d->DownloadServerPlan();
    EXPECT_EQ(prompt.messages.back(), QStringLiteral("本地己存在同名文件,是否覆盖本地文件?"));
    downloads = d->Downloads();
    d->reject();
  });
  BrowseServerPlans(office.List());
  EXPECT_EQ(downloads, 1);
  EXPECT_EQ(testutil::ReadBytes(office.PlanPath(kPlanId)), PlanBytes(G("PPR水管")));
  ASSERT_EQ(office.List()->RowCount(), 1) << "the plan list was refreshed";
  EXPECT_EQ(office.List()->Row(0).name, G("新房"));

  // Delete it on the server.
  SignInWith(account.c_str(), "secret1");
  OnNextDialog<CServerPlanDialog>([&](CServerPlanDialog* d) {
    d->List()->setCurrentRow(0);
    SignInWith(account.c_str(), "secret1");
    d->DeleteServerPlan();
    EXPECT_EQ(d->List()->count(), 0);
    EXPECT_EQ(prompt.messages.back(), QStringLiteral("删除方案成功"));
    d->reject();
  });
  BrowseServerPlans(office.List());
  SignInWith(account.c_str(), "secret1");
  BrowseServerPlans(office.List());
  EXPECT_EQ(prompt.messages.back(), QStringLiteral("未找到上传的方案"));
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
  OnNextDialog<CLoginDialog>([](CLoginDialog* d) { d->RegisterButton()->click(); });
  BrowseServerPlans(home.List());
  EXPECT_EQ(home.harness.frame().TabStrip()->GetTabCount(), tabs + 1) << "the sign-up page opens";
  EXPECT_EQ(prompt.messages.size(), 1u);

  home.List()->List()->clearSelection();
  UploadPlan(home.List());
  EXPECT_EQ(prompt.messages.back(), QStringLiteral("请选择要上传的方案"));
}

TEST_F(OnlineSyncTest, StoppedTransferIsAFailedExchange) {
  nettest::RawServer silent([](nettest::RawConnection& c) {
    c.ReadRequest();
    c.WaitForClientClose();
  });
  Installation home(server);
  home.harness.WriteConfig("[QD_SI_URL]\r\n" + silent.Url("/vantle/qd_si.asp") + "\r\n");
  home.Start();
  SignInWith(account.c_str(), "secret1");
  OnNextDialog<CTransferDlg>([](CTransferDlg* dialog) {
    QTest::qWait(300);
    dialog->StopButton()->click();
  });
  BrowseServerPlans(home.List());
  ASSERT_EQ(prompt.messages.size(), 1u);
  EXPECT_EQ(prompt.messages[0], QStringLiteral("取数据失败"));
}

// A refused sign-in (reply code 100, the lowest refusal) inside the server plan
// dialog shows the server's words and changes nothing.
TEST_F(OnlineSyncTest, WrongPasswordInTheServerPlanDialog) {
  Installation home(server);
  testutil::WriteBytes(home.PlanPath(kPlanId), PlanBytes("x"));
  home.Start();
  SignInWith(account.c_str(), "secret1");
  UploadPlan(home.List());
  ASSERT_EQ(prompt.messages.back(), QStringLiteral("上传方案成功"));

  Installation office(server);
  office.Start();
  const QString refusal = QStringLiteral("账号或密码错误,请检查后重试;没有账号请先注册");
  SignInWith(account.c_str(), "secret1");
  OnNextDialog<CServerPlanDialog>([&](CServerPlanDialog* d) {
    d->List()->setCurrentRow(0);
    for (void (CServerPlanDialog::*command)() :
         {&CServerPlanDialog::DownloadServerPlan, &CServerPlanDialog::DeleteServerPlan}) {
      const size_t told = prompt.messages.size();
      SignInWith(account.c_str(), "wrong-password");
      (d->*command)();
      // No ASSERT here: the dialog must be closed below whatever happens.
      EXPECT_EQ(prompt.messages.size(), told + 1);
      EXPECT_EQ(prompt.messages.back(), refusal);
    }
    EXPECT_EQ(d->List()->count(), 1) << "nothing deleted";
    EXPECT_EQ(d->Downloads(), 0);
    d->reject();
  });
  BrowseServerPlans(office.List());
  EXPECT_FALSE(testutil::Exists(office.PlanPath(kPlanId))) << "nothing downloaded";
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
    EXPECT_EQ(d->Lines().size(), 1u) << "the plan not chosen is still on the server";
    d->reject();
  });
  BrowseServerPlans(home.List());
}

// A blank line of the server's list is a row like any other: choosing it is a
// choice, and its empty id is refused without a request.
TEST_F(OnlineSyncTest, SelectionIsByRowEvenForABlankLine) {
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
    EXPECT_EQ(prompt.messages.back(), QStringLiteral("服务器返回的方案ID无效"));
    d->reject();
  });
  BrowseServerPlans(home.List());
  EXPECT_EQ(fake.Requests(1).size(), 1u) << "only the list was asked for";
}

// A "#" in the name would split the title; the user is told what to change
// before anything is sent.
TEST_F(OnlineSyncTest, NameWithHashIsExplainedBeforeSending) {
  Installation home(server);
  std::string bytes = PlanBytes("x");
  const std::string name = G("新房");
  bytes.replace(bytes.find(name), name.size(), G("3#楼501"));
  testutil::WriteBytes(home.PlanPath(kPlanId), bytes);
  home.Start();
  home.List()->List()->selectRow(0);
  SignInCanceller cancel;
  UploadPlan(home.List());
  EXPECT_EQ(cancel.count, 0) << "nothing is sent, not even a sign-in asked for";
  ASSERT_EQ(prompt.messages.size(), 1u);
  EXPECT_TRUE(prompt.messages[0].contains(QStringLiteral("“#”"))) << prompt.messages[0].toStdString();
  EXPECT_TRUE(prompt.messages[0].contains(QStringLiteral("修改方案名称"))) << prompt.messages[0].toStdString();
}
