// One port's upload, download or verify, as the runner runs it: the engine
// with a front end of the job's choosing, and how the port's run ended, in
// the words every run prints. In a run on several ports the front end passes
// what a person would see on to the board (PortProgress); a run on one port
// brings the command line's own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "backup/backup_file.h"
#include "cli/port_runner.h"
#include "cli/support_trace.h"
#include "cli/tracing_link.h"
#include "serial/serial_port.h"
#include "transfer/headless_front_end.h"
#include "transfer/transfer.h"

namespace k4950::cli {

// How an end reads in a summary's result column: "sync time-out".
const char* ResultWord(TransferEnd end);

// The engine's front end for a job, and what the job asks of it.
class JobFrontEnd : public HeadlessFrontEnd {
 public:
  // The data moved so far.
  virtual std::uint64_t Done() const = 0;
  // Its last message with the detail lines, once there has been one.
  virtual std::string LastMessage() const = 0;
  // Ends what it draws, before the end's own words.
  virtual void Finish() {}
};

// Makes the front end of a job that tells `progress`; the job's trace goes
// with it.
using JobFrontEndMaker =
    std::function<std::unique_ptr<JobFrontEnd>(PortProgress& progress, SupportTrace* trace)>;

// The front end of a port among several: what a person would see goes to
// `progress`.
std::unique_ptr<JobFrontEnd> BoardFrontEnd(PortProgress& progress, SupportTrace* trace);

struct TransferJob {
  bool upload = true;
  std::string port;    // as given
  std::string file;    // as the engine opens it (ResolveBackupName)
  std::string device;  // what the port designated as the run began ("" when nothing)
  TransferOptions options;
  SupportTrace* trace = nullptr;         // --verbose: this port's trace
  std::shared_ptr<DeviceCensus> census;  // the devices that the traces of a run name
  JobFrontEndMaker frontEnd = BoardFrontEnd;
};

// Runs the transfer to its end on `link` and `files` (which are this
// port's alone) and says how it ended: the exit status and result word of
// its end, the bytes moved or kept, and where its data are (an upload's
// new backup or the partial it kept, nothing when it kept nothing; a
// download's file).
PortResult RunTransferJob(const TransferJob& job, serial::SerialLink& link,
                          backup::FileSystem& files, PortProgress& progress, std::stop_token stop);

// Verify on one port: the instrument's configuration, uploaded into memory
// (nothing is written), compared with `backup`, the bytes of `job.file`.
// "identical" with status 0, "differs" with status 7 and the difference as
// its message (the hex view in the detail), or how the upload ended.
PortResult RunVerifyJob(const TransferJob& job, const std::vector<std::uint8_t>& backup,
                        serial::SerialLink& link, PortProgress& progress, std::stop_token stop);

}  // namespace k4950::cli
