// Download: a backup file back into the instrument.
#include <algorithm>
#include <array>
#include <string>

#include "res/resource.h"
#include "transfer/progress.h"
#include "transfer/protocol.h"
#include "transfer/transfer.h"
#include "transfer/whole_backup.h"

namespace k4950 {

namespace {

// The file is read, checked and compared a chunk at a time, each chunk one
// operation of the worker, so that Stop never waits for more than one read.
constexpr std::size_t kFileChunk = 4096;

// The data goes to the port in runs of this many bytes, 44 ms of the line,
// each run one operation of the worker with one report of the progress.
constexpr std::size_t kProgressRun = 64;

// A reason found in the file itself rather than given by the system: there
// is no error number, and the code only marks it as a reason to show.
os::OsError FileReason(std::string text) { return os::OsError{-1, std::move(text)}; }

// "1234 of 16389 bytes were sent."
std::string SentOf(std::uint64_t sent, std::uint64_t total) {
  return std::to_string(sent) + " of " + std::to_string(total) +
         (total == 1 ? " byte was" : " bytes were") + " sent.";
}

const char* const kFileChanged =
    "The file changed while it was being sent, so the download ended before its last '#'. "
    "Download it again once nothing else writes to it.";

}  // namespace

// Only a whole backup is sent, and exactly as it was checked: the file is
// read into memory a chunk at a time (Stop ends the reading between any two
// chunks) and checked there, and the download sends those bytes. Anything
// that is not a whole backup is refused before the port is written.
TransferEnd CTransfer::CheckDownloadFile(std::stop_token stop) {
  m_download.clear();
  std::array<std::uint8_t, kFileChunk> chunk{};
  for (;;) {
    std::size_t count = 0;
    const auto read =
        Guarded([&] { return m_hFile->ReadBytes(chunk.data(), chunk.size(), count); });
    if (!read) return TransferEnd::Stopped;
    if (!*read) {
      return FailStart(TransferEnd::FileOpenFailed, IDS_FILE_OPEN_FAILED, m_hFile->LastError(),
                       stop);
    }
    m_download.insert(m_download.end(), chunk.begin(), chunk.begin() + count);
    if (m_download.size() > kLargestBackup) {
      m_download.clear();
      return FailStart(TransferEnd::NotABackup, IDS_NOT_A_BACKUP, FileReason(TooLargeForABackup()),
                       stop);
    }
    if (count < chunk.size()) break;  // the end of the file
  }
  if (const auto why = WhyNotABackup(m_download)) {
    return FailStart(TransferEnd::NotABackup, IDS_NOT_A_BACKUP, FileReason(*why), stop);
  }
  // The data phase compares the file with these bytes from its start.
  const auto rewound = Guarded([&] { return m_hFile->Rewind(); });
  if (!rewound) return TransferEnd::Stopped;
  if (!*rewound) {
    return FailStart(TransferEnd::FileOpenFailed, IDS_FILE_OPEN_FAILED, m_hFile->LastError(), stop);
  }
  return TransferEnd::Completed;
}

CTransfer::FileCompare CTransfer::CompareWithFile(std::size_t from, std::size_t to) {
  std::array<std::uint8_t, kFileChunk> chunk{};
  while (from < to) {
    const std::size_t want = std::min(chunk.size(), to - from);
    std::size_t count = 0;
    const auto read = Guarded([&] { return m_hFile->ReadBytes(chunk.data(), want, count); });
    if (!read) return FileCompare::Stopped;
    if (!*read) return FileCompare::Failed;
    const auto checked = m_download.begin() + static_cast<std::ptrdiff_t>(from);
    if (count < want || !std::equal(chunk.begin(), chunk.begin() + count, checked)) {
      return FileCompare::Changed;
    }
    from += count;
  }
  if (to < m_download.size()) return FileCompare::Same;
  std::size_t count = 0;
  const auto read = Guarded([&] { return m_hFile->ReadBytes(chunk.data(), 1, count); });
  if (!read) return FileCompare::Stopped;
  if (!*read) return FileCompare::Failed;
  return count == 0 ? FileCompare::Same : FileCompare::Changed;
}

CTransfer::PhaseResult CTransfer::RunDownload(std::stop_token stop) {
  const PhaseResult synced = Synchronise(stop, SYNC_DOWNLOAD, DOWNLOAD_SYNC_PRESET);
  if (synced != PhaseResult::Completed) return synced;

  // What goes out after the command: the file, which ends in four '#', and
  // as many more as the instrument's end of a download needs.
  const std::size_t size = m_download.size();
  const std::uint64_t total = size + (DOWNLOAD_END_RUN - UPLOAD_END_RUN);
  const PhaseResult commanded = SendCommand(stop, CMD_DOWNLOAD, kProgressDownloading);
  if (commanded != PhaseResult::Completed) return commanded;
  // A line that stops taking bytes (an instrument that no longer reads, a
  // wedged USB device) ends the download after the data time-out.
  if (!Gated([&] { m_hComm->SetOutputStallLimit(m_options.dataTimeout); })) {
    return PhaseResult::Stopped;
  }

  // The data; the port is not read any more. The file is compared with the
  // bytes checked as they go, each chunk just before it is sent, and once
  // more as a whole before the last '#': a file that shrinks, grows or
  // changes while it is sent ends the download with a read error before the
  // instrument has its end.
  auto endFor = [&](FileCompare compared) -> std::optional<PhaseResult> {
    switch (compared) {
      case FileCompare::Same:
        return std::nullopt;
      case FileCompare::Stopped:
        return PhaseResult::Stopped;
      case FileCompare::Failed:
        AbortOnIoError(IoFailure::Read, m_hFile->LastError(), stop);
        return PhaseResult::Aborted;
      case FileCompare::Changed:
        AbortOnIoError(IoFailure::Read, FileReason(kFileChanged), stop);
        return PhaseResult::Aborted;
    }
    return PhaseResult::Aborted;
  };
  std::uint64_t sent = 0;
  // A write that fails part-way says how much of the configuration the
  // instrument may have: it holds part of one now.
  auto sendFailed = [&] {
    AbortOnIoError(IoFailure::Write, m_hComm->LastError(), stop, SentOf(sent, total));
    return PhaseResult::Aborted;
  };
  // A run of bytes under the gate at a time, with one progress report: the
  // gate's lock and the front end's are taken once a run, not once a byte.
  // Stop ends a run before its next byte, as it would between two
  // operations (a pause in TransmitByte ends at once too).
  auto transmit = [&](const std::uint8_t* bytes, std::size_t count) -> std::optional<PhaseResult> {
    const auto transmitted = Guarded([&] {
      for (std::size_t i = 0; i < count; ++i) {
        if (m_stopping.load()) return true;
        if (!m_hComm->TransmitByte(bytes[i])) return false;
        ++sent;
      }
      m_frontEnd.BytesMoved(sent, total);
      return true;
    });
    if (!transmitted || Stopping()) return PhaseResult::Stopped;
    if (!*transmitted) return sendFailed();
    return std::nullopt;
  };
  for (std::size_t at = 0; at < size; at += kFileChunk) {
    const std::size_t end = std::min(size, at + kFileChunk);
    if (const auto ended = endFor(CompareWithFile(at, end))) return *ended;
    for (std::size_t i = at; i < end; i += kProgressRun) {
      const std::size_t count = std::min<std::size_t>(kProgressRun, end - i);
      if (const auto ended = transmit(m_download.data() + i, count)) return *ended;
    }
  }
  const PhaseResult rewound =
      Step(IoFailure::Read, m_hFile, stop, [&] { return m_hFile->Rewind(); });
  if (rewound != PhaseResult::Completed) return rewound;
  if (const auto ended = endFor(CompareWithFile(0, size))) return *ended;
  std::array<std::uint8_t, DOWNLOAD_END_RUN - UPLOAD_END_RUN> ends{};
  ends.fill(END_MARK);
  if (const auto ended = transmit(ends.data(), ends.size())) return *ended;

  // "Download Complete" only once the last byte has left the line.
  const auto drained = Guarded([&] { return m_hComm->FlushOutput(); });
  if (!drained) return PhaseResult::Stopped;
  if (!*drained) return sendFailed();
  Report(IDS_DOWNLOAD_COMPLETE, {}, stop);
  return Stopping() ? PhaseResult::Stopped : PhaseResult::Completed;
}

}  // namespace k4950
