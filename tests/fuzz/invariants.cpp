// The rules every fuzzed transfer keeps, whatever the instrument, the port
// and the files did.
#include <algorithm>
#include <sstream>

#include "res/resource.h"
#include "tests/fuzz/harness.h"
#include "transfer/protocol.h"

namespace k4950::fuzz {

namespace {

bool IsStartFailure(TransferEnd end) {
  return end == TransferEnd::PortOpenFailed || end == TransferEnd::PortSettingsFailed ||
         end == TransferEnd::PortTimeoutsFailed || end == TransferEnd::NeedDirectory ||
         end == TransferEnd::FileOpenFailed || end == TransferEnd::NotABackup;
}

bool IsClose(Op op) { return op == Op::Close || op == Op::FileClose; }

// A failure the transfer must end at, at once: everything but the failures
// that synchronisation ignores (reads, waits, flushes) and the upload's
// flush of its command.
bool IsFatal(const OpRecord& r, bool upload) {
  if (r.ok || IsClose(r.op)) return false;
  switch (r.op) {
    case Op::Read:
    case Op::Wait:
      return upload && r.afterCommand;
    case Op::Flush:
      return !upload && r.afterCommand;
    default:
      return true;
  }
}

bool FailureMeansRead(Op op) {
  return op == Op::Read || op == Op::Wait || op == Op::FileRead || op == Op::FileRewind;
}

// What a download sends after its command: a whole backup (what an upload
// stores: the file's first "####" is its end) and one more '#'; nullopt
// for any other file, which is refused.
std::optional<std::string> DownloadStream(const std::string& content) {
  const std::size_t marker = content.find("####");
  if (marker == std::string::npos || marker + 4 != content.size()) return std::nullopt;
  return content + "#";
}

// The message for the scenario's failed open (0: none).
unsigned OpenMessage(const Scenario& s) {
  switch (OpenFailure(s)) {
    case serial::OpenOutcome::OpenFailed:
      return IDS_PORT_OPEN_FAILED;
    case serial::OpenOutcome::ReadSettingsFailed:
      return IDS_GETCOMMSTATE_ERROR;
    case serial::OpenOutcome::WriteSettingsFailed:
      return IDS_SETCOMMSTATE_ERROR;
    default:
      return 0;
  }
}

class Checker {
 public:
  Checker(const Scenario& s, const Outcome& o, const Recorder& r) : s_(s), o_(o), r_(r) {}

  std::vector<std::string> Run() {
    if (!o_.end) {
      Fail("the transfer recorded no end");
      return broken_;
    }
    CheckEnd();
    CheckMessages();
    CheckResources();
    CheckProgress();
    CheckFailuresAreFinal();
    if (s_.upload) {
      CheckUpload();
    } else {
      CheckDownload();
    }
    return broken_;
  }

 private:
  template <class... Parts>
  void Fail(const Parts&... parts) {
    std::ostringstream text;
    (text << ... << parts);
    text << " [end " << EndName(*o_.end) << "]";
    broken_.push_back(text.str());
  }

  TransferEnd End() const { return *o_.end; }
  bool Interrupted() const {
    return o_.run == TransferEnd::Stopped || o_.run == TransferEnd::TimedOut;
  }
  unsigned CompletionMessage() const {
    return s_.upload ? IDS_UPLOAD_COMPLETE : IDS_DOWNLOAD_COMPLETE;
  }

  void CheckEnd() {
    if (o_.busyAfter) Fail("still busy after it ended");
    if (!Interrupted() && o_.run != End()) {
      Fail("the front end was told of another end than the one recorded");
    }
    // A message that waits for Stop may turn a failed start into a stop.
    const bool mayStop = s_.messagesWaitForStop && End() == TransferEnd::Stopped;
    auto expect = [&](TransferEnd wanted, const char* why) {
      if (End() != wanted && !mayStop) Fail(why, ": expected ", EndName(wanted));
    };
    if (s_.portFault == PortFault::Open) {
      const unsigned id = OpenMessage(s_);
      const TransferEnd wanted = id == IDS_PORT_OPEN_FAILED ? TransferEnd::PortOpenFailed
                                 : id == 0                  ? TransferEnd::PortTimeoutsFailed
                                                            : TransferEnd::PortSettingsFailed;
      if (End() != wanted) Fail("the port's open failed: expected ", EndName(wanted));
      return;
    }
    if (s_.name == NameForm::Relative) return expect(TransferEnd::NeedDirectory, "relative name");
    if (s_.fileFault == FileFault::Open) return expect(TransferEnd::FileOpenFailed, "open refused");
    if (!s_.upload && s_.fileVariant) return expect(TransferEnd::FileOpenFailed, "no such file");
    if (!s_.upload && s_.fileFault == FileFault::None && !DownloadStream(s_.content)) {
      return expect(TransferEnd::NotABackup, "not a whole backup");
    }
    // A file that changed while it was sent ends with a read error, unless
    // Stop or a failure of the port came first.
    if (r_.changedTo && End() != TransferEnd::ReadFailed && End() != TransferEnd::Stopped &&
        End() != TransferEnd::WriteFailed) {
      Fail("the file changed while it was sent: expected ", EndName(TransferEnd::ReadFailed));
    }
  }

