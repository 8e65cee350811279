// The worker-to-GUI hand-over that both dialogs use, with the thread that
// runs the test as the GUI thread: the wake-up hook posts to an event queue
// of the test's own, which the test runs as a toolkit's event loop would.
// Requests reach the target in order and only on the GUI thread; calls made
// there apply at once; what a stopped transfer queued is dropped; a worker
// waiting on a box goes on when the box is dismissed, dropped or Stop comes,
// and Stop never deadlocks against it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/queued_front_end.h"
#include "res/resource.h"
#include "tests/bridge/test_gui_thread.h"
#include "tests/fixtures/fake_files.h"
#include "tests/fixtures/fake_port.h"
#include "transfer/progress.h"
#include "transfer/transfer.h"

namespace k4950::testing {
namespace {

using namespace std::chrono_literals;

// The dialog: records what it is asked, on which thread.
class FakeTarget : public bridge::RequestTarget {
 public:
  enum class Box {
    Modal,  // dismissed before ApplyMessage returns, after `whileModal`
    Open,   // stays up until the test dismisses it, as a window-modal box
  };

  void ApplyProgressText(const std::string& text) override { Record("p:" + text); }
  void ApplySetTimer(unsigned id, std::chrono::milliseconds) override {
    Record("t:" + std::to_string(id));
  }
  void ApplyKillTimer(unsigned id) override { Record("k:" + std::to_string(id)); }
  void ApplyMessage(const Message& message, bridge::PendingMessage pending) override {
    Record("m:" + std::to_string(message.id));
    if (box == Box::Open) {
      open.push_back(std::move(pending));
      return;
    }
    if (whileModal) whileModal();
    pending.Dismiss();
  }
  void ApplyBytesMoved(std::uint64_t done, std::uint64_t total) override {
    Record("b:" + std::to_string(done) + "/" + std::to_string(total));
  }
  void ApplyTransferEnded(TransferEnd end) override {
    Record("e:" + std::to_string(static_cast<int>(end)));
  }

  // The user dismisses every open box.
  void DismissOpen() {
    for (const bridge::PendingMessage& pending : open) pending.Dismiss();
    open.clear();
  }

  bool Saw(const std::string& entry) const {
    return std::find(seen.begin(), seen.end(), entry) != seen.end();
  }
  // What was seen but the byte counts.
  std::vector<std::string> SeenButBytes() const {
    std::vector<std::string> rest;
    std::copy_if(seen.begin(), seen.end(), std::back_inserter(rest),
                 [](const std::string& s) { return s.rfind("b:", 0) != 0; });
    return rest;
  }
  // The byte counts seen, in order.
  std::vector<std::uint64_t> BytesSeen() const {
    std::vector<std::uint64_t> done;
    for (const std::string& s : seen) {
      if (s.rfind("b:", 0) == 0) done.push_back(std::stoull(s.substr(2)));
    }
    return done;
  }

  Box box = Box::Open;
  std::function<void()> whileModal;
  std::vector<std::string> seen;
  std::vector<bridge::PendingMessage> open;
  int offGuiThread = 0;

 private:
  void Record(std::string entry) {
    if (std::this_thread::get_id() != gui_) ++offGuiThread;
    seen.push_back(std::move(entry));
  }
  const std::thread::id gui_ = std::this_thread::get_id();
};

class QueuedFrontEndTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(target_.offGuiThread, 0) << "applied off the GUI thread"; }

  EventLoop loop_;
  FakeTarget target_;
  bridge::QueuedFrontEnd frontEnd_{target_,
                                   [this] { loop_.Post([this] { frontEnd_.RunPosted(); }); },
                                   bridge::QueuedFrontEnd::ByteCounts::Delivered};
};

class OrderTest : public QueuedFrontEndTest,
                  public ::testing::WithParamInterface<FakeTarget::Box> {};

