// Synchronisation starts on a quiet line and hands nothing but what follows
// the command to the data phase.
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "res/resource.h"
#include "tests/fixtures/forwarding_port.h"
#include "tests/transfer/engine_fixture.h"

namespace k4950::testing {
namespace {

using Clock = std::chrono::steady_clock;

// A link whose instrument is still sending an earlier transfer's stream when
// the port opens: each time the PC waits for input with nothing unread, the
// next piece of the stream arrives. So the line is never quiet while pieces
// remain, however slow or fast the machine, and `endless` never lets it be.
class StreamingLink : public serial::SerialLink {
 public:
  StreamingLink(FakeLine& line, std::vector<std::string> pieces, bool endless = false)
      : line_(line), inner_(line), pieces_(std::move(pieces)), endless_(endless) {}

  // Once this many pieces have come, the whole machine stops for `stall`,
  // the instrument with it: the PC's next wait ends that much after its
  // time, and the stream goes on only after it.
  void StallAfter(std::size_t pieces, std::chrono::milliseconds stall) {
    std::lock_guard lock(mutex_);
    stallAfter_ = pieces;
    stall_ = stall;
  }

  serial::OpenResult OpenPort(const std::string& name, std::stop_token stop) override {
    serial::OpenResult result = inner_.OpenPort(name, stop);
    if (result.port) result.port = std::make_unique<Port>(*this, std::move(result.port));
    return result;
  }

  // Whether a probe went out while the stream was still running.
  bool ProbedMidStream() const {
    std::lock_guard lock(mutex_);
    return probedMidStream_;
  }
  // From the stream's last piece to the first probe.
  Clock::duration Silence() const {
    std::lock_guard lock(mutex_);
    return firstProbe_ - lastPiece_;
  }

 private:
  class Port : public ForwardingPort {
   public:
    Port(StreamingLink& link, std::unique_ptr<serial::SerialPort> inner)
        : ForwardingPort(std::move(inner)), link_(link) {}
    bool WriteByte(std::uint8_t byte) override {
      link_.Probed();
      return ForwardingPort::WriteByte(byte);
    }
    serial::WaitResult WaitForInput(std::chrono::microseconds timeout) override {
      if (const auto stall = link_.Feed()) {
        std::this_thread::sleep_for(timeout + *stall);
        return serial::WaitResult::TimedOut;
      }
      return ForwardingPort::WaitForInput(timeout);
    }

   private:
    StreamingLink& link_;
  };

  // The stall instead of the next piece, once.
  std::optional<std::chrono::milliseconds> Feed() {
    std::lock_guard lock(mutex_);
    if (line_.Unread() > 0) return std::nullopt;
    if (stallAfter_ && next_ == *stallAfter_) {
      stallAfter_.reset();
      return stall_;
    }
    if (endless_) {
      line_.Send(".x");
    } else if (next_ < pieces_.size()) {
      line_.Send(pieces_[next_++]);
      lastPiece_ = Clock::now();
    }
    return std::nullopt;
  }
  void Probed() {
    std::lock_guard lock(mutex_);
    if (probes_++ > 0) return;
    firstProbe_ = Clock::now();
    probedMidStream_ = endless_ || next_ < pieces_.size();
  }

  FakeLine& line_;
  FakeLink inner_;
  const std::vector<std::string> pieces_;
  const bool endless_;
  mutable std::mutex mutex_;
  std::size_t next_ = 0;
  std::optional<std::size_t> stallAfter_;
  std::chrono::milliseconds stall_{};
  int probes_ = 0;
  bool probedMidStream_ = false;
  Clock::time_point lastPiece_{};
  Clock::time_point firstProbe_{};
};

// A link whose instrument's answers trail behind the probes: what it owes
// (each probe's echo, and `noiseAfter` behind it) comes only while the PC
// waits for input with nothing unread, `piece` bytes at a time, and not
// before `listenAfter` probes have come (an instrument that starts to
// listen late, with the probes waiting in the line). So after the fifth
// echo answers are still owed however fast or slow the machine, and the
// line is quiet only once they have all come.
class TrailingLink : public serial::SerialLink {
 public:
  TrailingLink(FakeLine& line, std::string config, std::size_t piece, int listenAfter = 0,
               std::string noiseAfter = "",
               std::chrono::milliseconds stall = std::chrono::milliseconds::zero())
      : line_(line), inner_(line), piece_(piece), listenAfter_(listenAfter), stall_(stall) {
    line.SetInstrument([this, config = std::move(config), noiseAfter = std::move(noiseAfter)](
                           FakeLine& l, std::uint8_t byte) {
      std::lock_guard lock(mutex_);
      if (byte == '.' || byte == '+') {
        ++probes_;
        owed_.push_back(static_cast<char>(byte));
        owed_ += noiseAfter;
      } else if (byte == 'U') {
        owedAtCommand_ = owed_.size();
        l.Send(owed_ + config);
        owed_.clear();
      }
    });
  }

