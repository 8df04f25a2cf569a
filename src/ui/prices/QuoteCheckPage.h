#pragma once
// 审核报价单: a contractor's quote read from a file, checked against the plan
// and the price library, and shown as a printable page in a tab of its own.
#include <string>

class QWidget;

namespace domivex {

class CBrowserPage;
class CMainFrame;
class CPlan;

// Checks the quote at `path` (a file-system path) and opens the page; the tab,
// or null with `error` (UTF-8) when the file cannot be read or the page written.
CBrowserPage* OpenQuoteCheck(CMainFrame* frame, const CPlan& plan, const std::string& path, std::string& error);
// Asks for the quote's file, then does the above; a failure is told in a message box.
void AskAndCheckQuote(CMainFrame* frame, const CPlan& plan, QWidget* parent);

}  // namespace domivex
