// A front end without a window, for the command line and the tests. The
// thread that calls Run plays the part of the engine's worker, and the
// process's timer thread that of a dialog's user-interface thread: it runs
// the timers' handlers (the animation, and the time-out that stops the
// transfer and reports IDS_TIMEOUT). An interruption (Ctrl-C) is passed on
// as Stop. Messages are not waited on: there is nobody to dismiss them.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "transfer/timer_thread.h"
#include "transfer/transfer.h"

namespace k4950 {

class HeadlessFrontEnd : public FrontEnd, private TimerThread::Owner {
 public:
  // Runs one transfer to its end on `transfer`, which must use this front
  // end, and returns how it ended: the engine's end, TimedOut when the
  // synchronisation time-out stopped it (IDS_TIMEOUT was shown), Stopped
  // when `interrupt`, which asks for Stop from anywhere, did. Throws
  // std::system_error when there is no timer thread and none can be started.
  TransferEnd Run(CTransfer& transfer, const std::string& port, bool upload,
                  const std::string& fileName, std::stop_token interrupt);

  std::string ProgressText() const;

  // FrontEnd.
  void SetProgressText(const std::string& text) override;
  void SetTimer(unsigned id, std::chrono::milliseconds period) override;
  void KillTimer(unsigned id) override;
  void ShowMessage(const Message& message, std::stop_token stop) override;
  void TransferEnded(TransferEnd end) override;

 protected:
  // What a person would see, on the worker thread or the timer thread.
  // Progress changes come in the order they happened (they are reported
  // under the front end's lock, so they must not call back into it).
  virtual void OnProgress(const std::string& text) { (void)text; }
  virtual void OnMessage(const Message& message) { (void)message; }

 private:
  // TimerThread::Owner: on the timer thread.
  void TimerFired(unsigned id) override;

  mutable std::mutex mutex_;
  std::string progress_;
  // While Run runs: the timers, and the transfer their time-out stops.
  std::shared_ptr<TimerThread> timers_;
  std::set<unsigned> armed_;  // the timers set and not killed since
  CTransfer* transfer_ = nullptr;
  bool timedOut_ = false;
};

}  // namespace k4950
