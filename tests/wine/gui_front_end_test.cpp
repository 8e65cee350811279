// The native dialog's wake-up: the worker's requests reach the GUI thread
// through the private window message, in order, and a worker waiting on a
// box is released by the box or by the drop. The queue itself is tested on
// Linux (tests/bridge), under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "win32/gui_front_end.h"

namespace k4950::testing {
namespace {

using namespace std::chrono_literals;

// Runs its boxes as the dialog does: modally, dismissed when it returns.
class RecordingTarget : public bridge::RequestTarget {
 public:
  void ApplyProgressText(const std::string& text) override { seen.push_back("p:" + text); }
  void ApplySetTimer(unsigned id, std::chrono::milliseconds) override {
    seen.push_back("t:" + std::to_string(id));
  }
  void ApplyKillTimer(unsigned id) override { seen.push_back("k:" + std::to_string(id)); }
  void ApplyMessage(const Message& message, bridge::PendingMessage pending) override {
    seen.push_back("m:" + std::to_string(message.id));
    pending.Dismiss();
  }
  std::vector<std::string> seen;
};

// This thread plays the dialog's: a message-only window receives the
// private message, as the dialog's window does.
class GuiFrontEndTest : public ::testing::Test {
 protected:
  GuiFrontEndTest() {
    window_ =
        ::CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    frontEnd_.Attach(window_);
  }
  ~GuiFrontEndTest() override { ::DestroyWindow(window_); }

  // Handles the window's messages, as the dialog's message loop would, until
  // `done` is ready; returns how many private messages came.
  int RunUntil(std::future<void>& done) {
    int requests = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (done.wait_for(0s) != std::future_status::ready) {
      EXPECT_LT(std::chrono::steady_clock::now(), deadline) << "the worker did not end";
      if (std::chrono::steady_clock::now() >= deadline) break;
      // Sleeps until a message comes, for at most 100 ms.
      ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLPOSTMESSAGE);
      MSG message;
      while (::PeekMessageA(&message, window_, 0, 0, PM_REMOVE)) {
        if (message.message != win32::WM_APP_WORKER_REQUEST) continue;
        ++requests;
        frontEnd_.RunPosted();
      }
    }
    return requests;
  }

  // Waits, without handling them, until a private message is queued.
  bool WaitForRequest() {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    MSG message;
    while (!::PeekMessageA(&message, window_, win32::WM_APP_WORKER_REQUEST,
                           win32::WM_APP_WORKER_REQUEST, PM_NOREMOVE)) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLPOSTMESSAGE);
    }
    return true;
  }

  RecordingTarget target_;
  win32::GuiFrontEnd frontEnd_{target_};
  HWND window_ = nullptr;
};

TEST_F(GuiFrontEndTest, WorkerRequestsArriveInOrderThroughTheWindowMessage) {
  std::promise<void> ended;
  std::future<void> done = ended.get_future();
  std::jthread worker([&] {
    frontEnd_.SetTimer(1, 20000ms);
    frontEnd_.SetTimer(2, 1000ms);
    frontEnd_.SetProgressText("Synchronising..");
    frontEnd_.KillTimer(1);
    frontEnd_.ShowMessage(Message{103, "Upload Complete", {}, {}}, {});
    frontEnd_.SetProgressText("");
    ended.set_value();
    // One more, so that the loop wakes for the end.
    ::PostMessageA(window_, WM_NULL, 0, 0);
  });
  EXPECT_GE(RunUntil(done), 1);
  frontEnd_.RunPosted();
  const std::vector<std::string> expected = {"t:1", "t:2",   "p:Synchronising..",
                                             "k:1", "m:103", "p:"};
  EXPECT_EQ(target_.seen, expected);
}

TEST_F(GuiFrontEndTest, CallsOnTheGuiThreadApplyAtOnceAndPostNothing) {
  frontEnd_.SetProgressText("");
  frontEnd_.KillTimer(2);
  frontEnd_.ShowMessage(Message{112, "", {}, {}}, {});
  const std::vector<std::string> expected = {"p:", "k:2", "m:112"};
  EXPECT_EQ(target_.seen, expected);
  MSG message;
  EXPECT_FALSE(::PeekMessageA(&message, window_, 0, 0, PM_NOREMOVE));
}

// After Stop the dialog drops what is queued: a box never shown holds
// nobody.
TEST_F(GuiFrontEndTest, DroppingAQueuedBoxReleasesTheWorker) {
  std::jthread worker([&] {
    frontEnd_.ShowMessage(Message{106, "Serial Input Read Error", {}, {}}, {});
  });
  ASSERT_TRUE(WaitForRequest());  // the box is the only request
  frontEnd_.DropPosted();
  worker.join();  // released by the drop
  frontEnd_.RunPosted();
  EXPECT_TRUE(target_.seen.empty()) << target_.seen.front();
}

}  // namespace
}  // namespace k4950::testing
