// The standard descriptors of a program that opens ports and files.
//
// A program started with standard input, output or error closed (`2>&-`, a
// careless service manager, a parent that closed them before exec) would
// hand the lowest free descriptor to the next thing it opens: a port or a
// backup file would then become "standard error", and progress text would be
// written to the instrument or into the backup. Each program calls this first
// thing in main, before it opens anything or starts a thread.
#pragma once

namespace k4950::os {

// Opens the null device on each of the standard descriptors that is closed.
// Returns false, with errno set, if one of them could not be opened; the
// program must not go on to open a port then.
bool EnsureStandardDescriptors();

}  // namespace k4950::os
