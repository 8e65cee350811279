// A file system that records every operation the engine makes on the
// in-memory files beneath it, in the same log as the port's.
#pragma once

#include "serial/backup_file.h"
#include "tests/fuzz/recorder.h"

namespace k4950::fuzz {

class ProbeFiles : public FileSystem {
 public:
  ProbeFiles(FileSystem& inner, Recorder& recorder) : inner_(inner), recorder_(recorder) {}

  std::unique_ptr<BackupFile> OpenForUpload(const std::string& name, OsError& error) override;
  std::unique_ptr<BackupFile> OpenForDownload(const std::string& name, OsError& error) override;

 private:
  std::unique_ptr<BackupFile> Wrap(std::unique_ptr<BackupFile> file);

  FileSystem& inner_;
  Recorder& recorder_;
};

}  // namespace k4950::fuzz
