#pragma once
// From estimate to final account: each item's actual amount (an extra field
// "actual=…"), the payments made in stages ([PAY_BEGIN] block), and the
// settlement (结算单) of budget against actual by category, in exact cents.
#include <string>
#include <string_view>
#include <vector>

#include "plans/Money.h"

namespace domivex {

class CPlan;
struct PlanItem;

struct PlanPayment {
  std::string date, payee, stage, amount, note;  // GBK texts as typed; amount a decimal text
};

// The payments block after "[CLASS_END]" ("" without payments) and its reader.
std::string PaymentBlock(const std::vector<PlanPayment>& payments);
std::vector<PlanPayment> ReadPaymentLines(std::string_view block);

// The item's actual amount; `known` is false when none was entered.
struct ActualAmount {
  bool known = false;
  CentsAmount amount;
};
ActualAmount ItemActual(const PlanItem& item);
// True when the item's actual amount is above its budgeted line.
bool IsOverBudget(const PlanItem& item);

struct SettlementRow {
  std::string category;  // GBK; empty for items without one
  CentsAmount budget, actual;
  int items = 0, withActual = 0;
  bool over = false;  // the actual amounts known are above their budget
};

struct Settlement {
  std::vector<SettlementRow> rows;  // by category, in order of first appearance
  CentsAmount budget;               // the plan's total with fees
  CentsAmount actual;               // the items' actual amounts known
  CentsAmount paid;                 // the payments
  CentsAmount remaining;            // budget − paid
  bool anyActual = false;           // some item has an actual amount
  CentsAmount actualWithFees;       // actual, and the fees as charged once work is paid for
  CentsAmount owed;                 // actualWithFees − paid: what is still to pay for what was done

  int badPayments = 0;              // payments whose amount is not a number (left out)
};
Settlement Settle(const CPlan& plan);

// The settlement as a printable GBK page; written to temp/settlement_<id>.html.
std::string BuildSettlementPage(const CPlan& plan, const std::string& date);
std::string WriteSettlementPage(const CPlan& plan, const std::string& appFolder, const std::string& date);

}  // namespace domivex
