// Finishing an overlapped read or write against a driver played by the
// test: one that signals the operation's event before its result is ready
// (as wine does on a busy machine) is waited for, never taken as failed;
// Stop and the deadline cancel the operation and wait for the cancellation.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "serial/win32_overlapped.h"

namespace k4950::testing {
namespace {

using namespace std::chrono_literals;
using serial::FinishOverlapped;
using serial::IoEnd;
using serial::IoWait;
using serial::PortClock;

class ScriptedOperation : public serial::OverlappedOperation {
 public:
  int incompleteAfterEvent = 0;  // results still under way once the event has come
  DWORD moves = 1;               // what the operation moves when it finishes
  DWORD error = 0;               // it fails with this instead
  IoWait eventWait = IoWait::Event;
  DWORD movedWhenCancelled = 0;

  int results = 0;
  int eventWaits = 0;
  int pauses = 0;
  int cancels = 0;
  int awaits = 0;

  bool Result(DWORD& transferred, DWORD& failure) override {
    ++results;
    // Under way until its event has come, and some looks after it.
    const bool underWay = (!finishedAtOnce && eventWaits == 0) || incompleteAfterEvent-- > 0;
    if (underWay) {
      failure = ERROR_IO_INCOMPLETE;
      return false;
    }
    if (error != 0) {
      failure = error;
      return false;
    }
    transferred = moves;
    return true;
  }
  bool AwaitResult(DWORD& transferred, DWORD& failure) override {
    ++awaits;
    if (error != 0) {
      failure = error;
      return false;
    }
    transferred = moves;
    return true;
  }
  IoWait WaitForEvent(std::optional<PortClock::time_point> deadline) override {
    ++eventWaits;
    deadline_ = deadline;
    lastReturn_ = PortClock::now();
    return eventWait;
  }
  IoWait Pause(PortClock::time_point until) override {
    ++pauses;
    // A look's interval after the moment the last wait returned (or the
    // deadline), however late this thread runs: a pause that would not
    // sleep spins.
    const PortClock::time_point least = lastReturn_ + serial::kResultLookInterval;
    EXPECT_GE(until, deadline_ ? std::min(least, *deadline_) : least)
        << "a pause that does not sleep: spinning";
    lastReturn_ = PortClock::now();
    return IoWait::Deadline;
  }
  DWORD Cancel() override {
    ++cancels;
    return movedWhenCancelled;
  }

  bool finishedAtOnce = false;

 private:
  PortClock::time_point lastReturn_ = PortClock::now();
  std::optional<PortClock::time_point> deadline_;
};

TEST(FinishOverlapped, AnEventBeforeItsResultIsWaitedForNotFailed) {
  for (const int early : {1, 3, 20}) {
    ScriptedOperation operation;
    operation.incompleteAfterEvent = early;
    const IoEnd end = FinishOverlapped(operation, false, ERROR_IO_PENDING, std::nullopt);
    EXPECT_EQ(end.kind, IoEnd::Kind::Done) << early;
    EXPECT_EQ(end.transferred, 1u);
    EXPECT_EQ(operation.eventWaits, 1) << "the event is waited for once, then the result";
    EXPECT_EQ(operation.pauses, early);
    EXPECT_EQ(operation.cancels, 0);
  }
}

// A result that never comes of itself after its event (wine can leave an
// ended operation marked pending) is waited for once the looks have lasted
// kLongestResultLook: the operation ends, as the system then says.
TEST(FinishOverlapped, AResultThatNeverComesAfterItsEventIsWaitedFor) {
  ScriptedOperation operation;
  operation.incompleteAfterEvent = 1 << 30;
  const auto start = PortClock::now();
  const IoEnd end = FinishOverlapped(operation, false, ERROR_IO_PENDING, std::nullopt);
  EXPECT_EQ(end.kind, IoEnd::Kind::Done);
  EXPECT_EQ(end.transferred, 1u);
  EXPECT_EQ(operation.awaits, 1);
  EXPECT_EQ(operation.cancels, 0);
  EXPECT_GE(PortClock::now() - start, serial::kLongestResultLook);
}

// A call that returned at once has finished; its result is taken as it is.
TEST(FinishOverlapped, ACallThatFinishedAtOnceNeedsNoWait) {
  ScriptedOperation operation;
  operation.finishedAtOnce = true;
  const IoEnd end = FinishOverlapped(operation, true, ERROR_SUCCESS, std::nullopt);
  EXPECT_EQ(end.kind, IoEnd::Kind::Done);
  EXPECT_EQ(operation.eventWaits + operation.pauses, 0);
}

struct EndCase {
  const char* name;
  bool started;
  DWORD startError;
  DWORD error;
  IoWait eventWait;
  DWORD movedWhenCancelled;
  IoEnd::Kind kind;
  DWORD transferred;
  int cancels;
  friend void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }
};

class Ends : public ::testing::TestWithParam<EndCase> {};

TEST_P(Ends, AsTheDriverSays) {
  const EndCase& c = GetParam();
  ScriptedOperation operation;
  operation.error = c.error;
  operation.eventWait = c.eventWait;
  operation.movedWhenCancelled = c.movedWhenCancelled;
  const IoEnd end = FinishOverlapped(operation, c.started, c.startError, PortClock::now() + 1h);
  EXPECT_EQ(end.kind, c.kind);
  EXPECT_EQ(end.transferred, c.transferred);
  EXPECT_EQ(operation.cancels, c.cancels);
  if (c.kind == IoEnd::Kind::Failed) {
    EXPECT_EQ(end.error, c.error != 0 ? c.error : c.startError);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Operations, Ends,
    ::testing::Values(EndCase{"RefusedAtTheStart", false, ERROR_ACCESS_DENIED, 0, IoWait::Event, 0,
                              IoEnd::Kind::Failed, 0, 0},
                      EndCase{"ALineError", false, ERROR_IO_PENDING, ERROR_OPERATION_ABORTED,
                              IoWait::Event, 0, IoEnd::Kind::Failed, 0, 0},
                      EndCase{"StoppedWhileUnderWay", false, ERROR_IO_PENDING, 0, IoWait::Stop, 0,
                              IoEnd::Kind::Stopped, 0, 1},
                      EndCase{"HeldPastTheDeadline", false, ERROR_IO_PENDING, 0, IoWait::Deadline,
                              0, IoEnd::Kind::TimedOut, 0, 1},
                      EndCase{"FinishedJustAsTheDeadlineCame", false, ERROR_IO_PENDING, 0,
                              IoWait::Deadline, 1, IoEnd::Kind::Done, 1, 1},
                      EndCase{"TheWaitItselfFailed", false, ERROR_IO_PENDING, 0, IoWait::Error, 0,
                              IoEnd::Kind::WaitFailed, 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace k4950::testing
