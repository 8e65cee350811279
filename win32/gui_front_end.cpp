#include "win32/gui_front_end.h"

namespace k4950::win32 {

GuiFrontEnd::GuiFrontEnd(RequestTarget& target)
    : target_(target), guiThread_(::GetCurrentThreadId()) {}

void GuiFrontEnd::Post(Request request) {
  {
    std::lock_guard lock(mutex_);
    request.generation = generation_;
    queue_.push_back(std::move(request));
  }
  // One message per request; CarryOutRequests takes whatever is there.
  ::PostMessageA(window_, WM_APP_WORKER_REQUEST, 0, 0);
}

void GuiFrontEnd::CarryOutRequests() {
  for (;;) {
    Request request;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return;
      request = std::move(queue_.front());
      queue_.pop_front();
      if (request.generation != generation_) {
        if (request.box) Dismiss(*request.box);
        continue;
      }
    }
    // Without the lock: a box runs a message loop, in which this is called
    // again for the requests that follow.
    switch (request.kind) {
      case Kind::Progress:
        target_.ApplyProgressText(request.text);
        break;
      case Kind::SetTimer:
        target_.ApplySetTimer(request.id, request.period);
        break;
      case Kind::KillTimer:
        target_.ApplyKillTimer(request.id);
        break;
      case Kind::Box: {
        target_.ApplyMessage(request.box->message);
        std::lock_guard lock(mutex_);
        Dismiss(*request.box);
        break;
      }
    }
  }
}

// The lock is held.
void GuiFrontEnd::Dismiss(Box& box) {
  box.dismissed = true;
  dismissed_.notify_all();
}

void GuiFrontEnd::DropRequests() {
  std::lock_guard lock(mutex_);
  ++generation_;
  for (Request& request : queue_) {
    if (request.box) Dismiss(*request.box);
  }
  queue_.clear();
}

void GuiFrontEnd::SetProgressText(const std::string& text) {
  if (OnGuiThread()) return target_.ApplyProgressText(text);
  Post({Kind::Progress, text, 0, {}, nullptr});
}

void GuiFrontEnd::SetTimer(unsigned id, std::chrono::milliseconds period) {
  if (OnGuiThread()) return target_.ApplySetTimer(id, period);
  Post({Kind::SetTimer, {}, id, period, nullptr});
}

void GuiFrontEnd::KillTimer(unsigned id) {
  if (OnGuiThread()) return target_.ApplyKillTimer(id);
  Post({Kind::KillTimer, {}, id, {}, nullptr});
}

void GuiFrontEnd::ShowMessage(const Message& message, std::stop_token stop) {
  if (OnGuiThread()) return target_.ApplyMessage(message);
  auto box = std::make_shared<Box>();
  box->message = message;
  Post({Kind::Box, {}, 0, {}, box});
  std::unique_lock lock(mutex_);
  dismissed_.wait(lock, stop, [&] { return box->dismissed; });
}

}  // namespace k4950::win32
