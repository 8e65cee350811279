#include "transfer/transfer.h"

#include "os/display_name.h"
#include "res/resource.h"
#include "res/string_table.h"
#include "transfer/progress.h"

namespace k4950 {

using os::OsError;
using serial::OpenOutcome;

CTransfer::CTransfer(FrontEnd& frontEnd, serial::SerialLink& link, backup::FileSystem& files,
                     TransferOptions options)
    : m_frontEnd(frontEnd), m_link(link), m_files(files), m_options(options) {}

CTransfer::~CTransfer() { Shutdown(); }

bool CTransfer::Start(const std::string& port, bool upload, const std::string& fileName) {
  if (!Prepare(port, upload, fileName)) return false;
  m_hThread = std::jthread([this, stop = m_stopSource.get_token()] { TransferThreadProc(stop); });
  return true;
}

std::optional<TransferEnd> CTransfer::Run(const std::string& port, bool upload,
                                          const std::string& fileName, std::stop_token interrupt) {
  if (!Prepare(port, upload, fileName)) return std::nullopt;
  TransferEnd end = TransferEnd::Stopped;
  {
    std::stop_callback onInterrupt(interrupt, [this] { RequestStop(); });
    end = TransferThreadProc(m_stopSource.get_token());
  }  // no Stop comes from `interrupt` after this
  // An end the worker reached before any Stop stands. Otherwise Stop ends
  // the transfer as StopTransfer does once it has joined the worker, even
  // when the worker had reached its end (LastEnd tells which).
  if (end != TransferEnd::Stopped && !Stopping()) return end;
  StopTransfer();
  return TransferEnd::Stopped;
}

bool CTransfer::Prepare(const std::string& port, bool upload, const std::string& fileName) {
  if (m_bBusy.load() || m_workerRunning.load()) return false;
  if (m_hThread.joinable()) m_hThread.join();  // a worker that ended by itself
  m_strPort = port;
  m_bUpload = upload;
  m_strFileName = fileName;
  m_strFinalName.clear();
  m_unstored.clear();
  m_stopping = false;
  {
    std::lock_guard lock(m_endMutex);
    m_lastEnd.reset();
    m_lastUpload.reset();
  }
  m_stopSource = std::stop_source();
  m_bBusy = true;
  m_workerRunning = true;
  return true;
}

void CTransfer::StopTransfer() {
  if (!m_bBusy.load()) return;
  StopWorker();
  m_frontEnd.SetProgressText("");
  m_bBusy = false;
  m_frontEnd.KillTimer(IDT_TIMEOUT);
  m_frontEnd.KillTimer(IDT_PROGRESS);
}

void CTransfer::Shutdown() {
  if (m_hThread.joinable()) StopWorker();
  m_bBusy = false;
}

void CTransfer::RequestStop() {
  // Run closes everything once the worker has returned, so nothing here
  // waits for its operation under way: Stop may come from inside one (an
  // interruption delivered on the worker's own thread).
  m_stopping = true;
  m_stopSource.request_stop();
}

void CTransfer::BeginStop() {
  // From here on the worker starts no operation. Then wake it from any wait,
  // so that it gives the gate up at once, and wait for the operation under
  // way (if any) to return: it fails, as a stopped wait does, and nothing of
  // that failure is reported since the gate is closed.
  m_stopping = true;
  m_stopSource.request_stop();
  { std::lock_guard lock(m_gate); }
}

void CTransfer::StopWorker() {
  BeginStop();
  if (m_hThread.joinable()) m_hThread.join();
  m_workerRunning = false;
  CloseHandles();  // whatever the worker had not closed itself
  std::lock_guard lock(m_endMutex);
  if (!m_lastEnd) m_lastEnd = TransferEnd::Stopped;
}

std::optional<TransferEnd> CTransfer::LastEnd() const {
  std::lock_guard lock(m_endMutex);
  return m_lastEnd;
}

std::optional<UploadOutcome> CTransfer::LastUpload() const {
  std::lock_guard lock(m_endMutex);
  return m_lastUpload;
}

bool CTransfer::Stopping() { return m_stopping.load(); }

void CTransfer::CloseHandles() {
  if (m_hComm) {
    m_hComm->ClosePort();
    m_hComm.reset();
  }
  CloseFile();
}

void CTransfer::CloseFile() {
  if (!m_hFile) return;
  // Everything read goes into what is set aside. A failure here is not
  // reported (Stop shows nothing); the partial then holds what it could.
  if (!m_unstored.empty()) {
    m_hFile->WriteBytes(m_unstored.data(), m_unstored.size());
    m_unstored.clear();
  }
  m_hFile->Close();
  if (m_bUpload) {
    std::lock_guard lock(m_endMutex);
    if (m_lastUpload) m_lastUpload->partial = m_hFile->Partial();
  }
  m_hFile.reset();
}

std::string DescribeUploadOutcome(const UploadOutcome& outcome) {
  if (outcome.committed) return os::DisplayName(outcome.finalName) + " holds the new backup.";
  // A name that held no backup was not "unchanged": nothing was made there.
  const std::string name = os::DisplayName(outcome.finalName);
  const std::string backup =
      outcome.replaces ? name + " is unchanged." : "no backup was made as " + name + ".";
  if (!outcome.partial) return "Nothing was kept; " + backup;
  const std::uint64_t bytes = outcome.partial->bytes;
  const std::string arrived =
      "What arrived (" + std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes") + ")";
  // Lost: nothing of it could be kept, under any name (the temporary, or its
  // folder, was removed by something else meanwhile).
  if (outcome.partial->lost) return arrived + " could not be kept; " + backup;
  return arrived + " is kept in " + os::DisplayName(outcome.partial->name) + "; " + backup;
}

