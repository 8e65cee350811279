#include "cli/port_set.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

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

std::optional<std::string> FindSamePort(const std::vector<GivenPort>& ports) {
  for (std::size_t i = 0; i < ports.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (ports[j].label == ports[i].label) return ports[i].label + " is given twice";
    }
  }
  for (std::size_t i = 0; i < ports.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      const std::string& a = ports[j].device;
      const std::string& b = ports[i].device;
      if (!a.empty() && !b.empty() && SameDevice(a, b)) {
        return ports[j].label + " and " + ports[i].label + " are the same device, " + DeviceNode(a);
      }
    }
  }
  return std::nullopt;
}

}  // namespace k4950::cli
