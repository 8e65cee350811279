// The one file that sees the kernel's termios definitions (see the header).
#include "serial/termios2_baud.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>

namespace k4950::serial {

namespace {

static_assert(sizeof(tcflag_t) == sizeof(std::uint32_t));
static_assert(sizeof(speed_t) == sizeof(std::uint32_t));
static_assert(NCCS <= std::tuple_size_v<decltype(KernelTermios::cc)>);

// The output rate's bits, and the input rate's bits above them.
constexpr tcflag_t kRateBits = CBAUD | (CBAUD << IBSHIFT);

int Ioctl(int fd, unsigned long request, void* arg) {
  int result;
  do {
    result = ::ioctl(fd, request, arg);
  } while (result < 0 && errno == EINTR);
  return result < 0 ? errno : 0;
}

}  // namespace

int ReadKernelTermios(int fd, KernelTermios& settings) {
  termios2 raw{};
  if (int error = Ioctl(fd, TCGETS2, &raw)) return error;
  settings = KernelTermios{};
  settings.iflag = raw.c_iflag;
  settings.oflag = raw.c_oflag;
  settings.cflag = raw.c_cflag & ~kRateBits;
  settings.lflag = raw.c_lflag;
  settings.line = raw.c_line;
  std::copy_n(raw.c_cc, NCCS, settings.cc.begin());
  // With no input rate of its own (B0 above IBSHIFT) the input runs at the
  // output's rate; the kernel reports it so, but say it plainly.
  settings.outputBaud = raw.c_ospeed;
  settings.inputBaud = (raw.c_cflag & (CBAUD << IBSHIFT)) ? raw.c_ispeed : raw.c_ospeed;
  return 0;
}

int WriteKernelTermios(int fd, const KernelTermios& settings) {
  termios2 raw{};
  raw.c_iflag = settings.iflag;
  raw.c_oflag = settings.oflag;
  raw.c_cflag = (settings.cflag & ~kRateBits) | BOTHER | (BOTHER << IBSHIFT);
  raw.c_lflag = settings.lflag;
  raw.c_line = settings.line;
  std::copy_n(settings.cc.begin(), NCCS, raw.c_cc);
  raw.c_ispeed = settings.inputBaud;
  raw.c_ospeed = settings.outputBaud;
  return Ioctl(fd, TCSETS2, &raw);
}

}  // namespace k4950::serial
