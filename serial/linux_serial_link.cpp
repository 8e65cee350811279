// OpenPort on POSIX: claims the device for this program alone and gives it
// the instrument's line settings, step by step, each step with its outcome.
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cstdio>
#include <cstdlib>

#include "os/posix_fd.h"
#include "serial/link_trace.h"
#include "serial/network_names.h"
#include "serial/network_port.h"
#include "serial/linux_serial_port.h"
#include "serial/port_names.h"
#include "serial/posix_access_advice.h"
#include "serial/system_link.h"
#include "serial/termios2_baud.h"

namespace k4950::serial {

namespace {

// A driver may round the rate it was asked for; a UART link tolerates a few
// per cent between the two ends.
constexpr unsigned kBaudTolerance = kBaudRate / 50;

os::OsError UnresolvedNameError(const std::string& name) {
  if (auto number = ParseComName(name)) {
    const ComLink link = InspectComLink(*number);
    if (link.verdict == LinkVerdict::LookupFailed) {
      return os::OsError{ENODEV, ComEntryText(*number) + " is refused: " + link.reason};
    }
    return os::MakeOsError(ENODEV, ComEntryText(*number) + " designates no serial device");
  }
  return os::MakeOsError(EINVAL,
                         "\"" + name +
                             "\" is not a port name (COM1 to COM256, a device path, "
                             "rfc2217://HOST:PORT or socket://HOST:PORT)");
}

os::OsError DeviceOpenError(int code, const std::string& path) {
  switch (code) {
    case EACCES:
    case EPERM:
      return os::MakeOsError(code, DescribeAccessDenied(path));
    case EBUSY:
    case EWOULDBLOCK:
      return os::MakeOsError(EBUSY, path + " is in use by another program");
    default:
      return os::MakeOsError(code, path);
  }
}

os::OsError SettingsError(int code, const std::string& path) {
  if (code == ENOTTY) return os::MakeOsError(code, path + " is not a serial port");
  return os::MakeOsError(code, path);
}

// Changes exactly the fields that make the instrument's line and leaves the
// rest as the port reported them.
void ApplyLineSettings(KernelTermios& t) {
  t.inputBaud = t.outputBaud = kBaudRate;
  t.cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  t.cflag |= CS8 | CREAD | CLOCAL;
  // Raw binary input. XON/XOFF stay off: configuration bytes include 0x11 and
  // 0x13. PARMRK would double every 0xFF received, IUCLC would fold letters,
  // BRKINT would flush the queues on a break (which latches the port anyway).
  t.iflag &= ~(IGNBRK | BRKINT | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IXON |
               IXOFF | IXANY);
  t.oflag &= ~OPOST;
  t.lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
}

// Drivers may take part of a request and report success; this is what must
// have taken.
bool LineSettingsTook(const KernelTermios& t) {
  auto near = [](unsigned baud) {
    return baud + kBaudTolerance >= kBaudRate && baud <= kBaudRate + kBaudTolerance;
  };
  return near(t.inputBaud) && near(t.outputBaud) && (t.cflag & CSIZE) == CS8 &&
         !(t.cflag & (PARENB | CSTOPB | CRTSCTS));
}

// The settings as a support trace shows them: what matters to the
// instrument's line in words, and every flag word for the rest.
std::string DescribeLine(const KernelTermios& t) {
  const unsigned size = t.cflag & CSIZE;
  const int dataBits = size == CS5 ? 5 : size == CS6 ? 6 : size == CS7 ? 7 : 8;
  char text[320];
  std::snprintf(text, sizeof text,
                "%u baud in, %u out, %d data bits, %s parity, %d stop bit%s, RTS/CTS %s, "
                "XON/XOFF %s, CLOCAL %s, %s input, echo %s (iflag %#o oflag %#o cflag %#o "
                "lflag %#o, VMIN %u, VTIME %u)",
                t.inputBaud, t.outputBaud, dataBits,
                (t.cflag & PARENB) == 0   ? "no"
                : (t.cflag & PARODD) != 0 ? "odd"
                                          : "even",
                (t.cflag & CSTOPB) != 0 ? 2 : 1, (t.cflag & CSTOPB) != 0 ? "s" : "",
                (t.cflag & CRTSCTS) != 0 ? "on" : "off",
                (t.iflag & (IXON | IXOFF)) != 0 ? "on" : "off",
                (t.cflag & CLOCAL) != 0 ? "on" : "off",
                (t.lflag & ICANON) != 0 ? "canonical" : "raw", (t.lflag & ECHO) != 0 ? "on" : "off",
                t.iflag, t.oflag, t.cflag, t.lflag, t.cc[VMIN], t.cc[VTIME]);
  return text;
}

class PosixSerialLink final : public TracedLink {
 public:
  PosixSerialLink(SystemRoots roots, LinkTrace trace)
      : TracedLink(std::move(trace)), roots_(std::move(roots)) {}
  OpenResult OpenPort(const std::string& name, std::stop_token stop) override;

