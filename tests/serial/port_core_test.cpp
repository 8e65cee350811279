// The policy every serial port shares (PortCore, LinePacer, DeadlineAfter),
// on a clock that moves only when the port sleeps or the test says, under a
// scripted driver: how far output may run ahead of the line, how often the
// sender wakes, how long a flush waits, and what a latch drops.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "serial/port_core.h"

namespace k4950::testing {
namespace {

using namespace std::chrono_literals;
using serial::kLongestQueueSleep;
using serial::kTransmitLead;
using serial::LineTime;
using serial::PortClock;

// Well after the clock's epoch, where the pacer's idle line starts.
const PortClock::time_point kStart = PortClock::time_point(1000s);

// A driver that takes every byte at once and sleeps by moving the clock. The
// UART behind it may finish later than the pacer's clock assumes
// (`uartFreeAt`); its queue reports what it still holds then.
class ScriptedPort final : public serial::LinePacer::Clock, public serial::PortCore {
 public:
  ScriptedPort() : PortCore(os::OsError{EBADF, "closed"}, this) {}
  ~ScriptedPort() override { ClosePort(); }
  PortClock::time_point Now() const override { return now; }

  PortClock::time_point now = kStart;
  PortClock::time_point uartFreeAt{};
  std::string arrivals;                  // what the next read finds
  std::size_t reads = 0;                 // the reads of the driver so far
  std::size_t failRead = 0;              // the read that fails the port (0: none)
  std::optional<os::OsError> failWrite;  // the next write fails the port so
  std::vector<PortClock::duration> sleeps;
  std::string written;
  int closes = 0;
  // Takes TransmitByte's bytes in runs; how many writes reached the driver,
  // and until when the line carries what they brought.
  bool takesRuns = false;
  std::size_t writes = 0;
  PortClock::time_point lineBusyUntil{};
  PortClock::time_point busyFrom{};
  std::uint64_t busyBytes = 0;

