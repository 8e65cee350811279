// The runner of every upload, download and verify, on one port or several:
// one job per port, all at the same time, each on a thread of its own with
// its own engine, port and file, so that nothing one port does (a busy port,
// a silent instrument, a cable pulled, a full disk) reaches another. A stop (Ctrl-C, SIGTERM,
// SIGHUP) reaches all of them at once through one stop token; each job ends as a stop ends it on
// one port. The runner knows nothing of what a job does: upload, download and verify each bring
// their own job, and report through PortProgress.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <system_error>
#include <vector>

namespace k4950::cli {

// How one port's job ended.
struct PortResult {
  int status = 0;           // what a run on this port alone exits with
  std::string result;       // in a word or two: "complete", "sync time-out", "stopped"
  std::string device;       // the device the port designated ("" when none)
  std::uint64_t bytes = 0;  // the bytes that moved, or that a kept partial holds
  std::string file;         // where the port's data are: the backup, the .partial, the file sent
  std::string message;      // its last message and their detail lines ("" when none)
  std::chrono::duration<double> seconds{};  // from the job's start to its end (the runner's)
  // What a verify read from the instrument: its size and SHA-256 ("" when
  // it read nothing to compare).
  std::uint64_t instrumentSize = 0;
  std::string instrumentSha256;
  // `file` as it stands once the run is over: its size and SHA-256 ("" when
  // there is no such file to read).
  std::uint64_t fileSize = 0;
  std::string fileSha256;
};

// What one port's job tells while it runs, from any of its threads.
class PortProgress {
 public:
  virtual ~PortProgress() = default;
  // The engine's progress text: "Synchronising..", "Uploading...", "" when
  // the transfer has ended.
  virtual void Phase(const std::string& text) = 0;
  // The data moved so far; `total` is the whole when it is known (a
  // download), else 0.
  virtual void Bytes(std::uint64_t done, std::uint64_t total) = 0;
  // A message a person would see, with its detail lines ("" for none);
  // `success` for the completion text.
  virtual void Message(const std::string& text, const std::string& detail, bool success) = 0;
  // What a verify found: "identical", or the difference with its hex view
  // as the detail. A message like any other unless the output has a place
  // for findings.
  virtual void Difference(const std::string& words, const std::string& view, bool identical) {
    Message(words, view, identical);
  }
  // The job has ended (called by the runner, on the job's thread).
  virtual void Ended(const PortResult& result) = 0;
};

// One port's work: runs to its end, tells `progress` on the way, and ends
// promptly once `stop` is requested.
using PortJob = std::function<PortResult(PortProgress& progress, std::stop_token stop)>;

// A port's job that could not run at all: status 1, "not run", and `why`.
PortResult NotRun(const std::string& why);

// The words for a thread that could not be started (most often the limit
// on processes, `ulimit -u`; on Windows, the address space for stacks).
std::string NoThreadMessage(const std::system_error& failure);

// Runs every job at once, each on a thread of its own (a job alone on the
// calling thread), and returns once all have ended, with their results in
// the order of `jobs`. `progress[i]` hears from job i. `stop` reaches every
// job.
std::vector<PortResult> RunOnEveryPort(const std::vector<PortJob>& jobs,
                                       const std::vector<PortProgress*>& progress,
                                       std::stop_token stop);

// The run's exit status: 0 when every port's is, otherwise the highest among
// them (130 when a stop ended one).
int CombinedStatus(const std::vector<PortResult>& results);

}  // namespace k4950::cli
