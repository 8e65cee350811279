// One transfer at a time between the instrument and a backup file, run on a
// worker thread, or on the thread that asks for it (Run), which then plays
// the worker's part.
//
// The worker opens and configures the port, checks the file name, opens the
// file, synchronises with the instrument and moves the configuration, then
// reports completion and releases everything. StopTransfer ends it from the
// front end's thread, wherever it is, cooperatively: every wait of the worker
// wakes for Stop, and a gate makes sure that once Stop has begun the worker
// makes no further port or file operation, progress change, timer request or
// message. Each handle is closed exactly once, by whichever side ends the
// transfer.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "backup/backup_file.h"
#include "serial/serial_port.h"
#include "transfer/echo_history.h"
#include "transfer/file_rules.h"
#include "transfer/front_end.h"
#include "transfer/whole_backup.h"  // kLargestBackup

namespace k4950 {

struct TransferOptions {
  // IDT_TIMEOUT: synchronisation must succeed within this time.
  std::chrono::milliseconds syncTimeout{20000};
  // IDT_PROGRESS: the animation's tick.
  std::chrono::milliseconds progressPeriod{1000};
  // How long the data may pause (from the command on) before the transfer
  // ends: an upload that receives nothing as a read failure, keeping what
  // arrived; a download whose bytes the line does not take as a write
  // failure. None: for as long as it takes, until Stop.
  std::optional<std::chrono::milliseconds> dataTimeout = std::nullopt;
  // Before the first probe the line must have been silent this long. An
  // instrument that is still sending (the configuration of an upload that
  // was stopped, echoes of an earlier transfer's probes) finishes what it
  // began; until then its '.' bytes would pass for echoes and the rest of its
  // stream for this transfer's data. The time covers a USB adapter's latency
  // timer (up to 16 ms) and a few byte times, with room for a loaded machine.
  // A stream that never ends runs into syncTimeout.
  std::chrono::microseconds quietTime{45'000};
  // Added to the waits of synchronisation for the line to be quiet after
  // the fifth echo while an echo may still be owed, for the wake-ups and
  // stalls of both ends on a loaded machine: the command goes once the line
  // has been quiet for what its echoes showed and this much more. An
  // instrument that has answered every probe does not wait for it.
  std::chrono::microseconds echoMargin{20'000};
  PathStyle pathStyle = kNativePathStyle;
  // The most an upload stores: the size that `info` and a download take. An
  // upload that reaches it without the end marker ends as a failed read.
  std::size_t largestUpload = kLargestBackup;
  // A verify's upload, held in memory only: a failure's message says that
  // nothing was compared, not what became of a file that is never written.
  bool verifying = false;
};

// Where an upload left the configuration it received, once it has ended.
struct UploadOutcome {
  std::string finalName;                         // the backup's name, as the user gave it
  bool committed = false;                        // the new backup took that name
  std::optional<backup::PartialBackup> partial;  // otherwise, where what arrived is kept
  bool replaces = true;  // there was a backup under that name when the upload began
};

// One sentence for the user about an upload that did not complete (or
// completed just as it was stopped): where what arrived is kept and how many
// bytes it holds, and that the backup was left as it was.
std::string DescribeUploadOutcome(const UploadOutcome& outcome);

// Sleeps for `duration` unless Stop comes first: the worker's pauses, so that
// a failing port never makes a loop spin and a Stop is never kept waiting.
void SleepUnlessStopped(std::stop_token stop, std::chrono::steady_clock::duration duration);

class CTransfer {
 public:
  CTransfer(FrontEnd& frontEnd, serial::SerialLink& link, backup::FileSystem& files,
            TransferOptions options = {});
  // Ends a running transfer quietly: no message, no front-end call.
  ~CTransfer();

  CTransfer(const CTransfer&) = delete;
  CTransfer& operator=(const CTransfer&) = delete;

  // Starts a transfer with these settings, taken as they stand now. While a
  // transfer runs (or its worker is still showing its last message) this
  // does nothing and returns false.
  bool Start(const std::string& port, bool upload, const std::string& fileName);

  // Runs a transfer with these settings to its end on the calling thread,
  // as Start's worker would, and returns how it ended: Stopped when Stop
  // ended it (from `interrupt`, or RequestStop on another thread), once
  // everything is closed as StopTransfer closes it. nullopt, and nothing
  // done, while a transfer runs.
  std::optional<TransferEnd> Run(const std::string& port, bool upload, const std::string& fileName,
                                 std::stop_token interrupt);

  // Ends the running transfer: the worker ends, the port and the file are
  // closed, the progress text is cleared and both timers are killed. Returns
  // only when all that is done. Does nothing when no transfer runs. Not for
  // a transfer that Run runs: RequestStop ends that one.
  void StopTransfer();

  // Stop for a transfer that Run runs, from any thread: from here on its
  // worker starts no further operation, and it wakes from any wait. Returns
  // at once; Run then closes everything and returns Stopped.
  void RequestStop();

  // Like StopTransfer, but makes no front-end call: for a front end that is
  // going away.
  void Shutdown();

  bool IsBusy() const { return m_bBusy.load(); }

  // Stop has begun on the transfer under way: nothing more of it may reach
  // the user.
  bool IsStopping() const { return m_stopping.load(); }

  // How the last transfer ended, once it has.
  std::optional<TransferEnd> LastEnd() const;

  // Where the last upload left what it received, once it has ended (its
  // file has been closed); nullopt for a download, and for an upload that
  // never opened its file.
  std::optional<UploadOutcome> LastUpload() const;

  const TransferOptions& Options() const { return m_options; }

 private:
  enum class PhaseResult { Completed, Aborted, Stopped };

  // Takes the settings of a transfer that is to run; false while one runs.
  bool Prepare(const std::string& port, bool upload, const std::string& fileName);
  // The worker: returns the transfer's end, Stopped when Stop ended it.
  TransferEnd TransferThreadProc(std::stop_token stop);
  // The transfer from start to end: the port, the file, synchronisation,
  // the direction's phases, and the close. Returns how it ended.
  TransferEnd RunTransfer(std::stop_token stop);
  // Opens and configures the port (reporting IDS_PORT_OPEN_FAILED,
  // IDS_GETCOMMSTATE_ERROR or IDS_SETCOMMSTATE_ERROR when it cannot be);
  // nullopt when it is open and held, else how the transfer ended.
  std::optional<TransferEnd> OpenThePort(std::stop_token stop);
  // Checks the name, opens the file once under its final name and, for a
  // download, checks that it is a whole backup (IDS_NEED_DIRECTORY,
  // IDS_FILE_OPEN_FAILED, IDS_NOT_A_BACKUP); nullopt when it is open and
  // held, else how the transfer ended.
  std::optional<TransferEnd> OpenTheFile(std::stop_token stop);
  // Starts the time-out, the animation and "Synchronising"; false on Stop.
  bool BeginSynchronising();
  // The direction's phases: synchronisation, the command, the data, and
  // the completion message, dismissed.
  PhaseResult RunUpload(std::stop_token stop);
  PhaseResult RunDownload(std::stop_token stop);
  // Stops the synchronisation timers, shows the data phase's `progress`
  // and sends `command`.
  PhaseResult SendCommand(std::stop_token stop, std::uint8_t command, std::string_view progress);
  // Stores the upload's data as it arrives, up to and including the end
  // marker.
  PhaseResult ReceiveData(std::stop_token stop);
  // Holds bytes read that Stop kept the worker from storing: CloseFile
  // writes them before the file is set aside.
  void KeepUnstored(const std::uint8_t* bytes, std::size_t count);
  // Waits for more of the upload's data; Aborted once it has paused for the
  // data time-out (counted from `lastData`) or the port failed.
  PhaseResult AwaitData(std::stop_token stop, std::chrono::steady_clock::time_point lastData);
  // Closes everything after the phases: the transfer's end for their result.
  TransferEnd Finish(PhaseResult result);
  PhaseResult Synchronise(std::stop_token stop, std::uint8_t probe, std::uint8_t preset);
  PhaseResult AwaitQuietLine(std::stop_token stop);
  // Sends probes at the line's rate until five have been echoed.
  PhaseResult SendProbes(std::stop_token stop, std::uint8_t probe, std::uint8_t preset,
                         EchoHistory& history);
  // Discards what arrives until the line has been quiet as long as the
  // echoes showed it must be.
  PhaseResult AwaitQuietAfterEchoes(std::stop_token stop, std::uint8_t probe, EchoHistory& history);
  // The quiet waits end by this time, before the front end's time-out, so
  // that the time-out says why.
  std::chrono::steady_clock::time_point QuietDeadline() const;
  // Ends synchronisation as its time-out does, with `why` as the detail.
  void TimeOut(const std::string& why, std::stop_token stop);
  enum class Discarded { Nothing, Something, ReadFailed };
  std::optional<Discarded> DiscardArrived();
  TransferEnd CheckDownloadFile(std::stop_token stop);
  enum class FileCompare { Same, Changed, Failed, Stopped };
  FileCompare CompareWithFile(std::size_t from, std::size_t to);

  // Runs one operation of the worker unless Stop has begun; nullopt then.
  template <class Operation>
  auto Guarded(Operation&& operation) -> std::optional<decltype(operation())> {
    std::lock_guard lock(m_gate);
    if (m_stopping.load()) return std::nullopt;
    return operation();
  }
  // Runs `operation`, which returns nothing, unless Stop has begun; false
  // then.
  template <class Operation>
  bool Gated(Operation&& operation) {
    std::lock_guard lock(m_gate);
    if (m_stopping.load()) return false;
    operation();
    return true;
  }
  bool Stopping();
  // Sleeps for `duration` in the port's own wait (ppoll with the Stop
  // descriptor on POSIX) where it has one, else in one of the worker's;
  // Stop ends either at once. A port that has failed, or fails in the
  // wait, shows it in the next operation on it; the time is slept all the
  // same, so that a loop of looks never spins on a dead port.
  void PauseUnlessStopped(std::stop_token stop, std::chrono::steady_clock::duration duration);
  // Which way the failed operation moved data (the port's or the file's).
  enum class IoFailure { Read, Write };
  // One step of a phase: runs `operation` (which returns whether it worked)
  // under the gate. Stopped when Stop has begun; Aborted, with `source`'s
  // error reported as a failed `what`, when it did not work; else Completed.
  template <typename Source, typename Operation>
  PhaseResult Step(IoFailure what, const Source& source, std::stop_token stop,
                   Operation&& operation) {
    const std::optional<bool> worked = Guarded(std::forward<Operation>(operation));
    if (!worked) return PhaseResult::Stopped;
    if (!*worked) {
      AbortOnIoError(what, source->LastError(), stop);
      return PhaseResult::Aborted;
    }
    return PhaseResult::Completed;
  }

  // Shows a message from the worker, unless Stop has begun.
  void Report(unsigned id, const os::OsError& reason, std::stop_token stop);
  // For a message about the file: its name, when it is not the name given.
  std::string FileNameDetail(unsigned id) const;
  // A failed start: shows the message, closes the port, clears m_bBusy.
  TransferEnd FailStart(TransferEnd end, unsigned id, const os::OsError& reason,
                        std::stop_token stop);
  // A read or write failed mid-transfer. `detail` says more than the reason
  // (a second failure); an upload's message also says where what arrived is
  // kept.
  void AbortOnIoError(IoFailure what, const os::OsError& reason, std::stop_token stop,
                      const std::string& detail = {});
  // Closes the file and the port, kills the timers and clears the progress
  // text and m_bBusy, for an end the worker reports itself; false once Stop
  // has begun.
  bool EndMidTransfer();
  void CloseHandles();
  // Closes the file and notes where an upload's bytes went.
  void CloseFile();
  // Marks the moment from which the worker does nothing more, wakes it and
  // waits for its operation under way.
  void BeginStop();
  void StopWorker();

  FrontEnd& m_frontEnd;
  serial::SerialLink& m_link;
  backup::FileSystem& m_files;
  const TransferOptions m_options;

  // The transfer state.
  std::unique_ptr<backup::BackupFile> m_hFile;
  std::atomic<bool> m_bBusy{false};
  std::string m_strPort;
  std::jthread m_hThread;
  // Stop for the worker's waits, whichever thread it runs on.
  std::stop_source m_stopSource;
  std::unique_ptr<serial::SerialPort> m_hComm;
  bool m_bUpload = true;
  std::string m_strFileName;
  std::string m_strFinalName;
  // When the synchronisation time-out began.
  std::chrono::steady_clock::time_point m_syncStart{};
  // A download's file as checked: the bytes it sends.
  std::vector<std::uint8_t> m_download;
  // An upload's bytes read but not yet stored when Stop came. Written by the
  // worker as it gives up, read by whoever closes the file: the worker
  // itself, or Stop once the worker has been joined.
  std::vector<std::uint8_t> m_unstored;

  // Held by the worker for each operation; StopTransfer takes it to mark the
  // moment from which the worker does nothing more.
  std::mutex m_gate;
  std::atomic<bool> m_stopping{false};
  std::atomic<bool> m_workerRunning{false};
  mutable std::mutex m_endMutex;
  std::optional<TransferEnd> m_lastEnd;
  std::optional<UploadOutcome> m_lastUpload;
};

}  // namespace k4950
