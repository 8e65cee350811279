// Upload: the instrument's configuration into the backup file.
#include "res/resource.h"
#include "transfer/progress.h"
#include "transfer/protocol.h"
#include "transfer/transfer.h"

namespace k4950 {

namespace {

// How long data may gather in the driver between two looks while it flows:
// sixteen bytes of the line, 11 ms.
constexpr auto kGatherTime = 16 * serial::kByteTime;

}  // namespace

CTransfer::PhaseResult CTransfer::RunUpload(std::stop_token stop) {
  const PhaseResult synced = Synchronise(stop, SYNC_UPLOAD, UPLOAD_SYNC_PRESET);
  if (synced != PhaseResult::Completed) return synced;

  // The command. Only now that the instrument has answered is an earlier
  // backup of the same name emptied: a time-out, Stop or failure before this
  // point leaves it as it was.
  const auto truncated = Guarded([&] { return m_hFile->Truncate(); });
  if (!truncated) return PhaseResult::Stopped;
  if (!*truncated) {
    AbortOnIoError(1, m_hFile->LastError(), stop);
    return PhaseResult::Aborted;
  }
  // The timers go before the text changes, so that no animation tick can
  // overwrite "Uploading...".
  if (!Guarded([&] {
        m_frontEnd.KillTimer(IDT_TIMEOUT);
        m_frontEnd.KillTimer(IDT_PROGRESS);
        m_frontEnd.SetProgressText(std::string(kProgressUploading));
        return true;
      })) {
    return PhaseResult::Stopped;
  }
  const auto written = Guarded([&] { return m_hComm->WriteByte(CMD_UPLOAD); });
  if (!written) return PhaseResult::Stopped;
  if (!*written) {
    AbortOnIoError(1, m_hComm->LastError(), stop);
    return PhaseResult::Aborted;
  }
  if (!Guarded([&] { return m_hComm->FlushOutput(); })) return PhaseResult::Stopped;

  // The data: every byte goes to the file as soon as the worker has read it,
  // until four '#' in a row; nothing after them is read. While data flows the
  // worker lets a few byte times of it gather in the driver between looks and
  // stores each gathering with one write: a wake for every byte would cost
  // several times the processor time the whole transfer is allowed.
  int run = 0;
  std::uint64_t received = 0;
  std::uint8_t batch[256];
  while (run < UPLOAD_END_RUN) {
    std::size_t gathered = 0;
    bool readFailed = false;
    while (run < UPLOAD_END_RUN && gathered < sizeof batch) {
      std::uint8_t in = 0;
      std::size_t count = 0;
      const auto read = Guarded([&] { return m_hComm->ReadByteNoWait(in, count); });
      if (!read) return PhaseResult::Stopped;
      if (!*read) {
        readFailed = true;
        break;
      }
      if (count == 0) break;
      batch[gathered++] = in;
      run = in == END_MARK ? run + 1 : 0;
    }
    if (gathered > 0) {
      // What arrived before a failed read is kept.
      const auto stored = Guarded([&] {
        const bool ok = m_hFile->WriteBytes(batch, gathered);
        if (ok) m_frontEnd.BytesMoved(received += gathered, 0);
        return ok;
      });
      if (!stored) return PhaseResult::Stopped;
      if (!*stored) {
        AbortOnIoError(1, m_hFile->LastError(), stop);
        return PhaseResult::Aborted;
      }
    }
    if (readFailed) {
      AbortOnIoError(0, m_hComm->LastError(), stop);
      return PhaseResult::Aborted;
    }
    if (run >= UPLOAD_END_RUN) break;
    if (gathered > 0) {
      SleepUnlessStopped(stop, kGatherTime);
      if (Stopping()) return PhaseResult::Stopped;
      continue;
    }
    const auto waited =
        Guarded([&] { return m_hComm->WaitForInput(std::chrono::microseconds::max()); });
    if (!waited || *waited == serial::WaitResult::Stopped) return PhaseResult::Stopped;
    if (*waited == serial::WaitResult::Failed) {
      AbortOnIoError(0, m_hComm->LastError(), stop);
      return PhaseResult::Aborted;
    }
  }

  // "Upload Complete" only once the backup is on stable storage.
  const auto synced_to_disk = Guarded([&] { return m_hFile->Sync(); });
  if (!synced_to_disk) return PhaseResult::Stopped;
  if (!*synced_to_disk) {
    AbortOnIoError(1, m_hFile->LastError(), stop);
    return PhaseResult::Aborted;
  }
  Report(IDS_UPLOAD_COMPLETE, {}, stop);
  return Stopping() ? PhaseResult::Stopped : PhaseResult::Completed;
}

}  // namespace k4950
