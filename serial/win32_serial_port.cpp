#include "serial/win32_serial_port.h"

#include <algorithm>

namespace k4950::serial {

namespace {

constexpr DWORD kLineErrors = CE_FRAME | CE_BREAK | CE_OVERRUN | CE_RXOVER | CE_RXPARITY;

os::OsError LineError() {
  return os::MakeWin32Error(ERROR_OPERATION_ABORTED,
                            "a framing error, break or overrun corrupted the received data");
}

os::OsError StoppedError() { return os::MakeWin32Error(ERROR_CANCELLED); }

// The driver refuses reads and writes once fAbortOnError has tripped; any
// other failure is the port's own (a USB adapter unplugged, for one).
os::OsError IoError(DWORD code) {
  if (code == ERROR_OPERATION_ABORTED) return LineError();
  return os::MakeWin32Error(code);
}

// Whole milliseconds until `deadline`, rounded up so that a wait never ends
// early; INFINITE without one.
DWORD MillisecondsUntil(std::optional<PortClock::time_point> deadline) {
  if (!deadline) return INFINITE;
  auto left = *deadline - PortClock::now();
  if (left <= left.zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<DWORD>(std::min<long long>(ms, INFINITE - 1));
}

}  // namespace

Win32SerialPort::Win32SerialPort(os::UniqueHandle port, os::UniqueHandle claim,
                                 std::stop_token stop)
    : PortCore(os::MakeWin32Error(ERROR_INVALID_HANDLE, "the port is closed")),
      port_(std::move(port)),
      claim_(std::move(claim)),
      stopEvent_(::CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      ioEvent_(::CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      waitEvent_(::CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      stop_(std::move(stop)) {
  ioOv_.hEvent = ioEvent_.get();
  waitOv_.hEvent = waitEvent_.get();
  // Registered last: from here on a Stop, even one already requested, leaves
  // the stop event signalled for good.
  if (stopEvent_) signalStop_.emplace(stop_, SignalStop{stopEvent_.get()});
}

Win32SerialPort::~Win32SerialPort() { ClosePort(); }

bool Win32SerialPort::Stopped() { return Fail(StoppedError()); }

Win32SerialPort::Woken Win32SerialPort::Sleep(HANDLE event,
                                              std::optional<PortClock::time_point> deadline) {
  HANDLE handles[2] = {stopEvent_.get(), event};
  const DWORD count = event != nullptr ? 2 : 1;
  for (;;) {
    DWORD woken = WAIT_FAILED;
    {
      SleepMark asleep(*this);
      woken = ::WaitForMultipleObjects(count, handles, FALSE, MillisecondsUntil(deadline));
    }
    if (woken == WAIT_OBJECT_0) return Woken::Stop;
    if (woken == WAIT_OBJECT_0 + 1) return Woken::Event;
    if (woken == WAIT_TIMEOUT) {
      // The system's timer may end a wait a little before its time.
      if (deadline && PortClock::now() < *deadline) continue;
      return Woken::Deadline;
    }
    return Woken::Error;
  }
}

bool Win32SerialPort::SleepUntil(PortClock::time_point deadline) {
  switch (Sleep(nullptr, deadline)) {
    case Woken::Stop:
      return Stopped();
    case Woken::Error:
      return Latch(os::LastWin32Error());
    default:
      return true;
  }
}

class Win32SerialPort::PortIo final : public OverlappedOperation {
 public:
  explicit PortIo(Win32SerialPort& port) : port_(port) {}
  bool Result(DWORD& transferred, DWORD& error) override {
    if (::GetOverlappedResult(port_.port_.get(), &port_.ioOv_, &transferred, FALSE)) return true;
    error = ::GetLastError();
    return false;
  }
  bool AwaitResult(DWORD& transferred, DWORD& error) override {
    if (::GetOverlappedResult(port_.port_.get(), &port_.ioOv_, &transferred, TRUE)) return true;
    error = ::GetLastError();
    return false;
  }
  IoWait WaitForEvent(std::optional<PortClock::time_point> deadline) override {
    return Recorded(port_.Sleep(port_.ioEvent_.get(), deadline));
  }
  IoWait Pause(PortClock::time_point until) override {
    return Recorded(port_.Sleep(nullptr, until));
  }
  DWORD Cancel() override {
    ::CancelIoEx(port_.port_.get(), &port_.ioOv_);
    DWORD transferred = 0;
    if (!::GetOverlappedResult(port_.port_.get(), &port_.ioOv_, &transferred, TRUE)) return 0;
    return transferred;
  }
  DWORD WaitError() const { return waitError_; }

 private:
  IoWait Recorded(IoWait woken) {
    if (woken == IoWait::Error) waitError_ = ::GetLastError();
    return woken;
  }
  Win32SerialPort& port_;
  DWORD waitError_ = ERROR_SUCCESS;
};

bool Win32SerialPort::FinishIo(BOOL started, DWORD& transferred,
                               std::optional<PortClock::time_point> deadline) {
  const DWORD startError = started ? ERROR_SUCCESS : ::GetLastError();
  PortIo io(*this);
  const IoEnd end = FinishOverlapped(io, started != FALSE, startError, deadline);
  transferred = end.transferred;
  switch (end.kind) {
    case IoEnd::Kind::Done:
      return true;
    case IoEnd::Kind::Failed:
      return Latch(IoError(end.error));
    case IoEnd::Kind::Stopped:
      return Stopped();
    case IoEnd::Kind::TimedOut:
      return Stalled();
    case IoEnd::Kind::WaitFailed:
      return Latch(os::MakeWin32Error(io.WaitError()));
  }
  return Latch(os::MakeWin32Error(ERROR_GEN_FAILURE));
}

bool Win32SerialPort::WriteOne(std::uint8_t byte) {
  ::ResetEvent(ioEvent_.get());
  DWORD written = 0;
  // A write that the far end holds back fails once the stall limit is over.
  if (!FinishIo(::WriteFile(port_.get(), &byte, 1, nullptr, &ioOv_), written, StallDeadline())) {
    return false;
  }
  if (written != 1) return Latch(os::MakeWin32Error(ERROR_WRITE_FAULT, "the port took no byte"));
  return true;
}

bool Win32SerialPort::TransmitOne(std::uint8_t byte) {
  // Returns once the driver has sent the byte. With no hardware or software
  // flow control that is one byte time, so this wait needs no Stop.
  if (!::TransmitCommChar(port_.get(), static_cast<char>(byte))) {
    return Latch(IoError(::GetLastError()));
  }
  return true;
}

bool Win32SerialPort::CheckLine(Queues& queues) {
  queues = {};
  if (SimulatedLineErrors() > 0) return Latch(LineError());
  if (!commStatusKnown_) return true;
  DWORD errors = 0;
  COMSTAT status{};
  if (!::ClearCommError(port_.get(), &errors, &status)) {
    const DWORD code = ::GetLastError();
    // Some virtual ports keep no status; they have no line to corrupt either.
    if (code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION) {
      commStatusKnown_ = false;
      return true;
    }
    return Latch(os::MakeWin32Error(code));
  }
  if (errors & kLineErrors) return Latch(LineError());
  queues.input = status.cbInQue;
  queues.output = status.cbOutQue;
  return true;
}

bool Win32SerialPort::OutputQueued(std::size_t& queued) {
  Queues queues;
  if (!CheckLine(queues)) return false;
  queued = queues.output.value_or(0);
  return true;
}

bool Win32SerialPort::ReadArrived(std::span<std::uint8_t> into, std::size_t& got) {
  got = 0;
  // The error flags that come with the queue belong to the bytes in it.
  Queues queues;
  if (!CheckLine(queues)) return false;
  if (queues.input == 0u) return true;
  const auto room = static_cast<DWORD>(into.size());
  const DWORD wanted = std::min<DWORD>(queues.input.value_or(room), room);
  ::ResetEvent(ioEvent_.get());
  DWORD read = 0;
  if (!FinishIo(::ReadFile(port_.get(), into.data(), wanted, nullptr, &ioOv_), read)) return false;
  got = read;
  return true;
}

Win32SerialPort::Woken Win32SerialPort::WaitForCommEvent(
    std::optional<PortClock::time_point> deadline) {
  // A wait left outstanding by an earlier call that timed out is still good:
  // it completes for the next byte.
  if (!waitPending_) {
    ::ResetEvent(waitEvent_.get());
    waitMask_ = 0;
    if (::WaitCommEvent(port_.get(), &waitMask_, &waitOv_)) return Woken::Event;  // was pending
    const DWORD code = ::GetLastError();
    if (code != ERROR_IO_PENDING) {
      inputWait_ = InputWait::PendingRead;
      return Woken::Event;
    }
    waitPending_ = true;
  }
  const Woken woken = Sleep(waitEvent_.get(), deadline);
  if (woken != Woken::Event) return woken;
  DWORD ignored = 0;
  BOOL finished = ::GetOverlappedResult(port_.get(), &waitOv_, &ignored, FALSE);
  // The event may come a moment before the result (wine): the wait is
  // still under way, not failed. Look again shortly; it stays outstanding
  // for the next call should Stop or the deadline come first. A result that
  // has not come after kLongestResultLook is waited for: the event is
  // signalled, so that wait returns at once, with the wait's end as wine
  // gives it (a wait of its own that never ended hung 256-port uploads).
  const PortClock::time_point waitInstead = PortClock::now() + kLongestResultLook;
  while (!finished && ::GetLastError() == ERROR_IO_INCOMPLETE) {
    if (PortClock::now() >= waitInstead) {
      finished = ::GetOverlappedResult(port_.get(), &waitOv_, &ignored, TRUE);
      break;
    }
    PortClock::time_point until = PortClock::now() + kResultLookInterval;
    if (deadline) until = std::min(until, *deadline);
    const Woken paused = Sleep(nullptr, until);
    if (paused == Woken::Stop || paused == Woken::Error) return paused;
    if (deadline && PortClock::now() >= *deadline) return Woken::Deadline;
    finished = ::GetOverlappedResult(port_.get(), &waitOv_, &ignored, FALSE);
  }
  waitPending_ = false;
  if (!finished) {
    const DWORD code = ::GetLastError();
    // Nothing here changes the mask or cancels the wait while it runs: a
    // driver that aborts it cannot wait for events at all.
    if (code != ERROR_OPERATION_ABORTED) {
      Latch(IoError(code));
      return Woken::Error;
    }
    inputWait_ = InputWait::PendingRead;
  }
  // The driver may report a byte that the read before the wait took
  // already; the next look at the queue tells.
  return Woken::Event;
}

Win32SerialPort::Woken Win32SerialPort::WaitWithPendingRead(
    std::optional<PortClock::time_point> deadline) {
  ::ResetEvent(ioEvent_.get());
  DWORD got = 0;
  Woken woken = Woken::Event;
  if (!::ReadFile(port_.get(), ReceiveSpace().data(), 1, nullptr, &ioOv_)) {
    const DWORD code = ::GetLastError();
    if (code != ERROR_IO_PENDING) {
      Latch(IoError(code));
      return Woken::Error;
    }
    woken = Sleep(ioEvent_.get(), deadline);
    if (woken != Woken::Event) ::CancelIoEx(port_.get(), &ioOv_);
  }
  // After a cancellation too: the byte may have come first, and is kept.
  const BOOL finished = ::GetOverlappedResult(port_.get(), &ioOv_, &got, TRUE);
  const DWORD code = finished ? ERROR_SUCCESS : ::GetLastError();
  if (finished && got == 1) {
    Received(1);
    return Woken::Event;
  }
  if (woken != Woken::Event) return woken;  // cancelled for Stop or the deadline
  if (!finished) {
    if (code == ERROR_OPERATION_ABORTED) return Woken::Event;  // look again
    Latch(IoError(code));
    return Woken::Error;
  }
  // The read returned at once with nothing, as the time-outs say: this
  // driver cannot hold a read either.
  inputWait_ = InputWait::Poll;
  return Woken::Event;
}

// A driver that can neither report events nor hold a read: look again every
// few byte times. No known port comes here.
Win32SerialPort::Woken Win32SerialPort::WaitByPolling(
    std::optional<PortClock::time_point> deadline) {
  auto next = PortClock::now() + 8 * kByteTime;
  if (deadline && *deadline < next) next = *deadline;
  const Woken woken = Sleep(nullptr, next);
  if (woken == Woken::Deadline && (!deadline || PortClock::now() < *deadline)) return Woken::Event;
  return woken;
}

WaitResult Win32SerialPort::WaitForArrival(std::optional<PortClock::time_point> deadline) {
  for (;;) {
    if (stop_.stop_requested()) {
      Stopped();
      return WaitResult::Stopped;
    }
    switch (FillReceived()) {
      case Arrival::Failed:
        return WaitResult::Failed;
      case Arrival::Bytes:
        return WaitResult::Ready;
      case Arrival::Nothing:
        break;
    }
    Woken woken = Woken::Event;
    switch (inputWait_) {
      case InputWait::CommEvent:
        woken = WaitForCommEvent(deadline);
        break;
      case InputWait::PendingRead:
        woken = WaitWithPendingRead(deadline);
        if (HasReceived()) return WaitResult::Ready;
        break;
      case InputWait::Poll:
        woken = WaitByPolling(deadline);
        break;
    }
    switch (woken) {
      case Woken::Event:
        continue;
      case Woken::Deadline:
        return WaitResult::TimedOut;
      case Woken::Stop:
        Stopped();
        return WaitResult::Stopped;
      case Woken::Error:
        if (!Latched()) Latch(os::LastWin32Error());
        return WaitResult::Failed;
    }
  }
}

void Win32SerialPort::CloseDevice() {
  // Unregistered first: the callback may be signalling the stop event.
  signalStop_.reset();
  if (port_) {
    if (waitPending_) {
      // Changing the mask completes an outstanding WaitCommEvent; its
      // OVERLAPPED must not go before the driver is done with it.
      ::SetCommMask(port_.get(), 0);
      ::CancelIoEx(port_.get(), &waitOv_);
      DWORD ignored = 0;
      ::GetOverlappedResult(port_.get(), &waitOv_, &ignored, TRUE);
      waitPending_ = false;
    }
    // Discard what is still queued, so that closing never waits for a line
    // that does not drain.
    ::PurgeComm(port_.get(), PURGE_TXABORT | PURGE_TXCLEAR);
    port_.reset();
  }
  claim_.reset();
}

}  // namespace k4950::serial