void CTransfer::Report(unsigned id, const OsError& reason, std::stop_token stop) {
  if (Stopping()) return;
  m_frontEnd.ShowMessage(Message{id, std::string(LoadString(id)), reason, FileNameDetail(id)},
                         stop);
}

// The name opened gains ".k4950" where the name given lacks it: a user who
// typed "config" or "config.txt" learns which file was written or looked for.
std::string CTransfer::FileNameDetail(unsigned id) const {
  switch (id) {
    case IDS_FILE_OPEN_FAILED:
    case IDS_NOT_A_BACKUP:
    case IDS_UPLOAD_COMPLETE:
    case IDS_DOWNLOAD_COMPLETE:
      break;
    default:
      return {};
  }
  if (m_strFinalName.empty() || m_strFinalName == m_strFileName) return {};
  return "Backup file: " + os::DisplayName(m_strFinalName);
}

TransferEnd CTransfer::TransferThreadProc(std::stop_token stop) {
  const TransferEnd end = RunTransfer(stop);
  {
    std::lock_guard lock(m_endMutex);
    if (!m_lastEnd && end != TransferEnd::Stopped) m_lastEnd = end;
  }
  if (end != TransferEnd::Stopped && !Stopping()) m_frontEnd.TransferEnded(end);
  m_workerRunning = false;
  return end;
}

TransferEnd CTransfer::RunTransfer(std::stop_token stop) {
  if (const auto ended = OpenThePort(stop)) return *ended;
  if (const auto ended = OpenTheFile(stop)) return *ended;
  if (!BeginSynchronising()) return TransferEnd::Stopped;
  return Finish(m_bUpload ? RunUpload(stop) : RunDownload(stop));
}

std::optional<TransferEnd> CTransfer::OpenThePort(std::stop_token stop) {
  serial::OpenResult opened = m_link.OpenPort(m_strPort, stop);
  if (opened.outcome != OpenOutcome::Opened) {
    if (Stopping()) return TransferEnd::Stopped;
    unsigned id = 0;
    TransferEnd end = TransferEnd::PortOpenFailed;
    switch (opened.outcome) {
      case OpenOutcome::OpenFailed:
        id = IDS_PORT_OPEN_FAILED;
        break;
      case OpenOutcome::ReadSettingsFailed:
        id = IDS_GETCOMMSTATE_ERROR;
        end = TransferEnd::PortSettingsFailed;
        break;
      case OpenOutcome::WriteSettingsFailed:
        id = IDS_SETCOMMSTATE_ERROR;
        end = TransferEnd::PortSettingsFailed;
        break;
      case OpenOutcome::SetTimeoutsFailed:
      case OpenOutcome::Opened:
        end = TransferEnd::PortTimeoutsFailed;
        break;
    }
    if (id != 0) Report(id, opened.error, stop);
    m_bBusy = false;
    return end;
  }
  if (!Guarded([&] { return (m_hComm = std::move(opened.port)) != nullptr; })) {
    opened.port->ClosePort();  // Stop came while the port was being opened
    return TransferEnd::Stopped;
  }
  return std::nullopt;
}

