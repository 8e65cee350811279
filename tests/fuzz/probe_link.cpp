#include "tests/fuzz/probe_link.h"

#include <condition_variable>

namespace k4950::fuzz {

using serial::OpenResult;
using serial::WaitResult;
using testing::FakeLine;

Instrument::Instrument(const Scenario& scenario, FakeLine& line, std::stop_source& stop)
    : scenario_(scenario), line_(line), stop_(stop) {
  line_.SetInstrument([this](FakeLine&, std::uint8_t byte) { Receive(byte); });
}

void Instrument::OnData(std::function<void(std::size_t)> observer) {
  std::lock_guard lock(mutex_);
  onData_ = std::move(observer);
}

void Instrument::Receive(std::uint8_t byte) {
  std::unique_lock lock(mutex_);
  if (dataMode_) {  // taking a configuration, or sending one: no echoes
    const std::size_t count = ++dataBytes_;
    const auto observer = onData_;
    lock.unlock();
    if (observer) observer(count);
    return;
  }
  if (byte == 'U' || byte == 'D') {
    dataMode_ = true;
    pending_.insert(pending_.end(), scenario_.stream.begin(), scenario_.stream.end());
    return;
  }
  if (byte != '.' && byte != '+') return;
  Reaction reaction{scenario_.echoByDefault, false, 0, 0};
  if (nextReaction_ < scenario_.reactions.size()) reaction = scenario_.reactions[nextReaction_++];
  if (reaction.gapBefore) pending_.push_back(Item{true, 0});
  for (int i = 0; i < reaction.noiseCount; ++i) pending_.push_back(Item{false, reaction.noiseByte});
  if (reaction.echo) pending_.push_back(Item{false, byte});
}

void Instrument::Release() {
  std::lock_guard lock(mutex_);
  if (line_.Unread() > 0 || pending_.empty()) return;
  if (pending_.front().gap) {
    pending_.pop_front();  // this read finds nothing
    return;
  }
  std::string bytes;
  while (!pending_.empty() && !pending_.front().gap) {
    bytes.push_back(static_cast<char>(pending_.front().byte));
    pending_.pop_front();
  }
  line_.Send(bytes);
}

bool Instrument::BeforeWait() {
  std::lock_guard lock(mutex_);
  if (line_.Unread() > 0) return false;
  if (!pending_.empty()) {
    if (pending_.front().gap) return true;  // the wait ends before anything comes
    std::string bytes;
    while (!pending_.empty() && !pending_.front().gap) {
      bytes.push_back(static_cast<char>(pending_.front().byte));
      pending_.pop_front();
    }
    line_.Send(bytes);
    return false;
  }
  // A later probe may still be echoed: this echo window simply passes.
  if (!dataMode_ && HasMoreToSay()) return true;
  Exhausted();
  return false;
}

bool Instrument::HasMoreToSay() const {
  return scenario_.echoByDefault || nextReaction_ < scenario_.reactions.size();
}

void Instrument::Exhausted() {
  if (ended_) return;
  ended_ = true;
  switch (scenario_.exhaustion) {
    case Exhaustion::Stop:
      RequestStop();
      break;
    case Exhaustion::TimeOut:
      // Synchronisation's short time-out will end it; the data phase has
      // none, so there the user gives up.
      if (dataMode_) RequestStop();
      break;
    case Exhaustion::HangUp:
      line_.HangUp();
      break;
    case Exhaustion::LineError:
      line_.LatchLineError();
      break;
    case Exhaustion::HoldAndStop:
      line_.HoldOutput(true);
      RequestStop();
      break;
  }
}

void Instrument::RequestStop() { stop_.request_stop(); }

namespace {

// A user loses patience with a transfer that goes on and on (reads that
// keep failing while the line says a byte is there, say) and presses Stop.
constexpr int kPatience = 20000;
// Stop reaches the port within milliseconds; this only keeps a broken Stop
// from hanging the run.
constexpr auto kStopDeadline = std::chrono::seconds(10);

class ProbePort : public serial::SerialPort {
 public:
  ProbePort(std::unique_ptr<serial::SerialPort> inner, std::stop_token stop,
            const Scenario& scenario, Instrument& instrument, Recorder& recorder)
      : inner_(std::move(inner)),
        stop_(std::move(stop)),
        scenario_(scenario),
        instrument_(instrument),
        recorder_(recorder) {}

  ~ProbePort() override {
    if (!closed_) {
      std::lock_guard lock(recorder_.mutex);
      recorder_.portsDestroyedOpen++;
    }
  }

