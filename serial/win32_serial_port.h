// The Win32 serial port: one open COM device, configured by the link's
// OpenPort.
//
// Principles of operation
// - The port is opened for overlapped I/O, so that every wait (a write the
//   far end holds back, a byte to arrive, the line to drain) is a
//   WaitForMultipleObjects on the operation and on a stop event that a
//   stop_callback signals: Stop ends any wait at once and nothing spins.
// - Reads never wait in the driver: a read asks only for the bytes that the
//   driver's input queue holds (the time-outs make ReadFile return at once,
//   but wine queues an overlapped read of an empty port until a byte comes).
//   A wait for input is a WaitCommEvent for EV_RXCHAR, which the driver
//   remembers when it comes between a read and the wait. Where the driver
//   ends that wait at once as aborted (wine on a pseudo-terminal), the wait
//   is an overlapped read of one byte instead, which such a driver holds
//   until a byte comes, and which Stop or the deadline cancel.
// - The policy (latch, pacing by the link's own clock of the line, the
//   receive buffer) is PortCore's. FlushOutput waits for that clock and the
//   driver's output queue instead of FlushFileBuffers, which no Stop could
//   interrupt on a line that does not drain.
// - A line error latches. The driver's own latch (fAbortOnError) fails the
//   next read or write; ClearCommError, which the link calls to see the
//   queues, clears the driver's latch, so the errors it reports latch here.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>

#include "os/win32_error.h"
#include "serial/port_core.h"
#include "serial/win32_overlapped.h"

namespace k4950::serial {

// The events a wait for input wakes for.
inline constexpr DWORD kInputEvents = EV_RXCHAR | EV_ERR | EV_BREAK;

class Win32SerialPort final : public PortCore {
 public:
  // Takes an opened, configured port (FILE_FLAG_OVERLAPPED, kInputEvents set
  // with SetCommMask) and the claim that keeps other copies of the program
  // off it.
  Win32SerialPort(os::UniqueHandle port, os::UniqueHandle claim, std::stop_token stop);
  ~Win32SerialPort() override;

  // Whether the object could make its events; the link checks this once.
  bool Ready() const { return stopEvent_ && ioEvent_ && waitEvent_; }

 private:
  using Woken = IoWait;
  // How a wait for input sleeps; each falls back to the next where the
  // driver cannot do it.
  enum class InputWait { CommEvent, PendingRead, Poll };

  struct SignalStop {
    HANDLE event;
    void operator()() const noexcept { ::SetEvent(event); }
  };

  bool WriteOne(std::uint8_t byte) override;
  bool TransmitOne(std::uint8_t byte) override;
  bool SleepUntil(PortClock::time_point deadline) override;
  bool OutputQueued(std::size_t& queued) override;
  bool ReadArrived(std::span<std::uint8_t> into, std::size_t& got) override;
  WaitResult WaitForArrival(std::optional<PortClock::time_point> deadline) override;
  void CloseDevice() override;

  bool Stopped();
  // Sleeps until `event` is signalled (none: only time and Stop count), the
  // deadline passes or Stop is requested.
  Woken Sleep(HANDLE event, std::optional<PortClock::time_point> deadline);
  // Finishes an overlapped read or write on ioOv_ (FinishOverlapped): a
  // write is cancelled at the stall limit, either on Stop.
  bool FinishIo(BOOL started, DWORD& transferred,
                std::optional<PortClock::time_point> deadline = std::nullopt);
  // The operation on ioOv_, as FinishOverlapped sees it.
  class PortIo;
  // One wait for input by each method: Event when input may have come,
  // or the reason the wait ended.
  Woken WaitForCommEvent(std::optional<PortClock::time_point> deadline);
  Woken WaitWithPendingRead(std::optional<PortClock::time_point> deadline);
  Woken WaitByPolling(std::optional<PortClock::time_point> deadline);
  // The driver's error flags and queues; false when the port failed. The
  // queues read as unknown (nullopt) where the driver keeps no status.
  struct Queues {
    std::optional<DWORD> input;
    std::optional<DWORD> output;
  };
  bool CheckLine(Queues& queues);

  os::UniqueHandle port_;
  os::UniqueHandle claim_;
  os::UniqueHandle stopEvent_;
  os::UniqueHandle ioEvent_;
  os::UniqueHandle waitEvent_;
  std::stop_token stop_;
  std::optional<std::stop_callback<SignalStop>> signalStop_;
  OVERLAPPED ioOv_{};
  OVERLAPPED waitOv_{};
  DWORD waitMask_ = 0;
  InputWait inputWait_ = InputWait::CommEvent;
  bool waitPending_ = false;     // a WaitCommEvent is outstanding on waitOv_
  bool commStatusKnown_ = true;  // ClearCommError answers
};

}  // namespace k4950::serial
