#pragma once
// Amounts in Chinese capital numerals (大写金额), as budgets and receipts write
// them so that no digit can be altered: 19617.5 → 壹万玖仟陆佰壹拾柒元伍角整.
#include <string>

namespace domivex {

struct Cents;

// GBK text of the amount rounded to cents; "负" leads a negative amount. Empty
// when the amount is not finite or 1e16 or more.
std::string ChineseCapitalAmount(double value);
std::string ChineseCapitalAmount(const Cents& amount);

}  // namespace domivex