  bool WriteByte(std::uint8_t byte) override {
    const bool after = Begin();
    const bool ok = inner_->WriteByte(byte);
    if (ok && (byte == 'U' || byte == 'D')) {
      std::lock_guard lock(recorder_.mutex);
      if (!recorder_.commandSent) {
        recorder_.commandSent = true;
        recorder_.deliveredAtCommand = recorder_.delivered.size();
      }
    }
    if (ok && (byte == '.' || byte == '+')) {
      std::lock_guard lock(recorder_.mutex);
      if (!recorder_.commandSent) {
        if (recorder_.probesSent++ == 0)
          recorder_.deliveredAtFirstProbe = recorder_.delivered.size();
        recorder_.deliveredAtLastProbe = recorder_.delivered.size();
      }
    }
    recorder_.Add(Op::Write, ok, after, closed_);
    return ok;
  }

  bool FlushOutput() override {
    const bool after = Begin();
    const bool ok = inner_->FlushOutput();
    recorder_.Add(Op::Flush, ok, after, closed_);
    return ok;
  }

  bool OutputAhead(std::chrono::nanoseconds& ahead) override {
    const bool after = Begin(Timed::ByTheClock);
    const bool ok = inner_->OutputAhead(ahead);
    recorder_.Add(Op::Flush, ok, after, closed_);
    return ok;
  }

  void SetOutputStallLimit(std::optional<std::chrono::milliseconds> limit) override {
    inner_->SetOutputStallLimit(limit);
  }

  bool TransmitByte(std::uint8_t byte) override {
    const bool after = Begin();
    const bool ok = inner_->TransmitByte(byte);
    recorder_.Add(Op::Transmit, ok, after, closed_);
    return ok;
  }

  bool ReadByteNoWait(std::uint8_t& byte, std::size_t& count) override {
    const bool after = Begin();
    instrument_.Release();
    const bool ok = inner_->ReadByteNoWait(byte, count);
    {
      std::lock_guard lock(recorder_.mutex);
      if (ok && count == 1) recorder_.delivered.push_back(static_cast<char>(byte));
    }
    recorder_.Add(Op::Read, ok, after, closed_);
    return ok;
  }

  WaitResult WaitForInput(std::chrono::microseconds timeout) override {
    const bool after = Begin(Timed::ByTheClock);
    {
      std::lock_guard lock(recorder_.mutex);
      if (!recorder_.commandSent) recorder_.deliveredAtLastWait = recorder_.delivered.size();
    }
    const bool giveUp = instrument_.BeforeWait();
    const WaitResult result = inner_->WaitForInput(giveUp ? std::chrono::microseconds(0) : timeout);
    recorder_.Add(Op::Wait, result != WaitResult::Failed, after, closed_);
    return result;
  }

  void ClosePort() override {
    const bool after = recorder_.CommandSent();
    recorder_.Add(Op::Close, true, after, closed_);
    {
      std::lock_guard lock(recorder_.mutex);
      recorder_.portCloses++;
    }
    closed_ = true;
    inner_->ClosePort();
  }

  os::OsError LastError() const override { return inner_->LastError(); }

 private:
  // Whether the engine makes the operation as often on a slow run as on a
  // fast one: its waits and its looks at the output queue follow the clock.
  enum class Timed { ByTheScenario, ByTheClock };

  // Counts the operation and says whether the command byte had gone out
  // before it. Stop may be due at it (only operations timed by the scenario
  // count towards it): then it comes while the operation is under way, and
  // the operation goes on once Stop has reached the port.
  bool Begin(Timed timed = Timed::ByTheScenario) {
    ++operations_;
    if (timed == Timed::ByTheScenario) ++scenarioOperations_;
    if (timed == Timed::ByTheScenario &&
        scenarioOperations_ == scenario_.stopAtPortOperation) {
      instrument_.RequestStop();
      std::mutex mutex;
      std::condition_variable_any reached;
      std::unique_lock lock(mutex);
      reached.wait_for(lock, stop_, kStopDeadline, [] { return false; });
      if (!stop_.stop_requested()) {
        std::lock_guard l(recorder_.mutex);
        recorder_.stopsLost++;
      }
    }
    if (operations_ == kPatience) instrument_.RequestStop();
    return recorder_.CommandSent();
  }

  std::unique_ptr<serial::SerialPort> inner_;
  std::stop_token stop_;
  const Scenario& scenario_;
  Instrument& instrument_;
  Recorder& recorder_;
  int operations_ = 0;          // all of them: patience counts every one
  int scenarioOperations_ = 0;  // those timed by the scenario: Stop counts these
  bool closed_ = false;
};

}  // namespace

OpenResult ProbeLink::OpenPort(const std::string& name, std::stop_token stop) {
  OpenResult result = inner_.OpenPort(name, stop);
  if (result.outcome == serial::OpenOutcome::Opened) {
    {
      std::lock_guard lock(recorder_.mutex);
      recorder_.portsOpened++;
    }
    result.port = std::make_unique<ProbePort>(std::move(result.port), std::move(stop), scenario_,
                                              instrument_, recorder_);
  }
  return result;
}

}  // namespace k4950::fuzz
