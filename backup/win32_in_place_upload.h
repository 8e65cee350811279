// The upload on Windows into a folder where nothing can be created but the
// backup itself may be written (see win32_in_place_upload.cpp).
#pragma once

#include <memory>
#include <string>

#include "backup/backup_file.h"

namespace k4950::backup {

// Opens the upload over the existing backup `name`, whose last component is
// `base`, or says why not.
std::unique_ptr<BackupFile> OpenWin32InPlaceUpload(const std::string& name, const std::string& base,
                                                   os::OsError& error);

}  // namespace k4950::backup
