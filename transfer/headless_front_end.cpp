#include "transfer/headless_front_end.h"

#include "res/resource.h"
#include "res/string_table.h"
#include "transfer/progress.h"

namespace k4950 {

TransferEnd HeadlessFrontEnd::Run(CTransfer& transfer, const std::string& port, bool upload,
                                  const std::string& fileName, std::stop_token interrupt) {
  {
    std::lock_guard lock(mutex_);
    ended_.reset();
    timers_.clear();
  }
  if (!transfer.Start(port, upload, fileName)) return TransferEnd::Stopped;

  std::unique_lock lock(mutex_);
  for (;;) {
    if (ended_) return *ended_;
    if (interrupt.stop_requested()) {
      lock.unlock();
      transfer.StopTransfer();
      return TransferEnd::Stopped;
    }
    std::optional<unsigned> dueTimer;
    Clock::time_point due = Clock::time_point::max();
    for (const auto& [id, timer] : timers_) {
      if (timer.due < due) {
        due = timer.due;
        dueTimer = id;
      }
    }
    if (dueTimer && Clock::now() >= due) {
      Timer& timer = timers_[*dueTimer];
      timer.due += timer.period;
      if (*dueTimer == IDT_TIMEOUT) {
        lock.unlock();
        transfer.StopTransfer();
        OnMessage(Message{IDS_TIMEOUT, std::string(LoadString(IDS_TIMEOUT)), {}, {}});
        return TransferEnd::TimedOut;
      }
      progress_ = NextProgressText(progress_);
      OnProgress(progress_);
      continue;
    }
    const unsigned long seen = changes_;
    auto changed = [&] { return changes_ != seen; };
    if (dueTimer) {
      changed_.wait_until(lock, interrupt, due, changed);
    } else {
      changed_.wait(lock, interrupt, changed);
    }
  }
}

std::string HeadlessFrontEnd::ProgressText() const {
  std::lock_guard lock(mutex_);
  return progress_;
}

void HeadlessFrontEnd::SetProgressText(const std::string& text) {
  std::lock_guard lock(mutex_);
  progress_ = text;
  OnProgress(text);
}

void HeadlessFrontEnd::SetTimer(unsigned id, std::chrono::milliseconds period) {
  {
    std::lock_guard lock(mutex_);
    timers_[id] = Timer{Clock::now() + period, period};
    ++changes_;
  }
  changed_.notify_all();
}

void HeadlessFrontEnd::KillTimer(unsigned id) {
  {
    std::lock_guard lock(mutex_);
    timers_.erase(id);
    ++changes_;
  }
  changed_.notify_all();
}

void HeadlessFrontEnd::ShowMessage(const Message& message, std::stop_token stop) {
  if (stop.stop_requested()) return;
  OnMessage(message);
}

void HeadlessFrontEnd::TransferEnded(TransferEnd end) {
  {
    std::lock_guard lock(mutex_);
    ended_ = end;
    ++changes_;
  }
  changed_.notify_all();
}

}  // namespace k4950