  serial::OpenResult OpenPort(const std::string& name, std::stop_token stop) override {
    serial::OpenResult result = inner_.OpenPort(name, stop);
    if (result.port) result.port = std::make_unique<Port>(*this, std::move(result.port));
    return result;
  }

  // Once it has answered every probe, the instrument sends on and on.
  void SendEndlessly() {
    std::lock_guard lock(mutex_);
    endless_ = true;
  }

  // What the instrument still owed when the command came.
  std::optional<std::size_t> OwedAtCommand() const {
    std::lock_guard lock(mutex_);
    return owedAtCommand_;
  }

 private:
  class Port : public ForwardingPort {
   public:
    Port(TrailingLink& link, std::unique_ptr<serial::SerialPort> inner)
        : ForwardingPort(std::move(inner)), link_(link) {}
    serial::WaitResult WaitForInput(std::chrono::microseconds timeout) override {
      if (link_.StallsNow()) {
        // The whole machine stops, the instrument with it: the wait ends
        // long after its time, and nothing was answered meanwhile.
        std::this_thread::sleep_for(timeout + link_.stall_);
        return serial::WaitResult::TimedOut;
      }
      link_.Answer();
      return ForwardingPort::WaitForInput(timeout);
    }

   private:
    TrailingLink& link_;
  };

  void Answer() {
    std::lock_guard lock(mutex_);
    if (line_.Unread() > 0 || probes_ < listenAfter_) return;
    if (owed_.empty() && endless_ && probes_ > 0) owed_ = "x";
    if (owed_.empty()) return;
    const std::size_t count = std::min(piece_, owed_.size());
    const std::string sent = owed_.substr(0, count);
    echoesSent_ += static_cast<int>(std::count_if(
        sent.begin(), sent.end(), [](char c) { return c == '.' || c == '+'; }));
    line_.Send(sent);
    owed_.erase(0, count);
  }

  // Once, in the first wait after the fifth echo has been read, while
  // answers are still owed.
  bool StallsNow() {
    std::lock_guard lock(mutex_);
    if (stall_ == std::chrono::milliseconds::zero() || stalled_ || echoesSent_ < 5 ||
        line_.Unread() > 0 || owed_.empty()) {
      return false;
    }
    stalled_ = true;
    return true;
  }

