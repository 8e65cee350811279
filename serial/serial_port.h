// The serial link: the only channel between the program and the instrument.
//
// Principles of operation
// - A port is opened for one transfer with the instrument's fixed line
//   settings (14400 baud, 8 data bits, no parity, one stop bit, DTR and RTS
//   raised, no flow control, raw binary) and closed at its end.
// - Every operation moves one byte. There is no framing, buffering, retry or
//   checksum here; the protocol is built on single bytes.
// - Nothing spins. Operations that must wait (room to write, the line to drain,
//   a byte to arrive) sleep in the operating system and wake at once for the
//   event or for the stop token given to OpenPort. A stopped wait fails.
// - A line error (framing error, break, overrun) latches: every later operation
//   on the port fails, so a corrupted byte never reaches a backup silently.
// - Failures carry the operating system's error for the user's detail text.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "os/os_error.h"

namespace k4950::serial {

// The 14400 baud line carries 1440 bytes a second: one start bit, eight data
// bits, one stop bit.
inline constexpr unsigned kBaudRate = 14400;
inline constexpr unsigned kBitsPerByte = 10;
// A byte's time rounded down to whole microseconds (694 us, 694.44 exactly):
// for rough measures (how long to gather, how far to run ahead). Anything
// that must not end before the line has carried its bytes uses LineTime.
inline constexpr std::chrono::microseconds kByteTime{1'000'000 * kBitsPerByte / kBaudRate};

// How long the line takes to carry `bytes` back to back, exactly, rounded up
// to the nanosecond: 694.44 us a byte never drifts, however many there are.
constexpr std::chrono::nanoseconds LineTime(std::uint64_t bytes) {
  return std::chrono::nanoseconds(static_cast<std::int64_t>(
      (bytes * kBitsPerByte * 1'000'000'000ULL + kBaudRate - 1) / kBaudRate));
}

// A duration for the user: "5 s", "2.5 s", "0.25 s".
std::string DecimalSeconds(std::chrono::milliseconds duration);

// How OpenPort ended. Every outcome but Opened leaves nothing open.
enum class OpenOutcome {
  Opened,
  OpenFailed,           // the device cannot be opened (missing, busy, no access)
  ReadSettingsFailed,   // its current line settings cannot be read
  WriteSettingsFailed,  // the new line settings cannot be applied
  SetTimeoutsFailed,    // its read/write time-outs cannot be set
};

enum class WaitResult {
  Ready,     // the awaited event happened
  TimedOut,  // the time given ran out first
  Stopped,   // the stop token was triggered
  Failed,    // the port failed (hang-up, line error, device gone); see LastError
};

// One open port. All operations but the destructor are made from one thread
// at a time; the stop token given to OpenPort may be triggered from any thread.
class SerialPort {
 public:
  virtual ~SerialPort() = default;  // closes the port if ClosePort was not called

  // Queues one byte behind any bytes still queued; returns once the port has
  // taken it (waiting for room if the far end holds the output back).
  virtual bool WriteByte(std::uint8_t byte) = 0;

  // Returns once every byte written before has left on the line. Drivers that
  // report "drained" at once (pseudo-terminals, some USB ports) are paced by
  // the link's own account of the line time, so a flush never returns ahead of
  // the line.
  virtual bool FlushOutput() = 0;

  // Returns at once with how much line time the output handed to the port
  // still needs: by the link's own clock of the line, or by the driver's
  // queue where it reports one and says more. Zero once everything has left.
  virtual bool OutputAhead(std::chrono::nanoseconds& ahead) = 0;

  // How long a write, a transmit or a flush may wait without the line taking
  // a byte before it fails as stalled (LastError says so); none: for as long
  // as it takes, until Stop. A far end that stops reading (a wedged USB
  // device, a full buffer that no one empties) then ends the transfer.
  virtual void SetOutputStallLimit(std::optional<std::chrono::milliseconds> limit) = 0;

  // Sends one byte, never overtaking a byte queued earlier, and returns at the
  // line's pace: at most a few dozen byte times (some 30 ms) of output are
  // ever in flight.
  virtual bool TransmitByte(std::uint8_t byte) = 0;

  // Returns at once. If a byte has arrived, hands over the oldest one and sets
  // count to 1; otherwise sets count to 0 and leaves `byte` exactly as it was.
  // A hang-up of the far end is a failure, not "nothing arrived".
  virtual bool ReadByteNoWait(std::uint8_t& byte, std::size_t& count) = 0;

  // Returns at once with what has arrived, oldest first, up to `into`'s
  // size, and up to the first byte for which `last` says true (none when
  // `last` is empty): `count` bytes of `into` are set, and what follows
  // them stays in the port. A count short of both says the port had no more
  // when it looked, so a caller that gathers bytes may wait before it asks
  // again. False when the port failed (LastError says why); the `count`
  // bytes handed over before the failure are valid all the same. Byte by
  // byte through ReadByteNoWait, unless the port can do better.
  virtual bool ReadNoWait(std::span<std::uint8_t> into, std::size_t& count,
                          const std::function<bool(std::uint8_t)>& last) {
    count = 0;
    while (count < into.size()) {
      std::size_t one = 0;
      if (!ReadByteNoWait(into[count], one)) return false;
      if (one == 0) break;
      const std::uint8_t byte = into[count++];
      if (last && last(byte)) break;
    }
    return true;
  }

  // Sleeps until a byte can be read, the time runs out, the stop token is
  // triggered or the port fails. A timeout of microseconds::max() waits
  // without limit.
  virtual WaitResult WaitForInput(std::chrono::microseconds timeout) = 0;

  // Sleeps for `duration` in the port's own wait, which the stop token and a
  // hang-up end at once: false when one of them did (or the port had
  // failed), true once the time is up. Nothing, at once, from a port that
  // has no such wait; the caller sleeps in a wait of its own.
  virtual std::optional<bool> Pause(std::chrono::microseconds duration) {
    (void)duration;
    return std::nullopt;
  }

  // Closes the port, discarding output still queued, so that it never hangs
  // on a line that does not drain. The port is dead afterwards.
  virtual void ClosePort() = 0;

  // The reason for the last failed operation.
  virtual os::OsError LastError() const = 0;
};

struct OpenResult {
  OpenOutcome outcome = OpenOutcome::OpenFailed;
  os::OsError error;                 // why, for every outcome but Opened
  std::unique_ptr<SerialPort> port;  // set exactly when outcome is Opened
};

// Opens ports by name. The system link takes "COMn:" names (resolved as the
// platform's port naming says) and, on POSIX, device paths.
//
// A port that is not a device: a TCP connection to a serial server (RFC 2217,
// or raw TCP where the server's own configuration sets the line). It is one
// more SerialPort behind this contract, built on PortCore as the POSIX and
// Win32 ports are, so the latch, the pacing and the receive buffer stay
// written once:
// - Its name is parsed where the other names are (port_names), into the same
//   value as a COM name or a device path, and the system link opens it:
//   callers keep one SerialLink and never learn which kind they hold.
// - The pacer needs only the OS calls it has today. A socket's queue says
//   nothing of the server's UART, so OutputQueued reports 0 and the pacer's
//   own clock of the line paces every byte (as on a pseudo-terminal); each
//   send is a system call and a segment, so the port takes runs
//   (TakesRuns), with Nagle off so that a run leaves at once. A flush then
//   returns no sooner than the server's line can have carried the bytes.
// - The latch needs a line error or a hang-up reported as such: a closed or
//   reset connection latches as a hang-up; RFC 2217 reports line errors in
//   its line-state notifications; raw TCP cannot see them, and says so in
//   the open trace, as a driver without error counts does.
// - The settings go out with RFC 2217's own commands and are checked against
//   the server's answers; the open outcomes keep their meaning.
// - Telnet's framing (the doubled 0xFF, option negotiation) is the network
//   port's, shared by every system; only the socket and its waits (the wake
//   descriptor beside it on POSIX, a socket event beside the stop event on
//   Win32) are written per system, as the devices' calls are.
class SerialLink {
 public:
  virtual ~SerialLink() = default;

  // Opens the named port exclusively and applies the line settings. `stop`
  // interrupts every wait of the opened port.
  virtual OpenResult OpenPort(const std::string& name, std::stop_token stop) = 0;
};

}  // namespace k4950::serial
