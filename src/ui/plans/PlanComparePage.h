#pragma once
// The comparison tab: the page of two plans side by side, printed and exported
// by the same panel as the budget sheet.
#include "plans/BudgetSheetPage.h"

namespace domivex {

class CBrowserPage;
class CMainFrame;
class CPlan;

using CPlanComparePanel = CPrintPagePanel;

// Writes the comparison of the two plans and opens it in a new active tab; the
// tab, or nullptr when the page cannot be written. The page follows later changes of either plan.
CBrowserPage* OpenPlanComparison(CMainFrame* frame, CPlan& first, CPlan& second);

}  // namespace domivex
