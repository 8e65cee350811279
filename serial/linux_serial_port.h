// The Linux serial port: one open tty, configured by the link's OpenPort.
// The policy (latch, pacing, the receive buffer) is PortCore's; this is the
// port's OS calls.
//
// Principles of operation
// - The descriptor stays non-blocking; every wait is a ppoll on the port and
//   on a wake descriptor (an eventfd) that a stop_callback signals, so Stop
//   ends any wait at once and nothing spins.
// - A line error shows in the driver's error counters (TIOCGICOUNT), read
//   when data has come: any that moved since the port was opened latch it.
// - A look for received bytes that follows a read which emptied the driver
//   is a poll, which tells in one call both that nothing has come and that
//   the port has not hung up; an empty read would need a poll as well.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>

#include "os/posix_fd.h"
#include "serial/port_core.h"

namespace k4950::serial {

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

class LinuxSerialPort final : public PortCore {
 public:
  // Takes an opened, configured port. `baseline` is nothing when the driver
  // keeps no error counters.
  LinuxSerialPort(os::UniqueFd port, os::UniqueFd wake, std::stop_token stop,
                  std::optional<LineErrorCounts> baseline);
  ~LinuxSerialPort() override;

 private:
  enum class Woken { Port, Deadline, Stop, HangUp, Error };

  struct WakeOnStop {
    int fd;
    void operator()() const noexcept;
  };

  bool WriteOne(std::uint8_t byte) override;
  // Every write is a system call that also wakes the far end's reader.
  bool TakesRuns() const override { return true; }
  bool WriteRun(std::span<const std::uint8_t> bytes) override;
  bool SleepUntil(PortClock::time_point deadline) override;
  bool OutputQueued(std::size_t& queued) override;
  bool ReadArrived(std::span<std::uint8_t> into, std::size_t& got) override;
  WaitResult WaitForArrival(std::optional<PortClock::time_point> deadline) override;
  void CloseDevice() override;

  // Sleeps in ppoll until `events` on the port, the deadline, Stop or a
  // hang-up. `pollErrno` is set when ppoll itself failed.
  Woken Sleep(short events, std::optional<PortClock::time_point> deadline, int& pollErrno);
  bool HandleWoken(Woken woken, int pollErrno);
  bool HungUp() const;
  bool LineErrorSinceOpen(os::OsError& error);

  os::UniqueFd port_;
  os::UniqueFd wake_;
  std::stop_token stop_;
  std::optional<std::stop_callback<WakeOnStop>> wakeOnStop_;
  std::optional<LineErrorCounts> baseline_;
  bool outputQueueKnown_ = true;  // TIOCOUTQ answers; false after ENOTTY/EINVAL
  bool lastReadShort_ = false;    // the last read brought bytes, fewer than it could take
};

}  // namespace k4950::serial
