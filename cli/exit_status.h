// The exit statuses of k4950, and how the end of a transfer maps onto them.
// One port's run and a run on many share them: a run on many ports exits
// with the highest status among the ports that did not complete.
#pragma once

#include "transfer/front_end.h"

namespace k4950::cli {

inline constexpr int kExitComplete = 0;
inline constexpr int kExitSetup = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitTimeout = 3;
inline constexpr int kExitPort = 4;
inline constexpr int kExitFile = 5;
inline constexpr int kExitIo = 6;
inline constexpr int kExitStopped = 130;

int ExitStatus(TransferEnd end);

// How the end reads in a support trace: "synchronisation timed out".
const char* EndDescription(TransferEnd end);

// How the end reads in a summary's result column: "sync time-out".
const char* ResultWord(TransferEnd end);

}  // namespace k4950::cli
