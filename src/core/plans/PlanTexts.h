#pragma once
// The Chinese texts that plan files, plan lists and reports hold, as GBK bytes.
#include "common/Gbk.h"

namespace domivex::plantext {

DOMIVEX_GBK_TEXT(Room, "室")
DOMIVEX_GBK_TEXT(Hall, "厅")
DOMIVEX_GBK_TEXT(KitchenInList, "橱")
DOMIVEX_GBK_TEXT(KitchenInCaption, "厨")
DOMIVEX_GBK_TEXT(Bath, "卫")
DOMIVEX_GBK_TEXT(CopySuffix, "(复件)")
DOMIVEX_GBK_TEXT(Ticked, "是")
DOMIVEX_GBK_TEXT(Unticked, "否")
DOMIVEX_GBK_TEXT(ReportHeaderRow,
                 "<tr class=trh><td height=22>内容</td><td>说明</td><td>单价</td><td>数量</td><td>合计</td></tr>")
DOMIVEX_GBK_TEXT(ReportTotalRowStart,
                 "<tr class=tr><td height=22>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td>总计</td><td>")
DOMIVEX_GBK_TEXT(NameEmpty, "任务名不能为空")
DOMIVEX_GBK_TEXT(SelectItemsToDelete, "请选中要删除的项目")
DOMIVEX_GBK_TEXT(CopyFailed, "复制失败,可能是权限不够")
DOMIVEX_GBK_TEXT(SelectPlanToEdit, "请选择要编辑的方案")
DOMIVEX_GBK_TEXT(SelectPlansToCopy, "请选中要复制的方案")
DOMIVEX_GBK_TEXT(SelectPlansToDelete, "请选中要删除的方案")
DOMIVEX_GBK_TEXT(AskSaveChanges, "方案内容有修改,是否保存?")
DOMIVEX_GBK_TEXT(DefaultPlanName, "我的方案")
DOMIVEX_GBK_TEXT(CaptionLabel, "方案名称:")
DOMIVEX_GBK_TEXT(EditPlanLink, "编辑方案")
// Our text: names and counts must survive being read back from the plan file.
DOMIVEX_GBK_TEXT(ValueUnreadable, "方案名称和房间数不能以//开头,也不能是方案文件的标记")

// Shown where an amount is too large to write out or is not a number at all.
DOMIVEX_GBK_TEXT(AmountOutOfRange, "金额超出范围")

}  // namespace domivex::plantext
