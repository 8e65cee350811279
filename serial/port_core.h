// What every serial backend does alike, written once above their OS calls:
// the base of the Linux and the Win32 port.
//
// Principles of operation
// - The policy is here: when an operation is refused, when the port
//   latches, how output is paced (LinePacer), how received bytes are handed
//   out, how a time-out becomes a deadline. A backend supplies only the OS
//   calls below and reports what they did.
// - A failed operation records its reason (Fail); the port may go on. A
//   port that has failed (a hang-up, a device error, a line error) latches
//   (Latch): every later operation fails with the same reason, and bytes
//   received but not handed out are dropped, so that a corrupted byte never
//   reaches a backup silently.
// - Received bytes are read in bursts into a small buffer and handed out one
//   per call, so that a burst costs one system call. On a backend that
//   takes runs, TransmitByte's bytes go out the same way in reverse (see
//   LinePacer): held in the port and handed to the driver as a run before
//   any other output, before a flush and when TransmitByte pauses; ClosePort
//   and a latch discard them with the rest of the output.
// - Stop is the backend's: its waits wake for the stop token, and a stopped
//   wait fails. Work that needs no wait goes on after Stop.
// - A wait for the driver to take output (room to write, a queue to drain)
//   that sees no progress for the stall limit fails as stalled; the pacer's
//   own pauses are the line's time, never a stall.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "serial/line_pacer.h"
#include "serial/serial_port.h"

namespace k4950::serial {

// When a wait of `timeout` that begins at `now` ends: nothing for
// microseconds::max() or a timeout beyond the clock's range (a wait without
// limit).
std::optional<PortClock::time_point> DeadlineAfter(std::chrono::microseconds timeout,
                                                   PortClock::time_point now);

class PortCore : public SerialPort {
 public:
  bool WriteByte(std::uint8_t byte) final;
  bool FlushOutput() final;
  bool OutputAhead(std::chrono::nanoseconds& ahead) final;
  void SetOutputStallLimit(std::optional<std::chrono::milliseconds> limit) final {
    stallLimit_ = limit;
  }
  bool TransmitByte(std::uint8_t byte) final;
  bool ReadByteNoWait(std::uint8_t& byte, std::size_t& count) final;
  bool ReadNoWait(std::span<std::uint8_t> into, std::size_t& count,
                  const std::function<bool(std::uint8_t)>& last) final;
  WaitResult WaitForInput(std::chrono::microseconds timeout) final;
  std::optional<bool> Pause(std::chrono::microseconds duration) final;
  void ClosePort() final;
  os::OsError LastError() const final { return error_; }

  // Test hook: counts one line error more than the line has had, as a UART
  // does after a corrupted byte, so that the backend latches the port the
  // next time it looks at the line. Pseudo-terminals and wine's ports have
  // no line to corrupt; this lets the tests reach the latch on every
  // backend. May be called from any thread.
  void SimulateLineErrorForTesting() { simulatedLineErrors_.fetch_add(1); }

  // Test hook: whether a thread sleeps in one of the backend's OS waits, so
  // that a test can request Stop while an operation really waits (wine shows
  // no thread's system call). May be called from any thread.
  bool SleepingForTesting() const { return sleeping_.load() > 0; }

 protected:
  // `closedError` is what operations on a closed port fail with; `clock`
  // paces the line (none: the system's steady clock).
  explicit PortCore(os::OsError closedError, const LinePacer::Clock* clock = nullptr);

  // The OS calls. Each returns false once it has recorded the reason (Fail,
  // or Latch where the port failed).

  // Hands one byte to the driver behind those queued before, waiting for
  // room while the far end holds the output back.
  virtual bool WriteOne(std::uint8_t byte) = 0;
  // Sends one byte for TransmitByte; a driver with a call of its own for
  // that may use it, as long as it never overtakes a queued byte.
  virtual bool TransmitOne(std::uint8_t byte) { return WriteOne(byte); }
  // Whether TransmitByte's bytes go to the driver in runs (WriteRun) rather
  // than one by one (TransmitOne): for a driver whose every write costs far
  // more than a byte's worth of work.
  virtual bool TakesRuns() const { return false; }
  // Hands `bytes` to the driver behind those queued before, as WriteOne
  // does each of them.
  virtual bool WriteRun(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t byte : bytes) {
      if (!WriteOne(byte)) return false;
    }
    return true;
  }
  // Sleeps until `deadline`, or until Stop (which fails).
  virtual bool SleepUntil(PortClock::time_point deadline) = 0;
  // How many bytes the driver still holds for the line: 0 where it cannot
  // tell.
  virtual bool OutputQueued(std::size_t& queued) = 0;
  // Reads what has arrived into `into` without waiting: `got` is 0 when
  // nothing has. A hang-up is a failure.
  virtual bool ReadArrived(std::span<std::uint8_t> into, std::size_t& got) = 0;
  // Sleeps until input may have come (nothing is buffered), the deadline
  // (none: without limit), Stop or a failure.
  virtual WaitResult WaitForArrival(std::optional<PortClock::time_point> deadline) = 0;
  // Releases the device, discarding output still queued. Called once, by
  // ClosePort; each backend's destructor calls ClosePort, as this class's
  // destructor can no longer reach the backend.
  virtual void CloseDevice() = 0;

  // Until when a wait for the driver to take output may last before the
  // operation fails as stalled (Stalled): the stall limit from now on, or
  // nothing without one.
  std::optional<PortClock::time_point> StallDeadline() const;
  bool Stalled();  // fails this operation: the far end took nothing in time

  bool Fail(os::OsError error);   // this operation failed; the port may go on
  bool Latch(os::OsError error);  // the port failed: every later operation fails
  bool Latched() const { return failure_.has_value(); }
  int SimulatedLineErrors() const { return simulatedLineErrors_.load(); }

  // For backends whose waits read into the buffer themselves.
  enum class Arrival { Bytes, Nothing, Failed };
  Arrival FillReceived();  // ReadArrived into the empty buffer
  bool HasReceived() const { return receivedNext_ != receivedEnd_; }
  std::span<std::uint8_t> ReceiveSpace() { return received_; }
  void Received(std::size_t count);  // `count` bytes were read into ReceiveSpace()

  // Marks a thread asleep in an OS wait for SleepingForTesting while it
  // lives.
  class SleepMark {
   public:
    explicit SleepMark(const PortCore& core) : sleeping_(core.sleeping_) { sleeping_.fetch_add(1); }
    ~SleepMark() { sleeping_.fetch_sub(1); }
    SleepMark(const SleepMark&) = delete;
    SleepMark& operator=(const SleepMark&) = delete;

   private:
    std::atomic<int>& sleeping_;
  };

 private:
  bool Usable();
  bool TransmitInRun(std::uint8_t byte);
  bool HandOverHeld();  // the held run to the driver

  os::OsError closedError_;
  LinePacer pacer_;
  // TransmitByte's bytes not yet handed to the driver. The lead bounds the
  // run; a full one goes all the same.
  std::array<std::uint8_t, kTransmitLeadBytes> held_{};
  std::size_t heldCount_ = 0;
  bool closed_ = false;
  std::optional<os::OsError> failure_;  // the latched reason
  std::optional<std::chrono::milliseconds> stallLimit_;
  os::OsError error_;
  std::array<std::uint8_t, 256> received_{};
  std::size_t receivedNext_ = 0;
  std::size_t receivedEnd_ = 0;
  std::atomic<int> simulatedLineErrors_{0};
  mutable std::atomic<int> sleeping_{0};
};

}  // namespace k4950::serial