  void CheckMessages() {
    std::vector<unsigned> shown = o_.messages;
    if (o_.run == TransferEnd::TimedOut) {
      if (shown.empty() || shown.back() != IDS_TIMEOUT) {
        Fail("a time-out without its message");
      } else {
        shown.pop_back();
      }
    }
    if (std::count(shown.begin(), shown.end(), IDS_TIMEOUT) > 0) Fail("a stray time-out message");
    if (shown.size() > 1) return Fail("more than one message from the worker");

    std::optional<unsigned> wanted;
    switch (End()) {
      case TransferEnd::Completed:
        wanted = CompletionMessage();
        break;
      case TransferEnd::PortOpenFailed:
      case TransferEnd::PortSettingsFailed:
        wanted = OpenMessage(s_);
        break;
      case TransferEnd::PortTimeoutsFailed:
        break;
      case TransferEnd::NeedDirectory:
        wanted = IDS_NEED_DIRECTORY;
        break;
      case TransferEnd::FileOpenFailed:
        wanted = IDS_FILE_OPEN_FAILED;
        break;
      case TransferEnd::NotABackup:
        wanted = IDS_NOT_A_BACKUP;
        break;
      case TransferEnd::WriteFailed:
        wanted = IDS_SERIAL_WRITE_ERROR;
        break;
      case TransferEnd::ReadFailed:
        wanted = IDS_SERIAL_READ_ERROR;
        break;
      case TransferEnd::TimedOut:
        // The engine's own time-out is a line that never went quiet for
        // synchronisation, and says so; it comes before any command.
        // The front end's own time-out may come while the engine's is under
        // way (the engine leads it by a quarter of a few milliseconds here):
        // its Stop then keeps the engine's message from being shown, and IDS_TIMEOUT
        // stands alone. An explanation that is shown must be this one.
        if (r_.commandSent) Fail("a time-out of the engine's own after the command");
        if (!o_.details.empty() && !o_.details.back().empty() &&
            o_.details.back().find("never went quiet") == std::string::npos) {
          Fail("the engine's time-out does not say that the line never went quiet");
        }
        return;
      case TransferEnd::Stopped:
        // Nothing, or a message the worker had shown before Stop came.
        if (!shown.empty() &&
            (shown[0] == IDS_SERIAL_READ_ERROR || shown[0] == IDS_SERIAL_WRITE_ERROR)) {
          Fail("stopped, yet showed message ", shown[0]);
        }
        return;
    }
    if (End() == TransferEnd::PortTimeoutsFailed) {
      if (!shown.empty()) Fail("message ", shown[0], " for a port whose time-outs failed");
      return;
    }
    if (shown.empty()) {
      if (!Interrupted() || End() == TransferEnd::Completed) Fail("no message for this end");
    } else if (shown[0] != *wanted) {
      Fail("message ", shown[0], " instead of ", *wanted);
    }
  }

  void CheckResources() {
    if (r_.portCloses != r_.portsOpened) {
      Fail(r_.portsOpened, " port(s) opened, ", r_.portCloses, " close(s)");
    }
    if (r_.fileCloses != r_.filesOpened) {
      Fail(r_.filesOpened, " file(s) opened, ", r_.fileCloses, " close(s)");
    }
    if (r_.portsDestroyedOpen + r_.filesDestroyedOpen > 0) Fail("a handle was dropped unclosed");
    if (r_.stopsLost > 0) Fail("Stop did not reach the port's waits");
    for (const OpRecord& op : r_.ops) {
      if (op.afterClose) Fail(OpName(op.op), " on a handle already closed");
    }
    if (o_.lineOpen || o_.lineOpens != o_.lineCloses) Fail("the port is left open");
    if (o_.fileOpens != o_.fileCloses) Fail("a file is left open");
    if (!o_.timersRunning.empty()) Fail("a timer is left running");
    for (const std::string& name : o_.openedNames) {
      if (name != kBackupName) Fail("opened ", name, " instead of the final name");
    }
    const bool beforeFile =
        End() == TransferEnd::PortOpenFailed || End() == TransferEnd::PortSettingsFailed ||
        End() == TransferEnd::PortTimeoutsFailed || End() == TransferEnd::NeedDirectory;
    if (beforeFile && !o_.openedNames.empty()) Fail("a failed start opened the file");
    if (s_.name == NameForm::OtherExtension && o_.other != "not the backup") {
      Fail("the file with the other extension was touched");
    }
    for (const std::string& name : o_.strays) Fail("a temporary was left behind: ", name);
  }

