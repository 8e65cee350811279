// Ctrl-C becomes Stop: the transfer ends cooperatively, an upload keeps what
// arrived as the partial and the backup as it was, and the port is
// released. Each platform catches it its own way (interrupts_posix.cpp,
// interrupts_win32.cpp).
#pragma once

#include <memory>
#include <stop_token>

namespace k4950::cli {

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
