// The echo handshake that both directions begin with.
#include <condition_variable>

#include "transfer/protocol.h"
#include "transfer/transfer.h"

namespace k4950 {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

void SleepUnlessStopped(std::stop_token stop, std::chrono::steady_clock::duration duration) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  wake.wait_for(lock, stop, duration, [] { return false; });
}

// Sends `probe` until five of them have come back. Each probe goes out only
// once the one before has left the line and its echo has had time to return,
// so that probes never queue up ahead of the line: the command byte then
// follows the fifth echo at once and no surplus echo trails behind it. Bytes
// other than the probe, and reads that fail, neither count nor reset the count.
CTransfer::PhaseResult CTransfer::Synchronise(std::stop_token stop, std::uint8_t probe,
                                              std::uint8_t preset) {
  int echoes = 0;
  while (echoes < SYNC_ECHOES) {
    std::uint8_t out = probe;
    const auto written = Guarded([&] { return m_hComm->WriteByte(out); });
    if (!written) return PhaseResult::Stopped;
    if (!*written) {
      AbortOnIoError(1, m_hComm ? m_hComm->LastError() : OsError{}, stop);
      return PhaseResult::Aborted;
    }
    if (!Guarded([&] { return m_hComm->FlushOutput(); })) return PhaseResult::Stopped;

    const Clock::time_point echoDeadline = Clock::now() + m_options.echoWindow;
    for (;;) {
      std::uint8_t in = preset;
      std::size_t count = 0;
      const auto read = Guarded([&] { return m_hComm->ReadByteNoWait(in, count); });
      if (!read) return PhaseResult::Stopped;
      if (in == probe) {
        ++echoes;
        break;  // the next probe, or the command
      }
      if (*read && count == 1) continue;  // not an echo: dropped

      const auto left = echoDeadline - Clock::now();
      if (left <= Clock::duration::zero()) break;
      const auto waited = Guarded([&] {
        return m_hComm->WaitForInput(std::chrono::duration_cast<std::chrono::microseconds>(left));
      });
      if (!waited || *waited == serial::WaitResult::Stopped) return PhaseResult::Stopped;
      if (*waited == serial::WaitResult::Failed) {
        SleepUnlessStopped(stop, echoDeadline - Clock::now());
        if (stop.stop_requested()) return PhaseResult::Stopped;
        break;
      }
      if (*waited == serial::WaitResult::TimedOut) break;
    }
  }
  return PhaseResult::Completed;
}

}  // namespace k4950
