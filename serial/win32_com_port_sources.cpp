// The system calls behind com_port_sources.h: Plug and Play through
// SetupAPI, the SERIALCOMM key and the device namespace. Each source that
// cannot be read gives nothing, and the others still count: a list of ports
// has no failure a user could act on.
#include <windows.h>
// After windows.h, which they need.
#include <cfgmgr32.h>
#include <setupapi.h>

#include <algorithm>
#include <set>
#include <string_view>
#include <vector>

#include "os/win32_text.h"
#include "serial/com_port_sources.h"

namespace k4950::serial {

namespace {

// The Ports device class, {4D36E978-E325-11CE-BFC1-08002BE10318}, and the
// COM port device interface, {86E0D1E0-8089-11D0-9CE4-08003E301F73}: a USB
// modem or a Bluetooth link may offer the interface from another class.
constexpr GUID kPortsClass = {
    0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
constexpr GUID kComPortInterface = {
    0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};

// One string property, or each string of a list property.
std::vector<std::string> DeviceStrings(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
  DWORD type = 0;
  DWORD size = 0;
  ::SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, nullptr, 0, &size);
  if (size == 0 || (type != REG_SZ && type != REG_MULTI_SZ)) return {};
  std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 2, L'\0');
  if (!::SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type,
                                           reinterpret_cast<BYTE*>(buffer.data()), size, nullptr)) {
    return {};
  }
  std::vector<std::string> strings;
  for (const wchar_t* text = buffer.data(); *text != L'\0'; text += wcslen(text) + 1) {
    strings.push_back(os::Utf8FromWide(text));
    if (type == REG_SZ) break;
  }
  return strings;
}

std::string DeviceString(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
  auto strings = DeviceStrings(set, device, property);
  return strings.empty() ? std::string() : strings.front();
}

// A string value of an open key.
std::string RegistryString(HKEY key, const wchar_t* name) {
  DWORD type = 0;
  DWORD size = 0;
  if (::RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return {};
  }
  std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
  if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                         &size) != ERROR_SUCCESS) {
    return {};
  }
  return os::Utf8FromWide(buffer.data());
}

// The port name that the device's own registry key holds.
std::string PortNameOf(HDEVINFO set, SP_DEVINFO_DATA& device) {
  HKEY key = ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
  if (key == INVALID_HANDLE_VALUE) return {};
  std::string name = RegistryString(key, L"PortName");
  ::RegCloseKey(key);
  return name;
}

std::string InstanceIdOf(DEVINST node) {
  ULONG length = 0;
  if (::CM_Get_Device_ID_Size(&length, node, 0) != CR_SUCCESS) return {};
  std::vector<wchar_t> id(length + 1, L'\0');
  if (::CM_Get_Device_IDW(node, id.data(), length + 1, 0) != CR_SUCCESS) return {};
  return os::Utf8FromWide(id.data());
}

// The device's instance id and those above it, up to the root.
std::vector<std::string> InstanceIdsUp(DEVINST node) {
  std::vector<std::string> ids;
  for (int depth = 0; depth < 16; ++depth) {
    std::string id = InstanceIdOf(node);
    if (id.empty()) break;
    ids.push_back(std::move(id));
    DEVINST parent = 0;
    if (::CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) break;
    node = parent;
  }
  return ids;
}

// The present devices of one set, each once over every set read
// (`seen` holds their instance ids).
void ReadDeviceSet(const GUID& guid, DWORD flags, std::set<std::string>& seen,
                   std::vector<PnpPortRecord>& records) {
  HDEVINFO set = ::SetupDiGetClassDevsW(&guid, nullptr, nullptr, flags | DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD index = 0; ::SetupDiEnumDeviceInfo(set, index, &device); ++index) {
    PnpPortRecord record;
    record.instanceIds = InstanceIdsUp(device.DevInst);
    if (!record.instanceIds.empty() && !seen.insert(record.instanceIds.front()).second) continue;
    record.portName = PortNameOf(set, device);
    if (record.portName.empty()) continue;  // a printer port, or a port not set up yet
    record.friendlyName = DeviceString(set, device, SPDRP_FRIENDLYNAME);
    record.deviceDescription = DeviceString(set, device, SPDRP_DEVICEDESC);
    record.manufacturer = DeviceString(set, device, SPDRP_MFG);
    record.hardwareIds = DeviceStrings(set, device, SPDRP_HARDWAREID);
    records.push_back(std::move(record));
  }
  ::SetupDiDestroyDeviceInfoList(set);
}

std::vector<PnpPortRecord> ReadPnpPorts() {
  std::set<std::string> seen;
  std::vector<PnpPortRecord> records;
  ReadDeviceSet(kPortsClass, 0, seen, records);
  ReadDeviceSet(kComPortInterface, DIGCF_DEVICEINTERFACE, seen, records);
  return records;
}

std::vector<SerialCommEntry> ReadSerialComm() {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE,
                      &key) != ERROR_SUCCESS) {
    return {};
  }
  std::vector<SerialCommEntry> entries;
  std::vector<wchar_t> name(256);
  std::vector<wchar_t> data(64);
  for (DWORD index = 0;;) {
    DWORD nameLength = static_cast<DWORD>(name.size());
    DWORD dataSize = static_cast<DWORD>((data.size() - 1) * sizeof(wchar_t));
    DWORD type = 0;
    std::fill(data.begin(), data.end(), L'\0');
    const LONG status = ::RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type,
                                        reinterpret_cast<BYTE*>(data.data()), &dataSize);
    if (status == ERROR_MORE_DATA && name.size() < 32 * 1024) {
      // The same value again with more room.
      name.resize(name.size() * 2);
      data.resize(data.size() * 2);
      continue;
    }
    if (status != ERROR_SUCCESS) break;
    if (type == REG_SZ) {
      entries.push_back({os::Utf8FromWide(std::wstring_view(name.data(), nameLength)),
                         os::Utf8FromWide(data.data())});
    }
    ++index;
  }
  ::RegCloseKey(key);
  return entries;
}

// Every name in the device namespace that looks like a COM port's, with
// what it stands for; the list comes as NUL-separated names.
std::vector<DosDeviceEntry> ReadDosDevices() {
  std::vector<char> names(64 * 1024);
  DWORD length = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    length = ::QueryDosDeviceA(nullptr, names.data(), static_cast<DWORD>(names.size()));
    if (length != 0 || ::GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
    names.resize(names.size() * 4);
  }
  std::vector<DosDeviceEntry> entries;
  for (const char* name = names.data(); name < names.data() + length && *name != '\0';
       name += std::char_traits<char>::length(name) + 1) {
    if (!ParseComName(name) || std::string_view(name).ends_with(':')) continue;
    std::vector<char> target(1024);
    if (::QueryDosDeviceA(name, target.data(), static_cast<DWORD>(target.size())) == 0) {
      target[0] = '\0';
    }
    entries.push_back({name, target.data()});  // the first of its targets
  }
  return entries;
}

}  // namespace

ComPortSources ReadComPortSources() { return {ReadPnpPorts(), ReadSerialComm(), ReadDosDevices()}; }

}  // namespace k4950::serial