  FakeLine& line_;
  FakeLink inner_;
  const std::size_t piece_;
  const int listenAfter_;
  const std::chrono::milliseconds stall_;  // of the machine, once (none: zero)
  mutable std::mutex mutex_;
  int echoesSent_ = 0;
  bool stalled_ = false;
  int probes_ = 0;
  std::string owed_;
  std::optional<std::size_t> owedAtCommand_;
  bool endless_ = false;
};

struct TrailingCase {
  const char* name;
  std::size_t piece;
  int listenAfter;
  std::string noiseAfter;
  std::chrono::milliseconds stall{};  // of the whole machine, after the fifth echo
  friend void PrintTo(const TrailingCase& c, std::ostream* os) { *os << c.name; }
};

class TrailingEchoTest : public EngineTest, public ::testing::WithParamInterface<TrailingCase> {};

// Everything the instrument owed came before the command and was dropped:
// the backup holds the configuration alone.
TEST_P(TrailingEchoTest, TheCommandWaitsUntilNothingIsOwed) {
  const TrailingCase& c = GetParam();
  TrailingLink trailing(line, "cfg####", c.piece, c.listenAfter, c.noiseAfter, c.stall);
  CTransfer transfer(frontEnd, trailing, files, Options());
  EXPECT_EQ(frontEnd.Run(transfer, "COM1:", true, kFile, {}), TransferEnd::Completed);
  EXPECT_EQ(files.Get(kFile), "cfg####");
  EXPECT_EQ(trailing.OwedAtCommand(), std::optional<std::size_t>(0));
  const std::string sent = line.SentText();
  EXPECT_EQ(sent.find_first_not_of('.'), sent.size() - 1) << sent;
}

INSTANTIATE_TEST_SUITE_P(Instruments, TrailingEchoTest,
                         ::testing::Values(TrailingCase{"AnEchoAWait", 1, 0, ""},
                                           TrailingCase{"InBursts", 8, 0, ""},
                                           TrailingCase{"ListeningLate", 4, 40, ""},
                                           TrailingCase{"ListeningLateInOneBurst", 100, 40, ""},
                                           TrailingCase{"NoiseRightAfterEachEcho", 2, 0, "x#"},
                                           TrailingCase{"ListeningLateWithNoise", 3, 25, "U"},
                                           TrailingCase{"StalledWithTheMachine", 1, 40, "", 200ms}),
                         [](const auto& info) { return std::string(info.param.name); });

// Five echoes, then a line that never goes quiet: the command never goes,
// and synchronisation ends as its time-out, before the front end's, saying
// why. The earlier backup is left as it was.
TEST_F(EngineTest, ALineThatNeverGoesQuietAfterTheEchoesRunsIntoTheTimeOut) {
  TrailingLink trailing(line, "cfg####", 1);
  trailing.SendEndlessly();
  files.Put(kFile, "earlier backup####");
  TransferOptions options = Options();
  options.syncTimeout = 1s;
  CTransfer transfer(frontEnd, trailing, files, options);
  EXPECT_EQ(frontEnd.Run(transfer, "COM1:", true, kFile, {}), TransferEnd::TimedOut);
  EXPECT_EQ(frontEnd.Messages(), std::vector<unsigned>{IDS_TIMEOUT});
  ASSERT_EQ(frontEnd.FullMessages().size(), 1u);
  EXPECT_NE(frontEnd.FullMessages()[0].detail.find("never went quiet"), std::string::npos)
      << frontEnd.FullMessages()[0].detail;
  EXPECT_EQ(line.SentText().find('U'), std::string::npos);
  EXPECT_EQ(files.Get(kFile), "earlier backup####");
  EXPECT_FALSE(line.IsOpen());
}

// A link whose every other probe leaves the line at once, as on a machine
// that wakes the worker only after the probe's time: the worker, late for
// the next probe, still looks first, and finds the echo that came.
class LateWakeLink : public serial::SerialLink {
 public:
  explicit LateWakeLink(FakeLine& line) : inner_(line) {}
  serial::OpenResult OpenPort(const std::string& name, std::stop_token stop) override {
    serial::OpenResult result = inner_.OpenPort(name, stop);
    if (result.port) result.port = std::make_unique<Port>(std::move(result.port));
    return result;
  }

 private:
  class Port : public ForwardingPort {
   public:
    using ForwardingPort::ForwardingPort;
    bool OutputAhead(std::chrono::nanoseconds& ahead) override {
      ahead = (++asked_ % 2 == 0) ? std::chrono::nanoseconds(2ms) : std::chrono::nanoseconds(0);
      return true;
    }

