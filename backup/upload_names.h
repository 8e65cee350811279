// The names an upload uses beside the backup, the same on every platform:
// its temporary ".<base>.XXXXXX.tmp" (hidden, and never ending in the backup
// extension, so never taken for a backup) and "<base>.partial".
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

}  // namespace k4950::backup
