// The echo handshake that both directions begin with.
#include <algorithm>
#include <condition_variable>

#include "transfer/protocol.h"
#include "transfer/transfer.h"

namespace k4950 {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

// While a stream still runs before the first probe, this much of it gathers
// in the driver between two looks: a wake for every byte would cost more
// processor time than waiting on the line may.
constexpr auto kGatherTime = 16 * serial::kByteTime;

// The next probe goes to the port when the one before has this much of its
// line time left: the line carries the probes back to back, whatever the
// worker's wake-up takes, and no more than one waits behind the one on the
// line.
constexpr auto kProbeLead = serial::kByteTime / 2;

// The quiet waits end this long before the synchronisation time-out (a
// quarter of it at most), so that the time-out the worker reports, which
// says why, comes before the front end's, which cannot.
constexpr std::chrono::milliseconds kTimeOutLead{250};

const char* const kNeverQuietBeforeProbes =
    "The line never went quiet: bytes kept coming before the first probe could go out.";
const char* const kNeverQuietAfterEchoes =
    "Five echoes came, but the line never went quiet after them, so the command was not sent.";

microseconds Since(Clock::time_point then) {
  return std::chrono::duration_cast<microseconds>(Clock::now() - then);
}

}  // namespace

void SleepUnlessStopped(std::stop_token stop, std::chrono::steady_clock::duration duration) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  wake.wait_for(lock, stop, duration, [] { return false; });
}

void CTransfer::PauseUnlessStopped(std::stop_token stop,
                                   std::chrono::steady_clock::duration duration) {
  if (duration <= std::chrono::steady_clock::duration::zero()) return;
  const auto paused =
      Guarded([&] { return m_hComm->Pause(std::chrono::ceil<microseconds>(duration)); });
  if (paused && (!paused->has_value() || !**paused)) SleepUnlessStopped(stop, duration);
}

// Reads and drops every byte that has arrived. A read that fails ends the
// look: synchronisation ignores failed reads, and one that keeps failing
// while the port says a byte is there must not make this spin.
std::optional<CTransfer::Discarded> CTransfer::DiscardArrived() {
  Discarded result = Discarded::Nothing;
  for (;;) {
    std::uint8_t in = 0;
    std::size_t count = 0;
    const auto read = Guarded([&] { return m_hComm->ReadByteNoWait(in, count); });
    if (!read) return std::nullopt;
    if (!*read) return Discarded::ReadFailed;
    if (count == 0) return result;
    result = Discarded::Something;
  }
}

// Discards what is pending and waits until nothing has arrived for
// quietTime. A port that fails while it is watched says nothing about the
// line: the wait ends after quietTime all the same, and the probes find out.
// A stream that never ends runs into the synchronisation time-out.
CTransfer::PhaseResult CTransfer::AwaitQuietLine(std::stop_token stop) {
  const Clock::time_point deadline = QuietDeadline();
  Clock::time_point silentSince = Clock::now();
  bool timedOut = false;
  for (;;) {
    const auto discarded = DiscardArrived();
    if (!discarded) return PhaseResult::Stopped;
    if (*discarded == Discarded::Something) {
      if (Clock::now() >= deadline) {
        TimeOut(kNeverQuietBeforeProbes, stop);
        return PhaseResult::Aborted;
      }
      silentSince = Clock::now();
      timedOut = false;
      PauseUnlessStopped(stop, kGatherTime);
      if (stop.stop_requested()) return PhaseResult::Stopped;
      continue;
    }
    // Silent until a wait for a byte ran out and one more look found none.
    if (timedOut) return PhaseResult::Completed;
    const microseconds left =
        std::max(m_options.quietTime - Since(silentSince), microseconds::zero());
    auto sleepOut = [&] {
      PauseUnlessStopped(stop, left);
      return stop.stop_requested() ? PhaseResult::Stopped : PhaseResult::Completed;
    };
    if (*discarded == Discarded::ReadFailed) return sleepOut();
    const Clock::time_point due = Clock::now() + left;
    const auto waited = Guarded([&] { return m_hComm->WaitForInput(left); });
    if (!waited || *waited == serial::WaitResult::Stopped) return PhaseResult::Stopped;
    if (*waited == serial::WaitResult::Failed) return sleepOut();
    timedOut = *waited == serial::WaitResult::TimedOut;
    // A wake far later than asked: the machine stalled, and an instrument
    // on it may have stalled mid-stream with it. The silence counts from
    // here (as after the echoes: EchoHistory).
    if (const Clock::time_point now = Clock::now(); timedOut && now - due > m_options.echoMargin) {
      silentSince = now;
      timedOut = false;
    }
  }
}

CTransfer::PhaseResult CTransfer::Synchronise(std::stop_token stop, std::uint8_t probe,
                                              std::uint8_t preset) {
  const PhaseResult quiet = AwaitQuietLine(stop);
  if (quiet != PhaseResult::Completed) return quiet;
  EchoHistory history(m_options.echoMargin);
  const PhaseResult echoed = SendProbes(stop, probe, preset, history);
  if (echoed != PhaseResult::Completed) return echoed;
  return AwaitQuietAfterEchoes(stop, probe, history);
}