 private:
  const SystemRoots roots_;
};

OpenResult PosixSerialLink::OpenPort(const std::string& name, std::stop_token stop) {
  if (IsNetworkPortName(name)) {
    std::string problem;
    auto server = ParseNetworkPortName(name, problem);
    if (!server) return Refused(OpenOutcome::OpenFailed, os::MakeOsError(EINVAL, problem));
    return OpenNetworkPort(*server, std::move(stop), {},
                           [this](const std::string& step) { Note(step); });
  }
  auto resolved = ResolvePortName(name, roots_);
  if (!resolved) return Refused(OpenOutcome::OpenFailed, UnresolvedNameError(name));
  const std::string& path = resolved->device;
  Note(name + " designates " + path);
  // Not even opened: the probes would go to the kernel's messages and to
  // whoever is logged in there, and the line settings would be theirs.
  if (auto refusal = SystemConsoleRefusal(path, roots_)) {
    return Refused(OpenOutcome::OpenFailed, os::MakeOsError(EBUSY, *refusal));
  }
  // Nor a node with no UART behind it, which opens but then fails every
  // call with a bare I/O error.
  if (auto refusal = PlaceholderRefusal(path, roots_)) {
    return Refused(OpenOutcome::OpenFailed, os::MakeOsError(ENODEV, *refusal));
  }

  os::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return Refused(OpenOutcome::OpenFailed, os::MakeOsError(errno));

  // Non-blocking from the start, so that the open never waits for carrier;
  // the descriptor stays so and every wait is a ppoll.
  os::UniqueFd port(os::RetryOnEintr(
      [&] { return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); }));
  if (!port) return Refused(OpenOutcome::OpenFailed, DeviceOpenError(errno, path));
  Note("opened " + path);

  // Exclusive use. TIOCEXCL keeps other programs' opens out but not root's;
  // the advisory lock is what copies of this program (and the simulator's
  // tests, run as root) respect.
  if (os::RetryOnEintr([&] { return ::flock(port.get(), LOCK_EX | LOCK_NB); }) < 0) {
    return Refused(OpenOutcome::OpenFailed, DeviceOpenError(errno, path));
  }
  // Something that is not a terminal refuses this too; the next step says so.
  if (::ioctl(port.get(), TIOCEXCL) < 0 && errno != ENOTTY) {
    return Refused(OpenOutcome::OpenFailed, DeviceOpenError(errno, path));
  }

  Note("claimed for this program alone (flock, TIOCEXCL)");

  KernelTermios settings;
  if (int code = ReadKernelTermios(port.get(), settings)) {
    return Refused(OpenOutcome::ReadSettingsFailed, SettingsError(code, path));
  }
  Note("line as found: " + DescribeLine(settings));
  ApplyLineSettings(settings);
  if (int code = WriteKernelTermios(port.get(), settings)) {
    return Refused(OpenOutcome::WriteSettingsFailed, SettingsError(code, path));
  }
  KernelTermios applied;
  if (int code = ReadKernelTermios(port.get(), applied)) {
    return Refused(OpenOutcome::WriteSettingsFailed, SettingsError(code, path));
  }
  Note("line as the driver took it: " + DescribeLine(applied));
  if (!LineSettingsTook(applied)) {
    return Refused(OpenOutcome::WriteSettingsFailed,
                   os::MakeOsError(EINVAL, path +
                                               " cannot run at 14400 baud, 8 data bits, no parity, "
                                               "one stop bit (it runs at " +
                                               std::to_string(applied.outputBaud) + " baud)"));
  }
  // DTR and RTS raised. Devices without modem lines (pseudo-terminals)
  // refuse the request, which is not an error.
  int modemLines = TIOCM_DTR | TIOCM_RTS;
  if (os::RetryOnEintr([&] { return ::ioctl(port.get(), TIOCMBIS, &modemLines); }) < 0) {
    if (errno != ENOTTY && errno != EINVAL) {
      return Refused(OpenOutcome::WriteSettingsFailed, SettingsError(errno, path));
    }
    Note("no modem lines to raise (" + os::ErrnoText(errno) + "), as on a pseudo-terminal");
  } else {
    Note("DTR and RTS raised");
  }

  // Reads return at once with what has arrived (the descriptor is
  // non-blocking as well, so no read can ever wait).
  applied.cc[VMIN] = 0;
  applied.cc[VTIME] = 0;
  if (int code = WriteKernelTermios(port.get(), applied)) {
    return Refused(OpenOutcome::SetTimeoutsFailed, SettingsError(code, path));
  }

  std::optional<LineErrorCounts> baseline;
  LineErrorCounts counts;
  if (ReadLineErrorCounts(port.get(), counts) == 0) baseline = counts;
  Note(baseline ? "line errors counted by the driver (TIOCGICOUNT)"
                : "the driver keeps no count of line errors (TIOCGICOUNT)");

  OpenResult result;
  result.outcome = OpenOutcome::Opened;
  result.port = std::make_unique<LinuxSerialPort>(std::move(port), std::move(wake), std::move(stop),
                                                  baseline);
  return result;
}

}  // namespace

std::unique_ptr<SerialLink> MakeSystemSerialLink(LinkTrace trace, const SystemRoots& roots) {
  return std::make_unique<PosixSerialLink>(roots, std::move(trace));
}

}  // namespace k4950::serial
