// One thread that runs the timers of every headless front end in the
// process, so that a transfer run on the calling thread needs no second
// thread of its own to wait for its time-out and its animation. It runs
// while some front end holds it and ends with the last.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace k4950 {

class TimerThread {
 public:
  // What a timer calls, on the timer thread, each time it falls due.
  class Owner {
   public:
    virtual void TimerFired(unsigned id) = 0;

   protected:
    ~Owner() = default;
  };

  // The process's timer thread, started if no one holds it. Throws
  // std::system_error when no thread can be started.
  static std::shared_ptr<TimerThread> Acquire();

  ~TimerThread();
  TimerThread(const TimerThread&) = delete;
  TimerThread& operator=(const TimerThread&) = delete;

  // Starts (or restarts) `owner`'s timer `id`: first due one period from now.
  void Set(Owner& owner, unsigned id, std::chrono::milliseconds period);
  void Kill(Owner& owner, unsigned id);
  // Kills all of `owner`'s timers and returns once none of its handlers
  // runs: after this, nothing is called on `owner`. Not from a handler.
  void Forget(Owner& owner);

 private:
  using Clock = std::chrono::steady_clock;
  struct Timer {
    Clock::time_point due;
    std::chrono::milliseconds period;
  };

  TimerThread();
  void Loop();

  std::mutex mutex_;
  std::condition_variable changed_;  // a timer set or killed, or the end
  std::condition_variable fired_;    // a handler returned
  std::map<std::pair<Owner*, unsigned>, Timer> timers_;
  Owner* running_ = nullptr;  // whose handler runs now
  bool ending_ = false;
  std::thread thread_;
};

}  // namespace k4950
