// The upload's new backup on POSIX (see backup/backup_file.h for the
// rules): a temporary file beside the backup, renamed over it once whole.
#pragma once

#include <memory>
#include <string>

#include "backup/backup_file.h"
#include "backup/upload_names.h"

namespace k4950::backup {

// Opens the upload of backup `name` (an absolute path), or says why not.
std::unique_ptr<BackupFile> OpenPosixUpload(const std::string& name, os::OsError& error);

}  // namespace k4950::backup
