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

namespace domivex::quotetext {

DOMIVEX_GBK_TEXT(SectionQuantities, "[量]")
DOMIVEX_GBK_TEXT(SectionUsual, "[常规项目]")
DOMIVEX_GBK_TEXT(SectionFees, "[费用]")
DOMIVEX_GBK_TEXT(SectionPrice, "[单价]")
DOMIVEX_GBK_TEXT(WholeFlat, "全屋")
DOMIVEX_GBK_TEXT(WordSeparator, "、")
DOMIVEX_GBK_TEXT(Management, "管理费")
DOMIVEX_GBK_TEXT(Contingency, "不可预见费")
DOMIVEX_GBK_TEXT(Tax, "税金")
DOMIVEX_GBK_TEXT(SquareMetre, "平方米")
DOMIVEX_GBK_TEXT(Metre, "米")

}  // namespace domivex::quotetext
