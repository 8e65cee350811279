/*
 * Runs one transfer per port, each on a thread that builds its own link, file system, front end
 * and engine, and measures the batch from the process's own counters. The calling thread reads
 * processor time before the threads exist and again after they are joined, so the difference
 * covers their set-up too. A latch separates set-up from the timed runs.
 */
#include "bench/engine_batch.h"

#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <latch>
#include <memory>
#include <thread>

#include "bench/program_run.h"
#include "serial/system_link.h"

namespace k4950::bench {

namespace {

using Clock = std::chrono::steady_clock;

double ProcessCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A "Vm...:" figure of /proc/self/status, in KiB; -1 where there is none.
long StatusKiB(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // For "VmRSS:     5120 kB", atol skips the blanks and stops at " kB", giving 5120.
    if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
  }
  return -1;
}

// Starts the peak of resident memory afresh (VmHWM); false where the
// system keeps only the peak of the process's whole life.
bool ResetResidentPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  // The write is buffered: a refusal by the system shows in the stream's state only after the
  // flush.
  out.flush();
  return static_cast<bool>(out);
}

long PeakResidentKiB() {
  const long peak = StatusKiB("VmHWM");
  if (peak >= 0) return peak;
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

BatchFigures RunEngines(const std::vector<std::string>& ports, bool upload,
                        const std::vector<std::string>& files) {
  BatchFigures figures;
  // Sized before any thread starts, so each writes its own element without a lock and nothing
  // reallocates.
  figures.runs.resize(ports.size());
  figures.residentBeforeKiB = StatusKiB("VmRSS");
  ResetResidentPeak();
  const double cpuBefore = ProcessCpuSeconds();
  {
    // The threads start together once every one of them is ready to.
    std::latch ready(static_cast<std::ptrdiff_t>(ports.size()) + 1);
    std::vector<std::jthread> threads;
    threads.reserve(ports.size());
    // `files` must be at least as long as `ports`; the index is not checked.
    for (std::size_t i = 0; i < ports.size(); ++i) {
      threads.emplace_back([&, i] {
        const auto link = serial::MakeSystemSerialLink();
        const auto fileSystem = backup::MakeSystemFileSystem();
        HeadlessFrontEnd frontEnd;
        CTransfer transfer(frontEnd, *link, *fileSystem);
        ready.arrive_and_wait();
        const Clock::time_point start = Clock::now();
        figures.runs[i].end = frontEnd.Run(transfer, ports[i], upload, files[i], {});
        figures.runs[i].wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        figures.runs[i].endMonoUs = MonotonicMicros();
      });
    }
    // Stamped before this thread's own arrival, the latch's last count, so no transfer can start
    // earlier.
    figures.startMonoUs = MonotonicMicros();
    ready.arrive_and_wait();
  }
  // The jthreads were joined at the brace above, so every run is filled in.
  figures.cpuSeconds = ProcessCpuSeconds() - cpuBefore;
  figures.peakResidentKiB = PeakResidentKiB();
  return figures;
}

}  // namespace k4950::bench
