/*
 * Supplies the Chinese wording for the launcher's progress, for updates it refuses and for files
 * it could not fetch or install.
 */
#pragma once
// The launcher's own texts, GBK.
#include "common/Gbk.h"

namespace domivex::launchertext {

// Some texts are pieces of a longer message: the Prefix ones end in a colon for a detail to
// follow, ReleaseNotInstalled opens with a comma to continue a sentence, and ProgramMissing ends
// in a space. Keep that punctuation when rewording.
DOMIVEX_GBK_TEXT(Checking, "启动 Domivex....正在检查文件,请等待....")
DOMIVEX_GBK_TEXT(UpdatingPrefix, "更新文件:")
DOMIVEX_GBK_TEXT(Finished, "检查结束,启动程序.")
DOMIVEX_GBK_TEXT(ProgramMissing, "执行文件未找到,请从官网下载最新版本软件,谢谢 \r\n官网 ")
DOMIVEX_GBK_TEXT(SignatureMissing, "更新信息没有签名,未更新任何文件.")
DOMIVEX_GBK_TEXT(SignatureInvalid, "更新信息的签名不符,未更新任何文件.")
DOMIVEX_GBK_TEXT(KeyInvalid, "更新公钥设置有误,未更新任何文件.")
DOMIVEX_GBK_TEXT(NoKey, "未设置更新公钥:更新文件未经签名检查.")
DOMIVEX_GBK_TEXT(NotCheckedPrefix, "未检查更新,使用已安装的版本:")
DOMIVEX_GBK_TEXT(StampMissing, "更新信息缺少版本号、有效期或文件校验值,未更新任何文件.")
DOMIVEX_GBK_TEXT(Expired, "更新信息已过期,未更新任何文件.")
DOMIVEX_GBK_TEXT(ExpiresTooLate, "更新信息的有效期过长,未更新任何文件.")
DOMIVEX_GBK_TEXT(RollbackPrefix, "更新信息的版本低于已安装的版本,未更新任何文件:")
DOMIVEX_GBK_TEXT(SameReleasePrefix, "更新信息的版本与已安装的版本相同,文件却不同,未更新任何文件:")
DOMIVEX_GBK_TEXT(ReplyTooLarge, "更新信息过大,未更新任何文件.")
DOMIVEX_GBK_TEXT(TimedOut, "更新超时,使用已安装的版本.")
DOMIVEX_GBK_TEXT(FileFailedPrefix, "更新文件失败:")
DOMIVEX_GBK_TEXT(ReleaseNotInstalled, ",本次更新未安装.")
DOMIVEX_GBK_TEXT(DownloadFailed, "下载失败")
DOMIVEX_GBK_TEXT(TooLarge, "超过允许的大小")
DOMIVEX_GBK_TEXT(DigestMismatch, "校验值不符")
DOMIVEX_GBK_TEXT(UnpackFailed, "解压失败")
DOMIVEX_GBK_TEXT(InstallFailed, "无法写入")

}  // namespace domivex::launchertext
