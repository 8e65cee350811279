/*
 * Sleeps until the earliest timer in a shared map is due, then calls its owner with the mutex
 * released, so handlers may set or kill timers.
 */
#include "transfer/timer_thread.h"

namespace k4950 {

std::shared_ptr<TimerThread> TimerThread::Acquire() {
  static std::mutex mutex;
  static std::weak_ptr<TimerThread> current;
  std::lock_guard lock(mutex);
  std::shared_ptr<TimerThread> held = current.lock();
  if (!held) {
    held.reset(new TimerThread());
    current = held;
  }
  return held;
}

// Loop may start at once: thread_ is declared last, so the members it uses already exist.
TimerThread::TimerThread() : thread_([this] { Loop(); }) {}

TimerThread::~TimerThread() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void TimerThread::Set(Owner& owner, unsigned id, std::chrono::milliseconds period) {
  {
    std::lock_guard lock(mutex_);
    timers_[{&owner, id}] = Timer{Clock::now() + period, period};
  }
  changed_.notify_all();
}

// Does not wait for a handler already running.
void TimerThread::Kill(Owner& owner, unsigned id) {
  std::lock_guard lock(mutex_);
  timers_.erase({&owner, id});
}

void TimerThread::Forget(Owner& owner) {
  std::unique_lock lock(mutex_);
  for (auto timer = timers_.begin(); timer != timers_.end();) {
    timer = timer->first.first == &owner ? timers_.erase(timer) : std::next(timer);
  }
  // A handler calling this would wait forever, since running_ clears only after it returns.
  fired_.wait(lock, [&] { return running_ != &owner; });
}

void TimerThread::Loop() {
  std::unique_lock lock(mutex_);
  while (!ending_) {
    auto next = timers_.end();
    for (auto timer = timers_.begin(); timer != timers_.end(); ++timer) {
      if (next == timers_.end() || timer->second.due < next->second.due) next = timer;
    }
    if (next == timers_.end()) {
      changed_.wait(lock);
      continue;
    }
    if (const Clock::time_point due = next->second.due; Clock::now() < due) {
      changed_.wait_until(lock, due);  // the timer may be killed meanwhile
      continue;
    }
    // Counted from the old due time, so lateness does not add up: due at 5000 ms, period 1000,
    // served at 5300, next due at 6000.
    next->second.due += next->second.period;
    // Copied before unlocking, as Kill may erase the entry meanwhile.
    const auto [owner, id] = next->first;
    running_ = owner;
    lock.unlock();
    owner->TimerFired(id);
    lock.lock();
    running_ = nullptr;
    fired_.notify_all();
  }
}

}  // namespace k4950