TEST_P(OrderTest, WorkerRequestsArriveInOrderAndTheWorkerWaitsOnItsBox) {
  target_.box = GetParam();
  std::atomic<bool> ended{false};
  Worker worker([&] {
    frontEnd_.SetTimer(IDT_TIMEOUT, 20000ms);
    frontEnd_.SetTimer(IDT_PROGRESS, 1000ms);
    frontEnd_.SetProgressText("Synchronising..");
    for (std::uint64_t done = 1; done <= 300; ++done) frontEnd_.BytesMoved(done, 300);
    frontEnd_.KillTimer(IDT_TIMEOUT);
    frontEnd_.ShowMessage(Message{IDS_UPLOAD_COMPLETE, "Upload Complete", {}, {}}, {});
    frontEnd_.SetProgressText("");
    frontEnd_.TransferEnded(TransferEnd::Completed);
    ended = true;
  });

  ASSERT_TRUE(loop_.RunUntil([&] { return target_.Saw("m:103"); }));
  if (GetParam() == FakeTarget::Box::Open) {
    // What follows the box waits for the user.
    loop_.RunPending();
    EXPECT_EQ(target_.seen.back(), "m:103");
    EXPECT_FALSE(ended);
    target_.DismissOpen();
  }
  ASSERT_TRUE(loop_.RunUntil([&] { return target_.Saw("e:0"); }));
  worker.Join("the worker");

  const std::vector<std::string> expected = {"t:1", "t:2", "p:Synchronising..", "k:1", "m:103",
                                             "p:",  "e:0"};
  EXPECT_EQ(target_.SeenButBytes(), expected);
  // The counts come between the progress text and the timer's end, rising,
  // the last one among them.
  const auto first = std::find(target_.seen.begin(), target_.seen.end(), "p:Synchronising..");
  const auto kill = std::find(target_.seen.begin(), target_.seen.end(), "k:1");
  EXPECT_EQ(std::count_if(first + 1, kill, [](auto& s) { return s.rfind("b:", 0) == 0; }),
            kill - first - 1);
  const std::vector<std::uint64_t> bytes = target_.BytesSeen();
  ASSERT_FALSE(bytes.empty());
  EXPECT_TRUE(std::is_sorted(bytes.begin(), bytes.end()));
  EXPECT_EQ(std::adjacent_find(bytes.begin(), bytes.end()), bytes.end());
  EXPECT_EQ(bytes.back(), 300u);
  EXPECT_EQ(target_.seen[static_cast<std::size_t>(kill - target_.seen.begin()) - 1], "b:300/300");
}

INSTANTIATE_TEST_SUITE_P(Boxes, OrderTest,
                         ::testing::Values(FakeTarget::Box::Modal, FakeTarget::Box::Open),
                         [](const auto& info) {
                           return info.param == FakeTarget::Box::Modal ? "Modal" : "Open";
                         });

// A GUI thread that is behind is woken once for the lot, and finds one byte
// count where thousands were reported.
TEST_F(QueuedFrontEndTest, ABurstWakesTheGuiThreadOnceAndItsByteCountsBecomeOne) {
  Worker worker([&] {
    frontEnd_.SetProgressText("Downloading...");
    for (std::uint64_t done = 1; done <= 5000; ++done) frontEnd_.BytesMoved(done, 5000);
    frontEnd_.KillTimer(IDT_PROGRESS);
    frontEnd_.BytesMoved(5000, 5000);
  });
  worker.Join("the worker");
  EXPECT_EQ(loop_.Posted(), 1);
  loop_.RunPending();
  const std::vector<std::string> expected = {"p:Downloading...", "b:5000/5000", "k:2",
                                             "b:5000/5000"};
  EXPECT_EQ(target_.seen, expected);
}

// The dialogs show no byte count: the counts, one for every byte, cost them
// nothing.
TEST_F(QueuedFrontEndTest, ByteCountsAreIgnoredUnlessTheDialogTakesThem) {
  bridge::QueuedFrontEnd quiet(target_, [this] { loop_.Post([] {}); });
  Worker worker([&] {
    for (std::uint64_t done = 1; done <= 100; ++done) quiet.BytesMoved(done, 100);
  });
  worker.Join("the worker");
  quiet.BytesMoved(100, 100);
  EXPECT_EQ(loop_.Posted(), 0);
  EXPECT_TRUE(target_.seen.empty()) << target_.seen.front();
}

