// Upload: the instrument's configuration into the backup file.
#include <algorithm>
#include <functional>

#include "res/resource.h"
#include "transfer/progress.h"
#include "transfer/protocol.h"
#include "transfer/transfer.h"

namespace k4950 {

namespace {

// How long data may gather in the driver between two looks while it flows:
// 240 bytes of the line, 167 ms. Each look costs a wake-up, a read and a
// write to the file, and the wake-ups are most of an upload's processor
// time; the end marker is noticed at most this much after it came, within
// the 200 ms a person or a script waiting for the end should wait. A look
// takes up to kLookBytes, so one that wakes late still leaves nothing
// behind.
constexpr auto kGatherTime = 240 * serial::kByteTime;
constexpr std::size_t kLookBytes = 512;

// "No data came from the instrument for 2.5 s.": a reason of the
// transfer's own, with no system error behind it.
os::OsError NoDataFor(std::chrono::milliseconds timeout) {
  return os::OsError{
      -1, "No data came from the instrument for " + serial::DecimalSeconds(timeout) + "."};
}

// The instrument sent a backup's largest size with no end marker: a reason
// of the transfer's own.
os::OsError NoEndMarkerWithin(std::size_t largest) {
  return os::OsError{-1, "The instrument sent " + std::to_string(largest) +
                             " bytes, the most a backup can hold, without its end marker."};
}

}  // namespace

CTransfer::PhaseResult CTransfer::RunUpload(std::stop_token stop) {
  const PhaseResult synced = Synchronise(stop, SYNC_UPLOAD, UPLOAD_SYNC_PRESET);
  if (synced != PhaseResult::Completed) return synced;

  // The data goes to the upload's own new file: the backup's name keeps
  // what it held until Commit, whatever happens before.
  const PhaseResult sent = SendCommand(stop, CMD_UPLOAD, kProgressUploading);
  if (sent != PhaseResult::Completed) return sent;
  if (!Guarded([&] { return m_hComm->FlushOutput(); })) return PhaseResult::Stopped;
  const PhaseResult received = ReceiveData(stop);
  if (received != PhaseResult::Completed) return received;

  // "Upload Complete" only once the new backup has taken the backup's name,
  // on stable storage.
  const PhaseResult committed = Step(IoFailure::Write, m_hFile, stop, [&] {
    const bool ok = m_hFile->Commit();
    std::lock_guard lock(m_endMutex);
    m_lastUpload->committed = m_hFile->Committed();
    return ok;
  });
  if (committed != PhaseResult::Completed) return committed;
  Report(IDS_UPLOAD_COMPLETE, {}, stop);
  return Stopping() ? PhaseResult::Stopped : PhaseResult::Completed;
}

// The timers go before the text changes, so that no animation tick can
// overwrite the data phase's text.
CTransfer::PhaseResult CTransfer::SendCommand(std::stop_token stop, std::uint8_t command,
                                              std::string_view progress) {
  if (!Gated([&] {
        m_frontEnd.KillTimer(IDT_TIMEOUT);
        m_frontEnd.KillTimer(IDT_PROGRESS);
        m_frontEnd.SetProgressText(std::string(progress));
      })) {
    return PhaseResult::Stopped;
  }
  return Step(IoFailure::Write, m_hComm, stop, [&] { return m_hComm->WriteByte(command); });
}

// Every byte goes to the file as soon as the worker has read it, until four
// '#' in a row; nothing after them is taken from the port. While data flows the worker
// lets some byte times of it gather in the driver between looks, takes
// each gathering with one read and stores it with one write: a wake for
// every byte would cost several times the processor time the whole
// transfer is allowed.
CTransfer::PhaseResult CTransfer::ReceiveData(std::stop_token stop) {
  int run = 0;
  std::uint64_t received = 0;
  auto lastData = std::chrono::steady_clock::now();
  std::uint8_t batch[kLookBytes];
  // The data ends with the byte that completes the run of '#'.
  const std::function<bool(std::uint8_t)> endsData = [&run](std::uint8_t byte) {
    run = byte == END_MARK ? run + 1 : 0;
    return run >= UPLOAD_END_RUN;
  };
  while (run < UPLOAD_END_RUN) {
    // No more than a backup can hold: `info` and a download refuse a larger
    // file, so an upload that runs past it without its end marker stops
    // there, before its temporary grows without bound.
    const std::size_t room = static_cast<std::size_t>(
        std::min<std::uint64_t>(sizeof batch, m_options.largestUpload - received));
    if (room == 0) {
      AbortOnIoError(IoFailure::Read, NoEndMarkerWithin(m_options.largestUpload), stop);
      return PhaseResult::Aborted;
    }
    std::size_t gathered = 0;
    const auto read =
        Guarded([&] { return m_hComm->ReadNoWait({batch, room}, gathered, endsData); });
    if (!read) return PhaseResult::Stopped;  // nothing was read
    const bool readFailed = !*read;
    std::optional<os::OsError> storeFailure;
    if (gathered > 0) {
      // What arrived before a failed read is kept.
      const auto stored = Guarded([&] {
        const bool ok = m_hFile->WriteBytes(batch, gathered);
        if (ok) m_frontEnd.BytesMoved(received += gathered, 0);
        return ok;
      });
      if (!stored) {
        KeepUnstored(batch, gathered);
        return PhaseResult::Stopped;
      }
      if (!*stored) storeFailure = m_hFile->LastError();
    }
    // When the read failed and then what it had gathered could not be
    // stored either, the read is what went wrong first, and the one
    // reported; the detail names the other.
    if (readFailed) {
      AbortOnIoError(
          IoFailure::Read, m_hComm->LastError(), stop,
          storeFailure
              ? "What arrived before it could not be stored either: " + storeFailure->text + "."
              : std::string());
      return PhaseResult::Aborted;
    }
    if (storeFailure) {
      AbortOnIoError(IoFailure::Write, *storeFailure, stop);
      return PhaseResult::Aborted;
    }
    if (run >= UPLOAD_END_RUN) break;
    if (gathered > 0) lastData = std::chrono::steady_clock::now();
    if (gathered == room) continue;  // more may be there already
    if (gathered > 0) {
      // The rest of an end marker that has begun comes within a few byte
      // times; anything else is given the time to gather.
      PauseUnlessStopped(stop, run > 0 ? (UPLOAD_END_RUN - run + 1) * serial::kByteTime
                                       : kGatherTime);
      if (Stopping()) return PhaseResult::Stopped;
      continue;
    }
    const PhaseResult waited = AwaitData(stop, lastData);
    if (waited != PhaseResult::Completed) return waited;
  }
  return PhaseResult::Completed;
}

// The pause is measured from the last byte, however many wake-ups it takes.
CTransfer::PhaseResult CTransfer::AwaitData(std::stop_token stop,
                                            std::chrono::steady_clock::time_point lastData) {
  auto timeout = std::chrono::microseconds::max();
  if (m_options.dataTimeout) {
    timeout = std::chrono::ceil<std::chrono::microseconds>(lastData + *m_options.dataTimeout -
                                                           std::chrono::steady_clock::now());
  }
  const auto waited = timeout > std::chrono::microseconds::zero()
                          ? Guarded([&] { return m_hComm->WaitForInput(timeout); })
                          : std::optional(serial::WaitResult::TimedOut);
  if (!waited || *waited == serial::WaitResult::Stopped) return PhaseResult::Stopped;
  if (*waited == serial::WaitResult::TimedOut && m_options.dataTimeout) {
    AbortOnIoError(IoFailure::Read, NoDataFor(*m_options.dataTimeout), stop);
    return PhaseResult::Aborted;
  }
  if (*waited == serial::WaitResult::Failed) {
    AbortOnIoError(IoFailure::Read, m_hComm->LastError(), stop);
    return PhaseResult::Aborted;
  }
  return PhaseResult::Completed;
}

// Stop came between the reads and their store: the gate lets the worker
// touch the file no more, so the bytes wait for whoever closes it.
void CTransfer::KeepUnstored(const std::uint8_t* bytes, std::size_t count) {
  m_unstored.assign(bytes, bytes + count);
}

}  // namespace k4950
