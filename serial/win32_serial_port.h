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
// - Pacing follows the link's own clock of the line (lineFreeAt_), as on
//   POSIX: a driver that takes bytes faster than the line carries them must
//   not let the download run ahead. FlushOutput waits for that clock and the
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

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>

#include "serial/serial_port.h"
#include "serial/win32_error.h"

namespace k4950::serial {

// The events a wait for input wakes for.
inline constexpr DWORD kInputEvents = EV_RXCHAR | EV_ERR | EV_BREAK;

class Win32SerialPort final : public SerialPort {
 public:
  // Takes an opened, configured port (FILE_FLAG_OVERLAPPED, kInputEvents set
  // with SetCommMask) and the claim that keeps other copies of the program
  // off it.
  Win32SerialPort(UniqueHandle port, UniqueHandle claim, std::stop_token stop);
  ~Win32SerialPort() override;

  bool WriteByte(std::uint8_t byte) override;
  bool FlushOutput() override;
  bool TransmitByte(std::uint8_t byte) override;
  bool ReadByteNoWait(std::uint8_t& byte, std::size_t& count) override;
  WaitResult WaitForInput(std::chrono::microseconds timeout) override;
  void ClosePort() override;
  OsError LastError() const override { return error_; }

  // Whether the object could make its events; the link checks this once.
  bool Ready() const { return stopEvent_ && ioEvent_ && waitEvent_; }

 private:
  using Clock = std::chrono::steady_clock;

  enum class Woken { Event, Deadline, Stop, Error };
  // How a wait for input sleeps; each falls back to the next where the
  // driver cannot do it.
  enum class InputWait { CommEvent, PendingRead, Poll };

  struct SignalStop {
    HANDLE event;
    void operator()() const noexcept { ::SetEvent(event); }
  };

  bool Usable();
  bool Fail(OsError error);   // this operation failed; the port may go on
  bool Latch(OsError error);  // the port failed: every later operation fails
  bool Stopped();

  // Sleeps until `event` is signalled (none: only time and Stop count), the
  // deadline passes or Stop is requested.
  Woken Sleep(HANDLE event, std::optional<Clock::time_point> deadline);
  bool SleepUntil(Clock::time_point deadline);
  // Finishes an overlapped read or write on ioOv_; cancels it on Stop.
  bool FinishIo(BOOL started, DWORD& transferred);
  // Reads what has arrived into the buffer: 1 when it holds bytes now, 0 when
  // nothing has arrived, -1 when the port failed (latched).
  int Fill();
  // One wait for input by each method: Event when input may have come,
  // or the reason the wait ended.
  Woken WaitForCommEvent(std::optional<Clock::time_point> deadline);
  Woken WaitWithPendingRead(std::optional<Clock::time_point> deadline);
  // The driver's error flags and queues; false when the port failed. The
  // queues read as unknown (nullopt) where the driver keeps no status.
  struct Queues {
    std::optional<DWORD> input;
    std::optional<DWORD> output;
  };
  bool CheckLine(Queues& queues);

  UniqueHandle port_;
  UniqueHandle claim_;
  UniqueHandle stopEvent_;
  UniqueHandle ioEvent_;
  UniqueHandle waitEvent_;
  std::stop_token stop_;
  std::optional<std::stop_callback<SignalStop>> signalStop_;
  OVERLAPPED ioOv_{};
  OVERLAPPED waitOv_{};
  DWORD waitMask_ = 0;
  InputWait inputWait_ = InputWait::CommEvent;
  bool waitPending_ = false;     // a WaitCommEvent is outstanding on waitOv_
  bool commStatusKnown_ = true;  // ClearCommError answers
  bool closed_ = false;
  std::optional<OsError> failure_;  // the latched reason
  OsError error_;
  Clock::time_point lineFreeAt_{};  // when the last byte written has left
  std::array<std::uint8_t, 256> received_{};
  std::size_t receivedNext_ = 0;
  std::size_t receivedEnd_ = 0;
};

}  // namespace k4950::serial
