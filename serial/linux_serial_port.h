// The Linux serial port: one open tty, configured by the link's OpenPort.
//
// Principles of operation
// - The descriptor stays non-blocking; every wait is a ppoll on the port and
//   on a wake descriptor (an eventfd) that a stop_callback signals, so Stop
//   ends any wait at once and nothing spins.
// - Pacing follows the link's own clock of the line (lineFreeAt), because
//   pseudo-terminals and some USB ports take tens of kilobytes and report
//   "drained" at once. Each byte written moves the clock one byte time on.
// - Received bytes are read in bursts into a small buffer and handed out one
//   per call, so a burst costs one system call.
// - A hang-up, a device error or a line error latches: the port has failed
//   and every later operation fails with the same reason.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "serial/posix_fd.h"
#include "serial/serial_port.h"

namespace k4950::serial {

// How far TransmitByte may run ahead of the line: some 28 ms, so that Stop
// and the end of a download never wait long for bytes already queued.
inline constexpr auto kTransmitLead = 40 * kByteTime;

// The receiver's error counters that matter (TIOCGICOUNT).
struct LineErrorCounts {
  int frame = 0;
  int brk = 0;
  int overrun = 0;
  int bufOverrun = 0;
};

// Reads the counters. Returns 0 or the errno (ENOTTY or EINVAL where the
// driver keeps none, as pseudo-terminals).
int ReadLineErrorCounts(int fd, LineErrorCounts& counts);

class LinuxSerialPort final : public SerialPort {
 public:
  // Takes an opened, configured port. `baseline` is nothing when the driver
  // keeps no error counters.
  LinuxSerialPort(UniqueFd port, UniqueFd wake, std::stop_token stop,
                  std::optional<LineErrorCounts> baseline);
  ~LinuxSerialPort() override;

  bool WriteByte(std::uint8_t byte) override;
  bool FlushOutput() override;
  bool TransmitByte(std::uint8_t byte) override;
  bool ReadByteNoWait(std::uint8_t& byte, std::size_t& count) override;
  WaitResult WaitForInput(std::chrono::microseconds timeout) override;
  void ClosePort() override;
  OsError LastError() const override { return error_; }

  // Test hook: counts one framing error more than the line has had, as a UART
  // does after a corrupted byte, so that the next read that gets data latches
  // the port. Pseudo-terminals have no line to corrupt; this lets the tests
  // reach the latch on this backend. May be called from any thread.
  void SimulateLineErrorForTesting() { simulatedFrameErrors_.fetch_add(1); }

 private:
  using Clock = std::chrono::steady_clock;

  enum class Woken { Port, Deadline, Stop, HangUp, Error };

  struct WakeOnStop {
    int fd;
    void operator()() const noexcept;
  };

  bool Usable();
  bool Fail(OsError error);   // this operation failed; the port may go on
  bool Latch(OsError error);  // the port failed: every later operation fails
  bool HandleWoken(Woken woken, int pollErrno);

  // Sleeps in ppoll until `events` on the port, the deadline, Stop or a
  // hang-up. `pollErrno` is set when ppoll itself failed.
  Woken Sleep(short events, std::optional<Clock::time_point> deadline, int& pollErrno);
  bool SleepUntil(Clock::time_point deadline);
  bool WriteOne(std::uint8_t byte);
  bool HungUp() const;
  bool LineErrorSinceOpen(OsError& error);
  int OutputQueued(OsError& error);

  UniqueFd port_;
  UniqueFd wake_;
  std::stop_token stop_;
  std::optional<std::stop_callback<WakeOnStop>> wakeOnStop_;
  std::optional<LineErrorCounts> baseline_;
  std::atomic<int> simulatedFrameErrors_{0};
  bool outputQueueKnown_ = true;  // TIOCOUTQ answers; false after ENOTTY/EINVAL
  bool closed_ = false;
  std::optional<OsError> failure_;  // the latched reason
  OsError error_;
  Clock::time_point lineFreeAt_{};  // when the last byte written has left
  std::array<std::uint8_t, 256> received_{};
  std::size_t receivedNext_ = 0;
  std::size_t receivedEnd_ = 0;
};

}  // namespace k4950::serial
