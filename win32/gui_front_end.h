// The engine's front end on the native dialog's thread: the shared queue of
// bridge/queued_front_end.h, woken by a private window message. The dialog
// calls RunPosted when the message comes, and DropPosted after a Stop.
#pragma once

#include <atomic>

#include "bridge/queued_front_end.h"
#include "win32/win32_api.h"

namespace k4950::win32 {

// The private message that tells the dialog to run what the worker queued.
inline constexpr UINT WM_APP_WORKER_REQUEST = WM_APP + 1;

class GuiFrontEnd : public bridge::QueuedFrontEnd {
 public:
  // Construct it on the GUI thread.
  explicit GuiFrontEnd(bridge::RequestTarget& target);

  // The window the private message goes to, once it exists: before any
  // transfer starts, since a message for no window would go to the worker's
  // own thread.
  void Attach(HWND window) { window_ = window; }

 private:
  void Wake();

  std::atomic<HWND> window_{nullptr};
};

}  // namespace k4950::win32
