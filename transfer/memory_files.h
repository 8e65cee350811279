// A file system that keeps an upload in memory and writes nothing anywhere:
// `k4950 verify` reads an instrument's configuration through the ordinary
// upload, and compares what it keeps with a backup file. Committing the
// upload keeps its bytes; nothing is ever set aside as a partial. It opens
// nothing for a download.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "backup/backup_file.h"

namespace k4950 {

class MemoryFileSystem final : public backup::FileSystem {
 public:
  // Every upload is a new, empty file; the name is not looked at.
  std::unique_ptr<backup::BackupFile> OpenForUpload(const std::string& name,
                                                    os::OsError& error) override;
  // Refused: there is nothing to read.
  std::unique_ptr<backup::BackupFile> OpenForDownload(const std::string& name,
                                                      os::OsError& error) override;

  // What the last upload's file holds: every byte written to it, whether or
  // not the upload completed. Safe to call while an upload runs.
  std::vector<std::uint8_t> Received() const;
  // Whether the last upload was committed (it received the whole
  // configuration).
  bool Committed() const;

 private:
  friend class MemoryUploadFile;
  mutable std::mutex mutex_;
  std::vector<std::uint8_t> received_;
  bool committed_ = false;
};

}  // namespace k4950
