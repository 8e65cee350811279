// The signals of a terminal and of pipes during a transfer. Ctrl-C, SIGTERM
// and a hang-up (SIGHUP: the terminal was closed) become Stop: the transfer
// ends cooperatively, an upload keeps what arrived as the
// partial and the backup as it was, and the port is
// released. A signal that was ignored when the program started (nohup, a
// shell's background job) stays ignored. A reader of standard output or
// error that has gone (`| head`, `| true`) never ends the transfer: writing
// to it fails, and what is printed is only ever a report. Each platform
// catches them its own way (interrupts_posix.cpp, interrupts_win32.cpp).
#pragma once

#include <memory>
#include <stop_token>

namespace k4950::cli {

// Writing to a pipe whose reader has gone fails (EPIPE) instead of ending
// the program. First thing in main: every command's exit status is its own.
void IgnoreBrokenPipes();

class InterruptWatcher {
 public:
  // Construct it before any other thread starts: on POSIX the signals are
  // blocked in every thread created afterwards.
  InterruptWatcher();
  ~InterruptWatcher();
  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;

  // Requested once an interruption has come.
  std::stop_token Token() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace k4950::cli
