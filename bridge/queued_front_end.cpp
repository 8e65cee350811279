#include "bridge/queued_front_end.h"

namespace k4950::bridge {

PendingMessage::PendingMessage() : state_(std::make_shared<State>()) {}

void PendingMessage::Dismiss() const {
  {
    std::lock_guard lock(state_->mutex);
    state_->dismissed = true;
  }
  state_->dismissedChanged.notify_all();
}

void PendingMessage::Wait(std::stop_token stop) const {
  std::unique_lock lock(state_->mutex);
  state_->dismissedChanged.wait(lock, stop, [this] { return state_->dismissed; });
}

QueuedFrontEnd::QueuedFrontEnd(RequestTarget& target, WakeUp wakeUp, ByteCounts byteCounts)
    : target_(target),
      wakeUp_(std::move(wakeUp)),
      byteCounts_(byteCounts),
      guiThread_(std::this_thread::get_id()) {}

void QueuedFrontEnd::Post(Request request) {
  bool idle = false;
  {
    std::lock_guard lock(mutex_);
    idle = queue_.empty();
    // The byte count comes for every byte: a count that nothing has
    // followed yet is only brought up to date, so that a GUI thread that
    // falls behind finds one request, not thousands.
    if (std::holds_alternative<BytesRequest>(request) && !idle &&
        std::holds_alternative<BytesRequest>(queue_.back())) {
      queue_.back() = std::move(request);
      return;
    }
    queue_.push_back(std::move(request));
  }
  // A queue that was not empty has its RunPosted on the way already.
  if (idle) wakeUp_();
}

void QueuedFrontEnd::RunPosted() {
  for (;;) {
    Request request;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return;
      request = std::move(queue_.front());
      queue_.pop_front();
    }
    // Without the lock: a box may run an event loop of its own, and the
    // worker may post more meanwhile.
    Apply(request);
  }
}

void QueuedFrontEnd::DropPosted() {
  std::deque<Request> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(queue_);
  }
  for (Request& request : dropped) {
    if (auto* box = std::get_if<MessageRequest>(&request)) box->pending.Dismiss();
  }
}

void QueuedFrontEnd::Deliver(Request request) {
  if (OnGuiThread()) {
    Apply(request);
  } else {
    Post(std::move(request));
  }
}

void QueuedFrontEnd::Apply(Request& request) {
  struct Visitor {
    RequestTarget& target;
    void operator()(ProgressRequest& r) { target.ApplyProgressText(r.text); }
    void operator()(SetTimerRequest& r) { target.ApplySetTimer(r.id, r.period); }
    void operator()(KillTimerRequest& r) { target.ApplyKillTimer(r.id); }
    void operator()(MessageRequest& r) { target.ApplyMessage(r.message, std::move(r.pending)); }
    void operator()(BytesRequest& r) { target.ApplyBytesMoved(r.done, r.total); }
    void operator()(EndRequest& r) { target.ApplyTransferEnded(r.end); }
  };
  std::visit(Visitor{target_}, request);
}

void QueuedFrontEnd::SetProgressText(const std::string& text) { Deliver(ProgressRequest{text}); }

void QueuedFrontEnd::SetTimer(unsigned id, std::chrono::milliseconds period) {
  Deliver(SetTimerRequest{id, period});
}

void QueuedFrontEnd::KillTimer(unsigned id) { Deliver(KillTimerRequest{id}); }

void QueuedFrontEnd::ShowMessage(const Message& message, std::stop_token stop) {
  PendingMessage pending;
  if (OnGuiThread()) {  // nobody may wait here; the box is shown all the same
    target_.ApplyMessage(message, pending);
    return;
  }
  Post(MessageRequest{message, pending});
  pending.Wait(stop);
}

void QueuedFrontEnd::BytesMoved(std::uint64_t done, std::uint64_t total) {
  if (byteCounts_ == ByteCounts::Ignored) return;
  Deliver(BytesRequest{done, total});
}

void QueuedFrontEnd::TransferEnded(TransferEnd end) { Deliver(EndRequest{end}); }

}  // namespace k4950::bridge
