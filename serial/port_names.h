// Port names: how "COMn:" designates a serial device on this machine, and
// which serial devices there are.
//
// On Linux "COMn:" resolves, in this order, to
//  1. a link named COMn in the per-user ports directory (RuntimePortsDir()),
//     which the simulator uses to appear as a COM port; the directory is
//     ignored unless it belongs to the user and is private to them;
//  2. otherwise the n-th serial device present (DiscoverSerialDevices()).
// On Windows "COMn:" opens \\.\COMn, which also works above COM9.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "serial/serial_port.h"

namespace k4950::serial {

inline constexpr int kFirstComPort = 1;
inline constexpr int kLastComPort = 256;

// The port number of "COMn:" or "COMn" (n from 1 to 256, in decimal without
// leading zeros, "COM" in capitals); nothing for any other text.
std::optional<int> ParseComName(std::string_view name);

// "COMn" for a port number.
std::string ComEntryText(int number);

struct SerialDevice {
  std::string path;         // "/dev/ttyUSB0"
  std::string description;  // "FTDI FT232R USB UART" for USB devices, else the driver or ""
};

// The serial devices present, in a stable order: real ttyS UARTs (placeholder
// nodes without hardware skipped), then ttyUSB, ttyACM, ttyAMA and the other
// serial drivers, each by number.
std::vector<SerialDevice> DiscoverSerialDevices();
// The same from another sysfs tree (tests build a fake one); the device paths
// are still under /dev.
std::vector<SerialDevice> DiscoverSerialDevices(const std::filesystem::path& sysfsRoot);

// $XDG_RUNTIME_DIR/k4950/ports, or a private directory under the temporary
// directory when XDG_RUNTIME_DIR is not set.
std::filesystem::path RuntimePortsDir();

// The description of a port that a link in RuntimePortsDir() designates.
inline constexpr std::string_view kRegisteredDescription = "registered";

struct PortResolution {
  std::string device;       // the path to open
  std::string description;  // the device's description, or "registered" for a link
};

// What "COMn:" designates now, if anything.
std::optional<PortResolution> ResolveComPort(int number);
// The same against devices found once, for callers that resolve many names
// (the dialog's 256 entries, the ports command): the link first, then the
// n-th of `devices`.
std::optional<PortResolution> ResolveComPort(int number, const std::vector<SerialDevice>& devices);

// What the name given to the link designates: a COM name as above or, on
// POSIX, a device path (a name that begins with "/").
std::optional<PortResolution> ResolvePortName(std::string_view name);

// Makes COMn designate `device` for this user (the simulator's --register),
// creating the private ports directory if need be.
bool RegisterComPort(int number, const std::string& device, OsError& error);
void UnregisterComPort(int number, const std::string& device);

// A tooltip for the dialog's port list: "/dev/ttyUSB0, FTDI FT232R USB UART",
// "/dev/pts/3 (registered)", or "COM5 designates no serial device".
std::string DescribeComPort(int number);
std::string DescribeComPort(int number, const std::vector<SerialDevice>& devices);

}  // namespace k4950::serial