// Each probe goes to the port once the one before has nearly left the line
// (by the port's clock of the line, or its driver's queue where that says
// more), so that unanswered probes follow each other at the line's rate and
// never pile up ahead of it: an instrument that echoes every 300th probe is
// found in about the time the line needs for 1500 probes. Between two probes
// the worker reads what arrives; bytes other than the probe, and reads that
// fail, neither count nor reset the count. After the fifth echo no probe
// goes out.
CTransfer::PhaseResult CTransfer::SendProbes(std::stop_token stop, std::uint8_t probe,
                                             std::uint8_t preset, EchoHistory& history) {
  bool look = true;  // a byte may have come since the last look
  while (history.Echoes() < SYNC_ECHOES) {
    const PhaseResult written =
        Step(IoFailure::Write, m_hComm, stop, [&] { return m_hComm->WriteByte(probe); });
    if (written != PhaseResult::Completed) return written;
    std::chrono::nanoseconds ahead{};
    const auto known = Guarded([&] { return m_hComm->OutputAhead(ahead); });
    if (!known) return PhaseResult::Stopped;
    // A port that cannot tell is taken to carry the probe in a byte time.
    if (!*known) ahead = serial::LineTime(1);
    const Clock::time_point leaves = Clock::now() + ahead;
    history.ProbeSent(leaves);
    const Clock::time_point next = leaves - kProbeLead;

    for (;;) {
      // After a wait that ran out nothing has come: the next look is the
      // wait's, which returns at once for a byte that came meanwhile. One
      // wake and three calls a probe, while no echo comes.
      if (look) {
        std::uint8_t in = preset;
        std::size_t count = 0;
        const auto read = Guarded([&] { return m_hComm->ReadByteNoWait(in, count); });
        if (!read) return PhaseResult::Stopped;
        if (*read && count == 1) {
          history.ByteArrived(Clock::now(), in == probe);
          if (history.Echoes() == SYNC_ECHOES) return PhaseResult::Completed;
          continue;
        }
        if (!*read) {
          // A port that fails to read may fail at once again: no spinning.
          PauseUnlessStopped(stop, next - Clock::now());
          if (stop.stop_requested()) return PhaseResult::Stopped;
          break;
        }
      }
      const auto left = next - Clock::now();
      if (left <= Clock::duration::zero()) {
        // Late for the next probe: it goes only after one look, which may
        // find the fifth echo.
        if (!look) {
          look = true;
          continue;
        }
        break;
      }
      const auto waited =
          Guarded([&] { return m_hComm->WaitForInput(std::chrono::ceil<microseconds>(left)); });
      if (!waited || *waited == serial::WaitResult::Stopped) return PhaseResult::Stopped;
      // A wait that ran out before its time is looked after, all the same.
      look = *waited != serial::WaitResult::TimedOut || Clock::now() < next;
      if (*waited == serial::WaitResult::Ready) continue;
      if (*waited == serial::WaitResult::Failed) {
        PauseUnlessStopped(stop, next - Clock::now());
        if (stop.stop_requested()) return PhaseResult::Stopped;
      }
      break;
    }
  }
  return PhaseResult::Completed;
}

// Only bytes that arrive after the command are data, so the command waits
// until no echo of a probe sent can still come (EchoHistory says how long
// that is), and everything that arrives meanwhile is dropped. A line that
// never goes quiet ends as the synchronisation time-out.
CTransfer::PhaseResult CTransfer::AwaitQuietAfterEchoes(std::stop_token stop, std::uint8_t probe,
                                                        EchoHistory& history) {
  const Clock::time_point deadline = QuietDeadline();
  bool lookedAfterWait = false;
  for (;;) {
    bool arrived = false;
    bool readFailed = false;
    for (;;) {
      std::uint8_t in = 0;
      std::size_t count = 0;
      const auto read = Guarded([&] { return m_hComm->ReadByteNoWait(in, count); });
      if (!read) return PhaseResult::Stopped;
      if (!*read) {
        readFailed = true;
        break;
      }
      if (count == 0) break;
      history.ByteArrived(Clock::now(), in == probe);
      arrived = true;
    }
    const Clock::time_point now = Clock::now();
    const Clock::time_point until = history.QuietUntil();
    // Quiet until a wait ran out at `until` and one more look found nothing.
    // A read that fails is no look: what made the wait before it end may
    // still be there, so the port is waited on before the line counts as
    // quiet.
    if (!arrived && now >= until && lookedAfterWait) break;
    lookedAfterWait = false;
    if (now >= deadline) {
      TimeOut(kNeverQuietAfterEchoes, stop);
      return PhaseResult::Aborted;
    }
    const Clock::time_point wake = std::min(until, deadline);
    const auto waited = Guarded([&] {
      return m_hComm->WaitForInput(
          std::max(std::chrono::ceil<microseconds>(wake - now), microseconds::zero()));
    });
    if (!waited || *waited == serial::WaitResult::Stopped) return PhaseResult::Stopped;
    // A port that fails, or whose wait ends before its time, is not looked
    // at again before then; one whose reads fail while it says a byte is
    // there is looked at again only after a while: no spinning.
    const Clock::time_point after = Clock::now();
    if (*waited == serial::WaitResult::TimedOut) history.Woke(wake, after);
    const Clock::time_point again =
        *waited == serial::WaitResult::Ready ? (readFailed ? after + kGatherTime : after) : wake;
    if (after < again) {
      PauseUnlessStopped(stop, std::min(again, deadline) - after);
      if (stop.stop_requested()) return PhaseResult::Stopped;
    }
    lookedAfterWait = *waited != serial::WaitResult::Ready;
  }
  return PhaseResult::Completed;
}

Clock::time_point CTransfer::QuietDeadline() const {
  const auto lead = std::min<Clock::duration>(kTimeOutLead, m_options.syncTimeout / 4);
  return m_syncStart + m_options.syncTimeout - lead;
}

}  // namespace k4950
