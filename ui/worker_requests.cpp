#include "ui/worker_requests.h"

#include <QMetaObject>

namespace k4950::ui {

void WorkerRequests::Post(std::function<void()> run, std::function<void()> dropped) {
  std::lock_guard lock(mutex_);
  const bool idle = queue_.empty();
  queue_.push_back(Request{std::move(run), std::move(dropped)});
  // A queue that was not empty has its run on the way already.
  if (idle) QMetaObject::invokeMethod(this, "RunPosted", Qt::QueuedConnection);
}

void WorkerRequests::RunPosted() {
  for (;;) {
    Request request;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return;
      request = std::move(queue_.front());
      queue_.pop_front();
    }
    // Without the lock: a request may show a box, and the worker may post
    // more meanwhile.
    request.run();
  }
}

void WorkerRequests::DropPosted() {
  std::deque<Request> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(queue_);
  }
  for (Request& request : dropped) {
    if (request.dropped) request.dropped();
  }
}

}  // namespace k4950::ui
