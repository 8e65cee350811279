// A download's one file in a run on several ports: read and checked once,
// by the engine's own rule, before any port is opened; then every port's
// engine is given those bytes from memory. So every instrument receives
// exactly the bytes that were checked, even if the file changes or goes
// while the run goes on, and a file that is not a whole backup is refused
// once instead of once per port.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backup/backup_file.h"
#include "cli/transfer_common.h"
#include "transfer/front_end.h"

namespace k4950::cli {

struct CheckedBackup {
  // The file's bytes, when it is a whole backup.
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  // Otherwise how the check ended, and the message a download of it shows.
  TransferEnd end = TransferEnd::Completed;
  Message refusal;
};

// Opens `name` for a download through `files`, as the engine does, reads it
// and checks it.
CheckedBackup CheckBackupOnce(backup::FileSystem& files, const BackupName& name);

// A file system that holds one file, the checked backup under its name,
// for downloads. Each port has one of its own over the shared bytes.
class CheckedBackupFiles final : public backup::FileSystem {
 public:
  CheckedBackupFiles(std::string name, std::shared_ptr<const std::vector<std::uint8_t>> bytes)
      : name_(std::move(name)), bytes_(std::move(bytes)) {}

  std::unique_ptr<backup::BackupFile> OpenForUpload(const std::string& name,
                                                    os::OsError& error) override;
  std::unique_ptr<backup::BackupFile> OpenForDownload(const std::string& name,
                                                      os::OsError& error) override;

 private:
  const std::string name_;
  const std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
};

}  // namespace k4950::cli