  void CheckProgress() {
    if (!o_.progress.empty() && o_.progress.back() != "") Fail("progress text left showing");
    bool dataPhase = false;
    for (const std::string& text : o_.progress) {
      if (text == "Uploading..." || text == "Downloading...") dataPhase = true;
      if (dataPhase && text.rfind("Synchronising", 0) == 0) Fail("animation after the data began");
    }
    if (IsStartFailure(End())) {
      for (const std::string& text : o_.progress) {
        if (!text.empty()) Fail("a failed start showed progress \"", text, "\"");
      }
    }
  }

  // A read that failed and a store that then failed too: the read came
  // first, and it is the one reported.
  bool StoreFailed() const {
    return std::any_of(r_.ops.begin(), r_.ops.end(),
                       [](const OpRecord& op) { return op.op == Op::FileWrite && !op.ok; });
  }

  void CheckFailuresAreFinal() {
    std::optional<std::size_t> fatal;
    for (std::size_t i = 0; i < r_.ops.size(); ++i) {
      const Op op = r_.ops[i].op;
      if (fatal && !IsClose(op)) {
        // What had arrived before a read failed may still be stored.
        const Op failed = r_.ops[*fatal].op;
        const bool storing = op == Op::FileWrite && (failed == Op::Read || failed == Op::Wait);
        if (!storing) {
          Fail(OpName(op), " after the failed ", OpName(failed));
          break;
        }
      }
      if (!fatal && IsFatal(r_.ops[i], s_.upload)) fatal = i;
    }
    if (End() == TransferEnd::WriteFailed || End() == TransferEnd::ReadFailed) {
      // A file that changed while it was sent is a read error of its own.
      if (!fatal && End() == TransferEnd::ReadFailed && r_.changedTo) return;
      if (!fatal) return Fail("ended by an I/O failure that never happened");
      const bool read = FailureMeansRead(r_.ops[*fatal].op);
      if (read != (End() == TransferEnd::ReadFailed)) {
        Fail("the failed ", OpName(r_.ops[*fatal].op), " was reported as the wrong kind");
      }
    }
  }

  // Five echoes counted from the first probe on (what came before it was
  // dropped); after the fifth echo no further probe, and the command only
  // once the line was quiet: the last look before it followed a wait, with
  // nothing delivered since, so that what came after the echoes was dropped.
  void CheckSynchronisation(char probe) {
    const std::size_t from = std::min(r_.deliveredAtFirstProbe, r_.deliveredAtCommand);
    const std::string before = r_.delivered.substr(from, r_.deliveredAtCommand - from);
    std::size_t fifth = std::string::npos;
    for (std::size_t i = 0, echoes = 0; i < before.size() && fifth == std::string::npos; ++i) {
      if (before[i] == probe && ++echoes == SYNC_ECHOES) fifth = from + i;
    }
    if (r_.probesSent == 0 || fifth == std::string::npos) {
      return Fail("the command went out after ", std::count(before.begin(), before.end(), probe),
                  " echoes");
    }
    if (r_.deliveredAtLastProbe > fifth) Fail("a probe went out after the fifth echo");
    if (r_.deliveredAtLastWait < r_.deliveredAtCommand) {
      Fail("the command followed bytes without waiting for a quiet line");
    }
  }

  void CheckUpload() {
    const std::string& sent = o_.sent;
    const std::size_t command = sent.find('U');
    if (sent.find_first_not_of('.') != command ||
        (command != std::string::npos && command + 1 != sent.size())) {
      Fail("sent something other than probes and one 'U'");
    }
    if (r_.commandSent) CheckSynchronisation('.');
    CheckFinalName();
    CheckUploadDetails();
    if (r_.commandSent) return CheckUploadData();
    if (o_.partial) Fail("a partial was kept although nothing was asked for");
    if (End() == TransferEnd::Completed) Fail("complete without sending the command");
  }

