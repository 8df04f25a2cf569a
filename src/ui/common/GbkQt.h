#pragma once
// Where a GBK text meets a widget, and back.
#include <QString>
#include <string>
#include <string_view>

#include "common/Gbk.h"

namespace domivex::Gbk {

inline QString ToQString(std::string_view gbk) { return QString::fromStdString(ToUtf8(gbk)); }
inline std::string FromQString(const QString& text) { return FromUtf8(text.toStdString()); }

}  // namespace domivex::Gbk
