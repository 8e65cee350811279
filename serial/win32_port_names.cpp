// Port naming on Windows: "COMn:" opens \\.\COMn (the plain "COMn:" form
// opens only COM1 to COM9), and the ports present, with their names, are
// what Plug and Play, the SERIALCOMM key and the device namespace say
// (com_port_sources.h).
#include <algorithm>
#include <vector>

#include "os/win32_error.h"
#include "serial/com_port_sources.h"
#include "serial/port_names.h"

#include "serial/network_names.h"

namespace k4950::serial {

// There is no sysfs here: the devices are the system's own.
std::vector<SerialDevice> DiscoverSerialDevices(const SystemRoots&) {
  return ComPortsFromSources(ReadComPortSources());
}

// A console is not a COM port on Windows.
std::vector<SerialDevice> DiscoverConsoles(const SystemRoots&) { return {}; }

std::optional<std::string> SystemConsoleRefusal(const std::string&, const SystemRoots&) {
  return std::nullopt;
}

// Windows lists only the ports that are there.
std::vector<SerialDevice> DiscoverPlaceholders(const SystemRoots&) { return {}; }

std::optional<std::string> PlaceholderRefusal(const std::string&, const SystemRoots&) {
  return std::nullopt;
}

// The simulator's registrations are a POSIX matter (wine maps its COM ports
// in its own registry); no directory takes part here.
std::filesystem::path RuntimePortsDir() { return {}; }

std::optional<PortResolution> ResolveComPort(int number, const std::vector<SerialDevice>& devices) {
  if (number < kFirstComPort || number > kLastComPort) return std::nullopt;
  const std::string path = ComDevicePath(number);
  auto device = std::find_if(devices.begin(), devices.end(),
                             [&](const SerialDevice& d) { return d.path == path; });
  if (device == devices.end()) return std::nullopt;
  return PortResolution{device->path, device->description, device->details};
}

std::optional<PortResolution> ResolveComPort(int number) {
  if (number < kFirstComPort || number > kLastComPort) return std::nullopt;
  return ResolveComPort(number, DiscoverSerialDevices());
}

std::optional<PortResolution> ResolvePortName(std::string_view name, const SystemRoots&) {
  // A device path as it stands ("\\.\COM5"), like a POSIX device path.
  if (IsNetworkPortName(name)) return ResolveNetworkPortName(name);
  if (name.starts_with("\\\\.\\")) return PortResolution{std::string(name), "", {}};
  auto number = ParseComName(name);
  if (!number) return std::nullopt;
  // Opened whether or not the namespace lists it: CreateFileA says best why
  // a port cannot be had.
  return PortResolution{ComDevicePath(*number), "", {}};
}

ComLink InspectComLink(int) { return {}; }

ComPortRegistration RegisterComPort(int number, const std::string& device, os::OsError& error) {
  error = os::MakeWin32Error(ERROR_NOT_SUPPORTED, "cannot register " + device + " as " +
                                                      ComEntryText(number) + " on Windows");
  return {};
}

// Never made here, so there is never anything to release.
ComPortRegistration::ComPortRegistration(ComPortRegistration&&) noexcept {}
ComPortRegistration& ComPortRegistration::operator=(ComPortRegistration&&) noexcept {
  return *this;
}
ComPortRegistration::~ComPortRegistration() = default;
void ComPortRegistration::Release() {}

}  // namespace k4950::serial
