#include "transfer/headless_front_end.h"

#include "res/resource.h"
#include "res/string_table.h"
#include "transfer/progress.h"

namespace k4950 {

TransferEnd HeadlessFrontEnd::Run(CTransfer& transfer, const std::string& port, bool upload,
                                  const std::string& fileName, std::stop_token interrupt) {
  std::shared_ptr<TimerThread> timers = TimerThread::Acquire();
  {
    std::lock_guard lock(mutex_);
    timers_ = timers;
    armed_.clear();
    transfer_ = &transfer;
    timedOut_ = false;
  }
  bool timedOut = false;
  // Even when the transfer throws (memory gone), no handler runs from the
  // end of this on.
  const auto forget = [&] {
    timers->Forget(*this);
    std::lock_guard lock(mutex_);
    timers_.reset();
    transfer_ = nullptr;
    timedOut = timedOut_;
  };
  std::optional<TransferEnd> end;
  try {
    end = transfer.Run(port, upload, fileName, interrupt);
  } catch (...) {
    forget();
    throw;
  }
  forget();
  if (!end) return TransferEnd::Stopped;  // a transfer was running already
  if (*end != TransferEnd::Stopped) return *end;
  if (!timedOut) return TransferEnd::Stopped;
  OnMessage(Message{IDS_TIMEOUT, std::string(LoadString(IDS_TIMEOUT)), {}, {}});
  return TransferEnd::TimedOut;
}

void HeadlessFrontEnd::TimerFired(unsigned id) {
  CTransfer* stopping = nullptr;
  {
    std::lock_guard lock(mutex_);
    // Killed while it fell due, or Stop has begun (which clears the
    // progress text, then kills the timers): nothing of it may show after.
    if (!armed_.contains(id) || !transfer_ || transfer_->IsStopping()) return;
    if (id == IDT_TIMEOUT) {
      if (timedOut_) return;
      timedOut_ = true;
      stopping = transfer_;
    } else {
      progress_ = NextProgressText(progress_);
      OnProgress(progress_);
    }
  }
  // Outside the lock: the worker may be waiting for it, inside the gate
  // that Stop passes.
  if (stopping) stopping->RequestStop();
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

// A timer set outside Run never falls due, as no one would handle it.
void HeadlessFrontEnd::SetTimer(unsigned id, std::chrono::milliseconds period) {
  std::lock_guard lock(mutex_);
  if (!timers_) return;
  armed_.insert(id);
  timers_->Set(*this, id, period);
}

void HeadlessFrontEnd::KillTimer(unsigned id) {
  std::lock_guard lock(mutex_);
  armed_.erase(id);
  if (timers_) timers_->Kill(*this, id);
}

void HeadlessFrontEnd::ShowMessage(const Message& message, std::stop_token stop) {
  if (stop.stop_requested()) return;
  OnMessage(message);
}

void HeadlessFrontEnd::TransferEnded(TransferEnd end) { (void)end; }

}  // namespace k4950
