// Download: a backup file back into the instrument.
#include "res/resource.h"
#include "transfer/progress.h"
#include "transfer/protocol.h"
#include "transfer/transfer.h"

namespace k4950 {

// A download ends when five '#' in a row have been sent; at the end of the
// file its last byte is sent again as often as the run still needs. A file
// that is empty, or whose last byte is not '#' and that holds no earlier run
// of five, would never end, so it is refused before anything is sent.
TransferEnd CTransfer::CheckDownloadFile(std::stop_token stop) {
  auto scan = [&]() -> std::optional<bool> {
    int run = 0;
    std::uint8_t last = 0;
    bool any = false;
    for (;;) {
      std::uint8_t byte = 0;
      std::size_t count = 0;
      if (!m_hFile->ReadByte(byte, count)) return std::nullopt;
      if (count == 0) break;
      any = true;
      last = byte;
      run = byte == END_MARK ? run + 1 : 0;
      if (run == DOWNLOAD_END_RUN) return true;
    }
    return any && last == END_MARK;
  };
  std::optional<bool> endable;
  OsError reason;
  if (!Guarded([&] {
        endable = scan();
        if (endable && *endable && !m_hFile->Rewind()) endable.reset();
        if (!endable) reason = m_hFile->LastError();
        return true;
      })) {
    return TransferEnd::Stopped;
  }
  if (!endable) return FailStart(TransferEnd::FileOpenFailed, IDS_FILE_OPEN_FAILED, reason, stop);
  if (!*endable) return FailStart(TransferEnd::NotABackup, IDS_NOT_A_BACKUP, {}, stop);
  return TransferEnd::Completed;
}

CTransfer::PhaseResult CTransfer::RunDownload(std::stop_token stop) {
  const PhaseResult synced = Synchronise(stop, SYNC_DOWNLOAD, DOWNLOAD_SYNC_PRESET);
  if (synced != PhaseResult::Completed) return synced;

  std::uint8_t out = CMD_DOWNLOAD;
  std::uint64_t total = 0;
  if (!Guarded([&] {
        total = m_hFile->Size().value_or(0);
        m_frontEnd.KillTimer(IDT_TIMEOUT);
        m_frontEnd.KillTimer(IDT_PROGRESS);
        m_frontEnd.SetProgressText(std::string(kProgressDownloading));
        return true;
      })) {
    return PhaseResult::Stopped;
  }
  const auto written = Guarded([&] { return m_hComm->WriteByte(out); });
  if (!written) return PhaseResult::Stopped;
  if (!*written) {
    AbortOnIoError(1, m_hComm->LastError(), stop);
    return PhaseResult::Aborted;
  }

  // The data: the port is not read any more. The out byte keeps the last
  // byte sent when a read at the end of the file delivers nothing.
  int run = 0;
  std::uint64_t sent = 0;
  while (run < DOWNLOAD_END_RUN) {
    std::size_t count = 0;
    const auto read = Guarded([&] { return m_hFile->ReadByte(out, count); });
    if (!read) return PhaseResult::Stopped;
    if (!*read) {
      AbortOnIoError(0, m_hFile->LastError(), stop);
      return PhaseResult::Aborted;
    }
    const auto transmitted = Guarded([&] {
      const bool ok = m_hComm->TransmitByte(out);
      if (ok) m_frontEnd.BytesMoved(++sent, total);
      return ok;
    });
    if (!transmitted) return PhaseResult::Stopped;
    if (!*transmitted) {
      AbortOnIoError(1, m_hComm->LastError(), stop);
      return PhaseResult::Aborted;
    }
    run = out == END_MARK ? run + 1 : 0;
  }

  // "Download Complete" only once the last byte has left the line.
  const auto drained = Guarded([&] { return m_hComm->FlushOutput(); });
  if (!drained) return PhaseResult::Stopped;
  if (!*drained) {
    AbortOnIoError(1, m_hComm->LastError(), stop);
    return PhaseResult::Aborted;
  }
  Report(IDS_DOWNLOAD_COMPLETE, {}, stop);
  return Stopping() ? PhaseResult::Stopped : PhaseResult::Completed;
}

}  // namespace k4950
