// The simulator as the PC sees it: driven through the slave side of its
// pseudo-terminal, byte for byte.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "serial/serial_port.h"
#include "tests/fixtures/sim_pty.h"
#include "tests/sim/slave_line.h"

namespace k4950::testing {
namespace {

using sim::Options;
using sim::Simulator;

std::string AllByteValues() {
  std::string bytes;
  for (int value = 0; value < 256; ++value) bytes.push_back(static_cast<char>(value));
  return bytes;
}

Options Fast(std::string serve = "config####") {
  Options options;
  options.serve = std::move(serve);
  return options;
}

bool ReceivedCount(const Simulator& sim, std::size_t count) {
  return sim.WaitUntil([count](const Simulator& s) { return s.Received().size() >= count; }, 5s);
}

// Five probes and their echoes, as the PC synchronises.
void Synchronise(SlaveLine& line, char probe) {
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(line.Write(std::string(1, probe)));
    ASSERT_EQ(line.Read(1), std::string(1, probe)) << "echo " << i + 1;
  }
}

class SimulatorTest : public ::testing::Test {
 protected:
  void Open(Options options) {
    pty_.emplace(std::move(options));
    ASSERT_TRUE(pty_->Started());
    line_.emplace(pty_->DevicePath());
    ASSERT_TRUE(line_->IsOpen() && line_->Error().empty()) << line_->Error();
  }
  Simulator& Sim() { return pty_->Sim(); }
  SlaveLine& Line() { return *line_; }

