/*
 * Writes a page comparing two plans, opens it in a tab, and gives the tab's panel a callback that
 * writes the page again from the plans' latest state.
 */
#include "plans/PlanComparePage.h"

#include <QDate>
#include <memory>

#include "common/GbkQt.h"
#include "plans/Plan.h"
#include "plans/PlanCompare.h"
#include "shell/BrowserPage.h"
#include "shell/MainFrame.h"

namespace domivex {

CBrowserPage* OpenPlanComparison(CMainFrame* frame, CPlan& first, CPlan& second) {
  const std::string date = Gbk::FromQString(QDate::currentDate().toString(QStringLiteral("yyyy年M月d日")));
  const std::string path = WriteComparePage(first, second, frame->AppFolder(), date);
  if (path.empty()) return nullptr;
  CBrowserPage* page = frame->OpenPage(path, true);
  if (!page) return nullptr;
  const std::string fileName = first.name + Gbk::FromUtf8("与") + second.name + Gbk::FromUtf8("比较");
  // The plans as last seen, for when one is neither open nor on disk any more.
  auto plans = std::make_shared<std::pair<CPlan, CPlan>>(first, second);
  // A callback carried over from an open editor's plan would point into that editor, which these
  // copies can outlive.
  plans->first.onModifiedChanged = nullptr;
  plans->second.onModifiedChanged = nullptr;
  // Each rewrite keeps what CurrentPlan returned as the fallback for the next one.
  page->SetPanel(new CPlanComparePanel(page, fileName, path, [frame, plans, date] {
    plans->first = CurrentPlan(frame, plans->first);
    plans->second = CurrentPlan(frame, plans->second);
    return WriteComparePage(plans->first, plans->second, frame->AppFolder(), date);
  }));
  return page;
}

}  // namespace domivex
