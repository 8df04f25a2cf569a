#pragma once
// The plan script's reply messages, as GBK bytes (the client shows them as they are).
#include "common/Gbk.h"

namespace domivex::servertext {

DOMIVEX_GBK_TEXT(ListOk, "取方案列表成功")
DOMIVEX_GBK_TEXT(GetOk, "取方案成功")
DOMIVEX_GBK_TEXT(SaveOk, "上传方案成功")
DOMIVEX_GBK_TEXT(OverwriteOk, "上传方案成功,已覆盖服务器上的同名方案")
DOMIVEX_GBK_TEXT(DeleteOk, "删除方案成功")
DOMIVEX_GBK_TEXT(BadLogin, "账号或密码错误,请检查后重试;没有账号请先注册")
DOMIVEX_GBK_TEXT(BadParameter, "请求参数缺失或格式错误")
DOMIVEX_GBK_TEXT(BadTitle, "方案标题格式不正确")
DOMIVEX_GBK_TEXT(ContentTooLarge, "方案内容超过1MB,无法上传")
DOMIVEX_GBK_TEXT(PlanLimitPrefix, "服务器上最多保存")
DOMIVEX_GBK_TEXT(PlanLimitSuffix, "个方案,请先删除不需要的方案")
DOMIVEX_GBK_TEXT(NoSuchPlan, "服务器上没有这个方案")
DOMIVEX_GBK_TEXT(ContentHasEndMark, "方案内容含有无法传输的标记[CONTENT_END]")
DOMIVEX_GBK_TEXT(ServerBusy, "服务器忙,请稍后再试")
DOMIVEX_GBK_TEXT(TooManyAttempts, "账号或密码错误的次数太多,请过几分钟再试")
DOMIVEX_GBK_TEXT(CannotWrite, "服务器暂时无法保存数据,请稍后再试或联系网站管理员")

}  // namespace domivex::servertext