  std::optional<SimPty> pty_;
  std::optional<SlaveLine> line_;
};

struct EchoCase {
  const char* name;
  char probe;
  int echoEvery;
  std::string noise;
  int probes;
  std::string expected;  // everything before the configuration
};

class EchoTest : public SimulatorTest, public ::testing::WithParamInterface<EchoCase> {};

// The probes go out in one burst; 'U' follows once the simulator has taken them
// all, so the configuration marks the end of what the echoes were.
TEST_P(EchoTest, AnswersProbesAsConfigured) {
  const EchoCase& c = GetParam();
  Options options = Fast("END####");
  options.echoEvery = c.echoEvery;
  options.noise = c.noise;
  Open(options);
  ASSERT_TRUE(Line().Write(std::string(c.probes, c.probe) + "xyz"));
  ASSERT_TRUE(ReceivedCount(Sim(), c.probes + 3));
  ASSERT_TRUE(Line().Write("U"));
  EXPECT_EQ(Line().ReadUntil("END####"), c.expected + "END####");
}

INSTANTIATE_TEST_SUITE_P(Probes, EchoTest,
                         ::testing::Values(EchoCase{"UploadProbe", '.', 1, "", 5, "....."},
                                           EchoCase{"DownloadProbe", '+', 1, "", 5, "+++++"},
                                           EchoCase{"EveryThird", '.', 3, "", 10, "..."},
                                           EchoCase{"NoiseBeforeEach", '+', 2, "~!", 5, "~!+~!+"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ServeCase {
  const char* name;
  std::string configuration;
};

class ServeTest : public SimulatorTest, public ::testing::WithParamInterface<ServeCase> {};

TEST_P(ServeTest, UploadSendsTheConfigurationVerbatim) {
  const std::string serve = GetParam().configuration + "####";
  Open(Fast(serve));
  Synchronise(Line(), '.');
  ASSERT_TRUE(Line().Write("U"));
  EXPECT_EQ(Line().Read(serve.size()), serve);
  EXPECT_TRUE(Sim().WaitUntil([](const Simulator& s) { return s.Uploads() == 1; }, 5s));
}

INSTANTIATE_TEST_SUITE_P(Configurations, ServeTest,
                         ::testing::Values(ServeCase{"EveryByteValue", AllByteValues()},
                                           ServeCase{"FlowControlBytes",
                                                     std::string("\x11\x13\x11\x13", 4)},
                                           ServeCase{"LineEnds", "a\r\nb\n\rc\r\r\n\n"},
                                           ServeCase{"NulBytes", std::string("\0\0x\0", 4)},
                                           ServeCase{"ThreeHashesInside", "a###b"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimulatorTest, DefaultConfigurationIsACompleteBackup) {
  Open(Options{});
  Synchronise(Line(), '.');
  ASSERT_TRUE(Line().Write("U"));
  std::string got = Line().ReadUntil("####");
  EXPECT_EQ(got, sim::SampleConfiguration());
  EXPECT_EQ(got.find("####"), got.size() - 4) << "no earlier run of four '#'";
}

struct DownloadCase {
  const char* name;
  std::string sent;    // after 'D'
  std::string stored;  // up to and including the fifth '#' of the first run of five
};

class DownloadTest : public SimulatorTest, public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(DownloadTest, StoresUpToTheFirstRunOfFive) {
  const DownloadCase& c = GetParam();
  const auto storePath =
      std::filesystem::path(::testing::TempDir()) / (std::string("sim-store-") + c.name + ".k4950");
  std::filesystem::remove(storePath);
  Options options = Fast();
  options.storePath = storePath.string();
  Open(options);
  Synchronise(Line(), '+');
  ASSERT_TRUE(Line().Write("D" + c.sent));
  ASSERT_TRUE(ReceivedCount(Sim(), 5 + 1 + c.sent.size()));
  EXPECT_EQ(Sim().Downloads(), 1);
  EXPECT_EQ(Sim().Stored(), c.stored);
  std::ifstream file(storePath, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), c.stored);
}

INSTANTIATE_TEST_SUITE_P(
    Downloads, DownloadTest,
    ::testing::Values(DownloadCase{"UploadedFilePlusOne", "cfg#####", "cfg#####"},
                      DownloadCase{"EveryByteValue", AllByteValues() + "#####",
                                   AllByteValues() + "#####"},
                      DownloadCase{"RunOfFourDoesNotEnd", "a####b#####", "a####b#####"},
                      DownloadCase{"TrailingBytesDropped", "x######tail", "x#####"},
                      DownloadCase{"OnlyTheMarker", "#####", "#####"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimulatorTest, DownloadedConfigurationIsServedByTheNextUpload) {
  Open(Fast("old####"));
  Synchronise(Line(), '+');
  ASSERT_TRUE(Line().Write("Dnew\x11\r\n#####"));
  ASSERT_TRUE(Sim().WaitUntil([](const Simulator& s) { return s.Downloads() == 1; }, 5s));
  Synchronise(Line(), '.');
  ASSERT_TRUE(Line().Write("U"));
  // The PC stops at the fourth '#'; the fifth that the download ended with follows.
  EXPECT_EQ(Line().Read(11), "new\x11\r\n#####");
}

// A PC stopped part-way through a download must not leave the instrument
// taking the next transfer's probes for configuration.
TEST_F(SimulatorTest, QuietDownloadIsAbandoned) {
  Options options = Fast("old####");
  options.abandonDownloadAfter = 100ms;
  Open(options);
  Synchronise(Line(), '+');
  ASSERT_TRUE(Line().Write("Dhalf a conf"));
  ASSERT_TRUE(Sim().WaitUntil(
      [](const Simulator& s) { return s.LastTiming().direction == sim::Direction::Download; }, 5s));
  ASSERT_TRUE(Line().Write("."));
  EXPECT_EQ(Line().Read(1), ".");
  EXPECT_EQ(Sim().Downloads(), 0);
  EXPECT_EQ(Sim().Stored(), "");
}

TEST_F(SimulatorTest, ReceivedHoldsEveryByteInOrder) {
  Open(Fast());
  Synchronise(Line(), '+');
  ASSERT_TRUE(Line().Write("?D\x13z#####"));
  ASSERT_TRUE(ReceivedCount(Sim(), 14));
  EXPECT_EQ(Sim().Received(), "+++++?D\x13z#####");
}

TEST_F(SimulatorTest, PacedOutputKeepsToTheLineRate) {
  constexpr std::size_t kBytes = 200;
  const std::string serve = std::string(kBytes - 4, 'c') + "####";
  Options options = Fast(serve);
  options.paced = true;
  Open(options);

  auto probeSent = std::chrono::steady_clock::now();
  ASSERT_TRUE(Line().Write("."));
  ASSERT_EQ(Line().Read(1), ".");
  EXPECT_GE(std::chrono::steady_clock::now() - probeSent, serial::kByteTime);

  auto commandSent = std::chrono::steady_clock::now();
  ASSERT_TRUE(Line().Write("U"));
  // The configuration comes in runs, but never ahead of the line: by any
  // moment, at most the bytes whose time has come since the command.
  std::string received;
  while (received.size() < kBytes) {
    const std::string run = Line().Read(1);
    ASSERT_FALSE(run.empty()) << "nothing came after " << received.size() << " bytes";
    received += run;
    const auto since = std::chrono::steady_clock::now() - commandSent;
    EXPECT_LE(received.size(), static_cast<std::size_t>(since / serial::kByteTime) + 1);
  }
  ASSERT_EQ(received, serve);
  auto took = std::chrono::steady_clock::now() - commandSent;
  EXPECT_GE(took, kBytes * serial::kByteTime);
  EXPECT_LT(took, 3 * kBytes * serial::kByteTime + 500ms);

  ASSERT_TRUE(Sim().WaitUntil([](const Simulator& s) { return s.Uploads() == 1; }, 5s));
  sim::Timing timing = Sim().LastTiming();
  EXPECT_EQ(timing.bytes, kBytes);
  EXPECT_GE(timing.firstData - timing.command, serial::kByteTime);
  // Each byte has its own deadline, so only the first may be late by a wake-up.
  EXPECT_GE(timing.lastData - timing.command, kBytes * serial::kByteTime);
}

// A transfer's first probe is the first of the open it came in: probes of an
// earlier open that ended without a command, and those before the last
// command, belong to no later transfer.
TEST_F(SimulatorTest, FirstProbeIsTheFirstOfItsOpen) {
  using Clock = std::chrono::steady_clock;
  Open(Fast("a####"));
  ASSERT_TRUE(Line().Write(".."));  // a synchronisation given up
  ASSERT_EQ(Line().Read(2), "..");
  line_.reset();
  ASSERT_TRUE(Sim().WaitUntil([](const Simulator& s) { return s.PortOpens() == 0; }, 5s));

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (round == 0) {
      line_.emplace(pty_->DevicePath());
      ASSERT_TRUE(Line().IsOpen()) << Line().Error();
    }
    const Clock::time_point before = Clock::now();
    Synchronise(Line(), '.');
    ASSERT_TRUE(Line().Write("U"));
    EXPECT_EQ(Line().Read(5), "a####");
    ASSERT_TRUE(Sim().WaitUntil([&](const Simulator& s) { return s.Uploads() == round + 1; }, 5s));
    const sim::Timing timing = Sim().LastTiming();
    EXPECT_GE(timing.firstProbe, before);
    EXPECT_LE(timing.firstProbe, timing.fifthEcho);
    EXPECT_LE(timing.fifthEcho, timing.command);
  }
}

struct DelayCase {
  const char* name;
  bool paced;
  std::string noise;
  friend void PrintTo(const DelayCase& c, std::ostream* os) { *os << c.name; }
};

class EchoDelayTest : public SimulatorTest, public ::testing::WithParamInterface<DelayCase> {};

// Nothing of an answer comes before its delay, and echoes keep their order.
TEST_P(EchoDelayTest, EachEchoComesItsDelayLater) {
  constexpr auto kDelay = 40ms;
  Options options = Fast("cfg####");
  options.paced = GetParam().paced;
  options.noise = GetParam().noise;
  options.echoDelay = kDelay;
  Open(options);
  const std::string answer = GetParam().noise + ".";
  for (int probe = 0; probe < 3; ++probe) {
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(Line().Write("."));
    const std::string first = Line().Read(1);
    EXPECT_GE(std::chrono::steady_clock::now() - sent, kDelay);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first + Line().Read(answer.size() - first.size()), answer);
  }
  ASSERT_TRUE(Line().Write(".."));
  EXPECT_EQ(Line().Read(2 * answer.size()), answer + answer);
}

INSTANTIATE_TEST_SUITE_P(Delays, EchoDelayTest,
                         ::testing::Values(DelayCase{"Unpaced", false, ""},
                                           DelayCase{"Paced", true, ""},
                                           DelayCase{"PacedWithNoise", true, "~!"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimulatorTest, NoiseAfterFollowsEachEcho) {
  Options options = Fast("END####");
  options.echoEvery = 2;
  options.noise = "<";
  options.noiseAfter = ">~";
  Open(options);
  ASSERT_TRUE(Line().Write("...."));
  ASSERT_TRUE(ReceivedCount(Sim(), 4));
  ASSERT_TRUE(Line().Write("U"));
  EXPECT_EQ(Line().ReadUntil("END####"), "<.>~<.>~END####");
}

// Listening late, nothing is read until its time: the probes wait in the
// line, and are then all answered, in their order, before the command that
// came behind them; after the next open it listens late again.
TEST_F(SimulatorTest, ListeningLateAnswersWhatWaitedInOrder) {
  constexpr auto kLate = 400ms;
  Options options = Fast("END####");
  options.listenAfter = kLate;
  Open(options);
  for (int open = 0; open < 2; ++open) {
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(Line().Write("..........U"));
    EXPECT_EQ(Line().ReadFor(kLate / 2), "") << "answered before it listened";
    EXPECT_EQ(Line().ReadUntil("END####"), ".........." + std::string("END####"));
    EXPECT_GE(std::chrono::steady_clock::now() - sent, kLate);
    EXPECT_TRUE(
        Sim().WaitUntil([open](const Simulator& s) { return s.Uploads() == open + 1; }, 5s));
    line_.reset();
    ASSERT_TRUE(Sim().WaitUntil([](const Simulator& s) { return s.PortOpens() == 0; }, 5s));
    line_.emplace(pty_->DevicePath());
    ASSERT_TRUE(Line().IsOpen()) << Line().Error();
  }
}

// Answering in bursts, what was read goes out at once, in one piece, and
// not before the period is over.
TEST_F(SimulatorTest, BurstsAnswerWhatWasReadAtOnce) {
  constexpr auto kPeriod = 300ms;
  Options options = Fast("END####");
  options.paced = true;
  options.burstEvery = kPeriod;
  Open(options);
  ASSERT_TRUE(Line().Write("....."));
  EXPECT_EQ(Line().ReadFor(kPeriod / 3), "") << "answered before the period was over";
  pollfd ready{Line().Fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 5000), 1);
  int arrived = 0;
  ASSERT_EQ(::ioctl(Line().Fd(), FIONREAD, &arrived), 0);
  EXPECT_EQ(arrived, 5) << "the burst came in pieces";
  EXPECT_EQ(Line().Read(5), ".....");
}

// Holding the line after 'D' and N bytes: the PC's next write finds no
// room, until it closes the port; the next open finds the line free.
TEST_F(SimulatorTest, HoldAfterStopsThePcsOutputUntilItCloses) {
  Options options = Fast();
  options.holdAfter = 3;
  Open(options);
  Synchronise(Line(), '+');
  ASSERT_TRUE(Line().Write("Dabc"));
  ASSERT_TRUE(ReceivedCount(Sim(), 5 + 4));
  const char more = 'd';
  EXPECT_EQ(::write(Line().Fd(), &more, 1), -1);
  EXPECT_EQ(errno, EAGAIN);
  pollfd room{Line().Fd(), POLLOUT, 0};
  EXPECT_EQ(::poll(&room, 1, 100), 0) << "room to write on a held line";
  line_.reset();
  ASSERT_TRUE(Sim().WaitUntil([](const Simulator& s) { return s.PortOpens() == 0; }, 5s));
  line_.emplace(pty_->DevicePath());
  ASSERT_TRUE(Line().IsOpen()) << Line().Error();
  EXPECT_EQ(::write(Line().Fd(), &more, 1), 1);
}

// A real instrument does not know that the PC has closed its port: the
// configuration goes on, and a PC that opens the port again at once receives
// its tail (what was sent while the port was closed is lost).
TEST_F(SimulatorTest, AStreamGoesOnWhileThePortIsClosed) {
  // A second of line time: long enough that a loaded machine cannot let the
  // whole stream go by while the port is reopened.
  std::string serve;
  for (int value = 0; serve.size() < 1500; ++value) {
    const char byte = static_cast<char>(1 + value % 255);
    if (byte != '#') serve.push_back(byte);
  }
  serve += "####";
  Options options = Fast(serve);
  options.paced = true;
  Open(options);
  Synchronise(Line(), '.');
  ASSERT_TRUE(Line().Write("U"));
  // At least 20 bytes: a loaded machine may hand over more in one read.
  const std::string head = Line().Read(20);
  ASSERT_GE(head.size(), 20u);
  ASSERT_EQ(head, serve.substr(0, head.size()));
  line_.emplace(pty_->DevicePath());
  ASSERT_TRUE(Line().IsOpen()) << Line().Error();

  const std::string tail = Line().ReadUntil("####");
  ASSERT_FALSE(tail.empty());
  const std::size_t at = serve.find(tail);
  ASSERT_NE(at, std::string::npos) << "not a part of the configuration";
  EXPECT_GE(at, head.size());
  EXPECT_EQ(at + tail.size(), serve.size());
  EXPECT_TRUE(Sim().WaitUntil([](const Simulator& s) { return s.Uploads() == 1; }, 5s));
}

TEST_F(SimulatorTest, SilentAnswersNothing) {
  Options options = Fast();
  options.silent = true;
  Open(options);
  ASSERT_TRUE(Line().Write(".....U+++++D"));
  ASSERT_TRUE(ReceivedCount(Sim(), 12));
  EXPECT_EQ(Line().ReadFor(200ms), "");
}

// After its part of the configuration the instrument is back in backup mode:
// the next byte to arrive is the echo of a new probe, nothing of the rest.
TEST_F(SimulatorTest, StopAfterSendsOnlyThePrefix) {
  Options options = Fast("0123456789####");
  options.stopAfter = 4;
  Open(options);
  Synchronise(Line(), '.');
  ASSERT_TRUE(Line().Write("U"));
  ASSERT_EQ(Line().Read(4), "0123");
  ASSERT_TRUE(Sim().WaitUntil(
      [](const Simulator& s) { return s.LastTiming().direction == sim::Direction::Upload; }, 5s));
  ASSERT_TRUE(Line().Write("."));
  EXPECT_EQ(Line().Read(1), ".");
  EXPECT_EQ(Sim().Uploads(), 0);
}

struct HangUpCase {
  const char* name;
  bool byOption;
};

class HangUpTest : public SimulatorTest, public ::testing::WithParamInterface<HangUpCase> {};

TEST_P(HangUpTest, SlaveReadsFail) {
  Options options = Fast("0123456789####");
  if (GetParam().byOption) options.hangUpAfter = 3;
  Open(options);
  Synchronise(Line(), '.');
  if (GetParam().byOption) {
    ASSERT_TRUE(Line().Write("U"));
    EXPECT_EQ(Line().Read(3), "012");
  } else {
    Sim().HangUp();
  }
  EXPECT_TRUE(Line().WaitForHangUp());
  EXPECT_TRUE(Sim().WaitUntil([](const Simulator& s) { return s.HungUp(); }, 5s));
}

INSTANTIATE_TEST_SUITE_P(HangUps, HangUpTest,
                         ::testing::Values(HangUpCase{"AfterPartOfTheUpload", true},
                                           HangUpCase{"OnRequest", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The PC opens the port exclusively for each transfer and closes it after. Each
// open must find the port as a real one is after its last close: free for
// anyone (the inner slave would keep exclusive use alive, and only root may
// open an exclusive port) and without answers left unread from before.
TEST_F(SimulatorTest, EachOpenFindsThePortAfresh) {
  Open(Fast("a####"));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (round > 0) {
      line_.emplace(pty_->DevicePath());
      ASSERT_TRUE(Line().IsOpen()) << Line().Error();
    }
    int exclusive = -1;
    ASSERT_EQ(::ioctl(Line().Fd(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    ASSERT_EQ(::ioctl(Line().Fd(), TIOCEXCL), 0);
    Synchronise(Line(), '.');
    ASSERT_TRUE(Line().Write("U"));
    EXPECT_EQ(Line().Read(5), "a####");
    // An echo that the PC never reads; each round sends five probes, 'U' and this.
    ASSERT_TRUE(Line().Write("+"));
    ASSERT_TRUE(ReceivedCount(Sim(), 7 * (round + 1)));
    line_.reset();
    ASSERT_TRUE(Sim().WaitUntil([](const Simulator& s) { return s.PortOpens() == 0; }, 5s));
  }
}

}  // namespace
}  // namespace k4950::testing
