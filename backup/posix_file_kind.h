// What a backup's name designates when it is not a file a backup can be
// kept in: a backup is a regular file (or a symbolic link to one), and
// anything else is refused with what it is ("a FIFO (named pipe)", "a
// symbolic link to /x, which does not exist") rather than with the system
// call's sentence ("File exists", "Invalid argument"), which describes only
// the call that failed.
#pragma once

#include <optional>
#include <string>

#include "os/os_error.h"

namespace k4950::backup {

// What `path` is when it is neither a regular file, nor a symbolic link to
// one, nor missing: "/a/b.k4950 is a FIFO (named pipe), not a file". A
// dangling symbolic link is described with the name it leads to. Nothing
// for a regular file, and for a name of which nothing exists (the system's
// "No such file or directory" says that).
std::optional<std::string> DescribeNotABackupFile(const std::string& path);

// The error for a backup `path` that a call refused with `code`: the
// description above in place of errno's sentence where there is one.
os::OsError BackupFileError(int code, const std::string& path);

}  // namespace k4950::backup
