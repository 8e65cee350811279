// Knowing what a backup holds: `k4950 info` and `k4950 compare` look at
// backup files without an instrument; and the backup as `k4950 verify`
// reads it before it compares an instrument's configuration with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/transfer_common.h"

namespace k4950::cli {

// `k4950 info FILE...`, `argv[0]` being "info": for each file its size,
// whether it is a whole backup (and if not, why: the words a download's
// refusal gives) and its SHA-256. Status 0 when every file is a whole backup,
// 5 otherwise (a file that cannot be read says why on standard error).
int InfoMain(int argc, char** argv);

// `k4950 compare A B`, `argv[0]` being "compare": "identical" (status 0), or
// the difference and a hex view around its first byte (status 7); 5 when a
// file cannot be read.
int CompareMain(int argc, char** argv);

// A file's size and SHA-256, read as a download reads it; nothing when it
// cannot be read.
struct FileFacts {
  std::uint64_t size = 0;
  std::string sha256;
};
std::optional<FileFacts> FactsOfFile(const std::string& name);

// The backup that verify compares with, read as a download reads it:
// nothing, with the reason on standard error after `prefix`, when it cannot
// be had. A file that is not a whole backup is compared all the same, and
// standard error says so.
std::optional<std::vector<std::uint8_t>> ReadBackupToVerify(const BackupName& name,
                                                            const std::string& prefix);

}  // namespace k4950::cli
