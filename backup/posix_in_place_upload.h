// The upload of a backup whose folder does not let this user create files,
// while the backup itself may be written: no temporary can be made beside
// it, so the upload is gathered in memory and written over the backup only
// once complete. The earlier content is read into memory first; if the
// write fails it is written back, and the error says which content the
// backup holds. What arrived of an upload that did not complete is kept in
// a private temporary folder.
#pragma once

#include <memory>
#include <string>

#include "backup/backup_file.h"

namespace k4950::backup {

// Opens the in-place upload of `base` in the open `folder` (named
// `folderName`); nullptr when the backup cannot be written in place either,
// `error` then left as it was.
std::unique_ptr<BackupFile> OpenPosixInPlaceUpload(int folder, const std::string& folderName,
                                                   const std::string& base, os::OsError& error);

}  // namespace k4950::backup
