// The port's settings as the Linux kernel holds them (struct termios2), so
// that any bit rate can be asked for: Linux has no B14400, but every tty
// driver accepts a rate given as a number with BOTHER.
//
// This header deliberately includes neither <termios.h> nor <asm/termbits.h>:
// the two define the same names differently, and only termios2_baud.cpp may
// see the kernel's. Callers index `cc` and test the flags with the names from
// <termios.h> (VMIN, CS8, ECHO, ...), whose values on Linux are the kernel's.
#pragma once

#include <array>
#include <cstdint>

namespace k4950::serial {

struct KernelTermios {
  std::uint32_t iflag = 0;
  std::uint32_t oflag = 0;
  std::uint32_t cflag = 0;  // without the baud-rate bits: the rates are below
  std::uint32_t lflag = 0;
  std::uint8_t line = 0;
  std::array<std::uint8_t, 32> cc{};  // the kernel's control characters; the rest stay 0
  std::uint32_t inputBaud = 0;        // bits per second
  std::uint32_t outputBaud = 0;
};

// Reads the settings with TCGETS2. Returns 0, or the errno of the failure
// (ENOTTY for anything that is not a terminal).
int ReadKernelTermios(int fd, KernelTermios& settings);

// Applies the settings at once (TCSETS2, no draining), with both rates given
// as numbers. Returns 0 or the errno. Like tcsetattr, success means that the
// driver took at least part of the request: read the settings back to know.
int WriteKernelTermios(int fd, const KernelTermios& settings);

}  // namespace k4950::serial
