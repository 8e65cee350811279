// A front end without a window, for the command line and the tests. The
// thread that calls Run plays the part of a dialog's user-interface thread:
// it runs the timers' handlers (the animation, and the time-out that stops
// the transfer and reports IDS_TIMEOUT) and passes an interruption (Ctrl-C)
// on as Stop. Messages are not waited on: there is nobody to dismiss them.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "transfer/transfer.h"

namespace k4950 {

class HeadlessFrontEnd : public FrontEnd {
 public:
  // Runs one transfer to its end on `transfer`, which must use this front
  // end, and returns how it ended: the engine's end, TimedOut when the
  // synchronisation time-out stopped it (IDS_TIMEOUT was shown), Stopped
  // when `interrupt`, which asks for Stop from anywhere, did.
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
  // What a person would see, on the worker thread or the controlling thread.
  // Progress changes come in the order they happened (they are reported
  // under the front end's lock, so they must not call back into it).
  virtual void OnProgress(const std::string& text) { (void)text; }
  virtual void OnMessage(const Message& message) { (void)message; }

 private:
  using Clock = std::chrono::steady_clock;
  struct Timer {
    Clock::time_point due;
    std::chrono::milliseconds period;
  };

  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::map<unsigned, Timer> timers_;
  std::string progress_;
  std::optional<TransferEnd> ended_;
  unsigned long changes_ = 0;  // counts timer and end events, for the waits
};

}  // namespace k4950
