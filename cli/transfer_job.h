// One port's upload, download or verify in a run on several ports: the
// engine, as a run on one port drives it, with a front end that passes what
// a person would see on to the run's output (PortProgress) instead of
// printing it.
#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "backup/backup_file.h"
#include "cli/many_ports.h"
#include "cli/support_trace.h"
#include "serial/serial_port.h"
#include "transfer/transfer.h"

namespace k4950::cli {

// How an end reads in a summary's result column: "sync time-out".
const char* ResultWord(TransferEnd end);

struct TransferJob {
  bool upload = true;
  std::string port;    // as given
  std::string file;    // as the engine opens it (ResolveBackupName)
  std::string device;  // what the port designated as the run began ("" when nothing)
  TransferOptions options;
  SupportTrace* trace = nullptr;  // --verbose: this port's trace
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
