// The command line's help, and its advice when no port is found, in the
// words of the system it runs on: how a device is named, what stops a
// transfer, where an adapter that is not found shows. Both systems' texts
// are built on every platform, so that each is tested wherever the tests run.
#pragma once

#include <string>

namespace k4950::cli {

enum class Platform { Posix, Windows };

#ifdef _WIN32
inline constexpr Platform kNativePlatform = Platform::Windows;
#else
inline constexpr Platform kNativePlatform = Platform::Posix;
#endif

// `k4950 --help`.
std::string MainUsage(Platform platform = kNativePlatform);

// `k4950 ports --help`.
std::string PortsUsage(Platform platform = kNativePlatform);

// What `k4950 ports` says on standard error when no port is found:
// "no serial ports found", then what to check.
std::string NoPortsAdvice(Platform platform = kNativePlatform);

}  // namespace k4950::cli
