#include "os/standard_descriptors.h"

namespace k4950::os {

// Ports and backup files are handles of their own on Windows, never C
// runtime descriptors: a missing standard stream cannot alias one of them.
bool EnsureStandardDescriptors() { return true; }

}  // namespace k4950::os
