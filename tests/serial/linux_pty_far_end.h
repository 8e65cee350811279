// The Linux port's far end: the master side of a pseudo-terminal.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace k4950::testing {

// True once thread `tid` sleeps in ppoll, where every wait of the Linux port
// sleeps.
bool WaitUntilInPpoll(pid_t tid, std::chrono::milliseconds deadline);

}  // namespace k4950::testing
