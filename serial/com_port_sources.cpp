#include "serial/com_port_sources.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <string_view>

namespace k4950::serial {

namespace {

// Windows' ids and names are not case-sensitive.
std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// The four hex digits after `key` ("VID_") in `id` (already in capitals),
// when they stand at the start of a part of the id.
std::optional<std::string> FourHexDigitsAfter(const std::string& id, std::string_view key) {
  for (std::size_t at = id.find(key); at != std::string::npos; at = id.find(key, at + 1)) {
    const bool startsPart = at == 0 || id[at - 1] == '\\' || id[at - 1] == '&' || id[at - 1] == '+';
    const std::size_t digits = at + key.size();
    if (!startsPart || digits + 4 > id.size()) continue;
    const std::string value = id.substr(digits, 4);
    if (std::all_of(value.begin(), value.end(), IsHexDigit)) return value;
  }
  return std::nullopt;
}

// A maker Windows writes in parentheses ("(Standard port types)") is its
// way of naming none.
std::string MakerOf(const std::string& manufacturer) {
  if (manufacturer.empty() || manufacturer.front() == '(') return {};
  return manufacturer;
}

// The port's number, if its name is one the dialog offers.
std::optional<int> NumberOf(const std::string& portName) { return ParseComName(Upper(portName)); }

struct Found {
  std::string description;
  DeviceDetails details;
};

}  // namespace

std::string ComDevicePath(int number) { return "\\\\.\\" + ComEntryText(number); }

std::string WithoutPortName(const std::string& friendlyName, const std::string& portName) {
  const std::string suffix = " (" + Upper(portName) + ")";
  const std::string upper = Upper(friendlyName);
  if (upper.size() > suffix.size() && upper.ends_with(suffix)) {
    return friendlyName.substr(0, friendlyName.size() - suffix.size());
  }
  return friendlyName;
}

std::string UsbIdOf(const std::vector<std::string>& ids) {
  for (const std::string& id : ids) {
    const std::string upper = Upper(id);
    auto vid = FourHexDigitsAfter(upper, "VID_");
    auto pid = FourHexDigitsAfter(upper, "PID_");
    if (vid && pid) return Lower(*vid) + ":" + Lower(*pid);
  }
  return {};
}

std::string UsbSerialNumberOf(const std::vector<std::string>& instanceIds) {
  for (const std::string& id : instanceIds) {
    const std::string upper = Upper(id);
    if (!upper.starts_with("USB\\VID_") || upper.find("&MI_") != std::string::npos) continue;
    const std::size_t slash = id.rfind('\\');
    if (slash == std::string::npos || slash < 4) continue;  // the one after "USB"
    const std::string last = id.substr(slash + 1);
    if (last.empty() || last.find('&') != std::string::npos) return {};
    return last;
  }
  return {};
}

std::vector<SerialDevice> ComPortsFromSources(const ComPortSources& sources) {
  std::map<int, Found> ports;
  // What the first source to name a port says of it stands; a later source
  // only fills in a description still missing.
  const auto take = [&](const std::string& portName, const std::string& description,
                        const DeviceDetails& details) {
    auto number = NumberOf(portName);
    if (!number) return;
    auto [port, isNew] = ports.try_emplace(*number, Found{description, details});
    if (!isNew && port->second.description.empty()) port->second.description = description;
  };
  for (const PnpPortRecord& record : sources.pnp) {
    DeviceDetails details;
    details.maker = MakerOf(record.manufacturer);
    details.usbId = UsbIdOf(record.hardwareIds);
    if (details.usbId.empty()) details.usbId = UsbIdOf(record.instanceIds);
    details.serialNumber = UsbSerialNumberOf(record.instanceIds);
    const std::string description = !record.friendlyName.empty()
                                        ? WithoutPortName(record.friendlyName, record.portName)
                                        : record.deviceDescription;
    take(record.portName, description, details);
  }
  for (const SerialCommEntry& entry : sources.serialComm) take(entry.portName, entry.device, {});
  for (const DosDeviceEntry& entry : sources.dosDevices) take(entry.name, entry.target, {});

  std::vector<SerialDevice> devices;
  devices.reserve(ports.size());
  for (auto& [number, found] : ports) {
    devices.push_back(SerialDevice{ComDevicePath(number), std::move(found.description),
                                   std::move(found.details)});
  }
  return devices;
}

}  // namespace k4950::serial
