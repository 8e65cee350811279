// When the command may follow the fifth echo, on timelines written down:
// probes at the line's rate, and instruments that echo every N-th probe
// (counting from the first or from another), late, held back, starting to
// listen late, answering in bursts. For each, no echo of a probe sent may
// arrive after the command, and the window stays within what the line
// showed.
#include "transfer/echo_history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "serial/serial_port.h"
#include "transfer/transfer.h"

namespace k4950::testing {
namespace {

using namespace std::chrono_literals;
using Clock = EchoHistory::Clock;
using serial::LineTime;

const Clock::time_point kStart = Clock::time_point(100s);
// The margin as shipped.
const std::chrono::microseconds kMargin = TransferOptions{}.echoMargin;

struct Instrument {
  const char* name;
  int every = 1;                            // echoes every N-th probe
  int firstEchoed = 0;                      // the first probe echoed (0: the every-th)
  Clock::duration delay{};                  // each echo this much later
  std::optional<Clock::duration> listenAt;  // reads nothing before this, from the first probe
  std::optional<Clock::duration> burstEvery;
  bool noiseAfter = false;  // a byte right after each echo
  Clock::duration windowAtMost{};
  friend void PrintTo(const Instrument& i, std::ostream* os) { *os << i.name; }
};

// One byte the instrument sends, and when it arrives.
struct Arrival {
  Clock::time_point at;
  bool echo;
};

// The instrument's answers to probes that leave the line at `departures`:
// each is read once it has arrived and the instrument listens, answered a
// byte and a half later (the delay on top), and sent at the line's rate
// behind what it sent before, or, answering in bursts, all at once when
// read.
std::deque<Arrival> Answers(const Instrument& i, const std::vector<Clock::time_point>& departures) {
  std::deque<Arrival> out;
  Clock::time_point lineFree = kStart;
  for (std::size_t n = 1; n <= departures.size(); ++n) {
    Clock::time_point read = departures[n - 1];
    if (i.listenAt) read = std::max(read, kStart + *i.listenAt);
    if (i.burstEvery) {
      const auto since = read - kStart;
      read = kStart + (since / *i.burstEvery + 1) * *i.burstEvery;
    }
    const int first = i.firstEchoed > 0 ? i.firstEchoed : i.every;
    const bool echoed =
        static_cast<int>(n) >= first && (static_cast<int>(n) - first) % i.every == 0;
    if (!echoed) continue;
    Clock::time_point leaves = read + i.delay;
    if (!i.burstEvery) {
      leaves = std::max(leaves + LineTime(1) + LineTime(1) / 2, lineFree + LineTime(1));
    }
    out.push_back({leaves, true});
    lineFree = leaves;
    if (i.noiseAfter) {
      lineFree += LineTime(1);
      out.push_back({lineFree, false});
    }
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
  return out;
}

struct SyncRun {
  Clock::time_point fifthEcho;
  Clock::time_point command;
  std::size_t probes = 0;
  std::vector<Arrival> afterCommand;  // the bytes that would reach the backup
};

// What the engine does: a probe each byte time until five echoes have come,
// then the command once the line has been quiet as long as the history says.
SyncRun Synchronise(const Instrument& i) {
  EchoHistory history(kMargin);
  std::vector<Clock::time_point> departures;
  SyncRun run;
  Clock::time_point now = kStart;
  std::deque<Arrival> pending;
  std::size_t taken = 0;
  // Takes in what has arrived by `t`; true at the fifth echo.
  auto takeUntil = [&](Clock::time_point t) {
    pending = Answers(i, departures);
    for (; taken < pending.size() && pending[taken].at <= t; ++taken) {
      history.ByteArrived(pending[taken].at, pending[taken].echo);
      if (pending[taken].echo && history.Echoes() == 5) {
        run.fifthEcho = pending[taken++].at;
        return true;
      }
    }
    return false;
  };
  while (history.Echoes() < 5 && departures.size() < 40'000) {
    // Written when the one before has half a byte time left, it follows it
    // on the line.
    const Clock::time_point lineFree = departures.empty() ? now : std::max(now, departures.back());
    departures.push_back(lineFree + LineTime(1));
    history.ProbeSent(departures.back());
    const Clock::time_point next = departures.back() - LineTime(1) / 2;
    if (takeUntil(next)) break;
    now = next;
  }
  run.probes = departures.size();
  pending = Answers(i, departures);
  for (;;) {
    const Clock::time_point until = history.QuietUntil();
    if (taken < pending.size() && pending[taken].at <= until) {
      history.ByteArrived(pending[taken].at, pending[taken].echo);
      ++taken;
      continue;
    }
    run.command = until;
    break;
  }
  run.afterCommand.assign(pending.begin() + static_cast<std::ptrdiff_t>(taken), pending.end());
  return run;
}

class QuietWindow : public ::testing::TestWithParam<Instrument> {};

TEST_P(QuietWindow, NoEchoOfAProbeSentComesAfterTheCommand) {
  const Instrument& i = GetParam();
  const SyncRun run = Synchronise(i);
  ASSERT_LT(run.probes, 40'000u) << "never synchronised";
  for (const Arrival& late : run.afterCommand) {
    EXPECT_FALSE(late.echo) << "an echo " << (late.at - run.command) / 1us
                            << " us after the command";
  }
  EXPECT_LE(run.command - run.fifthEcho, i.windowAtMost)
      << "window " << (run.command - run.fifthEcho) / 1us << " us";
}

constexpr auto bt = LineTime(1);

INSTANTIATE_TEST_SUITE_P(
    Instruments, QuietWindow,
    ::testing::Values(
        // Every probe echoed: the window is the echoes still on their way.
        Instrument{"EveryProbe", 1, 0, {}, {}, {}, false, kMargin + 2ms},
        Instrument{"EveryProbe16msLate", 1, 0, 16ms, {}, {}, false, 16ms + kMargin + 3ms},
        Instrument{"EveryProbe32msLate", 1, 0, 32ms, {}, {}, false, 32ms + kMargin + 3ms},
        // Not every probe: the first echo's age and an eighth more, and the
        // margin, after the last byte.
        Instrument{"EveryThird", 3, 0, {}, {}, {}, false, 25ms},
        Instrument{"EveryThird32msLate", 3, 0, 32ms, {}, {}, false, 32ms + 70ms},
        // Rare echoes, counted from the first probe or not: the window
        // follows the first echo's age, the spacing of the echoes at most.
        Instrument{"Every40th32msLate", 40, 0, 32ms, {}, {}, false, 125ms},
        Instrument{"Every40thFromTheFirst32msLate", 40, 1, 32ms, {}, {}, false, 92ms},
        Instrument{"Every300th", 300, 0, {}, {}, {}, false, 300 * bt * 9 / 8 + 25ms},
        Instrument{"Every300thFromTheFirst16msLate", 300, 1, 16ms, {}, {}, false, 45ms},
        Instrument{"Every1000th", 1000, 0, {}, {}, {}, false, 1000 * bt * 9 / 8 + 25ms},
        // A backlog waiting in the line, answered at once when it listens:
        // every probe, waited for until each has its echo; only some, the
        // run and an eighth of the silence before it.
        Instrument{"ListensLate", 1, 0, {}, 700ms, {}, false, 700ms + kMargin + 3ms},
        Instrument{"ListensLateEveryThird", 3, 0, {}, 300ms, {}, false, 500ms},
        Instrument{"ListensLateEvery100th16msLate", 100, 0, 16ms, 700ms, {}, false, 100ms},
        Instrument{"ListensLateEvery100thFromTheFirst", 100, 1, {}, 700ms, {}, false, 100ms},
        // Bursts: the probes read in one period are echoed together in the
        // next.
        Instrument{"BurstsOf16ms", 1, 0, {}, {}, 16ms, false, 16ms + kMargin},
        Instrument{"BurstsOf50ms", 1, 0, {}, {}, 50ms, false, 50ms + kMargin},
        Instrument{"BurstsOf50msEvery20th", 20, 0, {}, {}, 50ms, false, 90ms},
        Instrument{"BurstsOf200msEveryThird", 3, 0, {}, {}, 200ms, false, 480ms},
        // A byte right after each echo changes nothing.
        Instrument{"NoiseAfterEachEcho", 1, 0, 16ms, {}, {}, true, 70ms},
        Instrument{"NoiseAfterEveryThird", 3, 0, {}, 300ms, {}, true, 600ms}),
    [](const auto& info) { return std::string(info.param.name); });

// Every probe answered (noise before the first echo has no say): only what
// may follow the last echo at once (the margin) is waited for. One probe
// unanswered: the first echo's age and an eighth, and the margin, after the
// last probe.
TEST(QuietWindowAlone, AnsweredEveryProbeOrNot) {
  for (const bool oneMore : {false, true}) {
    EchoHistory history(kMargin);
    history.ByteArrived(kStart, false);
    Clock::time_point leaves = kStart + bt;
    for (int n = 1; n <= 5; ++n, leaves += 2 * bt) {
      history.ProbeSent(leaves);
      history.ByteArrived(leaves + bt, true);
    }
    const Clock::time_point lastEcho = leaves - bt;
    if (oneMore) history.ProbeSent(leaves);
    // The first echo came a byte time after the first probe had left.
    EXPECT_EQ(history.QuietUntil(), oneMore ? leaves + bt + bt / 8 + kMargin : lastEcho + kMargin)
        << (oneMore ? "one probe unanswered" : "every probe answered");
  }
}

// A wake later than asked by up to the margin is a loaded machine, and the
// window stands; a later one is a stall, and the window counts from it.
TEST(QuietWindowAlone, AStalledWakeStartsTheWindowAgain) {
  for (const bool stalled : {false, true}) {
    EchoHistory history(kMargin);
    Clock::time_point leaves = kStart + bt;
    for (int n = 1; n <= 5; ++n, leaves += 2 * bt) {
      history.ProbeSent(leaves);
      history.ByteArrived(leaves + bt, true);
    }
    history.ProbeSent(leaves);  // still owed
    const Clock::time_point until = history.QuietUntil();
    const Clock::time_point woke = until + (stalled ? kMargin + 1ms : kMargin);
    history.Woke(until, woke);
    const Clock::duration window = until - leaves;
    EXPECT_EQ(history.QuietUntil(), stalled ? woke + window : until)
        << (stalled ? "stalled" : "late");
  }
}

}  // namespace
}  // namespace k4950::testing
