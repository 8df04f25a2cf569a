#include "online/PlanSyncCommands.h"

#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <algorithm>
#include <QStyledItemDelegate>

#include "common/FileUtil.h"
#include "common/GbkQt.h"
#include "common/Prompt.h"
#include "common/Settings.h"
#include "common/Skin.h"
#include "common/TransferDlg.h"
#include "online/LoginDialog.h"
#include "plans/PlanListCtrl.h"
#include "plans/PlanPages.h"
#include "plans/TagFile.h"
#include "shell/MainFrame.h"

namespace domivex {

namespace {

void Tell(QWidget* parent, const std::string& gbk) { Prompt().Warn(parent, Gbk::ToQString(gbk)); }
void TellDone(QWidget* parent, const std::string& gbk) { Prompt().Inform(parent, Gbk::ToQString(gbk)); }

// A failed exchange: a server that never answered is named as such.
void TellFailed(QWidget* parent, const SyncReply& reply, const std::string& failedText) {
  Tell(parent, reply.noAnswer ? synctext::NoAnswer() : failedText);
}

// The server's refusal. A refused password is not offered again at the next sign-in.
void TellRefused(QWidget* parent, const SyncReply& reply) {
  if (reply.code == kRefusedSignInCode) CLoginDialog::CurrentPassword().clear();
  Tell(parent, reply.message);
}

// Signs in; false when the operation must end (closed, or the sign-up page was asked for).
bool SignInForExchange(const QPointer<CMainFrame>& frame) {
  if (!frame) return false;
  const std::string result = SignIn(frame);
  if (!frame) return false;
  if (result == "register") {
    OpenSignUpPage(frame);
    return false;
  }
  return result == "ok";
}

CPlanSyncRequests Requests(CMainFrame* frame) {
  return CPlanSyncRequests(PlanServerUrl(frame), CLoginDialog::CurrentAccount(), CLoginDialog::CurrentPassword());
}

// The list of the account's plans; empty with `ok` false when the user was told why.
std::vector<std::string> FetchList(const QPointer<CMainFrame>& frame, bool& ok) {
  ok = false;
  const SyncReply reply = ServerExchange(CTransferDlg::Get, Requests(frame).ListUrl());
  if (!frame) return {};
  if (!reply.valid) {
    TellFailed(frame, reply, synctext::FetchFailed());
    return {};
  }
  if (reply.code >= 100) {
    TellRefused(frame, reply);
    return {};
  }
  ok = true;
  return ReplyPlanList(reply);
}

class TitleDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const bool selected = option.state & QStyle::State_Selected;
    const QColor back = selected ? QColor(102, 153, 255) : (index.row() % 2 == 1 ? QColor(222, 222, 222) : Qt::white);
    p->fillRect(option.rect, back);
    p->setFont(skin::NormalFont());
    p->setPen(selected ? Qt::white : Qt::black);
    p->drawText(option.rect.adjusted(8, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                index.data().toString());
  }
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return QSize(10, 20); }
};

}  // namespace

std::string PlanServerUrl(CMainFrame* frame) {
  return frame->Config().ValueOr("[QD_SI_URL]", settings::VendorUrl("/vantle/qd_si.asp"));
}

SyncReply ServerExchange(int kind, const std::string& input, const std::string& postUrl) {
  std::string reply;
  CTransferDlg dialog;
  dialog.SetRequest(kind, input, &reply, postUrl);
  dialog.exec();
  SyncReply parsed = ParseSyncReply(reply);
  parsed.noAnswer = reply.empty() && dialog.NoAnswer();
  return parsed;
}

// Every dialog below runs an event loop in which the window may close and its
// pages go, so the commands hold the page and the window through guarded pointers.

void UploadPlan(CPlanListPage* listPage) {
  QPointer<CMainFrame> frame = listPage->Frame();
  const std::string id = listPage->SelectedId();
  if (id.empty()) {
    Tell(frame, synctext::SelectPlanToUpload());
    return;
  }
  CTagFile file;
  file.Load(listPage->Store().PlanPath(id));
  const std::string content = file.Reader().Text();
  const std::string title = PlanTitle(content, id);
  // "#" never occurs inside a two-byte character, and the room info and the id
  // hold none: more than three means the name has one, which the server refuses.
  if (std::count(title.begin(), title.end(), '#') > 3) {
    Tell(frame, synctext::NameHasHash());
    return;
  }
  if (!SignInForExchange(frame)) return;
  bool ok = false;
  const std::vector<std::string> lines = FetchList(frame, ok);
  if (!ok || !frame) return;
  for (const std::string& line : lines) {
    if (line != title) continue;
    if (Prompt().AskYesNo(frame, Gbk::ToQString(synctext::AskOverwriteServer())) != Answer::Yes) return;
    break;
  }
  if (!frame) return;
  const CPlanSyncRequests requests = Requests(frame);
  const SyncReply reply = ServerExchange(CTransferDlg::Post, requests.SaveBody(title, content), requests.ServerUrl());
  if (!frame) return;
  if (!reply.valid || reply.message.empty()) {
    TellFailed(frame, reply, synctext::UploadFailed());
    return;
  }
  if (reply.code >= 100) {
    TellRefused(frame, reply);
    return;
  }
  TellDone(frame, reply.message);
}

