// OpenPort on Win32: opens \\.\COMn for this program alone and gives it the
// instrument's line settings, step by step, each step with its outcome.
#include <cstdio>
#include <optional>

#include "os/win32_error.h"
#include "serial/link_trace.h"
#include "serial/network_names.h"
#include "serial/network_port.h"
#include "serial/port_names.h"
#include "serial/system_link.h"
#include "serial/win32_line_check.h"
#include "serial/win32_serial_port.h"

namespace k4950::serial {

namespace {

os::OsError DeviceOpenError(DWORD code, const std::string& name) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return os::MakeWin32Error(code, name + " does not exist on this computer");
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return os::MakeWin32Error(code, name + " is in use by another program");
    default:
      return os::MakeWin32Error(code, name);
  }
}

// Changes exactly the fields that make the instrument's line and leaves the
// rest as the port reported them, with one exception: the bytes of a
// configuration must pass unchanged, so binary mode is on and XON/XOFF, the
// dropping of NUL bytes and the replacement of bad bytes are off (a port
// that another program left with any of those would corrupt a backup).
void ApplyLineSettings(DCB& dcb) {
  dcb.BaudRate = kBaudRate;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fAbortOnError = TRUE;

  dcb.fBinary = TRUE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fNull = FALSE;
  dcb.fErrorChar = FALSE;
}

// The rates the driver says it can set, for SettingsNotTaken: nothing
// where it does not say.
std::optional<DWORD> SettableBaud(HANDLE port) {
  COMMPROP properties{};
  if (!::GetCommProperties(port, &properties)) return std::nullopt;
  return properties.dwSettableBaud;
}

// Reads return at once with what has arrived; writes have no time limit
// (they end when the port has taken the byte, or on Stop).
constexpr COMMTIMEOUTS kTimeouts = {MAXDWORD, 0, 0, 0, 0};

// The settings as a support trace shows them.
std::string DescribeLine(const DCB& dcb) {
  char text[256];
  std::snprintf(text, sizeof text,
                "%lu baud, %u data bits, parity %u, stop bits %u (0 is one), CTS flow %s, DSR "
                "flow %s, XON/XOFF %s/%s, DTR control %u, RTS control %u, binary %s",
                static_cast<unsigned long>(dcb.BaudRate), unsigned(dcb.ByteSize),
                unsigned(dcb.Parity), unsigned(dcb.StopBits), dcb.fOutxCtsFlow ? "on" : "off",
                dcb.fOutxDsrFlow ? "on" : "off", dcb.fOutX ? "on" : "off", dcb.fInX ? "on" : "off",
                unsigned(dcb.fDtrControl), unsigned(dcb.fRtsControl), dcb.fBinary ? "on" : "off");
  return text;
}

class Win32SerialLink final : public TracedLink {
 public:
  explicit Win32SerialLink(LinkTrace trace = {}) : TracedLink(std::move(trace)) {}
  OpenResult OpenPort(const std::string& name, std::stop_token stop) override;
};

