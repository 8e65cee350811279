/*
 * Puts pacing, buffering and error keeping between the public byte calls and a backend's virtual
 * OS calls. Reads, writes, waits and pauses first ask Usable, which refuses a closed or latched
 * port. Output then passes through the held run, which goes to the driver before any other byte so
 * that the order is kept, and the pacer is told of what was written. Input is taken from
 * received_, which is refilled through ReadArrived only once it is empty.
 */
#include "serial/port_core.h"

#include <algorithm>
#include <string>
#include <utility>

namespace k4950::serial {

std::optional<PortClock::time_point> DeadlineAfter(std::chrono::microseconds timeout,
                                                   PortClock::time_point now) {
  if (timeout == std::chrono::microseconds::max()) return std::nullopt;
  // Comparing with the room left before the clock's maximum keeps the addition below from
  // overflowing.
  const auto room =
      std::chrono::duration_cast<std::chrono::microseconds>(PortClock::time_point::max() - now);
  if (timeout >= room) return std::nullopt;
  return now + timeout;
}

PortCore::PortCore(os::OsError closedError, const LinePacer::Clock* clock)
    : closedError_(std::move(closedError)), pacer_(clock) {}

bool PortCore::Usable() {
  // Closed comes before latched: a port that failed and was then closed reports the closed error.
  if (closed_) return Fail(closedError_);
  if (failure_) return Fail(*failure_);
  return true;
}

bool PortCore::Fail(os::OsError error) {
  error_ = std::move(error);
  return false;
}

bool PortCore::Latch(os::OsError error) {
  failure_ = error;
  receivedNext_ = receivedEnd_ = 0;
  heldCount_ = 0;
  return Fail(std::move(error));
}

bool PortCore::WriteByte(std::uint8_t byte) {
  if (!Usable() || !HandOverHeld() || !WriteOne(byte)) return false;
  pacer_.Written();
  return true;
}

bool PortCore::TransmitByte(std::uint8_t byte) {
  if (!Usable()) return false;
  if (TakesRuns()) return TransmitInRun(byte);
  if (!TransmitOne(byte)) return false;
  const auto pause = pacer_.Transmitted();
  return !pause || SleepUntil(*pause);
}

bool PortCore::TransmitInRun(std::uint8_t byte) {
  // There is room for this byte: a run that fills the array is handed over below before the next
  // call.
  held_[heldCount_++] = byte;
  const LinePacer::Run run = pacer_.Held(heldCount_);
  if (run == LinePacer::Run::Keep && heldCount_ < held_.size()) return true;
  if (!HandOverHeld()) return false;
  return run != LinePacer::Run::HandOverAndPause || SleepUntil(pacer_.PauseEnd());
}

bool PortCore::HandOverHeld() {
  if (heldCount_ == 0) return true;
  // Emptied before the write, so a run that fails is dropped rather than sent again by the next
  // output.
  const std::size_t count = std::exchange(heldCount_, 0);
  if (!WriteRun(std::span<const std::uint8_t>(held_.data(), count))) return false;
  pacer_.Written(count);
  return true;
}

bool PortCore::FlushOutput() {
  if (!Usable() || !HandOverHeld()) return false;
  // The driver's queue must shrink within the stall limit, counted from the
  // moment the line clock says everything should have left.
  std::optional<std::size_t> lastQueued;
  std::optional<PortClock::time_point> stallAt;
  for (;;) {
    // The line clock first: drivers that drain at once are not trusted alone.
    if (const auto carried = pacer_.UntilCarried(); carried && !SleepUntil(*carried)) return false;
    std::size_t queued = 0;
    if (!OutputQueued(queued)) return false;
    if (queued == 0) return true;
    // Only a shrinking queue renews the limit. With 40, 40 and 25 bytes queued in turn, the first
    // look sets the deadline, the second keeps it and the third starts it afresh.
    if (!lastQueued || queued < *lastQueued) stallAt = StallDeadline();
    lastQueued = queued;
    PortClock::time_point wake = pacer_.UntilDrained(queued);
    if (stallAt) {
      if (PortClock::now() >= *stallAt) return Stalled();
      wake = std::min(wake, *stallAt);
    }
    if (!SleepUntil(wake)) return false;
  }
}

bool PortCore::OutputAhead(std::chrono::nanoseconds& ahead) {
  ahead = {};
  if (!Usable() || !HandOverHeld()) return false;
  std::size_t queued = 0;
  if (!OutputQueued(queued)) return false;
  // The larger of the two estimates, not their sum, as both may count the same bytes.
  ahead = std::max<std::chrono::nanoseconds>(pacer_.Ahead(), LineTime(queued));
  return true;
}

std::optional<PortClock::time_point> PortCore::StallDeadline() const {
  if (!stallLimit_) return std::nullopt;
  return PortClock::now() + *stallLimit_;
}

bool PortCore::Stalled() {
  // Needs a stall limit to be set; callers get here only past a deadline that StallDeadline made
  // from one.
  return Fail(os::OsError{-1, "The instrument took nothing for " + DecimalSeconds(*stallLimit_) +
                                  ": it has stopped reading, or the line is held."});
}

std::string DecimalSeconds(std::chrono::milliseconds duration) {
  const auto count = duration.count();
  std::string seconds = std::to_string(count / 1000);
  if (count % 1000 != 0) {
    // Adding 1000 keeps the leading zeros: for 1050 ms, "1050" loses its first digit to give
    // "050", then its last zero, and the result is "1.05 s". A whole 2000 ms gives "2 s".
    std::string fraction = std::to_string(1000 + count % 1000).substr(1);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    seconds += "." + fraction;
  }
  return seconds + " s";
}

PortCore::Arrival PortCore::FillReceived() {
  // Writes from the start of the buffer, so it must be called only when everything received has
  // been handed out.
  std::size_t got = 0;
  if (!ReadArrived(received_, got)) return Arrival::Failed;
  if (got == 0) return Arrival::Nothing;
  Received(got);
  return Arrival::Bytes;
}

void PortCore::Received(std::size_t count) {
  receivedNext_ = 0;
  receivedEnd_ = count;
}

bool PortCore::ReadByteNoWait(std::uint8_t& byte, std::size_t& count) {
  count = 0;
  if (!Usable()) return false;
  if (!HasReceived()) {
    const Arrival arrival = FillReceived();
    // Nothing arrived is a success with `count` 0; only a failed read returns false.
    if (arrival != Arrival::Bytes) return arrival == Arrival::Nothing;
  }
  byte = received_[receivedNext_++];
  count = 1;
  return true;
}

// What the buffer holds, then the driver's, a buffer at a time, until a read
// brings less than a buffer: the read after a short one would find nothing,
// or bytes that a caller who gathers them waits for anyway.
bool PortCore::ReadNoWait(std::span<std::uint8_t> into, std::size_t& count,
                          const std::function<bool(std::uint8_t)>& last) {
  count = 0;
  if (!Usable()) return false;
  for (bool readShort = false;;) {
    while (HasReceived() && count < into.size()) {
      const std::uint8_t byte = received_[receivedNext_++];
      into[count++] = byte;
      // The byte that `last` accepts is stored and counted; those behind it stay buffered for the
      // next call.
      if (last && last(byte)) return true;
    }
    if (count == into.size() || readShort) return true;
    const Arrival arrival = FillReceived();
    // Bytes already copied stay counted in `count`, even when this read fails.
    if (arrival != Arrival::Bytes) return arrival == Arrival::Nothing;
    // A full 256 bytes may have more behind them and lead to another read; 100 bytes make this the
    // last.
    readShort = receivedEnd_ < received_.size();
  }
}

WaitResult PortCore::WaitForInput(std::chrono::microseconds timeout) {
  if (!Usable()) return WaitResult::Failed;
  if (HasReceived()) return WaitResult::Ready;
  return WaitForArrival(DeadlineAfter(timeout, PortClock::now()));
}

std::optional<bool> PortCore::Pause(std::chrono::microseconds duration) {
  if (!Usable()) return false;
  return SleepUntil(PortClock::now() + duration);
}

void PortCore::ClosePort() {
  if (closed_) return;
  // Set before the device is released, so a second call returns above and CloseDevice runs once.
  closed_ = true;
  CloseDevice();
  receivedNext_ = receivedEnd_ = 0;
  heldCount_ = 0;
}

}  // namespace k4950::serial