// StopTransfer's own calls come on the GUI thread, and a box asked for there
// is shown but never waited on.
TEST_F(QueuedFrontEndTest, CallsOnTheGuiThreadApplyAtOnce) {
  frontEnd_.SetProgressText("");
  frontEnd_.KillTimer(IDT_TIMEOUT);
  frontEnd_.SetTimer(IDT_PROGRESS, 1000ms);
  frontEnd_.BytesMoved(7, 0);
  frontEnd_.ShowMessage(Message{IDS_PORT_OPEN_FAILED, "", {}, {}}, {});
  frontEnd_.TransferEnded(TransferEnd::PortOpenFailed);
  const std::vector<std::string> expected = {"p:", "k:1", "t:2", "b:7/0", "m:110", "e:1"};
  EXPECT_EQ(target_.seen, expected);
  EXPECT_EQ(target_.open.size(), 1u);
  EXPECT_EQ(loop_.Posted(), 0);
}

// Stop ends the worker (here: its stop token, then the join, as
// StopTransfer does) wherever it is, box or not; the dialog then drops what
// it had queued, and nothing of it reaches the user.
TEST_F(QueuedFrontEndTest, AfterStopWhatTheStoppedTransferQueuedIsDropped) {
  std::stop_source stop;
  Worker worker([&] {
    frontEnd_.SetTimer(IDT_TIMEOUT, 20000ms);
    frontEnd_.SetProgressText("Uploading...");
    frontEnd_.BytesMoved(1, 0);
    frontEnd_.ShowMessage(Message{IDS_SERIAL_READ_ERROR, "", {}, {}}, stop.get_token());
    if (stop.stop_requested()) return;
    frontEnd_.SetProgressText("not after Stop");
  });
  ASSERT_TRUE(loop_.WaitForPosted(1));
  stop.request_stop();
  worker.Join("the worker stopped on its box");
  frontEnd_.DropPosted();
  loop_.RunPending();
  EXPECT_TRUE(target_.seen.empty()) << target_.seen.front();
}

// A box that was queued and never shown holds nobody once dropped.
TEST_F(QueuedFrontEndTest, DroppingAQueuedBoxReleasesTheWorkerWaitingOnIt) {
  Worker worker([&] {
    frontEnd_.ShowMessage(Message{IDS_SERIAL_WRITE_ERROR, "", {}, {}}, std::stop_token{});
  });
  ASSERT_TRUE(loop_.WaitForPosted(1));  // the box is the only request
  frontEnd_.DropPosted();
  worker.Join("the worker waiting on a dropped box");
  loop_.RunPending();
  EXPECT_TRUE(target_.seen.empty()) << target_.seen.front();
}

// Stop ends a message wait, whether the box is still queued or on the
// screen with nobody to close it.
class StopEndsWaitTest : public QueuedFrontEndTest, public ::testing::WithParamInterface<bool> {};