  // The backup's name holds what it held before, unless the new backup took
  // it; then there is no partial beside it.
  void CheckFinalName() {
    const std::optional<std::string> before =
        s_.fileVariant ? std::optional<std::string>(s_.content) : std::nullopt;
    if (!r_.committed) {
      if (o_.backup != before) Fail("the backup changed although the upload did not complete");
      if (End() == TransferEnd::Completed) Fail("complete before the new backup took its name");
    } else if (o_.partial) {
      Fail("a partial was kept beside the new backup");
    }
  }

  // A failure's message says where what arrived is kept, and how much of it.
  void CheckUploadDetails() {
    for (std::size_t i = 0; i < o_.messages.size() && i < o_.details.size(); ++i) {
      if (o_.messages[i] != IDS_SERIAL_READ_ERROR && o_.messages[i] != IDS_SERIAL_WRITE_ERROR) {
        continue;
      }
      const std::string& detail = o_.details[i];
      std::string wanted = "Nothing was kept; " + std::string(kBackupName) + " is unchanged.";
      if (o_.partial) {
        wanted = "(" + std::to_string(o_.partial->size()) +
                 (o_.partial->size() == 1 ? " byte" : " bytes") + ") is kept in " + kPartialName;
      }
      if (r_.committed) wanted = std::string(kBackupName) + " holds the new backup.";
      if (detail.find(wanted) == std::string::npos) {
        Fail("the message's detail \"", detail, "\" does not say \"", wanted, "\"");
      }
      if (End() == TransferEnd::ReadFailed && StoreFailed() &&
          detail.find("could not be stored either") == std::string::npos) {
        Fail("the read's message does not name the store that failed after it");
      }
    }
  }

  void CheckUploadData() {
    const std::string data = r_.delivered.substr(r_.deliveredAtCommand);
    const std::size_t marker = data.find("####");
    const std::size_t end = marker == std::string::npos ? std::string::npos : marker + 4;
    if (end != std::string::npos && data.size() > end) Fail("read past the end marker");
    // What was stored: the new backup once it took its name, the partial
    // otherwise.
    const std::string kept = (r_.committed ? o_.backup : o_.partial).value_or("");
    if (data.compare(0, kept.size(), kept) != 0 || kept.size() > data.size()) {
      return Fail("what was kept is not what arrived after the command");
    }
    // A read that fails, or the end marker, comes after everything before it
    // has been stored; a failed write or Stop may leave the last bytes out.
    const bool allStored =
        End() == TransferEnd::Completed || (End() == TransferEnd::ReadFailed && !StoreFailed());
    if (allStored && kept.size() != data.size()) Fail("bytes that arrived were not kept");
    if (r_.committed && (end == std::string::npos || kept.size() != end)) {
      Fail("the new backup took its name without the end marker");
    }
  }

  void CheckDownload() {
    const std::optional<std::string> before =
        s_.fileVariant ? std::nullopt : std::optional<std::string>(s_.content);
    if (o_.backup != (r_.changedTo ? r_.changedTo : before)) Fail("a download changed the file");
    for (const OpRecord& op : r_.ops) {
      if (op.op == Op::FileWrite || op.op == Op::FileCommit) Fail("a download wrote the file");
      if (op.afterCommand && (op.op == Op::Read || op.op == Op::Wait)) {
        Fail("the port was read in the data phase");
        break;
      }
    }
    const std::string& sent = o_.sent;
    const std::size_t command = sent.find('D');
    if (sent.find_first_not_of('+') != command) Fail("sent something other than probes before 'D'");
    const std::optional<std::string> stream = DownloadStream(s_.content);
    if ((!stream || IsStartFailure(End())) && !sent.empty()) {
      Fail("sent to the instrument although the file was refused");
    }
    if (!r_.commandSent) {
      if (End() == TransferEnd::Completed) Fail("complete without sending the command");
      return;
    }
    CheckSynchronisation('+');
    const std::string data = sent.substr(command + 1);
    if (!stream) return;
    // Exactly the backup as it was checked, and one more '#'.
    if (stream->compare(0, data.size(), data) != 0 || data.size() > stream->size()) {
      Fail("sent other bytes than the backup and one '#'");
    } else if (End() == TransferEnd::Completed && data != *stream) {
      Fail("complete after sending ", data.size(), " of ", stream->size(), " bytes");
    }
    if (r_.changedTo && data.size() > s_.content.size()) {
      Fail("the download ended although the file changed while it was sent");
    }
  }

  const Scenario& s_;
  const Outcome& o_;
  const Recorder& r_;
  std::vector<std::string> broken_;
};

}  // namespace

std::vector<std::string> CheckInvariants(const Scenario& scenario, const Outcome& outcome,
                                         const Recorder& record) {
  return Checker(scenario, outcome, record).Run();
}

}  // namespace k4950::fuzz
