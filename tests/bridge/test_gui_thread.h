// A GUI thread for tests of the worker-to-GUI hand-over: the thread that
// runs the test plays it, with an event queue that a wake-up hook posts to
// and that the test runs as a toolkit's event loop would; and workers whose
// join would otherwise hang the suite.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace k4950::testing {

inline constexpr std::chrono::seconds kDeadline{10};

// The GUI thread's event queue.
class EventLoop {
 public:
  // From any thread.
  void Post(std::function<void()> event) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(event));
      ++posted_;
    }
    changed_.notify_all();
  }

  // Runs events as they come until `done` holds; false at the deadline.
  bool RunUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!done()) {
      std::function<void()> event;
      {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_until(lock, deadline, [this] { return !events_.empty(); })) {
          return false;
        }
        event = std::move(events_.front());
        events_.pop_front();
      }
      event();
    }
    return true;
  }

  // Runs the events that are there now, and those they post.
  void RunPending() {
    for (;;) {
      std::function<void()> event;
      {
        std::lock_guard lock(mutex_);
        if (events_.empty()) return;
        event = std::move(events_.front());
        events_.pop_front();
      }
      event();
    }
  }

  // Waits, without running anything, until `count` events have been posted
  // in all.
  bool WaitForPosted(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] { return posted_ >= count; });
  }

  int Posted() const {
    std::lock_guard lock(mutex_);
    return posted_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> events_;
  int posted_ = 0;
};

// Ends the test program, naming `what`, unless it is destroyed by the
// deadline: for a call that would otherwise hang the suite.
class Watchdog {
 public:
  explicit Watchdog(std::string what) : what_(std::move(what)) {
    thread_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      if (!done_changed_.wait_for(lock, kDeadline, [this] { return done_; })) {
        std::fprintf(stderr, "%s did not return: deadlock\n", what_.c_str());
        std::abort();
      }
    });
  }
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_changed_.notify_all();
    thread_.join();
  }

 private:
  const std::string what_;
  std::mutex mutex_;
  std::condition_variable done_changed_;
  bool done_ = false;
  std::thread thread_;
};

// A worker thread, joined (under a watchdog) at the latest when it goes.
class Worker {
 public:
  explicit Worker(std::function<void()> work) : thread_(std::move(work)) {}
  ~Worker() { Join("the worker"); }

  void Join(const char* what) {
    if (!thread_.joinable()) return;
    Watchdog watchdog(what);
    thread_.join();
  }

 private:
  std::thread thread_;
};

}  // namespace k4950::testing
