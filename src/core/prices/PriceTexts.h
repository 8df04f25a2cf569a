#pragma once
// The Chinese texts of the price library and the quote check, as GBK bytes.
#include "common/Gbk.h"

namespace domivex::pricetext {

DOMIVEX_GBK_TEXT(LibraryTag, "价格库")
DOMIVEX_GBK_TEXT(Sample, "示例")
DOMIVEX_GBK_TEXT(FileComment, "// 装修内容\t材料/型号\t单位\t单价\t日期\t来源")
DOMIVEX_GBK_TEXT(FromPlan, "方案:")
DOMIVEX_GBK_TEXT(FromQuote, "报价单:")

}  // namespace domivex::pricetext
