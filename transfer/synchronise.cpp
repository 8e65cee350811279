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
CTransfer::PhaseResult CTransfer::AwaitQuietLine(std::stop_token stop) {
  Clock::time_point silentSince = Clock::now();
  bool timedOut = false;
  for (;;) {
    const auto discarded = DiscardArrived();
    if (!discarded) return PhaseResult::Stopped;
    if (*discarded == Discarded::Something) {
      silentSince = Clock::now();
      timedOut = false;
      SleepUnlessStopped(stop, kGatherTime);
      if (stop.stop_requested()) return PhaseResult::Stopped;
      continue;
    }
    // Silent until a wait for a byte ran out and one more look found none.
    if (timedOut) return PhaseResult::Completed;
    const microseconds left =
        std::max(m_options.quietTime - Since(silentSince), microseconds::zero());
    auto sleepOut = [&] {
      SleepUnlessStopped(stop, left);
      return stop.stop_requested() ? PhaseResult::Stopped : PhaseResult::Completed;
    };
    if (*discarded == Discarded::ReadFailed) return sleepOut();
    const auto waited = Guarded([&] { return m_hComm->WaitForInput(left); });
    if (!waited || *waited == serial::WaitResult::Stopped) return PhaseResult::Stopped;
    if (*waited == serial::WaitResult::Failed) return sleepOut();
    timedOut = *waited == serial::WaitResult::TimedOut;
  }
}

// A probe that follows an echo, like the first, waits the whole bound: an
// instrument that has just echoed may well echo this probe too, and were that
// echo late (a stall at either end), the next probe would already be out and
// its echo could trail behind the command. A probe that follows an unanswered
// one meets an instrument that echoes only now and then, whose echoes are
// spread out: there the window learned from their round trips serves, and
// each unanswered probe costs a little more than a round trip.
microseconds CTransfer::EchoWindow(std::optional<microseconds> slowest, bool afterEcho) const {
  if (!slowest || afterEcho) return m_options.echoWindow;
  const microseconds learned = std::max(*slowest * 5 / 4, *slowest + m_options.echoMargin);
  return std::min(learned, m_options.echoWindow);
}

// Sends `probe` until five of them have come back. Each probe goes out only
// once the one before has been echoed or has had time to be (its window), so
// that probes never queue up ahead of the line: the command byte then follows
// the fifth echo at once and no surplus echo trails behind it. Bytes other
// than the probe, and reads that fail, neither count nor reset the count.
//
// Only bytes that arrive after the command are data: the line must be quiet
// before the first probe, and whatever has arrived beside the fifth echo is
// dropped before the command goes out.
CTransfer::PhaseResult CTransfer::Synchronise(std::stop_token stop, std::uint8_t probe,
                                              std::uint8_t preset) {
  const PhaseResult quiet = AwaitQuietLine(stop);
  if (quiet != PhaseResult::Completed) return quiet;

  int echoes = 0;
  std::optional<microseconds> slowest;  // the slowest round trip seen
  bool answered = false;                // the last probe's echo came back
  while (echoes < SYNC_ECHOES) {
    std::uint8_t out = probe;
    const PhaseResult written =
        Step(IoFailure::Write, m_hComm, stop, [&] { return m_hComm->WriteByte(out); });
    if (written != PhaseResult::Completed) return written;
    const Clock::time_point sentAt = Clock::now();
    if (!Guarded([&] { return m_hComm->FlushOutput(); })) return PhaseResult::Stopped;

    const Clock::time_point echoDeadline = sentAt + EchoWindow(slowest, answered);
    answered = false;
    bool timedOut = false;
    for (;;) {
      std::uint8_t in = preset;
      std::size_t count = 0;
      const auto read = Guarded([&] { return m_hComm->ReadByteNoWait(in, count); });
      if (!read) return PhaseResult::Stopped;
      if (in == probe) {
        ++echoes;
        slowest = std::max(slowest.value_or(microseconds::zero()), Since(sentAt));
        answered = true;
        break;  // the next probe, or the command
      }
      if (*read && count == 1) continue;  // not an echo: dropped

      const auto left = echoDeadline - Clock::now();
      if (timedOut || left <= Clock::duration::zero()) break;
      const auto waited = Guarded(
          [&] { return m_hComm->WaitForInput(std::chrono::duration_cast<microseconds>(left)); });
      if (!waited || *waited == serial::WaitResult::Stopped) return PhaseResult::Stopped;
      if (*waited == serial::WaitResult::Failed) {
        SleepUnlessStopped(stop, echoDeadline - Clock::now());
        if (stop.stop_requested()) return PhaseResult::Stopped;
        break;
      }
      // Timed out: one more look, so that an echo that came just at the
      // deadline counts for this probe.
      timedOut = *waited == serial::WaitResult::TimedOut;
    }
  }

  // Noise and surplus echoes that came beside the fifth echo are not data.
  if (!DiscardArrived()) return PhaseResult::Stopped;
  return PhaseResult::Completed;
}

}  // namespace k4950
