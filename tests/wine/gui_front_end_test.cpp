// The native dialog's front end: the worker's requests reach the GUI thread
// in order, nothing of a stopped transfer reaches it, and a worker waiting
// on a message box is released by the box, by Stop, or by the drop.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "win32/gui_front_end.h"

namespace k4950::testing {
namespace {

using namespace std::chrono_literals;

class RecordingTarget : public win32::RequestTarget {
 public:
  void ApplyProgressText(const std::string& text) override { seen.push_back("p:" + text); }
  void ApplySetTimer(unsigned id, std::chrono::milliseconds) override {
    seen.push_back("t:" + std::to_string(id));
  }
  void ApplyKillTimer(unsigned id) override { seen.push_back("k:" + std::to_string(id)); }
  void ApplyMessage(const Message& message) override {
    seen.push_back("m:" + std::to_string(message.id));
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

  // Runs `work` on a worker thread and carries out its requests here until
  // it has ended, as the dialog's message loop would.
  void RunWorker(const std::function<void()>& work) {
    std::promise<void> ended;
    auto done = ended.get_future();
    std::jthread worker([&] {
      work();
      ended.set_value();
      ::PostMessageA(window_, win32::WM_APP_WORKER_REQUEST, 0, 0);
    });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (done.wait_for(0s) != std::future_status::ready) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the worker did not end";
      MSG message;
      // Sleeps until a message comes, for at most 100 ms.
      ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLPOSTMESSAGE);
      while (::PeekMessageA(&message, window_, 0, 0, PM_REMOVE)) {
        if (message.message == win32::WM_APP_WORKER_REQUEST) frontEnd_.CarryOutRequests();
      }
    }
    frontEnd_.CarryOutRequests();
  }

  RecordingTarget target_;
  win32::GuiFrontEnd frontEnd_{target_};
  HWND window_ = nullptr;
};

TEST_F(GuiFrontEndTest, WorkerRequestsArriveInOrderAndABoxWaitsForTheUser) {
  RunWorker([&] {
    frontEnd_.SetTimer(1, 20000ms);
    frontEnd_.SetTimer(2, 1000ms);
    frontEnd_.SetProgressText("Synchronising..");
    frontEnd_.KillTimer(1);
    frontEnd_.ShowMessage(Message{103, "Upload Complete", {}, {}}, {});
    frontEnd_.SetProgressText("");
  });
  const std::vector<std::string> expected = {"t:1", "t:2",   "p:Synchronising..",
                                             "k:1", "m:103", "p:"};
  EXPECT_EQ(target_.seen, expected);
}

TEST_F(GuiFrontEndTest, CallsOnTheGuiThreadAreCarriedOutAtOnce) {
  frontEnd_.SetProgressText("");
  frontEnd_.KillTimer(2);
  const std::vector<std::string> expected = {"p:", "k:2"};
  EXPECT_EQ(target_.seen, expected);
}

// What the worker asked before Stop is dropped, a box included, and the
// worker waiting on that box goes on.
TEST_F(GuiFrontEndTest, RequestsOfAStoppedTransferAreDroppedAndReleaseTheWorker) {
  std::jthread worker([&] {
    frontEnd_.SetProgressText("Uploading...");
    frontEnd_.ShowMessage(Message{106, "Serial Input Read Error", {}, {}}, {});
  });
  // Each request posts one message: both are queued once two have come.
  int posted = 0;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (posted < 2) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the requests did not come";
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLPOSTMESSAGE);
    MSG message;
    while (::PeekMessageA(&message, window_, win32::WM_APP_WORKER_REQUEST,
                          win32::WM_APP_WORKER_REQUEST, PM_REMOVE)) {
      ++posted;
    }
  }
  frontEnd_.DropRequests();
  worker.join();  // released by the drop
  frontEnd_.CarryOutRequests();
  EXPECT_TRUE(target_.seen.empty()) << target_.seen.front();
}

TEST_F(GuiFrontEndTest, StopReleasesAWorkerWaitingOnABox) {
  std::stop_source stop;
  std::jthread worker([&] { frontEnd_.ShowMessage(Message{104, "", {}, {}}, stop.get_token()); });
  stop.request_stop();
  worker.join();  // returns: the box never shown does not hold the worker
  frontEnd_.DropRequests();
  frontEnd_.CarryOutRequests();
  EXPECT_TRUE(target_.seen.empty());
}

}  // namespace
}  // namespace k4950::testing
