#pragma once
// Where a download shows how far it has got: a status text and a progress bar,
// either of which may be absent. The launcher's splash window and the transfer
// dialog implement them.
//
// Thread rules for implementers:
// - Every call comes synchronously from the transferring thread, never from the
//   user-interface thread. An implementation must not touch a widget directly:
//   it forwards the value to the user-interface thread (a queued call) and
//   re-checks there that the widget still exists (e.g. a QPointer).
// - The transfer holds only a std::weak_ptr and locks it for each update, so an
//   update is skipped once the owner has dropped its shared_ptr ("the window is
//   gone"). An update already under way keeps the object alive until it
//   returns, which is why it must not rely on the widget being alive.
// - Calls are quick and never block on the user-interface thread (a blocking
//   call could deadlock against a dialog that waits for the worker).
// - std::bad_alloc thrown by a call ends the transfer as "memory ran out"; any
//   other exception ends it and reaches the caller of the download.
#include <cstdint>
#include <string>

namespace domivex {

class CTextDisplay {
 public:
  virtual ~CTextDisplay() = default;
  // Replaces the shown text; GBK bytes.
  virtual void ShowText(const std::string& text) = 0;
};

class CProgressBar {
 public:
  virtual ~CProgressBar() = default;
  // The bar now runs from 0 to upper (at least 1). A widget whose range is an
  // int scales both values down once upper exceeds it.
  virtual void SetRange(std::int64_t upper) = 0;
  virtual void SetPosition(std::int64_t position) = 0;
};

}  // namespace domivex
