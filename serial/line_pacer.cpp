/*
 * Keeps one moment at which the line falls idle, which writes push later and the waits are worked
 * out from.
 */
#include "serial/line_pacer.h"

#include <algorithm>

namespace k4950::serial {

LinePacer::LinePacer(Now now) : now_(std::move(now)) {}

// Taking the later time keeps past idle time from counting as credit.
void LinePacer::Written() { lineFreeAt_ = std::max(now_(), lineFreeAt_) + kByteTime; }

std::optional<PortClock::time_point> LinePacer::TransmitPause() const {
  if (lineFreeAt_ - now_() <= kTransmitLead) return std::nullopt;
  return lineFreeAt_ - kBacklogLow;
}

std::optional<PortClock::time_point> LinePacer::UntilCarried() const {
  if (now_() < lineFreeAt_) return lineFreeAt_;
  return std::nullopt;
}

PortClock::time_point LinePacer::UntilDrained(std::size_t queued) const {
  // With nothing queued this is zero, so the wait ends now.
  const auto lineTime = static_cast<long long>(queued) * kByteTime;
  return now_() + std::min<std::chrono::microseconds>(lineTime, kLongestQueueSleep);
}

}  // namespace k4950::serial
