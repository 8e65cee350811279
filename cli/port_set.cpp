#include "cli/port_set.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "serial/port_names.h"

namespace k4950::cli {

namespace {

// The node a device path leads to: the device behind a link such as
// /dev/serial/by-id/... or the simulator's COMn, the path itself when it
// leads nowhere (or is no file, as "\\.\COM3" is not).
std::string DeviceNode(const std::string& device) {
  std::error_code error;
  const auto node = std::filesystem::canonical(device, error);
  return error ? device : node.string();
}

bool SameDevice(const std::string& a, const std::string& b) {
  const std::string x = DeviceNode(a);
  const std::string y = DeviceNode(b);
  // Windows names its devices without regard to case.
  constexpr std::string_view kWin32Device = "\\\\.\\";
  if (!x.starts_with(kWin32Device)) return x == y;
  return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](char c, char d) {
    return std::tolower(static_cast<unsigned char>(c)) ==
           std::tolower(static_cast<unsigned char>(d));
  });
}

}  // namespace

std::optional<std::vector<std::string>> ExpandPortRange(std::string_view range,
                                                        std::string& problem) {
  const std::size_t dash = range.find('-');
  const std::string_view first = range.substr(0, dash);
  const std::string_view last = dash == std::string_view::npos ? first : range.substr(dash + 1);
  const auto from = serial::ParseComName(first);
  const auto to = serial::ParseComName(last);
  if (!from || !to) {
    problem =
        "--ports takes a range of COM names such as COM1-COM16, not '" + std::string(range) + "'";
    return std::nullopt;
  }
  if (*to < *from) {
    problem = "--ports " + std::string(range) + " runs backwards: give it as " +
              serial::ComEntryText(*to) + "-" + serial::ComEntryText(*from);
    return std::nullopt;
  }
  std::vector<std::string> ports;
  for (int n = *from; n <= *to; ++n) ports.push_back(serial::ComEntryText(n));
  return ports;
}

std::string PortLabel(std::string_view port) {
  if (const auto number = serial::ParseComName(port)) return serial::ComEntryText(*number);
  return std::string(port);
}

std::string PortFileField(std::string_view port) {
  if (const auto number = serial::ParseComName(port)) return serial::ComEntryText(*number);
  const std::size_t slash = port.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? port : port.substr(slash + 1));
}

std::optional<std::string> FindSamePort(const std::vector<std::string>& ports,
                                        const DeviceOf& deviceOf) {
  for (std::size_t i = 0; i < ports.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (PortLabel(ports[j]) == PortLabel(ports[i])) {
        return PortLabel(ports[i]) + " is given twice";
      }
    }
  }
  std::vector<std::optional<std::string>> devices;
  for (const std::string& port : ports) devices.push_back(deviceOf(port));
  for (std::size_t i = 0; i < ports.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (devices[i] && devices[j] && SameDevice(*devices[j], *devices[i])) {
        return PortLabel(ports[j]) + " and " + PortLabel(ports[i]) + " are the same device, " +
               DeviceNode(*devices[j]);
      }
    }
  }
  return std::nullopt;
}

}  // namespace k4950::cli
