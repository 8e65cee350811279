// The upload's new backup on POSIX (see serial/backup_file.h for the
// rules): a temporary file beside the backup, renamed over it once whole.
#pragma once

#include <memory>
#include <string>

#include "serial/backup_file.h"
#include "serial/upload_names.h"

namespace k4950::serial {

// Opens the upload of backup `name` (an absolute path), or says why not.
std::unique_ptr<BackupFile> OpenPosixUpload(const std::string& name, OsError& error);

}  // namespace k4950::serial
