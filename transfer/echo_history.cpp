#include "transfer/echo_history.h"

#include <algorithm>

namespace k4950 {

void EchoHistory::ProbeSent(Clock::time_point leaves) { probes_.push_back(leaves); }

void EchoHistory::ByteArrived(Clock::time_point at, bool echo) {
  if (firstEcho_ && lastByte_ && at - *lastByte_ <= RunGap()) {
    longestGapInRuns_ = std::max(longestGapInRuns_, at - *lastByte_);
  }
  lastByte_ = at;
  if (!echo) return;
  ++echoes_;
  if (static_cast<std::size_t>(echoes_) > probes_.size()) moreEchoesThanProbes_ = true;
  if (!firstEcho_) {
    firstEcho_ = at;
    probesBeforeFirstEcho_ = static_cast<std::size_t>(
        std::upper_bound(probes_.begin(), probes_.end(), at) - probes_.begin());
    firstRunEchoes_ = 1;
    firstRunOpen_ = true;
  } else if (firstRunOpen_) {
    if (at - *lastEcho_ <= RunGap()) {
      ++firstRunEchoes_;
    } else {
      firstRunOpen_ = false;
    }
  }
  lastEcho_ = at;
}

void EchoHistory::Woke(Clock::time_point due, Clock::time_point at) {
  if (at - due > RunGap()) lateWake_ = at;
}

bool EchoHistory::EveryProbeAnswered() const {
  return !moreEchoesThanProbes_ && static_cast<std::size_t>(echoes_) >= probes_.size();
}

// A single run of two or more echoes after a silence, and they at most half
// of the probes that had left before it: the instrument read a backlog at
// once and echoes only some of what it reads.
bool EchoHistory::AnsweredABacklog() const {
  return firstRunEchoes_ >= 2 && echoes_ == firstRunEchoes_ &&
         probesBeforeFirstEcho_ >= 2 * static_cast<std::size_t>(echoes_);
}

EchoHistory::Clock::time_point EchoHistory::QuietUntil() const {
  const Clock::time_point lastProbe = probes_.empty() ? Clock::time_point{} : probes_.back();
  // A late wake stands for a byte: the line was not seen before it.
  const Clock::time_point lastByte =
      std::max(lastByte_.value_or(lastProbe), lateWake_.value_or(Clock::time_point{}));
  if (EveryProbeAnswered()) return std::max(lastByte + RunGap(), lastProbe);

  const Clock::time_point quietFrom = std::max(lastProbe, lastByte);
  const Clock::duration firstEchoAge =
      firstEcho_ && !probes_.empty()
          ? std::max(*firstEcho_ - probes_.front(), Clock::duration::zero())
          : Clock::duration::zero();
  const Clock::time_point echoTime = quietFrom + firstEchoAge + firstEchoAge / 8 + margin_;
  if (!AnsweredABacklog()) return echoTime;

  // The probes sent since the first echo came owe echoes at the rate at
  // which those before it were answered.
  const double waited = static_cast<double>(probesBeforeFirstEcho_);
  const double later = static_cast<double>(probes_.size()) - waited;
  const double owed = later * static_cast<double>(echoes_) / waited;
  if (owed >= 0.5) return echoTime;
  const Clock::duration stall = std::max<Clock::duration>(
      longestGapInRuns_ + longestGapInRuns_ / 4 + margin_, firstEchoAge / 8);
  return std::max(lastByte + stall, lastProbe + margin_);
}

}  // namespace k4950