TEST_P(StopEndsWaitTest, StopReleasesAWorkerWaitingOnABox) {
  const bool shown = GetParam();
  std::stop_source stop;
  Worker worker([&] {
    frontEnd_.ShowMessage(Message{IDS_FILE_OPEN_FAILED, "", {}, {}}, stop.get_token());
  });
  if (shown) {
    ASSERT_TRUE(loop_.RunUntil([&] { return !target_.open.empty(); }));
  } else {
    ASSERT_TRUE(loop_.WaitForPosted(1));
  }
  stop.request_stop();
  worker.Join("the worker waiting on a box");
  frontEnd_.DropPosted();
  loop_.RunPending();
  EXPECT_EQ(target_.seen, shown ? std::vector<std::string>{"m:104"} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Boxes, StopEndsWaitTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Shown" : "Queued"; });

// The engine itself, with the dialog's Stop.
class EngineThroughQueueTest : public QueuedFrontEndTest {
 protected:
  TransferOptions Options() const {
    TransferOptions options;
    options.syncTimeout = 5s;
    options.pathStyle = PathStyle::Posix;
    return options;
  }

  // The dialog's Stop button: the engine's Stop, then the drop.
  void Stop(CTransfer& transfer) {
    {
      Watchdog watchdog("StopTransfer against a worker waiting on a box");
      transfer.StopTransfer();
    }
    if (transfer.LastEnd() == TransferEnd::Stopped) frontEnd_.DropPosted();
  }

  FakeLine line_;
  FakeLink link_{line_};
  FakeFileSystem files_;
};

// Stop comes while the worker waits on its failure message: from the
// dialog while the box is up (Open), or from within the box's own event
// loop, as a timer's tick in a modally run box would (Modal). Either way
// Stop returns, and its progress text and timers apply at once.
class StopAgainstBoxTest : public EngineThroughQueueTest,
                           public ::testing::WithParamInterface<FakeTarget::Box> {};

TEST_P(StopAgainstBoxTest, StopDoesNotDeadlockWithAWorkerWaitingOnABox) {
  target_.box = GetParam();
  CTransfer transfer(frontEnd_, link_, files_, Options());
  target_.whileModal = [&] { Stop(transfer); };
  ASSERT_TRUE(transfer.Start("COM1:", true, "c.k4950"));  // no folder: IDS_NEED_DIRECTORY

  ASSERT_TRUE(loop_.RunUntil([&] { return target_.Saw("m:113"); }));
  if (GetParam() == FakeTarget::Box::Open) Stop(transfer);
  loop_.RunPending();
  const std::vector<std::string> expected = {"m:113", "p:", "k:1", "k:2"};
  EXPECT_EQ(target_.seen, expected);
  EXPECT_FALSE(transfer.IsBusy());
  EXPECT_EQ(transfer.LastEnd(), TransferEnd::Stopped);
  EXPECT_FALSE(line_.IsOpen());
  // The user closes the stale box: nothing follows.
  target_.DismissOpen();
  loop_.RunPending();
  EXPECT_EQ(target_.seen, expected);
}

INSTANTIATE_TEST_SUITE_P(Boxes, StopAgainstBoxTest,
                         ::testing::Values(FakeTarget::Box::Modal, FakeTarget::Box::Open),
                         [](const auto& info) {
                           return info.param == FakeTarget::Box::Modal ? "FromTheBoxesLoop"
                                                                       : "WhileTheBoxIsUp";
                         });

// A whole upload: the engine's requests reach the dialog in order, its
// byte counts rising, the end last.
TEST_F(EngineThroughQueueTest, AnUploadReachesTheDialogInOrder) {
  target_.box = FakeTarget::Box::Modal;
  const std::string config = "CONFIG 1\r\nCONFIG 2\r\n####";
  ScriptedInstrument instrument(config);
  instrument.Attach(line_);
  CTransfer transfer(frontEnd_, link_, files_, Options());
  ASSERT_TRUE(transfer.Start("COM1:", true, "/b/c.k4950"));
  ASSERT_TRUE(loop_.RunUntil([&] { return target_.Saw("e:0"); }));
  {
    Watchdog watchdog("joining a worker that ended by itself");
    transfer.Shutdown();
  }

  const std::vector<std::string> seen = target_.SeenButBytes();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 3),
            (std::vector<std::string>{"t:1", "t:2", "p:" + std::string(kProgressSynchronising)}));
  EXPECT_EQ(std::vector<std::string>(seen.end() - 3, seen.end()),
            (std::vector<std::string>{"m:103", "p:", "e:0"}));
  const std::vector<std::uint64_t> bytes = target_.BytesSeen();
  ASSERT_FALSE(bytes.empty());
  EXPECT_TRUE(std::is_sorted(bytes.begin(), bytes.end()));
  EXPECT_EQ(files_.Get("/b/c.k4950"), config);
}

}  // namespace
}  // namespace k4950::testing
