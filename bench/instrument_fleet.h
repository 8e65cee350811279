// Simulated instruments for the benchmarks: k4950-sim programs, each a child
// process on a pseudo-terminal of its own, paced at line rate, so that the
// processor time they take is never counted as the transfer's.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/fixtures/child_process.h"

namespace k4950::bench {

// What an instrument reported about its last transfer (k4950-sim --timing),
// in microseconds; -1 for a step that did not happen. The ...MonoUs are
// moments on CLOCK_MONOTONIC, which all processes share.
struct InstrumentTiming {
  double echoToCommandUs = -1;   // fifth echo written to the command byte received
  double commandToLastUs = -1;   // the command to the last configuration byte
  double firstProbeMonoUs = -1;  // the transfer's first probe received
  double commandMonoUs = -1;     // its command byte received
  double lastMonoUs = -1;        // its last configuration byte written or received
};

// The value of `key=` in the last timing line of a simulator's error output
// (k4950-sim --timing); -1 where there is none.
double TimingValue(const std::string& err, const std::string& key);

class InstrumentFleet {
 public:
  // Starts `count` simulators that serve `serve` and store what they
  // receive in `dir`/stored-N.bin, all at once. On failure says why in
  // `error`; the simulators started so far are ended with the fleet.
  bool Start(std::size_t count, const std::filesystem::path& serve,
             const std::filesystem::path& dir, const std::string& simulator, std::string& error);
  ~InstrumentFleet();

  std::size_t Size() const { return instruments_.size(); }
  const std::string& Device(std::size_t i) const { return instruments_[i].device; }
  const std::filesystem::path& StorePath(std::size_t i) const { return instruments_[i].store; }

  // Waits until every instrument has reported `transfers` transfers in all
  // (and, for a download, stored it); then each one's timing of the last.
  // Nothing when one has not reported in time, and `error` says which.
  std::optional<std::vector<InstrumentTiming>> LastTimings(int transfers, bool download,
                                                           std::string& error);

  // The processor time (user + system) all the simulators have taken so
  // far, in seconds; -1 where the system does not say.
  double CpuSeconds() const;

 private:
  struct Instrument {
    std::unique_ptr<testing::ChildProcess> process;
    std::string device;
    std::filesystem::path store;
  };
  std::vector<Instrument> instruments_;
};

// How many more pseudo-terminals the system gives out now
// (/proc/sys/kernel/pty/max less those in use); nothing where it does not say.
std::optional<long> PseudoTerminalsLeft();

// Raises the soft limit of open descriptors to the hard limit when it is
// below `needed`. Returns the soft limit in force afterwards.
long EnsureDescriptorLimit(long needed);

}  // namespace k4950::bench