std::optional<TransferEnd> CTransfer::OpenTheFile(std::stop_token stop) {
  if (!HasDirectoryForm(m_strFileName, m_options.pathStyle) ||
      !NamesAFile(m_strFileName, m_options.pathStyle)) {
    return FailStart(TransferEnd::NeedDirectory, IDS_NEED_DIRECTORY, {}, stop);
  }
  if (const auto device = WindowsDeviceName(m_strFileName, m_options.pathStyle)) {
    return FailStart(TransferEnd::FileOpenFailed, IDS_FILE_OPEN_FAILED,
                     OsError{-1, DeviceNameReason(*device)}, stop);
  }
  const std::string finalName = FinalFileName(m_strFileName, m_options.pathStyle);
  m_strFinalName = finalName;
  OsError openError;
  std::unique_ptr<backup::BackupFile> file = m_bUpload
                                                 ? m_files.OpenForUpload(finalName, openError)
                                                 : m_files.OpenForDownload(finalName, openError);
  if (!file) return FailStart(TransferEnd::FileOpenFailed, IDS_FILE_OPEN_FAILED, openError, stop);
  if (const std::string notice = file->Notice(); !notice.empty()) {
    Gated([&] { m_frontEnd.Notice(notice); });
  }
  if (!Guarded([&] {
        if (m_bUpload) {
          std::lock_guard lock(m_endMutex);
          m_lastUpload = UploadOutcome{finalName, false, std::nullopt, file->ReplacesABackup()};
        }
        return (m_hFile = std::move(file)) != nullptr;
      })) {
    file->Close();
    return TransferEnd::Stopped;
  }
  if (m_bUpload) return std::nullopt;
  const TransferEnd checked = CheckDownloadFile(stop);
  if (checked != TransferEnd::Completed) return checked;
  return std::nullopt;
}

bool CTransfer::BeginSynchronising() {
  return Gated([&] {
    m_syncStart = std::chrono::steady_clock::now();
    m_frontEnd.SetTimer(IDT_TIMEOUT, m_options.syncTimeout);
    m_frontEnd.SetTimer(IDT_PROGRESS, m_options.progressPeriod);
    m_frontEnd.SetProgressText(std::string(kProgressSynchronising));
  });
}

TransferEnd CTransfer::Finish(PhaseResult result) {
  if (result == PhaseResult::Stopped) return TransferEnd::Stopped;
  if (result == PhaseResult::Aborted) {
    std::lock_guard lock(m_endMutex);
    return m_lastEnd.value_or(TransferEnd::Stopped);
  }
  const bool closed = Gated([&] {
    m_frontEnd.SetProgressText("");
    CloseHandles();
    m_bBusy = false;
  });
  return closed ? TransferEnd::Completed : TransferEnd::Stopped;
}

TransferEnd CTransfer::FailStart(TransferEnd end, unsigned id, const OsError& reason,
                                 std::stop_token stop) {
  Report(id, reason, stop);
  const bool closed = Gated([&] {
    CloseHandles();
    m_bBusy = false;
  });
  return closed ? end : TransferEnd::Stopped;
}

bool CTransfer::EndMidTransfer() {
  // Closes the file before the port, the reverse of CloseHandles; nothing
  // depends on the order, since ClosePort discards output and never waits.
  return Gated([&] {
    CloseFile();
    if (m_hComm) {
      m_hComm->ClosePort();
      m_hComm.reset();
    }
    m_frontEnd.KillTimer(IDT_TIMEOUT);
    m_frontEnd.KillTimer(IDT_PROGRESS);
    m_frontEnd.SetProgressText("");
    m_bBusy = false;
  });
}

void CTransfer::TimeOut(const std::string& why, std::stop_token stop) {
  if (!EndMidTransfer()) return;
  {
    std::lock_guard lock(m_endMutex);
    m_lastEnd = TransferEnd::TimedOut;
  }
  m_frontEnd.ShowMessage(Message{IDS_TIMEOUT, std::string(LoadString(IDS_TIMEOUT)), {}, why}, stop);
}

void CTransfer::AbortOnIoError(IoFailure what, const OsError& reason, std::stop_token stop,
                               const std::string& detail) {
  if (!EndMidTransfer()) return;
  std::string text = detail;
  {
    std::lock_guard lock(m_endMutex);
    m_lastEnd = what == IoFailure::Write ? TransferEnd::WriteFailed : TransferEnd::ReadFailed;
    if (m_lastUpload) {
      text += (text.empty() ? "" : "\n") +
              (m_options.verifying
                   ? "Nothing was compared with " + os::DisplayName(m_lastUpload->finalName) + "."
                   : DescribeUploadOutcome(*m_lastUpload));
    }
  }
  const unsigned id = what == IoFailure::Write ? IDS_SERIAL_WRITE_ERROR : IDS_SERIAL_READ_ERROR;
  m_frontEnd.ShowMessage(Message{id, std::string(LoadString(id)), reason, text}, stop);
}

}  // namespace k4950
