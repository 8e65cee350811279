// The engine's front end for a dialog: what the worker asks of the user
// interface is handed to the GUI thread and applied there, whatever the
// toolkit.
//
// Principles of operation
// - The worker's requests wait in a queue of our own under a mutex, in the
//   order they were made. When a request finds the queue empty, the wake-up
//   hook asks the GUI thread (through the toolkit's own event queue: a queued
//   invocation, a posted window message) to call RunPosted, which applies
//   everything queued by then and whatever comes while it runs. The hook
//   carries nothing; everything a request holds was made before it went into
//   the queue, and the lock that every thread (and ThreadSanitizer) can see
//   orders the hand-over.
// - A call made on the GUI thread itself (StopTransfer's progress text and
//   timers) applies at once, without the queue.
// - A message box the worker asks for is shown by the GUI thread while the
//   worker waits on its PendingMessage, until the box is dismissed or the
//   transfer's stop token is requested: Stop never waits on a box nobody
//   will close, and never waits on the GUI thread.
// - Once a Stop has ended the worker, the dialog calls DropPosted: nothing the
//   stopped transfer had queued reaches the user, and a worker still waiting
//   on a box that was never shown is released.
// No toolkit or OS header here: the Qt dialog and the Win32 one each supply
// the wake-up and a RequestTarget.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>

#include "transfer/front_end.h"

namespace k4950::bridge {

// A message box the worker waits on. Copies share one state; whoever shows
// the box keeps a copy and calls Dismiss when the user has dismissed it.
class PendingMessage {
 public:
  PendingMessage();

  // The box is gone: the worker waiting on it goes on. Any thread, any
  // number of times.
  void Dismiss() const;

 private:
  friend class QueuedFrontEnd;

  // Returns when dismissed, or at once when `stop` is (or becomes) requested.
  void Wait(std::stop_token stop) const;

  struct State {
    std::mutex mutex;
    std::condition_variable_any dismissedChanged;
    bool dismissed = false;
  };
  std::shared_ptr<State> state_;
};

// What carries the requests out, on the GUI thread: the dialog.
class RequestTarget {
 public:
  virtual ~RequestTarget() = default;

  virtual void ApplyProgressText(const std::string& text) = 0;
  virtual void ApplySetTimer(unsigned id, std::chrono::milliseconds period) = 0;
  virtual void ApplyKillTimer(unsigned id) = 0;
  // Shows the message and has `pending` dismissed when the user has
  // dismissed the box: before returning (a box run modally) or later (a box
  // that reports when it is done).
  virtual void ApplyMessage(const Message& message, PendingMessage pending) = 0;
  // Only with ByteCounts::Delivered.
  virtual void ApplyBytesMoved(std::uint64_t done, std::uint64_t total) {
    (void)done;
    (void)total;
  }
  virtual void ApplyTransferEnded(TransferEnd end) { (void)end; }
};

class QueuedFrontEnd : public FrontEnd {
 public:
  // Called from any thread, with no lock of ours held, when a request finds
  // the queue empty: it must have the GUI thread call RunPosted soon. A call
  // more than needed does no harm.
  using WakeUp = std::function<void()>;

  // The engine reports the bytes moved for every byte. A dialog that shows
  // no count has them ignored, so that they cost it no wake-ups at all.
  enum class ByteCounts { Ignored, Delivered };

  // Made on the GUI thread: calls from this thread apply at once.
  QueuedFrontEnd(RequestTarget& target, WakeUp wakeUp, ByteCounts byteCounts = ByteCounts::Ignored);

  QueuedFrontEnd(const QueuedFrontEnd&) = delete;
  QueuedFrontEnd& operator=(const QueuedFrontEnd&) = delete;

  // On the GUI thread, when woken: applies every request queued, in order,
  // until the queue is empty. A box's own event loop may call it again for
  // the requests that follow the box.
  void RunPosted();

  // On the GUI thread, once a Stop has ended the worker (so nothing more is
  // queued): every request not yet applied is dropped, and a worker waiting
  // on a dropped box is released.
  void DropPosted();

  // FrontEnd.
  void SetProgressText(const std::string& text) override;
  void SetTimer(unsigned id, std::chrono::milliseconds period) override;
  void KillTimer(unsigned id) override;
  void ShowMessage(const Message& message, std::stop_token stop) override;
  void BytesMoved(std::uint64_t done, std::uint64_t total) override;
  void TransferEnded(TransferEnd end) override;

 private:
  struct ProgressRequest {
    std::string text;
  };
  struct SetTimerRequest {
    unsigned id;
    std::chrono::milliseconds period;
  };
  struct KillTimerRequest {
    unsigned id;
  };
  struct MessageRequest {
    Message message;
    PendingMessage pending;
  };
  struct BytesRequest {
    std::uint64_t done;
    std::uint64_t total;
  };
  struct EndRequest {
    TransferEnd end;
  };
  using Request = std::variant<ProgressRequest, SetTimerRequest, KillTimerRequest, MessageRequest,
                               BytesRequest, EndRequest>;

  bool OnGuiThread() const { return std::this_thread::get_id() == guiThread_; }
  // At once on the GUI thread, else queued.
  void Deliver(Request request);
  void Post(Request request);
  void Apply(Request& request);

  RequestTarget& target_;
  const WakeUp wakeUp_;
  const ByteCounts byteCounts_;
  const std::thread::id guiThread_;
  std::mutex mutex_;
  std::deque<Request> queue_;
};

}  // namespace k4950::bridge
