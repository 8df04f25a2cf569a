#pragma once
// What the import tells the user, in UTF-8 (the sheets' own texts are UTF-8
// until they become items; the screen converts once).
namespace domivex::importtext {

inline constexpr const char* kCannotOpen = "无法打开文件";
inline constexpr const char* kTooLarge = "文件太大(超过 256 MB)";
inline constexpr const char* kUnpackedTooLarge = "工作簿解压后太大(超过 256 MB)";
inline constexpr const char* kEncrypted =
    "这是加了密码的工作簿或已损坏的 .xls 文件;请在 Excel 中去掉密码或另存为 .xlsx 或 .csv 后再导入";
inline constexpr const char* kNotXlsx = "不是有效的 Excel 工作簿(.xlsx),文件可能已损坏";
inline constexpr const char* kNotXls = "不是有效的 Excel 97-2003 工作簿(.xls),文件可能已损坏";
inline constexpr const char* kBrokenSheet = "工作簿中的表格数据已损坏";
inline constexpr const char* kDoctype = "工作簿中有文档类型声明(DOCTYPE),表格文件不会有这种内容,为安全起见不读取";
inline constexpr const char* kTooDeep = "工作簿中的表格数据层层嵌套过深,文件已损坏或被改动过";
inline constexpr const char* kNoRows = "文件中没有数据";
inline constexpr const char* kNotText = "不是表格文件(.xlsx、.xls、.ods 或 .csv)";
inline constexpr const char* kTooManyCells = "表格太大(超过 500 万个单元格)";
inline constexpr const char* kTooMuchText = "表格中的文字太多(超过 128 MB)";
inline constexpr const char* kCancelled = "已取消";

}  // namespace domivex::importtext
