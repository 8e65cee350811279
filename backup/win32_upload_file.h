// The upload's new backup on Windows (see backup/backup_file.h for the
// rules): a temporary file beside the backup, moved over it once whole.
#pragma once

#include <memory>
#include <string>

#include "backup/backup_file.h"

namespace k4950::backup {

// Opens the upload of backup `name` ("X:\folder\name"), or says why not.
std::unique_ptr<BackupFile> OpenWin32Upload(const std::string& name, os::OsError& error);

}  // namespace k4950::backup
