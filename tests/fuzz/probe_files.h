// A file system that records every operation the engine makes on the
// in-memory files beneath it, in the same log as the port's.
#pragma once

#include "backup/backup_file.h"
#include "tests/fuzz/recorder.h"

namespace k4950::fuzz {

class ProbeFiles : public backup::FileSystem {
 public:
  ProbeFiles(backup::FileSystem& inner, Recorder& recorder) : inner_(inner), recorder_(recorder) {}

  std::unique_ptr<backup::BackupFile> OpenForUpload(const std::string& name,
                                                    os::OsError& error) override;
  std::unique_ptr<backup::BackupFile> OpenForDownload(const std::string& name,
                                                      os::OsError& error) override;

 private:
  std::unique_ptr<backup::BackupFile> Wrap(std::unique_ptr<backup::BackupFile> file);

  backup::FileSystem& inner_;
  Recorder& recorder_;
};

}  // namespace k4950::fuzz
