// A program run for the benchmark as a script runs it: its output into
// files, its end noticed the moment it comes (a process descriptor), its
// threads counted from /proc while it runs, and its processor time and peak
// resident memory from the kernel's own account of it (wait4).
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace k4950::bench {

// Now on CLOCK_MONOTONIC, in microseconds: the clock that the simulators'
// timing lines use too.
double MonotonicMicros();

struct ProgramFigures {
  bool started = false;
  int status = -1;          // exit status, or 128 + signal when a signal ended it
  bool timedOut = false;    // killed at the deadline
  double startMonoUs = -1;  // just before it was started
  double endMonoUs = -1;    // when its end was noticed
  double cpuSeconds = -1;   // user + system
  long peakResidentKiB = -1;
  int peakThreads = -1;  // the most "Threads:" of /proc/PID/status showed
  std::string out;       // its standard output
  std::string err;       // its standard error
  double WallSeconds() const { return (endMonoUs - startMonoUs) / 1e6; }
};

// Runs `program` with `args`, its input /dev/null and its output in
// `dir`/NAME.out and .err (NAME is `name`), and waits for its end; kills it
// at `deadline`.
ProgramFigures RunProgram(const std::string& program, const std::vector<std::string>& args,
                          const std::filesystem::path& dir, const std::string& name,
                          std::chrono::milliseconds deadline);

}  // namespace k4950::bench