   private:
    int asked_ = 0;
  };
  FakeLink inner_;
};

TEST_F(EngineTest, AProbeThatIsLateStillFollowsALookSoNoneFollowsTheFifthEcho) {
  ScriptedInstrument instrument{"cfg####"};
  instrument.Attach(line);
  LateWakeLink late(line);
  CTransfer transfer(frontEnd, late, files, Options());
  EXPECT_EQ(frontEnd.Run(transfer, "COM1:", true, kFile, {}), TransferEnd::Completed);
  EXPECT_EQ(line.SentText(), ".....U");
  EXPECT_EQ(files.Get(kFile), "cfg####");
}

TEST_F(EngineTest, InputPendingBeforeTheFirstProbeIsNotData) {
  line.Send("..x..the rest of a stopped upload####");
  ScriptedInstrument instrument{"new####"};
  instrument.Attach(line);
  EXPECT_EQ(Run(true), TransferEnd::Completed);
  EXPECT_EQ(files.Get(kFile), "new####");
  EXPECT_EQ(line.SentText(), ".....U");
}

// Also when the machine stalls, the instrument with it, in the middle of the
// stream: the silence counts only from the PC's late wake.
TEST_F(EngineTest, AStreamStillRunningIsWaitedOut) {
  for (const bool stalled : {false, true}) {
    FakeLine streamLine;
    FakeFileSystem streamFiles;
    RecordingFrontEnd streamFront;
    StreamingLink streaming(streamLine, {"..x.", "#.", "..", ".####"});
    if (stalled) streaming.StallAfter(2, 200ms);
    ScriptedInstrument instrument{"new####"};
    instrument.Attach(streamLine);
    TransferOptions options = Options();
    options.quietTime = 30ms;
    CTransfer transfer(streamFront, streaming, streamFiles, options);

    EXPECT_EQ(streamFront.Run(transfer, "COM1:", true, kFile, {}), TransferEnd::Completed);
    EXPECT_EQ(streamFiles.Get(kFile), "new####");
    EXPECT_EQ(streamLine.SentText(), ".....U");
    EXPECT_FALSE(streaming.ProbedMidStream()) << (stalled ? "stalled" : "");
    EXPECT_GE(streaming.Silence(), options.quietTime);
  }
}

TEST_F(EngineTest, AStreamThatNeverEndsRunsIntoTheTimeOut) {
  StreamingLink streaming(line, {}, /*endless=*/true);
  ScriptedInstrument instrument{"new####"};
  instrument.Attach(line);
  files.Put(kFile, "earlier backup####");
  TransferOptions options = Options();
  options.quietTime = 30ms;
  options.syncTimeout = 200ms;
  CTransfer transfer(frontEnd, streaming, files, options);

  EXPECT_EQ(frontEnd.Run(transfer, "COM1:", true, kFile, {}), TransferEnd::TimedOut);
  EXPECT_EQ(frontEnd.Messages(), std::vector<unsigned>{IDS_TIMEOUT});
  ASSERT_EQ(frontEnd.FullMessages().size(), 1u);
  EXPECT_NE(frontEnd.FullMessages()[0].detail.find("never went quiet"), std::string::npos);
  EXPECT_EQ(line.SentText(), "");
  EXPECT_EQ(files.Get(kFile), "earlier backup####");
  EXPECT_FALSE(line.IsOpen());
}

// What arrives beside the echoes (noise, surplus echoes) up to the fifth is
// dropped with it; only what follows the command is data.
struct BesideCase {
  const char* name;
  bool upload;
  int every;
  std::string noise;
  friend void PrintTo(const BesideCase& c, std::ostream* os) { *os << c.name; }
};

class BesideTheEchoesTest : public EngineTest, public ::testing::WithParamInterface<BesideCase> {};

TEST_P(BesideTheEchoesTest, NothingOfItReachesTheData) {
  const BesideCase& c = GetParam();
  ScriptedInstrument instrument{"cfg####", c.every, c.noise};
  instrument.Attach(line);
  if (!c.upload) files.Put(kFile, "cfg####");
  EXPECT_EQ(Run(c.upload), TransferEnd::Completed);
  const std::string sent = line.SentText();
  const char probe = c.upload ? '.' : '+';
  const char command = c.upload ? 'U' : 'D';
  EXPECT_EQ(sent.find_first_not_of(probe), sent.find(command)) << sent;
  if (c.upload) {
    EXPECT_EQ(files.Get(kFile), "cfg####");
  } else {
    EXPECT_EQ(instrument.Received(), "cfg#####");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BesideTheEchoesTest,
                         ::testing::Values(BesideCase{"NoiseDotBesideEachEcho", true, 1, "."},
                                           BesideCase{"SeveralNoiseDots", true, 2, "x..."},
                                           BesideCase{"NoisePlusBesideEachEcho", false, 1, "+"},
                                           BesideCase{"OtherNoise", true, 3, "#U+"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace k4950::testing
