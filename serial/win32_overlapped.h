// How the Win32 port finishes an overlapped read or write: waits for its
// event, then for its result, which may come a moment after the event (wine
// signals the event first), never taking a pending operation for a failed
// one; cancels it on Stop or at a deadline, and waits for the cancellation,
// since the OVERLAPPED must outlive the operation.
//
// The operation's calls are behind OverlappedOperation, so that a test can
// play a driver that signals before its result is ready.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <optional>

#include "serial/line_pacer.h"

namespace k4950::serial {

// How a wait of the port ended.
enum class IoWait { Event, Deadline, Stop, Error };

class OverlappedOperation {
 public:
  virtual ~OverlappedOperation() = default;
  // GetOverlappedResult without waiting: true once the operation has
  // finished well, with what it moved; otherwise its error
  // (ERROR_IO_INCOMPLETE while it is still under way).
  virtual bool Result(DWORD& transferred, DWORD& error) = 0;
  // Sleeps until the operation's event is signalled, the deadline (none:
  // without limit) or Stop.
  virtual IoWait WaitForEvent(std::optional<PortClock::time_point> deadline) = 0;
  // GetOverlappedResult waiting, once the event has come: the result as the
  // system gives it then (the signalled event ends the wait at once).
  virtual bool AwaitResult(DWORD& transferred, DWORD& error) = 0;
  // Sleeps until `until` or Stop.
  virtual IoWait Pause(PortClock::time_point until) = 0;
  // Cancels the operation and waits until the driver is done with it;
  // returns what it moved all the same.
  virtual DWORD Cancel() = 0;
};

struct IoEnd {
  enum class Kind { Done, Failed, Stopped, TimedOut, WaitFailed };
  Kind kind = Kind::Failed;
  DWORD transferred = 0;  // Done: what the operation moved
  DWORD error = 0;        // Failed: the operation's error
};

// Finishes an operation that ReadFile or WriteFile started: `started` is
// what the call returned, `startError` GetLastError() after it. At
// `deadline` (none: without limit) an operation still under way is
// cancelled, and times out unless it moved something first.
IoEnd FinishOverlapped(OverlappedOperation& operation, bool started, DWORD startError,
                       std::optional<PortClock::time_point> deadline);

// How long the port waits between two looks at a result that its event has
// announced and that has not come yet.
inline constexpr std::chrono::milliseconds kResultLookInterval{1};
// How long the port looks for a result that its event has announced before
// it waits for it instead: wine 8 can mark a WaitCommEvent pending after it
// has ended, and the result then never comes of itself.
inline constexpr std::chrono::milliseconds kLongestResultLook{20};

}  // namespace k4950::serial
