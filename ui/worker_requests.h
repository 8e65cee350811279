// What a worker thread asks of the GUI thread, run there in the order asked.
//
// The requests wait in a queue of our own under a mutex; a queued call of
// RunPosted, made only when the queue was empty, has the GUI thread run them.
// The hand-over is ordered by a lock that every thread (and the thread
// sanitizer) can see, not only by the toolkit's event queue: the call itself
// carries nothing but its name, and everything a request holds was made
// before it went into the queue.
#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

namespace k4950::ui {

class WorkerRequests : public QObject {
  Q_OBJECT

 public:
  // Made on the GUI thread; the requests run there.
  WorkerRequests() = default;

  // From the worker: `run` will run on the GUI thread, unless the request is
  // dropped first, in which case `dropped` runs instead (on the GUI thread).
  void Post(std::function<void()> run, std::function<void()> dropped = {});

  // On the GUI thread, once the worker has ended: every request not yet run
  // is dropped.
  void DropPosted();

 private:
  Q_INVOKABLE void RunPosted();

  struct Request {
    std::function<void()> run;
    std::function<void()> dropped;
  };

  std::mutex mutex_;
  std::deque<Request> queue_;
};

}  // namespace k4950::ui
