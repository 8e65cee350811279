/*
 * Runs one decoded scenario through the real transfer engine against a fake port and in-memory
 * files, then gathers what it left behind and has the rules checked. Faults, starting files and
 * any change during sending are all set up before the engine starts. Probes wrapped round the
 * fakes write to one shared recorder while the front end keeps its own log of messages, progress
 * and timers. The results are read only after the transfer object is gone, and the rule check sees
 * both the outcome and the record. A watchdog spans the whole run.
 */
#include "tests/fuzz/harness.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "tests/fixtures/fake_files.h"
#include "tests/fixtures/fake_port.h"
#include "tests/fuzz/probe_files.h"
#include "tests/fuzz/probe_link.h"

namespace k4950::fuzz {

namespace {

using namespace std::chrono_literals;
using testing::FakeFileSystem;
using testing::FakeLine;
using testing::FakeLink;
using testing::FileCall;
using testing::PortCall;

// No scenario takes anywhere near this long; one that does has hung.
constexpr auto kHangDeadline = 30s;

// Logs what the engine shows and which timers run, all under mutex_, and can play a message box
// that stays up until Stop.
class FuzzFrontEnd : public HeadlessFrontEnd {
 public:
  FuzzFrontEnd(bool messagesWaitForStop, Instrument& instrument)
      : messagesWaitForStop_(messagesWaitForStop), instrument_(instrument) {}

  void SetTimer(unsigned id, std::chrono::milliseconds period) override {
    {
      // The lock ends before the base call: mutex_ is not recursive, so holding it would deadlock
      // if that call reached a hook that locks it.
      std::lock_guard lock(mutex_);
      timers_.insert(id);
    }
    HeadlessFrontEnd::SetTimer(id, period);
  }
  void KillTimer(unsigned id) override {
    {
      std::lock_guard lock(mutex_);
      // Erasing on kill leaves only running timers in the set; the rules require it to be empty at
      // the end.
      timers_.erase(id);
    }
    HeadlessFrontEnd::KillTimer(id);
  }

  // A user who never dismisses the box: only Stop can end it.
  void ShowMessage(const Message& message, std::stop_token stop) override {
    if (messagesWaitForStop_) {
      instrument_.RequestStop();
      std::mutex mutex;
      std::condition_variable_any released;
      std::unique_lock lock(mutex);
      // The predicate is never true, so wait_for returns false for a stop as well as for the
      // deadline; only stop_requested() tells the two apart.
      if (!released.wait_for(lock, stop, kHangDeadline, [] { return false; }) &&
          !stop.stop_requested()) {
        std::lock_guard l(mutex_);
        stuckMessages_++;
      }
    }
    HeadlessFrontEnd::ShowMessage(message, stop);
  }

  std::vector<unsigned> Messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  std::vector<std::string> Details() const {
    std::lock_guard lock(mutex_);
    return details_;
  }
  std::vector<std::string> Progress() const {
    std::lock_guard lock(mutex_);
    return progress_;
  }
  std::set<unsigned> Timers() const {
    std::lock_guard lock(mutex_);
    return timers_;
  }
  int StuckMessages() const {
    std::lock_guard lock(mutex_);
    return stuckMessages_;
  }

 protected:
  void OnProgress(const std::string& text) override {
    std::lock_guard lock(mutex_);
    progress_.push_back(text);
  }
  void OnMessage(const Message& message) override {
    std::lock_guard lock(mutex_);
    // Both lists grow under one lock, so details_[i] belongs to messages_[i]; the upload's detail
    // check pairs them by index.
    messages_.push_back(message.id);
    details_.push_back(DetailText(message));
  }

