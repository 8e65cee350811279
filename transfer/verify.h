// Verify: does the instrument on a port hold the configuration in a backup?
// An ordinary upload whose file is kept in memory (transfer/memory_files.h),
// then compared byte for byte with the backup's bytes. Nothing is written to
// any file, not even a partial. The work for one port is here, apart from
// any printing, so that the command line can run it on one port or on many.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "transfer/backup_compare.h"
#include "transfer/headless_front_end.h"

namespace k4950 {

struct VerifyOptions {
  TransferOptions transfer;
  // The backup's name as it was opened: the upload's name rules apply to it
  // and its messages name it, but nothing is written to it.
  std::string fileName;
};

struct VerifyResult {
  TransferEnd end = TransferEnd::Stopped;      // Completed: the whole configuration arrived
  std::optional<BackupDifference> difference;  // set when end is Completed
  std::vector<std::uint8_t> received;          // what the instrument sent, whole or not
};

// Uploads the configuration of the instrument on `port` and compares it with
// `backup`. `frontEnd` shows the progress and the failures as for an upload,
// but not "Upload Complete": the comparison is the result, for the caller to
// report. `interrupt` stops it, as Stop stops an upload.
VerifyResult VerifyPort(HeadlessFrontEnd& frontEnd, serial::SerialLink& link,
                        const std::string& port, std::span<const std::uint8_t> backup,
                        const VerifyOptions& options, std::stop_token interrupt);

}  // namespace k4950
