// The engine's front end on the dialog's thread. The worker's requests
// (progress text, timers, message boxes) travel to the GUI thread as a
// private window message and are carried out there, in the order they were
// made; the calls StopTransfer makes on the GUI thread are carried out at
// once. Requests of a transfer that has been stopped since are dropped, so
// that nothing of it reaches the user once Stop has begun. A message box the
// worker asks for is shown by the GUI thread while the worker waits for it,
// or for Stop, whichever comes first.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "transfer/front_end.h"
#include "win32/win32_api.h"

namespace k4950::win32 {

// The private message that tells the dialog to carry out requests.
inline constexpr UINT WM_APP_WORKER_REQUEST = WM_APP + 1;

// What carries the requests out, on the GUI thread: the dialog.
class RequestTarget {
 public:
  virtual ~RequestTarget() = default;
  virtual void ApplyProgressText(const std::string& text) = 0;
  virtual void ApplySetTimer(unsigned id, std::chrono::milliseconds period) = 0;
  virtual void ApplyKillTimer(unsigned id) = 0;
  virtual void ApplyMessage(const Message& message) = 0;  // returns when dismissed
};

class GuiFrontEnd : public FrontEnd {
 public:
  // Construct it on the GUI thread.
  explicit GuiFrontEnd(RequestTarget& target);

  // The window the private message goes to, once it exists.
  void Attach(HWND window) { window_ = window; }

  // On WM_APP_WORKER_REQUEST: carries out what is queued.
  void CarryOutRequests();

  // After StopTransfer: nothing queued by the stopped transfer is carried out.
  void DropRequests();

  // FrontEnd.
  void SetProgressText(const std::string& text) override;
  void SetTimer(unsigned id, std::chrono::milliseconds period) override;
  void KillTimer(unsigned id) override;
  void ShowMessage(const Message& message, std::stop_token stop) override;

 private:
  enum class Kind { Progress, SetTimer, KillTimer, Box };
  struct Box {
    Message message;
    bool dismissed = false;
  };
  struct Request {
    Kind kind = Kind::Progress;
    std::string text;
    unsigned id = 0;
    std::chrono::milliseconds period{};
    std::shared_ptr<Box> box;
    unsigned long generation = 0;  // set by Post
  };

  bool OnGuiThread() const { return ::GetCurrentThreadId() == guiThread_; }
  void Post(Request request);
  void Dismiss(Box& box);

  RequestTarget& target_;
  const DWORD guiThread_;
  HWND window_ = nullptr;
  std::mutex mutex_;
  std::condition_variable_any dismissed_;
  std::deque<Request> queue_;
  unsigned long generation_ = 0;
};

}  // namespace k4950::win32
