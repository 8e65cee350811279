#include "transfer/echo_history.h"

#include <algorithm>

namespace k4950 {

void EchoHistory::ProbeSent(Clock::time_point leaves) { probes_.push_back(leaves); }

void EchoHistory::ByteArrived(Clock::time_point at, bool echo) {
  if (firstEcho_ && lastByte_ && at - *lastByte_ <= kRunGap) {
    longestGapInRuns_ = std::max(longestGapInRuns_, at - *lastByte_);
  }
  lastByte_ = at;
  if (!echo) return;
  ++echoes_;
  if (!firstEcho_) {
    firstEcho_ = at;
    probesBeforeFirstEcho_ = static_cast<std::size_t>(
        std::upper_bound(probes_.begin(), probes_.end(), at) - probes_.begin());
    firstRunEchoes_ = 1;
    firstRunOpen_ = true;
  } else if (firstRunOpen_) {
    if (at - *lastEcho_ <= kRunGap) {
      ++firstRunEchoes_;
    } else {
      firstRunOpen_ = false;
    }
  }
  lastEcho_ = at;
}

// A run of two or more echoes that answered at most half of the probes that
// had left before it: the instrument read a backlog at once and echoes only
// some of what it reads.
bool EchoHistory::AnsweredABacklog() const {
  return firstRunEchoes_ >= 2 &&
         probesBeforeFirstEcho_ >= 2 * static_cast<std::size_t>(firstRunEchoes_);
}

EchoHistory::Clock::time_point EchoHistory::QuietUntil() const {
  const Clock::time_point lastProbe = probes_.empty() ? Clock::time_point{} : probes_.back();
  const Clock::time_point lastByte = lastByte_.value_or(lastProbe);
  const Clock::time_point quietFrom = std::max(lastProbe, lastByte);
  const Clock::duration firstEchoAge =
      firstEcho_ && !probes_.empty()
          ? std::max(*firstEcho_ - probes_.front(), Clock::duration::zero())
          : Clock::duration::zero();
  const Clock::time_point echoTime = quietFrom + firstEchoAge + firstEchoAge / 4 + margin_;
  if (!AnsweredABacklog()) return echoTime;

  // Every so many probes an echo, as many as the backlog held per echo of
  // its run; what the probes sent owe beyond the echoes that came.
  const double probesPerEcho =
      static_cast<double>(probesBeforeFirstEcho_) / static_cast<double>(firstRunEchoes_);
  const double owed = static_cast<double>(probes_.size()) / probesPerEcho - echoes_;
  const Clock::time_point runGaps = lastByte + longestGapInRuns_ + longestGapInRuns_ / 4 + margin_;
  if (owed >= 0.5) return std::max(runGaps, echoTime);
  return std::max(runGaps, lastProbe + margin_);
}

}  // namespace k4950
