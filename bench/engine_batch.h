// Many transfers at once from this one process: an engine (CTransfer) and a
// headless front end for each port, each run from a thread of its own, all
// started together; the processor time of the whole process and its peak
// resident memory over the batch.
#pragma once

#include <string>
#include <vector>

#include "transfer/headless_front_end.h"

namespace k4950::bench {

struct EngineRun {
  TransferEnd end = TransferEnd::Stopped;
  double wallSeconds = 0;  // Start to the transfer's end
  double endMonoUs = -1;   // the transfer's end, on CLOCK_MONOTONIC in microseconds
};

struct BatchFigures {
  std::vector<EngineRun> runs;
  double startMonoUs = -1;  // the moment the transfers were let go, on CLOCK_MONOTONIC
  double cpuSeconds = 0;    // user + system of this process, over the batch
  long residentBeforeKiB = -1;
  long peakResidentKiB = -1;  // over the batch where the system can tell, else ever
};

// Runs one transfer on each of `ports`: an upload into `files[i]`, or a
// download of `files[i]`. Returns when all have ended.
BatchFigures RunEngines(const std::vector<std::string>& ports, bool upload,
                        const std::vector<std::string>& files);

}  // namespace k4950::bench
