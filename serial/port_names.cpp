// The platform-independent part of port naming: the "COMn" names themselves
// and the tooltip text. What a name designates is the backend's
// (linux_port_names.cpp, win32_port_names.cpp).
#include "serial/port_names.h"

#include "serial/network_names.h"

namespace k4950::serial {

std::optional<int> ParseComName(std::string_view name) {
  // Windows takes "com3" as "COM3", and so do we.
  if (name.size() < 3) return std::nullopt;
  for (std::size_t i = 0; i < 3; ++i) {
    // Clearing bit 0x20 turns an ASCII small letter into its capital: 'c' (0x63) becomes 0x43,
    // 'C'. Only the two cases of a letter give that capital, so no digit or sign can pass for one.
    if ((name[i] & ~0x20) != "COM"[i]) return std::nullopt;
  }
  name.remove_prefix(3);
  // One colon at most is dropped: "COM3::" keeps "3:" and fails the digit test below.
  if (name.ends_with(':')) name.remove_suffix(1);
  // One to three digits, no leading zero: "COM01" would be another spelling
  // of a name, and the dialog never offers it.
  if (name.empty() || name.size() > 3 || name.front() == '0') return std::nullopt;
  // With three digits at most the value cannot exceed 999, so the loop needs no overflow check.
  int number = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  // "COM256" passes; "COM257" to "COM999" are well formed but refused here.
  if (number < kFirstComPort || number > kLastComPort) return std::nullopt;
  return number;
}

std::optional<std::string> PortNameProblem(std::string_view name) {
  if (ParseComName(name)) return std::nullopt;
  // A name in network form is judged by the network parser alone, so a malformed one gets the
  // parser's own reason and not the general list of forms below.
  if (IsNetworkPortName(name)) {
    std::string problem;
    if (ParseNetworkPortName(name, problem)) return std::nullopt;
    return problem;
  }
#ifdef _WIN32
  constexpr std::string_view kDevice = "\\\\.\\";
  if (name.starts_with(kDevice) && name.size() > kDevice.size()) return std::nullopt;
  constexpr const char* kForms = "COM1 to COM256, \\\\.\\NAME, ";
#else
  if (name.starts_with('/')) return std::nullopt;
  constexpr const char* kForms = "COM1 to COM256, an absolute device path, ";
#endif
  return "\"" + std::string(name) + "\" is not a port name (" + kForms +
         "rfc2217://HOST:PORT or socket://HOST:PORT)";
}

std::optional<PortResolution> ResolveNetworkPortName(std::string_view name) {
  if (!IsNetworkPortName(name)) return std::nullopt;
  std::string problem;
  const auto parsed = ParseNetworkPortName(name, problem);
  // The parser's reason is dropped here; a caller that wants it asks PortNameProblem().
  if (!parsed) return std::nullopt;
  return PortResolution{NetworkPortText(*parsed), NetworkDescription(parsed->protocol), {}};
}

std::string ComEntryText(int number) { return "COM" + std::to_string(number); }

std::string DescribeComPort(int number, const std::vector<SerialDevice>& devices) {
  return DescribeResolution(number, ResolveComPort(number, devices));
}

std::string DescribeResolution(int number, const std::optional<PortResolution>& resolution) {
  if (!resolution) return ComEntryText(number) + " designates no serial device";
  // An empty description would leave a dangling comma, so the device stands alone.
  if (resolution->description.empty()) return resolution->device;
  if (resolution->description == kRegisteredDescription)
    return resolution->device + " (registered)";
  return resolution->device + ", " + resolution->description;
}

std::string ShortDeviceName(const std::string& device) {
  for (std::string_view prefix : {"/dev/", "\\\\.\\"}) {
    // The length test keeps a bare "/dev/" whole instead of making it empty. Only the leading
    // prefix goes, so "/dev/pts/3" becomes "pts/3".
    if (device.starts_with(prefix) && device.size() > prefix.size()) {
      return device.substr(prefix.size());
    }
  }
  return device;
}

std::string ComListText(int number, const std::vector<SerialDevice>& devices) {
  return ListTextOfResolution(number, ResolveComPort(number, devices));
}

std::string ListTextOfResolution(int number, const std::optional<PortResolution>& resolution) {
  const std::string name = ComEntryText(number);
  if (!resolution) return name;
  // The link test comes first, so a registered port reads "simulator" whatever its details hold.
  // Otherwise a product string wins over the description, which may itself be empty: number 1 on
  // "/dev/ttyS0" with neither gives "COM1 (ttyS0)".
  std::string what = resolution->description == kRegisteredDescription ? "simulator"
                     : !resolution->details.product.empty()            ? resolution->details.product
                                                                       : resolution->description;
  std::string text = name;
  if (!what.empty()) text += " " + what;
  // On Windows the device is the name itself.
  const std::string device = ShortDeviceName(resolution->device);
  if (device != name) text += " (" + device + ")";
  return text;
}

std::string DescribeComPort(int number) { return DescribeComPort(number, DiscoverSerialDevices()); }

}  // namespace k4950::serial
