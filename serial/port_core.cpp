#include "serial/port_core.h"

#include <utility>

namespace k4950::serial {

std::optional<PortClock::time_point> DeadlineAfter(std::chrono::microseconds timeout,
                                                   PortClock::time_point now) {
  if (timeout == std::chrono::microseconds::max()) return std::nullopt;
  const auto room =
      std::chrono::duration_cast<std::chrono::microseconds>(PortClock::time_point::max() - now);
  if (timeout >= room) return std::nullopt;
  return now + timeout;
}

PortCore::PortCore(OsError closedError, const LinePacer::Clock* clock)
    : closedError_(std::move(closedError)), pacer_(clock) {}

bool PortCore::Usable() {
  if (closed_) return Fail(closedError_);
  if (failure_) return Fail(*failure_);
  return true;
}

bool PortCore::Fail(OsError error) {
  error_ = std::move(error);
  return false;
}

bool PortCore::Latch(OsError error) {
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
  held_[heldCount_++] = byte;
  const LinePacer::Run run = pacer_.Held(heldCount_);
  if (run == LinePacer::Run::Keep && heldCount_ < held_.size()) return true;
  if (!HandOverHeld()) return false;
  return run != LinePacer::Run::HandOverAndPause || SleepUntil(pacer_.PauseEnd());
}

bool PortCore::HandOverHeld() {
  if (heldCount_ == 0) return true;
  const std::size_t count = std::exchange(heldCount_, 0);
  if (!WriteRun(std::span<const std::uint8_t>(held_.data(), count))) return false;
  pacer_.Written(count);
  return true;
}

bool PortCore::FlushOutput() {
  if (!Usable() || !HandOverHeld()) return false;
  for (;;) {
    // The line clock first: drivers that drain at once are not trusted alone.
    if (const auto carried = pacer_.UntilCarried(); carried && !SleepUntil(*carried)) return false;
    std::size_t queued = 0;
    if (!OutputQueued(queued)) return false;
    if (queued == 0) return true;
    if (!SleepUntil(pacer_.UntilDrained(queued))) return false;
  }
}

PortCore::Arrival PortCore::FillReceived() {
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
    if (arrival != Arrival::Bytes) return arrival == Arrival::Nothing;
  }
  byte = received_[receivedNext_++];
  count = 1;
  return true;
}

WaitResult PortCore::WaitForInput(std::chrono::microseconds timeout) {
  if (!Usable()) return WaitResult::Failed;
  if (HasReceived()) return WaitResult::Ready;
  return WaitForArrival(DeadlineAfter(timeout, PortClock::now()));
}

void PortCore::ClosePort() {
  if (closed_) return;
  closed_ = true;
  CloseDevice();
  receivedNext_ = receivedEnd_ = 0;
  heldCount_ = 0;
}

}  // namespace k4950::serial
