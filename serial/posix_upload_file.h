// The upload's new backup on POSIX (see transfer/backup_file.h for the
// rules): a temporary file beside the backup, renamed over it once whole.
#pragma once

#include <memory>
#include <string>

#include "transfer/backup_file.h"

namespace k4950::serial {

// The temporary's name for a backup whose last component is `base`:
// ".<base>.XXXXXX.tmp", hidden and never ending in the backup extension.
// Whether `name` is one of them, for that base.
bool IsUploadTemporaryName(const std::string& name, const std::string& base);

// Opens the upload of backup `name` (an absolute path), or says why not.
std::unique_ptr<BackupFile> OpenPosixUpload(const std::string& name, OsError& error);

}  // namespace k4950::serial