 private:
  const bool messagesWaitForStop_;
  Instrument& instrument_;
  mutable std::mutex mutex_;
  std::set<unsigned> timers_;
  std::vector<unsigned> messages_;
  std::vector<std::string> details_;
  std::vector<std::string> progress_;
  int stuckMessages_ = 0;
};

// Aborts with a plain message when a run hangs, so that the fuzzer and the
// test report it as such rather than as a time-out of their own.
class Watchdog {
 public:
  Watchdog() {
    thread_ = std::jthread([](std::stop_token stop) {
      std::mutex mutex;
      std::condition_variable_any ended;
      std::unique_lock lock(mutex);
      ended.wait_for(lock, stop, kHangDeadline, [] { return false; });
      if (!stop.stop_requested()) {
        std::fprintf(stderr, "fuzzed transfer hung: it did not end within %lld s\n",
                     static_cast<long long>(kHangDeadline.count()));
        std::abort();
      }
    });
  }

 private:
  // Destroying the jthread requests stop and joins, which wakes the wait at once when a run ends
  // in time.
  std::jthread thread_;
};

void InjectFaults(const Scenario& s, FakeLine& line, FakeFileSystem& files) {
  // A sticky fault lets the calls from the nth on keep failing; otherwise just the nth fails.
  const bool sticky = !s.portFaultOnce;
  switch (s.portFault) {
    case PortFault::None:
      break;
    case PortFault::Write:
      line.FailCall(PortCall::Write, s.portFaultNth, sticky);
      break;
    case PortFault::Flush:
      line.FailCall(PortCall::Flush, s.portFaultNth, sticky);
      break;
    case PortFault::Transmit:
      line.FailCall(PortCall::Transmit, s.portFaultNth, sticky);
      break;
    case PortFault::Read:
      line.FailCall(PortCall::Read, s.portFaultNth, sticky);
      break;
    case PortFault::WaitForInput:
      line.FailCall(PortCall::WaitForInput, s.portFaultNth, sticky);
      break;
    case PortFault::Open:
      line.FailOpen(OpenFailure(s));
      break;
  }
  switch (s.fileFault) {
    case FileFault::None:
      break;
    case FileFault::Write:
      files.FailCall(FileCall::Write, s.fileFaultNth);
      break;
    case FileFault::Read:
      files.FailCall(FileCall::Read, s.fileFaultNth);
      break;
    case FileFault::Rewind:
      files.FailCall(FileCall::Rewind, s.fileFaultNth);
      break;
    case FileFault::Rename:
      files.FailCall(FileCall::Rename, s.fileFaultNth);
      break;
    case FileFault::Sync:
      files.FailCall(FileCall::Sync, s.fileFaultNth);
      break;
    case FileFault::Open:
      files.FailOpen(EACCES);
      break;
  }
}

void PlaceFiles(const Scenario& s, FakeFileSystem& files) {
  // fileVariant has opposite senses: for an upload it means an older backup is already there, for
  // a download that the file to send is missing.
  const bool backupExists = s.upload ? s.fileVariant : !s.fileVariant;
  if (backupExists) files.Put(kBackupName, s.content);
  if (s.name == NameForm::OtherExtension) files.Put(kOtherName, "not the backup");
}

// A download's file changes while it is sent, once the instrument has the
// scenario's count of data bytes: only while the file's own bytes go, so
// that the change always comes before the download's end.
void ChangeWhileSent(const Scenario& s, Instrument& instrument, FakeFileSystem& files,
                     Recorder& record) {
  // With "ab####" a change after 6 bytes still takes place, but 7 would already be the extra '#'
  // that ends the download, so it is skipped.
  if (s.upload || s.fileChange == FileChange::None || s.changeAfter > s.content.size()) return;
  instrument.OnData([&s, &files, &record](std::size_t count) {
    if (count != s.changeAfter) return;
    std::string changed = s.content;
    switch (s.fileChange) {
      case FileChange::Shrinks:
        changed.pop_back();
        break;
      case FileChange::Grows:
        changed.push_back('+');
        break;
      case FileChange::Differs:
        // Flips one bit of the byte just sent and keeps the length: after 6 bytes of "abcdef####",
        // index 5 turns from 'f' to 'F'.
        changed[count - 1] = static_cast<char>(changed[count - 1] ^ 0x20);
        break;
      case FileChange::None:
        return;
    }
    files.Put(kBackupName, changed);
    std::lock_guard lock(record.mutex);
    // The checker takes this as the content the file must have afterwards, and as the reason a
    // read error may end the run without any failed call.
    record.changedTo = changed;
  });
}

std::string FileName(const Scenario& s) {
  switch (s.name) {
    case NameForm::OtherExtension:
      return kOtherName;
    case NameForm::Relative:
      return "unit.k4950";
    case NameForm::Plain:
      break;
  }
  return kBackupName;
}

}  // namespace

RunResult RunScenario(const Scenario& s) {
  // Declared first and so destroyed last, which keeps the teardown of everything below under the
  // deadline too.
  Watchdog watchdog;
  FakeLine line;
  FakeLink fakeLink(line);
  FakeFileSystem fakeFiles;
  std::stop_source interrupt;
  Recorder record;
  Instrument instrument(s, line, interrupt);
  ProbeLink link(fakeLink, s, instrument, record);
  ProbeFiles files(fakeFiles, record);
  FuzzFrontEnd frontEnd(s.messagesWaitForStop, instrument);
  InjectFaults(s, line, fakeFiles);
  PlaceFiles(s, fakeFiles);
  ChangeWhileSent(s, instrument, fakeFiles, record);

  TransferOptions options;
  // 20 s stays below kHangDeadline, so a stalled synchronisation can reach its own time-out before
  // the watchdog aborts.
  options.syncTimeout = s.exhaustion == Exhaustion::TimeOut ? 3ms : 20s;
  options.progressPeriod = 1ms;
  options.quietTime = 100us;
  options.pathStyle = PathStyle::Posix;

  Outcome o;
  {
    // The inner scope destroys the transfer before the handle counts and files are read, so
    // anything its destructor does is included.
    CTransfer transfer(frontEnd, link, files, options);
    o.run = frontEnd.Run(transfer, "COM1:", s.upload, FileName(s), interrupt.get_token());
    // What a closing dialog does; after Run nothing is left to end, and
    // the rules below must hold all the same.
    transfer.Shutdown();
    // May differ from o.run: the front end can report a time-out while the worker records a stop.
    o.end = transfer.LastEnd();
    o.busyAfter = transfer.IsBusy();
  }
  // The line outlives the instrument, so its hook is cleared while the instrument still exists.
  line.SetInstrument({});

  o.messages = frontEnd.Messages();
  o.details = frontEnd.Details();
  o.progress = frontEnd.Progress();
  o.timersRunning = frontEnd.Timers();
  o.backup = fakeFiles.Get(kBackupName);
  o.other = fakeFiles.Get(kOtherName);
  o.partial = fakeFiles.Get(kPartialName);
  for (const std::string& name : fakeFiles.Names()) {
    if (name != kBackupName && name != kOtherName && name != kPartialName) o.strays.push_back(name);
  }
  o.sent = line.SentText();
  o.lineOpen = line.IsOpen();
  o.lineOpens = line.Opens();
  o.lineCloses = line.Closes();
  o.fileOpens = fakeFiles.Opens();
  o.fileCloses = fakeFiles.Closes();
  o.openedNames = fakeFiles.OpenedNames();

  RunResult result{o, CheckInvariants(s, o, record)};
  // Added here because the count lives in the front end and is not part of the Outcome that the
  // checker sees.
  if (frontEnd.StuckMessages() > 0) {
    result.broken.push_back("a message box was not released by Stop");
  }
  return result;
}

std::vector<std::string> RunInput(const std::uint8_t* data, std::size_t size) {
  return RunScenario(Decode(data, size)).broken;
}

}  // namespace k4950::fuzz
