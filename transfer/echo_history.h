// What the line showed while synchronisation's probes went out, and from it
// when the command may follow the fifth echo: only once no echo of a probe
// already sent can still come, since such an echo would reach the backup as
// configuration.
//
// Principles of operation
// - Probes go out at the line's rate and echoes answer them in order, each
//   echo at most one probe; which probe an echo answers is not known. An
//   instrument that echoes every probe answers at once, one that echoes only
//   now and then leaves most unanswered, and one that began to listen late
//   (probes waiting in a buffer: a serial server, a virtual port, a
//   pseudo-terminal) answers a backlog all at once.
// - Once every probe sent has had its echo, none can still come: the
//   command waits only for what may follow the last echo at once (noise
//   right after it), with the margin. An instrument that echoes every probe is done as soon
//   as the probes still on their way have come back. Echoes that outnumber
//   the probes sent (noise that looks like an echo) end this count.
// - Otherwise the age of the first echo, from the first probe, is the
//   longest time an echo has been seen to take. After the last probe has
//   left the line and the last byte has come, the line must stay quiet for
//   that time and an eighth more, and a margin: an echo of any probe sent
//   would come by then. This follows the line: the latency timer for a USB
//   adapter that holds bytes back, the spacing of the echoes for an
//   instrument that echoes rarely.
// - An instrument that answers a backlog at once shows it: after the
//   silence, a single run of echoes back to back, far fewer than the probes
//   that were waiting. It has read what waited and echoes only every so
//   many probes; counted that way, the probes sent since owe no echo, and
//   the line need only stay quiet for longer than a stall in the middle of
//   that run could be: the gaps seen in it and the margin, and an eighth of
//   the silence before it. Should they owe one, or should more echoes come
//   after the run, the whole time above applies.
// - Every wait for quiet assumes that the instrument runs while the worker
//   sleeps. A worker that wakes far later than it asked was stalled (a
//   loaded or suspended machine, a virtual machine whose host took its
//   time), and an instrument on the same machine (a simulator, a virtual
//   port) may have stalled with it, its echoes still to come: the quiet
//   counts only from that late wake.
// - Nothing here reads a clock: the caller gives the times, so that every
//   case is also tested on times written down.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include "serial/serial_port.h"

namespace k4950 {

class EchoHistory {
 public:
  using Clock = std::chrono::steady_clock;

  // `margin` is added to every wait, for the wake-ups of both ends.
  explicit EchoHistory(std::chrono::microseconds margin) : margin_(margin) {}

  // A probe was handed to the port; it will have left the line at `leaves`.
  // Probes are given in the order they were sent.
  void ProbeSent(Clock::time_point leaves);

  // A byte arrived at `at` (not before the last one given): an echo of the
  // probe, or anything else.
  void ByteArrived(Clock::time_point at, bool echo);

  // The worker, asleep until `due`, ran again at `at`. Much later than that,
  // the line counts as quiet only from `at`.
  void Woke(Clock::time_point due, Clock::time_point at);

  int Echoes() const { return echoes_; }
  std::size_t Probes() const { return probes_.size(); }

  // The earliest time at which the command may go: once the line has been
  // quiet this long, no echo of a probe sent can still come. Only meaningful
  // once a probe has gone out and an echo has come.
  Clock::time_point QuietUntil() const;

 private:
  // Bytes this close together are one run: the instrument answering what it
  // had waiting at once, read by a worker that may wake late.
  Clock::duration RunGap() const {
    return std::max<Clock::duration>(4 * serial::kByteTime, margin_);
  }

  bool EveryProbeAnswered() const;
  bool AnsweredABacklog() const;

  const std::chrono::microseconds margin_;
  std::vector<Clock::time_point> probes_;  // when each probe leaves the line
  int echoes_ = 0;
  bool moreEchoesThanProbes_ = false;  // at some moment: not all of them echoes
  std::optional<Clock::time_point> lastByte_;
  std::optional<Clock::time_point> lateWake_;  // the last wake far later than asked
  std::optional<Clock::time_point> firstEcho_;
  std::optional<Clock::time_point> lastEcho_;
  std::size_t probesBeforeFirstEcho_ = 0;  // had left the line when it came
  int firstRunEchoes_ = 0;                 // the first echo and those back to back after it
  bool firstRunOpen_ = false;
  Clock::duration longestGapInRuns_{};  // between two bytes, from the first echo on
};

}  // namespace k4950
