#include "cli/port_set.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "serial/network_names.h"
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

// What names the device, compared as such: Windows names its devices
// without regard to case.
std::string DeviceKey(std::string node) {
  constexpr std::string_view kWin32Device = "\\\\.\\";
  if (node.starts_with(kWin32Device)) {
    for (char& c : node) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return node;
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

GivenPort ParsePort(std::string text, const DeviceOf& deviceOf) {
  GivenPort port;
  std::string problem;
  if (const auto number = serial::ParseComName(text)) {
    port.label = serial::ComEntryText(*number);
    port.fileField = port.label;
  } else if (const auto server = serial::IsNetworkPortName(text)
                                     ? serial::ParseNetworkPortName(text, problem)
                                     : std::nullopt) {
    port.label = serial::NetworkPortText(*server);
    port.fileField = serial::NetworkFileField(*server);
  } else {
    port.label = text;
    const std::size_t slash = text.find_last_of("/\\");
    port.fileField = slash == std::string::npos ? text : text.substr(slash + 1);
  }
  if (deviceOf) port.device = deviceOf(text).value_or("");
  port.text = std::move(text);
  return port;
}

// Each name and each device is looked at once, so that a run on every COM
// name checks in a moment.
std::optional<std::string> FindSamePort(const std::vector<GivenPort>& ports) {
  std::unordered_set<std::string_view> labels;
  for (const GivenPort& port : ports) {
    if (!labels.insert(port.label).second) return port.label + " is given twice";
  }
  std::unordered_map<std::string, std::size_t> devices;  // key -> first port
  for (std::size_t i = 0; i < ports.size(); ++i) {
    if (ports[i].device.empty()) continue;
    const auto [first, added] = devices.emplace(DeviceKey(DeviceNode(ports[i].device)), i);
    if (!added) {
      const GivenPort& earlier = ports[first->second];
      return earlier.label + " and " + ports[i].label + " are the same device, " +
             DeviceNode(earlier.device);
    }
  }
  return std::nullopt;
}

}  // namespace k4950::cli
