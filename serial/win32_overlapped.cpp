#include "serial/win32_overlapped.h"

#include <algorithm>

namespace k4950::serial {

IoEnd FinishOverlapped(OverlappedOperation& operation, bool started, DWORD startError,
                       std::optional<PortClock::time_point> deadline) {
  using Kind = IoEnd::Kind;
  if (!started && startError != ERROR_IO_PENDING) return IoEnd{Kind::Failed, 0, startError};
  auto cancelled = [&](Kind kind) {
    const DWORD moved = operation.Cancel();
    // Moved before the cancellation came: the operation did its work.
    if (kind == Kind::TimedOut && moved > 0) return IoEnd{Kind::Done, moved, 0};
    return IoEnd{kind, 0, 0};
  };
  bool announced = false;  // the event has been signalled
  PortClock::time_point waitInstead{};  // then, when the result is waited for
  for (;;) {
    DWORD transferred = 0;
    DWORD error = 0;
    if (operation.Result(transferred, error)) return IoEnd{Kind::Done, transferred, 0};
    if (error != ERROR_IO_INCOMPLETE) return IoEnd{Kind::Failed, 0, error};
    // A result that its event announced kLongestResultLook ago and that
    // has not come is waited for, as a WaitCommEvent's is.
    if (announced && PortClock::now() >= waitInstead) {
      if (operation.AwaitResult(transferred, error)) return IoEnd{Kind::Done, transferred, 0};
      return IoEnd{Kind::Failed, 0, error};
    }
    // Still under way. Until the event comes, sleep on it; once it has, it
    // stays signalled, and the result follows: look again shortly.
    IoWait woken = IoWait::Event;
    if (!announced) {
      woken = operation.WaitForEvent(deadline);
    } else {
      PortClock::time_point until = PortClock::now() + kResultLookInterval;
      if (deadline) until = std::min(until, *deadline);
      woken = operation.Pause(until);
      if (woken == IoWait::Deadline && (!deadline || PortClock::now() < *deadline)) continue;
    }
    switch (woken) {
      case IoWait::Event:
        if (!announced) waitInstead = PortClock::now() + kLongestResultLook;
        announced = true;
        continue;
      case IoWait::Deadline:
        return cancelled(Kind::TimedOut);
      case IoWait::Stop:
        return cancelled(Kind::Stopped);
      case IoWait::Error:
        return cancelled(Kind::WaitFailed);
    }
  }
}

}  // namespace k4950::serial
