#pragma once
// Keeping plans on the plan server: upload, the server's list, download, delete.
#include <QDialog>
#include <QPointer>
#include <string>
#include <vector>

#include "online/PlanSync.h"

class QListWidget;
class QPushButton;

namespace domivex {

class CMainFrame;
class CPlanListPage;

// Runs one request behind the transfer dialog. kind: CTransferDlg::Get (input =
// URL) or Post (input = body, sent to postUrl).
SyncReply ServerExchange(int kind, const std::string& input, const std::string& postUrl = {});
// "[QD_SI_URL]" or the built-in plan server address.
std::string PlanServerUrl(CMainFrame* frame);

void UploadPlan(CPlanListPage* listPage);
void BrowseServerPlans(CPlanListPage* listPage);

class CServerPlanDialog : public QDialog {
  Q_OBJECT
 public:
  CServerPlanDialog(CMainFrame* frame, std::vector<std::string> titleLines, QWidget* parent);

  void DownloadServerPlan();
  void DeleteServerPlan();
  int Downloads() const { return downloads_; }
  QListWidget* List() const { return list_; }
  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  // The selected row, or -1.
  int SelectedRow() const;
  // The command that opened the dialog signed in; only after the server refused
  // that account or password is the user asked again. False when the user closed the sign-in.
  bool SignInAgainIfRefused();

  QPointer<CMainFrame> frame_;
  std::vector<std::string> lines_;
  int downloads_ = 0;
  bool signedIn_ = true;
  QListWidget* list_;
};

}  // namespace domivex