OpenResult Win32SerialLink::OpenPort(const std::string& name, std::stop_token stop) {
  if (IsNetworkPortName(name)) {
    std::string problem;
    auto server = ParseNetworkPortName(name, problem);
    if (!server) {
      return Refused(OpenOutcome::OpenFailed, os::MakeWin32Error(ERROR_INVALID_NAME, problem));
    }
    return OpenNetworkPort(*server, std::move(stop), {},
                           [this](const std::string& step) { Note(step); });
  }
  auto resolved = ResolvePortName(name);
  if (!resolved) {
    return Refused(OpenOutcome::OpenFailed,
                   os::MakeWin32Error(ERROR_INVALID_NAME,
                                      "\"" + name +
                                          "\" is not a port name (COM1 to COM256, "
                                          "rfc2217://HOST:PORT or socket://HOST:PORT)"));
  }
  const std::string& device = resolved->device;
  Note(name + " designates " + device);

  // Copies of this program keep off a port that one of them holds, also
  // where the system does not enforce the share mode below (wine).
  std::string claimName = "k4950-port-" + device.substr(device.find_last_of('\\') + 1);
  os::UniqueHandle claim(::CreateMutexA(nullptr, FALSE, claimName.c_str()));
  if (!claim || ::GetLastError() == ERROR_ALREADY_EXISTS) {
    return Refused(OpenOutcome::OpenFailed, DeviceOpenError(ERROR_ACCESS_DENIED, name));
  }

  // Share mode 0: no other handle to the port, from this program or another.
  os::UniqueHandle port(::CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
  if (!port) return Refused(OpenOutcome::OpenFailed, DeviceOpenError(::GetLastError(), name));
  Note("opened " + device + " for this program alone");

  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!::GetCommState(port.get(), &dcb)) {
    return Refused(OpenOutcome::ReadSettingsFailed, os::LastWin32Error(name));
  }
  Note("line as found: " + DescribeLine(dcb));
  ApplyLineSettings(dcb);
  // What the driver took is read back: a call that succeeded may have kept
  // a rate, and ERROR_NOT_SUPPORTED (the modem lines of a device without
  // them) may come with the rest taken, or not.
  const bool set = ::SetCommState(port.get(), &dcb) != FALSE;
  const DWORD setError = set ? ERROR_SUCCESS : ::GetLastError();
  if (!set && setError != ERROR_NOT_SUPPORTED) {
    return Refused(OpenOutcome::WriteSettingsFailed, os::MakeWin32Error(setError, name));
  }
  DCB applied{};
  applied.DCBlength = sizeof applied;
  if (!::GetCommState(port.get(), &applied)) {
    return Refused(OpenOutcome::WriteSettingsFailed,
                   os::LastWin32Error(name + ": the settings cannot be read back"));
  }
  Note("line as the driver took it: " + DescribeLine(applied));
  if (const auto kept = SettingsNotTaken(applied, set, SettableBaud(port.get()))) {
    std::string port = name;
    if (!port.empty() && port.back() == ':') port.pop_back();
    const std::string detail = "the driver of " + port + " kept " + *kept +
                               " (asked for 14400 baud, 8 data bits, no parity, one stop bit, "
                               "no flow control)";
    return Refused(OpenOutcome::WriteSettingsFailed,
                   set ? os::OsError{-1, "The line settings did not take: " + detail + "."}
                       : os::MakeWin32Error(setError, detail));
  }

  COMMTIMEOUTS timeouts = kTimeouts;
  if (!::SetCommTimeouts(port.get(), &timeouts)) {
    return Refused(OpenOutcome::SetTimeoutsFailed, os::LastWin32Error(name));
  }
  // Without the events a wait for input cannot wake for a byte: the port
  // cannot be used, and the user is told so.
  if (!::SetCommMask(port.get(), kInputEvents)) {
    return Refused(OpenOutcome::OpenFailed,
                   os::LastWin32Error(name + ": the port's events cannot be set (SetCommMask)"));
  }

  auto opened =
      std::make_unique<Win32SerialPort>(std::move(port), std::move(claim), std::move(stop));
  if (!opened->Ready()) {
    // Nothing of the port's own failed; the system is out of resources.
    os::OsError error = os::LastWin32Error("cannot create the port's events");
    opened.reset();
    return Refused(OpenOutcome::OpenFailed, std::move(error));
  }
  OpenResult result;
  result.outcome = OpenOutcome::Opened;
  result.port = std::move(opened);
  return result;
}

}  // namespace

// The system's own devices: there is no sysfs to stand in for.
std::unique_ptr<SerialLink> MakeSystemSerialLink(LinkTrace trace, const SystemRoots&) {
  return std::make_unique<Win32SerialLink>(std::move(trace));
}

}  // namespace k4950::serial
