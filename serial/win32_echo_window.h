// The handshake's echo window on Windows, for the front ends' options.
#pragma once

#include <chrono>

namespace k4950::serial {

// How long the handshake gives each echo on Windows. Most ports here are USB
// adapters, whose drivers hand received bytes over on a latency timer (16 ms
// by default for the common FTDI chips), and wine adds a scheduling delay of
// its own; an echo that comes after the window is counted late, and a late
// fifth echo would land in the backup as data. At 20 ms the handshake still
// takes a tenth of a second.
inline constexpr std::chrono::microseconds kWin32EchoWindow{20'000};

}  // namespace k4950::serial
