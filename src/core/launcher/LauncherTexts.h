#pragma once
// The launcher's own texts, GBK.
#include "common/Gbk.h"

namespace domivex::launchertext {

DOMIVEX_GBK_TEXT(Checking, "启动 Domivex....正在检查文件,请等待....")
DOMIVEX_GBK_TEXT(UpdatingPrefix, "更新文件:")
DOMIVEX_GBK_TEXT(Finished, "检查结束,启动程序.")
DOMIVEX_GBK_TEXT(ProgramMissing, "执行文件未找到,请从官网下载最新版本软件,谢谢 \r\n官网 ")
DOMIVEX_GBK_TEXT(SignatureMissing, "更新信息没有签名,未更新任何文件.")
DOMIVEX_GBK_TEXT(SignatureInvalid, "更新信息的签名不符,未更新任何文件.")
DOMIVEX_GBK_TEXT(KeyInvalid, "更新公钥设置有误,未更新任何文件.")

}  // namespace domivex::launchertext
