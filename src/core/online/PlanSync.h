#pragma once
// The requests of the plan server and what the program reads from its replies.
#include <string>
#include <string_view>
#include <vector>

#include "common/Gbk.h"

namespace domivex {

namespace synctext {
DOMIVEX_GBK_TEXT(SelectPlanToUpload, "请选择要上传的方案")
DOMIVEX_GBK_TEXT(FetchFailed, "取数据失败")
DOMIVEX_GBK_TEXT(UploadFailed, "上传失败")
DOMIVEX_GBK_TEXT(AskOverwriteServer, "服务器已存在同名方案,是否覆盖服务器方案?")
DOMIVEX_GBK_TEXT(NoPlansOnServer, "未找到上传的方案")
DOMIVEX_GBK_TEXT(SelectPlanToDownload, "请选择需要下载的方案")
DOMIVEX_GBK_TEXT(SelectPlanToDeleteOnServer, "请选择需要删除的方案")
DOMIVEX_GBK_TEXT(AskOverwriteLocal, "本地已存在同名文件,是否覆盖本地文件?")
DOMIVEX_GBK_TEXT(NoDataOnServer, "服务器未找到数据")
DOMIVEX_GBK_TEXT(DownloadDone, "下载方案成功")
DOMIVEX_GBK_TEXT(SaveFailed, "保存方案失败,可能是权限不够")
// Our text: "#" separates the pieces of a plan title, so the server refuses a name holding one.
DOMIVEX_GBK_TEXT(NameHasHash, "方案名称里不能有“#”号,服务器不接受这样的方案。请打开“编辑方案”,点“修改方案名称”,把“#”换成别的字(例如把“3#楼”改为“3号楼”),保存后再上传。")
// Our text: a title line whose id could name another file is never used.
DOMIVEX_GBK_TEXT(BadPlanId, "服务器返回的方案ID无效")
// Our text: the server took the connection but sent nothing back in time.
DOMIVEX_GBK_TEXT(NoAnswer, "服务器没有回应,请检查网络或稍后再试")
// Our texts: a download over a plan that is open in an editor tab.
DOMIVEX_GBK_TEXT(AskReplaceEditedPrefix, "方案“")
DOMIVEX_GBK_TEXT(AskReplaceEditedSuffix, "”正在编辑,有未保存的修改。要用服务器上的方案替换编辑中的内容吗?\n选“否”保留编辑中的内容,不下载。")
}  // namespace synctext

// The plan server's code for a refused account name or password.
inline constexpr int kRefusedSignInCode = 100;

// "name#roominfo#id#" of a plan file's text.
std::string PlanTitle(std::string_view planFileText, std::string_view id);

class CPlanSyncRequests {
 public:
  // account and password as accepted by the sign-in (GBK).
  CPlanSyncRequests(std::string serverUrl, std::string_view account, std::string_view password);
  std::string ListUrl() const;
  std::string GetUrl(std::string_view titleLine) const;
  std::string DeleteUrl(std::string_view titleLine) const;
  std::string SaveBody(std::string_view title, std::string_view content) const;
  const std::string& ServerUrl() const { return url_; }

 private:
  std::string Query(const char* f) const;
  std::string url_;
  std::string n_;
  std::string p_;
};

struct SyncReply {
  bool valid = false;  // holds "[END]"
  bool noAnswer = false;  // the server took the request and sent nothing back in time
  int code = 0;
  std::string message;
  std::string text;
};

SyncReply ParseSyncReply(std::string_view reply);
// The title lines of a list reply, at most 200.
std::vector<std::string> ReplyPlanList(const SyncReply& reply);
// The bytes strictly between the content marks; empty when the begin mark is
// missing, stands at the very first byte, or has no end mark after it.
std::string ReplyContent(std::string_view reply);
// Piece 2 of a title line when it is a plain file name, else empty.
std::string PlanIdOfTitle(std::string_view titleLine);
// Name and room info of a title line joined by two spaces, for the server list.
std::string TitleDisplayText(std::string_view titleLine);

}  // namespace domivex
