// Port naming on Windows: "COMn:" opens \\.\COMn (the plain "COMn:" form
// opens only COM1 to COM9), and the ports present are the COM names that the
// system's device namespace holds.
#include <algorithm>
#include <vector>

#include "serial/port_names.h"
#include "serial/win32_error.h"

namespace k4950::serial {

namespace {

std::string DevicePath(int number) { return "\\\\.\\" + ComEntryText(number); }

// What the system's name COMn stands for ("\Device\Serial0"), if it exists.
std::optional<std::string> DosDeviceTarget(const std::string& name) {
  std::vector<char> target(1024);
  const DWORD length =
      ::QueryDosDeviceA(name.c_str(), target.data(), static_cast<DWORD>(target.size()));
  if (length == 0) return std::nullopt;
  return std::string(target.data());  // the first of the targets
}

// Every name in the device namespace; the list comes as NUL-separated names.
std::vector<std::string> DosDeviceNames() {
  std::vector<char> names(64 * 1024);
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD length = ::QueryDosDeviceA(nullptr, names.data(), static_cast<DWORD>(names.size()));
    if (length != 0) {
      std::vector<std::string> result;
      for (const char* name = names.data(); *name != '\0' && name < names.data() + length;
           name += std::char_traits<char>::length(name) + 1) {
        result.emplace_back(name);
      }
      return result;
    }
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
    names.resize(names.size() * 4);
  }
  return {};
}

}  // namespace

// There is no sysfs here: the devices are the system's own.
std::vector<SerialDevice> DiscoverSerialDevices(const SystemRoots&) {
  std::vector<std::pair<int, std::string>> found;
  for (const std::string& name : DosDeviceNames()) {
    if (name.ends_with(':')) continue;  // "COM1:" is not a name the namespace uses
    if (auto number = ParseComName(name)) found.emplace_back(*number, name);
  }
  std::sort(found.begin(), found.end());
  std::vector<SerialDevice> devices;
  devices.reserve(found.size());
  for (const auto& [number, name] : found) {
    devices.push_back(SerialDevice{DevicePath(number), DosDeviceTarget(name).value_or(""), {}});
  }
  return devices;
}

// A console is not a COM port on Windows.
std::vector<SerialDevice> DiscoverConsoles(const SystemRoots&) { return {}; }

std::optional<std::string> SystemConsoleRefusal(const std::string&, const SystemRoots&) {
  return std::nullopt;
}

// The simulator's registrations are a POSIX matter (wine maps its COM ports
// in its own registry); no directory takes part here.
std::filesystem::path RuntimePortsDir() { return {}; }

std::optional<PortResolution> ResolveComPort(int number, const std::vector<SerialDevice>& devices) {
  if (number < kFirstComPort || number > kLastComPort) return std::nullopt;
  const std::string path = DevicePath(number);
  auto device = std::find_if(devices.begin(), devices.end(),
                             [&](const SerialDevice& d) { return d.path == path; });
  if (device == devices.end()) return std::nullopt;
  return PortResolution{device->path, device->description, device->details};
}

std::optional<PortResolution> ResolveComPort(int number) {
  if (number < kFirstComPort || number > kLastComPort) return std::nullopt;
  auto target = DosDeviceTarget(ComEntryText(number));
  if (!target) return std::nullopt;
  return PortResolution{DevicePath(number), *target, {}};
}

std::optional<PortResolution> ResolvePortName(std::string_view name, const SystemRoots&) {
  // A device path as it stands ("\\.\COM5"), like a POSIX device path.
  if (name.starts_with("\\\\.\\")) return PortResolution{std::string(name), "", {}};
  auto number = ParseComName(name);
  if (!number) return std::nullopt;
  // Opened whether or not the namespace lists it: CreateFileA says best why
  // a port cannot be had.
  return PortResolution{DevicePath(*number), "", {}};
}

ComLink InspectComLink(int) { return {}; }

ComPortRegistration RegisterComPort(int number, const std::string& device, OsError& error) {
  error = MakeWin32Error(ERROR_NOT_SUPPORTED, "cannot register " + device + " as " +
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