void BrowseServerPlans(CPlanListPage* listPage) {
  QPointer<CPlanListPage> page = listPage;
  QPointer<CMainFrame> frame = listPage->Frame();
  if (!SignInForExchange(frame)) return;
  bool ok = false;
  std::vector<std::string> lines = FetchList(frame, ok);
  if (!ok || !frame) return;
  if (lines.empty()) {
    Tell(frame, synctext::NoPlansOnServer());
    return;
  }
  CServerPlanDialog dialog(frame, std::move(lines), frame);
  dialog.exec();
  // Only a page that outlived the dialog shows the downloaded plans.
  if (dialog.Downloads() > 0 && page) page->RefreshPlanList();
}

CServerPlanDialog::CServerPlanDialog(CMainFrame* frame, std::vector<std::string> titleLines, QWidget* parent)
    : QDialog(parent), frame_(frame), lines_(std::move(titleLines)) {
  setWindowTitle(QStringLiteral("从服务器下载/删除装修方案"));
  setFont(skin::NormalFont());
  setFixedSize(420, 330);
  skin::FillBackground(this);
  auto* label = new QLabel(QStringLiteral("你的服务器保存方案列表"), this);
  label->setGeometry(14, 10, 300, 20);
  list_ = new QListWidget(this);
  list_->setGeometry(14, 34, 300, 282);
  list_->setItemDelegate(new TitleDelegate(list_));
  list_->setUniformItemSizes(true);
  for (const std::string& line : lines_) list_->addItem(Gbk::ToQString(TitleDisplayText(line)));
  auto* download = new QPushButton(QStringLiteral("下载方案"), this);
  download->setGeometry(326, 34, 82, 26);
  auto* remove = new QPushButton(QStringLiteral("删除方案"), this);
  remove->setGeometry(326, 68, 82, 26);
  auto* close = new QPushButton(QStringLiteral("关闭"), this);
  close->setGeometry(326, 290, 82, 26);
  connect(download, &QPushButton::clicked, this, &CServerPlanDialog::DownloadServerPlan);
  connect(remove, &QPushButton::clicked, this, &CServerPlanDialog::DeleteServerPlan);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
}

int CServerPlanDialog::SelectedRow() const {
  // By row, not by text: a title line may be empty.
  const QModelIndexList rows = list_->selectionModel()->selectedRows();
  if (rows.isEmpty()) return -1;
  const int row = rows.first().row();
  return row < static_cast<int>(lines_.size()) ? row : -1;
}

bool CServerPlanDialog::SignInAgainIfRefused() {
  if (signedIn_) return true;
  signedIn_ = SignInForExchange(frame_);
  return signedIn_;
}

void CServerPlanDialog::DownloadServerPlan() {
  const int row = SelectedRow();
  if (row < 0) {
    Tell(this, synctext::SelectPlanToDownload());
    return;
  }
  const std::string line = lines_[row];
  const std::string id = PlanIdOfTitle(line);
  if (id.empty()) {
    Tell(this, synctext::BadPlanId());
    return;
  }
  if (!frame_) return;
  const std::string path = frame_->AppFolder() + "data/task/" + id + ".ini";
  if (FileExists(path) && Prompt().AskYesNo(this, Gbk::ToQString(synctext::AskOverwriteLocal())) != Answer::Yes) return;
  // The plan open in an editor shows what is downloaded; its changes not saved
  // yet are dropped only when the user says so, else nothing is downloaded.
  QPointer<CPlanEditorPage> editor = FindPlanEditor(frame_, id);
  if (editor && editor->Plan().modified == 1 &&
      Prompt().AskYesNo(this, Gbk::ToQString(synctext::AskReplaceEditedPrefix() + editor->Plan().name +
                                             synctext::AskReplaceEditedSuffix())) != Answer::Yes) {
    return;
  }
  if (!SignInAgainIfRefused()) return;
  const SyncReply reply = ServerExchange(CTransferDlg::Get, Requests(frame_).GetUrl(line));
  if (!reply.valid) {
    TellFailed(this, reply, synctext::FetchFailed());
    return;
  }
  if (reply.code >= 100) {
    signedIn_ = reply.code != kRefusedSignInCode;
    TellRefused(this, reply);
    return;
  }
  if (reply.code != 0) return;
  const std::string content = ReplyContent(reply.text);
  if (content.empty() || content == "NULL") {
    Tell(this, synctext::NoDataOnServer());
    return;
  }
  if (WriteFileReplace(path, content) != 0) {
    Tell(this, synctext::SaveFailed());
    return;
  }
  ++downloads_;
  if (editor) editor->ReloadPlan();
  TellDone(this, synctext::DownloadDone());
}

void CServerPlanDialog::DeleteServerPlan() {
  const int row = SelectedRow();
  if (row < 0) {
    Tell(this, synctext::SelectPlanToDeleteOnServer());
    return;
  }
  const std::string line = lines_[row];
  if (!SignInAgainIfRefused()) return;
  const SyncReply reply = ServerExchange(CTransferDlg::Get, Requests(frame_).DeleteUrl(line));
  if (!reply.valid) {
    TellFailed(this, reply, synctext::FetchFailed());
    return;
  }
  if (reply.code == 0) {
    // The list is as it was when the request went out (nothing else changes it
    // while the modal transfer runs). Without a deliberate choice nothing stays
    // selected: the next press must not delete the plan that moved up.
    delete list_->takeItem(row);
    lines_.erase(lines_.begin() + row);
    list_->clearSelection();
    list_->setCurrentRow(-1);
    TellDone(this, reply.message);
  } else if (reply.code >= 100) {
    signedIn_ = reply.code != kRefusedSignInCode;
    TellRefused(this, reply);
  }
}

}  // namespace domivex
