// The link's own clock of the line, which paces TransmitByte and FlushOutput
// on every backend.
//
// Principles of operation
// - Pseudo-terminals, some USB ports and wine take tens of kilobytes at once
//   and report "drained" at once, so the driver cannot be trusted to pace
//   the output. The pacer keeps its own account instead: every byte handed
//   to the driver leaves one byte time after the one before it, or one byte
//   time from now on an idle line.
// - The account is exact: a run of bytes that keeps the line busy is timed
//   from its first byte with LineTime of all of them, never by adding a
//   rounded byte time per byte, so that no flush of any length returns
//   before the line can have carried its last byte.
// - A port whose every write costs far more than a byte (a system call that
//   wakes the far end's reader) takes TransmitByte's bytes in runs: they
//   wait in the port while the driver still has kHeldRunFloor of output
//   ahead of the line and go to the driver together when TransmitByte would
//   pause, one write for every 288 bytes of a download. The line
//   carries them exactly as it would have: the driver never runs dry while
//   bytes wait, and the pause is the same.
// - The pacer only says how long to sleep; the backend sleeps, in a wait
//   that Stop ends.
// - Its clock is a parameter, so that the pacing is tested on a clock that
//   moves only when the test says. The pacer runs for every byte of a
//   download, so it is inline and reads the system clock once a byte.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "serial/serial_port.h"

namespace k4950::serial {

using PortClock = std::chrono::steady_clock;

// How far TransmitByte may run ahead of the line: some 222 ms. Stop does not
// wait for bytes already queued (closing the port discards them), and the
// end of a download waits for the line in any case. Every driver's queue
// holds far more (the kernel's serial and USB serial drivers some 4 KiB).
inline constexpr std::size_t kTransmitLeadBytes = 320;
inline constexpr auto kTransmitLead = LineTime(kTransmitLeadBytes);
// Once TransmitByte has run kTransmitLead ahead, it sleeps until only this
// much is left: 22 ms, so that a thread woken late on a loaded machine still
// finds the line busy. The gap between the two keeps the thread to one wake
// for every 288 bytes: each wake costs far more than a write, and with one
// every 8 bytes a download took some 2% of a core.
inline constexpr std::size_t kBacklogLowBytes = 32;
inline constexpr auto kBacklogLow = LineTime(kBacklogLowBytes);
// FlushOutput sleeps at most this long between looks at the driver's queue.
inline constexpr std::chrono::milliseconds kLongestQueueSleep{50};
// On a port that takes runs of bytes, TransmitByte holds its bytes back only
// while the driver has at least this much output ahead of the line, so that
// the line never runs dry for bytes that the program already has.
inline constexpr auto kHeldRunFloor = LineTime(4);

class LinePacer {
 public:
  // Where the pacer reads the time: the system's steady clock unless a test
  // gives one of its own.
  class Clock {
   public:
    virtual ~Clock() = default;
    virtual PortClock::time_point Now() const = 0;
  };

  explicit LinePacer(const Clock* clock = nullptr) : clock_(clock) {}

  // `count` bytes have been handed to the driver at once.
  void Written(std::size_t count = 1) { Record(Now(), count); }

  // One byte has been handed to the driver by TransmitByte: returns nothing
  // while at most kTransmitLead of output is ahead of the line, otherwise the
  // time until which TransmitByte pauses, when kBacklogLow is left.
  std::optional<PortClock::time_point> Transmitted() {
    const PortClock::time_point now = Now();
    Record(now, 1);
    if (lineFreeAt_ - now <= kTransmitLead) return std::nullopt;
    return PauseEnd();
  }

  // What TransmitByte does, on a port that takes runs of bytes, with the
  // run of `held` bytes it holds back (the newest just given): the same
  // pause as Transmitted once the run and the driver's output together are
  // more than kTransmitLead ahead of the line, the run handed over first;
  // otherwise the run is kept while the driver has kHeldRunFloor ahead.
  enum class Run { Keep, HandOver, HandOverAndPause };
  Run Held(std::size_t held) const {
    const PortClock::time_point now = Now();
    if (FreeAtWith(now, held) - now > kTransmitLead) return Run::HandOverAndPause;
    return lineFreeAt_ - now < kHeldRunFloor ? Run::HandOver : Run::Keep;
  }

  // Until when TransmitByte pauses once it has run kTransmitLead ahead: when
  // kBacklogLow is left.
  PortClock::time_point PauseEnd() const { return lineFreeAt_ - kBacklogLow; }

  // FlushOutput's first wait: when the line will have carried every byte
  // written, or nothing once it has.
  std::optional<PortClock::time_point> UntilCarried() const {
    if (Now() < lineFreeAt_) return lineFreeAt_;
    return std::nullopt;
  }

  // How much line time the bytes written still need: zero once carried.
  PortClock::duration Ahead() const {
    return std::max<PortClock::duration>(lineFreeAt_ - Now(), PortClock::duration{});
  }

  // FlushOutput's wait while the driver still holds `queued` bytes (they
  // went out later than this clock assumed): until they have left at the
  // line's rate, or kLongestQueueSleep from now if that comes first, so that
  // the queue is looked at again.
  PortClock::time_point UntilDrained(std::size_t queued) const {
    return Now() + std::min<PortClock::duration>(CeilToClock(LineTime(queued)), kLongestQueueSleep);
  }

  // `duration` in the clock's ticks, rounded up.
  static PortClock::duration CeilToClock(std::chrono::nanoseconds duration) {
    return std::chrono::ceil<PortClock::duration>(duration);
  }

 private:
  // Every byte written is sent once the line is free: on an idle line a new
  // run begins now, otherwise the bytes join the run under way, which the
  // line carries back to back from its first byte.
  void Record(PortClock::time_point now, std::size_t count) {
    if (now >= lineFreeAt_) {
      runStart_ = now;
      runBytes_ = 0;
    }
    runBytes_ += count;
    lineFreeAt_ = runStart_ + CeilToClock(LineTime(runBytes_));
  }
  // When the line would be free with `count` more bytes written now.
  PortClock::time_point FreeAtWith(PortClock::time_point now, std::size_t count) const {
    if (now >= lineFreeAt_) return now + CeilToClock(LineTime(count));
    return runStart_ + CeilToClock(LineTime(runBytes_ + count));
  }
  PortClock::time_point Now() const { return clock_ ? clock_->Now() : PortClock::now(); }

  const Clock* clock_;
  PortClock::time_point runStart_{};    // when the line began the run under way
  std::uint64_t runBytes_ = 0;          // the bytes of that run
  PortClock::time_point lineFreeAt_{};  // when the last byte written has left
};

}  // namespace k4950::serial