 private:
  bool WriteOne(std::uint8_t byte) override {
    if (failWrite) return Latch(*failWrite);
    written.push_back(static_cast<char>(byte));
    Wrote(1);
    return true;
  }
  bool TakesRuns() const override { return takesRuns; }
  bool WriteRun(std::span<const std::uint8_t> bytes) override {
    if (failWrite) return Latch(*failWrite);
    written.append(bytes.begin(), bytes.end());
    Wrote(bytes.size());
    return true;
  }
  void Wrote(std::size_t count) {
    ++writes;
    if (now >= lineBusyUntil) {
      busyFrom = now;
      busyBytes = 0;
    }
    busyBytes += count;
    lineBusyUntil = busyFrom + LineTime(busyBytes);
  }
  bool SleepUntil(PortClock::time_point deadline) override {
    sleeps.push_back(deadline - now);
    if (deadline > now) now = deadline;
    return true;
  }
  bool OutputQueued(std::size_t& queued) override {
    queued = 0;
    if (uartFreeAt > now) queued = (uartFreeAt - now + LineTime(1) - 1ns) / LineTime(1);
    return true;
  }
  bool ReadArrived(std::span<std::uint8_t> into, std::size_t& got) override {
    ++reads;
    if (reads == failRead) return Latch(os::OsError{EIO, "read failed"});
    got = std::min(into.size(), arrivals.size());
    std::copy_n(arrivals.begin(), got, into.begin());
    arrivals.erase(0, got);
    return true;
  }
  serial::WaitResult WaitForArrival(std::optional<PortClock::time_point>) override {
    return serial::WaitResult::TimedOut;
  }
  void CloseDevice() override { closes++; }
};

struct TransmitCase {
  const char* label;
  int bytes;
  PortClock::duration gap;  // the sender's own time between two bytes
  std::size_t wakes;        // how often TransmitByte sleeps
  friend void PrintTo(const TransmitCase& c, std::ostream* os) { *os << c.label; }
};

class TransmitPacing : public ::testing::TestWithParam<TransmitCase> {};

// The lead in bytes, and the bytes a fast sender sends between two wakes:
// from the backlog it wakes at to one past the lead.
constexpr int kLead = static_cast<int>(serial::kTransmitLeadBytes);
constexpr int kPerWake = kLead - static_cast<int>(serial::kBacklogLowBytes) + 1;

// However fast the sender, TransmitByte returns at most kTransmitLead ahead
// of the line; a sender at or below the line rate never sleeps; a fast one
// wakes once for every kPerWake bytes.
TEST_P(TransmitPacing, KeepsWithinTheLeadOfTheLine) {
  const TransmitCase& c = GetParam();
  ScriptedPort port;
  for (int i = 0; i < c.bytes; ++i) {
    port.now += c.gap;
    ASSERT_TRUE(port.TransmitByte('t'));
    // The line carries the bytes back to back from the first one on, unless
    // the sender leaves it idle.
    const auto lineDoneAt =
        c.gap > LineTime(1) ? port.now + LineTime(1) : kStart + c.gap + LineTime(i + 1);
    ASSERT_LE(lineDoneAt - port.now, kTransmitLead) << "byte " << i;
  }
  EXPECT_EQ(port.sleeps.size(), c.wakes);
  for (auto sleep : port.sleeps) EXPECT_GT(sleep, 0ns);
  EXPECT_EQ(port.written.size(), static_cast<std::size_t>(c.bytes));
}

// A port that takes runs hands TransmitByte's bytes to the driver together,
// but the line carries them as it would one by one: the same pauses and the
// same bytes, and never a byte waiting in the port while the line is idle.
// A sender as fast as the engine makes one write for each pause instead of
// one for each byte; one slower than the line has no byte held.
TEST_P(TransmitPacing, InRunsTheLineCarriesTheSame) {
  const TransmitCase& c = GetParam();
  ScriptedPort oneByOne;
  ScriptedPort inRuns;
  inRuns.takesRuns = true;
  for (int i = 0; i < c.bytes; ++i) {
    const auto byte = static_cast<std::uint8_t>('a' + i % 26);
    oneByOne.now += c.gap;
    inRuns.now += c.gap;
    ASSERT_TRUE(oneByOne.TransmitByte(byte));
    ASSERT_TRUE(inRuns.TransmitByte(byte));
    if (inRuns.written.size() < static_cast<std::size_t>(i + 1)) {
      ASSERT_GE(inRuns.lineBusyUntil - inRuns.now, serial::kHeldRunFloor)
          << "byte " << i << " waits while the line runs dry";
    }
  }
  EXPECT_EQ(inRuns.sleeps, oneByOne.sleeps);
  ASSERT_TRUE(oneByOne.FlushOutput());
  ASSERT_TRUE(inRuns.FlushOutput());
  EXPECT_EQ(inRuns.written, oneByOne.written);
  EXPECT_EQ(inRuns.now, oneByOne.now) << "the flush ends at another time";
  if (c.gap == 0ns) {
    // Byte by byte until the driver has kHeldRunFloor ahead, then a run per pause.
    EXPECT_LE(inRuns.writes, c.wakes + 4 + 1);
  } else if (c.gap >= LineTime(1)) {
    EXPECT_EQ(inRuns.writes, static_cast<std::size_t>(c.bytes)) << "bytes held for a slow sender";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Senders, TransmitPacing,
    ::testing::Values(TransmitCase{"OneByte", 1, 0ns, 0},
                      TransmitCase{"UpToTheLead", kLead, 0ns, 0},
                      TransmitCase{"OnePastTheLead", kLead + 1, 0ns, 1},
                      TransmitCase{"LastBeforeTheSecondWake", kLead + kPerWake, 0ns, 1},
                      TransmitCase{"SecondWake", kLead + kPerWake + 1, 0ns, 2},
                      TransmitCase{"SixteenKiB", 16384, 0ns, 1 + (16384 - kLead - 1) / kPerWake},
                      // A little over half a byte time of backlog more per
                      // byte (the gap is rounded down to the nanosecond): the
                      // first wake after twice the lead, then one every
                      // twice the bytes of a wake less one.
                      TransmitCase{"TwiceTheLineRate", 2000, LineTime(1) / 2,
                                   1 + (2000 - 2 * kLead) / (2 * (kPerWake - 1))},
                      TransmitCase{"AtTheLineRate", 2000, LineTime(1), 0},
                      TransmitCase{"SlowerThanTheLine", 2000, LineTime(2), 0}),
    [](const auto& info) { return info.param.label; });

// The line's clock is exact: a download of any length, sent as fast as
// the port takes it and flushed, ends no earlier than the line can have
// carried its last byte (694.44 us a byte, not 694), and within a byte
// time of it. A rounded byte time ran 0.064 % fast: half a second early on
// a megabyte.
class LineClock : public ::testing::TestWithParam<std::tuple<std::size_t, bool>> {};

TEST_P(LineClock, AFlushedDownloadNeverEndsBeforeTheLineHasCarriedIt) {
  const auto [bytes, inRuns] = GetParam();
  ScriptedPort port;
  port.takesRuns = inRuns;
  for (std::size_t i = 0; i < bytes; ++i) ASSERT_TRUE(port.TransmitByte('#'));
  ASSERT_TRUE(port.FlushOutput());
  EXPECT_GE(port.now - kStart, LineTime(bytes));
  EXPECT_LT(port.now - kStart, LineTime(bytes + 1));
  EXPECT_EQ(port.written.size(), bytes);
}

INSTANTIATE_TEST_SUITE_P(Lengths, LineClock,
                         ::testing::Combine(::testing::Values(std::size_t{1}, std::size_t{9},
                                                              std::size_t{16389},
                                                              std::size_t{1} << 20),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           return std::to_string(std::get<0>(info.param)) + "Bytes" +
                                  (std::get<1>(info.param) ? "InRuns" : "OneByOne");
                         });

struct FlushCase {
  const char* label;
  int bytes;                      // written at the start, unpaced
  PortClock::duration before;     // time that passes before the flush
  PortClock::duration uartLate;   // how much later than the clock the UART is done
  PortClock::duration returnsAt;  // after the start, within a byte time
  std::size_t sleeps;
  friend void PrintTo(const FlushCase& c, std::ostream* os) { *os << c.label; }
};

class FlushWaits : public ::testing::TestWithParam<FlushCase> {};

// A flush returns once the line has carried every byte by the pacer's clock
// and the driver's queue is empty, never earlier, and looks at the queue
// again at least every kLongestQueueSleep.
TEST_P(FlushWaits, UntilTheLineHasCarriedEverything) {
  const FlushCase& c = GetParam();
  ScriptedPort port;
  for (int i = 0; i < c.bytes; ++i) ASSERT_TRUE(port.WriteByte('w'));
  port.uartFreeAt = kStart + LineTime(c.bytes) + c.uartLate;
  port.now += c.before;
  ASSERT_TRUE(port.FlushOutput());
  EXPECT_GE(port.now - kStart, c.returnsAt);
  EXPECT_LT(port.now - kStart, c.returnsAt + LineTime(1));
  EXPECT_EQ(port.sleeps.size(), c.sleeps);
  // The first sleep may be the line clock's; the rest are looks at the queue.
  for (std::size_t i = 1; i < port.sleeps.size(); ++i) {
    EXPECT_LE(port.sleeps[i], kLongestQueueSleep);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, FlushWaits,
    ::testing::Values(
        FlushCase{"NothingWritten", 0, 0ns, 0ns, 0ns, 0},
        FlushCase{"TheLineTime", 2000, 0ns, 0ns, LineTime(2000), 1},
        FlushCase{"TheRestOfTheLineTime", 2000, LineTime(500), 0ns, LineTime(2000), 1},
        FlushCase{"NoWaitOnceCarried", 2000, LineTime(2001), 0ns, LineTime(2001), 0},
        FlushCase{"AUartThatFinishesLater", 2000, 0ns, LineTime(10), LineTime(2010), 2},
        // 300 byte times are some 208 ms: four looks 50 ms apart, then the rest.
        FlushCase{"AUartFarBehind", 2000, 0ns, LineTime(300), LineTime(2300), 6}),
    [](const auto& info) { return info.param.label; });

TEST(DeadlineAfter, TurnsATimeoutIntoADeadlineOrNone) {
  struct Case {
    std::chrono::microseconds timeout;
    std::optional<PortClock::time_point> deadline;
  };
  const Case cases[] = {
      {0us, kStart},
      {5ms, kStart + 5ms},
      {std::chrono::microseconds::max(), std::nullopt},
      // Beyond the clock's range: no deadline rather than one in the past.
      {std::chrono::microseconds::max() - 1us, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(serial::DeadlineAfter(c.timeout, kStart), c.deadline) << c.timeout.count() << " us";
  }
}

// Bytes read in one burst but not yet handed out are never handed out once
// the port has failed: they may be the corrupted ones.
TEST(PortCoreLatch, AFailedPortHandsOutNothingMoreAndFailsEveryOperation) {
  ScriptedPort port;
  port.arrivals = "abc";
  std::uint8_t byte = 0;
  std::size_t count = 0;
  ASSERT_TRUE(port.ReadByteNoWait(byte, count));
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(byte, 'a');

  port.failWrite = os::OsError{EIO, "hung up"};
  EXPECT_FALSE(port.WriteByte('w'));
  port.failWrite.reset();
  EXPECT_FALSE(port.ReadByteNoWait(byte, count));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(port.WaitForInput(1s), serial::WaitResult::Failed);
  EXPECT_FALSE(port.TransmitByte('t'));
  EXPECT_FALSE(port.FlushOutput());
  EXPECT_EQ(port.LastError().text, "hung up");
  EXPECT_TRUE(port.written.empty());

  port.ClosePort();
  port.ClosePort();
  EXPECT_EQ(port.closes, 1);
  EXPECT_FALSE(port.WriteByte('w'));
  EXPECT_EQ(port.LastError().code, EBADF);
}

// What has arrived comes in one call, read from the driver once per buffer
// it fills and never again after a short read; a read that ends at a byte
// leaves the rest in the port; bytes read before a failure are handed over.
TEST(PortCoreReads, TakeWhatHasArrivedWithTheFewestReads) {
  ScriptedPort port;
  std::vector<std::uint8_t> into(512);
  std::size_t count = 0;
  const std::function<bool(std::uint8_t)> toTheEnd;

  port.arrivals = std::string(300, 'x');
  ASSERT_TRUE(port.ReadNoWait(into, count, toTheEnd));
  EXPECT_EQ(count, 300u);
  EXPECT_EQ(port.reads, 2u);  // the buffer's 256, then the rest: short
  ASSERT_TRUE(port.ReadNoWait(into, count, toTheEnd));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(port.reads, 3u);

  port.arrivals = "abc!def";
  ASSERT_TRUE(port.ReadNoWait(into, count, [](std::uint8_t b) { return b == '!'; }));
  EXPECT_EQ(std::string(into.begin(), into.begin() + 4), "abc!");
  EXPECT_EQ(count, 4u);
  std::uint8_t byte = 0;
  std::size_t one = 0;
  ASSERT_TRUE(port.ReadByteNoWait(byte, one));
  EXPECT_EQ(byte, 'd');
  ASSERT_TRUE(port.ReadNoWait(std::span(into).first(1), count, toTheEnd));
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(into[0], 'e');

  port.arrivals = "f" + std::string(300, 'y');
  port.failRead = port.reads + 2;  // the read after the one that fills the buffer
  EXPECT_FALSE(port.ReadNoWait(into, count, toTheEnd));
  EXPECT_EQ(count, 257u);  // the "f" held, then a buffer of "y"s
  EXPECT_EQ(into[0], 'f');
  EXPECT_EQ(port.LastError().text, "read failed");
}

// Bytes held for a run never fall behind later output, and go nowhere once
// the port is closed or has failed, as output still queued in a driver.
TEST(PortCoreRuns, HeldBytesGoBeforeOtherOutputAndAreDroppedWithThePort) {
  ScriptedPort port;
  port.takesRuns = true;
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(port.TransmitByte('t'));
  ASSERT_LT(port.written.size(), 10u) << "nothing was held: the test shows nothing";
  ASSERT_TRUE(port.WriteByte('w'));
  EXPECT_EQ(port.written, std::string(10, 't') + "w");
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(port.TransmitByte('u'));
  ASSERT_TRUE(port.FlushOutput());
  EXPECT_EQ(port.written, std::string(10, 't') + "w" + std::string(10, 'u'));

  for (int i = 0; i < 10; ++i) ASSERT_TRUE(port.TransmitByte('x'));
  const std::size_t before = port.written.size();
  ASSERT_LT(before, 31u) << "nothing was held: the test shows nothing";
  port.failWrite = os::OsError{EIO, "hung up"};
  EXPECT_FALSE(port.FlushOutput());
  port.failWrite.reset();
  EXPECT_FALSE(port.FlushOutput());
  EXPECT_FALSE(port.TransmitByte('y'));
  port.ClosePort();
  EXPECT_EQ(port.written.size(), before) << "a held byte went out after the port failed";
}

}  // namespace
}  // namespace k4950::testing
