// The names an upload uses beside the backup, the same on every platform:
// its temporary ".<base>.XXXXXX.tmp" (hidden, and never ending in the backup
// extension, so never taken for a backup) and "<base>.partial" (see below
// for names too long for either).
#pragma once

#include <string>

namespace k4950::backup {

// A new temporary's name for a backup whose last component is `base`, with
// a tag that no earlier call of this process got (from a sequence that
// never waits for the system's entropy); the caller creates it exclusively
// and tries again if another process has the name.
std::string NewUploadTemporaryName(const std::string& base);

// Whether `name` is one of the temporaries for `base`.
bool IsUploadTemporaryName(const std::string& name, const std::string& base);

// Where what arrived of an upload of `base` is kept: "<base>.partial", or
// with `n` > 0 "<base>.<n>.partial" (when the first is taken by what is not
// a file).
//
// A name that would be too long for a folder entry (255 bytes) with what a
// temporary or a partial adds is shortened in those names alone: its
// beginning, then "~" and a digest of the whole, so a backup name of any
// length that the system takes can be uploaded.
std::string UploadPartialName(const std::string& base, int n = 0);

}  // namespace k4950::backup
