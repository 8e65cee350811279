// What the transfer engine asks of the program around it: the dialog, the
// command line and the tests each implement FrontEnd.
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>

#include "serial/serial_port.h"

namespace k4950 {

// A string-table message, with the operating system's reason where the
// failure has one, and what else the user needs to know about it (where an
// upload kept what arrived). The main text is always the program's own; the
// reason and the detail are for the detail lines.
struct Message {
  unsigned id = 0;
  std::string text;
  os::OsError reason;
  std::string detail;
};

// The message's detail lines as every front end shows them: the reason,
// then the detail, one under the other; "" when it has neither.
inline std::string DetailText(const Message& message) {
  std::string text = message.reason ? message.reason.text : std::string();
  if (!message.detail.empty()) {
    if (!text.empty()) text += '\n';
    text += message.detail;
  }
  return text;
}

// How a transfer ended. The engine itself knows only that it was stopped;
// a front end that runs the time-out tells TimedOut from the user's Stop.
enum class TransferEnd {
  Completed,           // IDS_UPLOAD_COMPLETE or IDS_DOWNLOAD_COMPLETE was shown
  PortOpenFailed,      // IDS_PORT_OPEN_FAILED
  PortSettingsFailed,  // IDS_GETCOMMSTATE_ERROR or IDS_SETCOMMSTATE_ERROR
  PortTimeoutsFailed,  // no message
  NeedDirectory,       // IDS_NEED_DIRECTORY
  FileOpenFailed,      // IDS_FILE_OPEN_FAILED
  NotABackup,          // IDS_NOT_A_BACKUP: a download file that is not a whole backup
  WriteFailed,         // IDS_SERIAL_WRITE_ERROR, after everything was closed
  ReadFailed,          // IDS_SERIAL_READ_ERROR, after everything was closed
  TimedOut,            // IDS_TIMEOUT: synchronisation did not succeed in time,
                       // and the front end's time-out stopped the transfer
  Stopped,             // StopTransfer: Stop, the time-out, or shutdown
};

// The engine calls these from its worker thread, except the calls that
// StopTransfer makes (progress "" and the timers killed), which come from the
// thread that called StopTransfer. A front end that delivers the worker's
// requests later, on another thread, must drop those of a transfer that has
// been stopped since: once StopTransfer has begun, nothing of that transfer
// may reach the user.
class FrontEnd {
 public:
  virtual ~FrontEnd() = default;

  // Shows the one-line progress text at once ("" when idle).
  virtual void SetProgressText(const std::string& text) = 0;

  // Starts (or restarts) timer `id` (IDT_TIMEOUT, IDT_PROGRESS) with the
  // period; the front end runs its handler on its own thread.
  virtual void SetTimer(unsigned id, std::chrono::milliseconds period) = 0;
  virtual void KillTimer(unsigned id) = 0;

  // Shows a message and returns when the user has dismissed it, or at once
  // when `stop` is (or becomes) requested, so that a Stop never waits on a
  // box nobody will close.
  virtual void ShowMessage(const Message& message, std::stop_token stop) = 0;

  // Bytes moved in the data phase so far; `total` is the file's size for a
  // download and 0 for an upload. Called for every byte: keep it cheap.
  virtual void BytesMoved(std::uint64_t done, std::uint64_t total) {
    (void)done;
    (void)total;
  }

  // A remark about the transfer that ends nothing and asks for nothing (a
  // folder without file locks): shown where the front end has room for it,
  // never as a box to dismiss.
  virtual void Notice(const std::string& text) { (void)text; }

  // The worker ended the transfer itself (every end but Stopped), after its
  // last message was dismissed.
  virtual void TransferEnded(TransferEnd end) { (void)end; }
};

}  // namespace k4950
