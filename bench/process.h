// Child processes for the benchmarks: started with their output on pipes,
// waited for with a deadline, and measured (wall time from start to exit,
// CPU time from the kernel's own account, wait4).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace k4950::bench {

using Clock = std::chrono::steady_clock;

struct Finished {
  int status = -1;  // exit status, 128 + signal when killed by one
  bool timedOut = false;
  Clock::duration wall{};
  std::chrono::microseconds cpu{};  // user + system
  std::string out;
  std::string err;
};

class Process {
 public:
  Process(const std::string& program, const std::vector<std::string>& args);
  ~Process();  // kills a child still running
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool Started() const { return pid_ > 0; }

  // Reads standard output until a whole line is there; "" at the deadline.
  std::string ReadOutLine(std::chrono::milliseconds deadline);
  // Reads standard error until it holds `text` `count` times.
  bool WaitForErr(const std::string& text, int count, std::chrono::milliseconds deadline);
  const std::string& Err() const { return result_.err; }

  void Signal(int signal);
  // Waits for the end; kills the child at the deadline.
  Finished Wait(std::chrono::milliseconds deadline);

 private:
  bool Pump(Clock::time_point until);  // false once both pipes are closed or time is up
  bool Reap(int options);

  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  Clock::time_point started_;
  Finished result_;
  bool ended_ = false;
};

}  // namespace k4950::bench
