// Port names: how "COMn:" designates a serial device on this machine, and
// which serial devices there are.
//
// On Linux "COMn:" resolves, in this order, to
//  1. a link named COMn in the per-user ports directory (RuntimePortsDir()),
//     which the simulator uses to appear as a COM port; the directory is
//     ignored unless it belongs to the user and is private to them, and the
//     link counts only while the program that made it is alive: it holds an
//     advisory lock on COMn.lock beside the link, which the kernel releases
//     when it dies. A link whose lock no one holds is stale and is removed,
//     never followed (its pseudo-terminal's number is soon someone else's);
//  2. otherwise the n-th serial device present (DiscoverSerialDevices()).
// An active system console is never a COM port, and is refused even by path
// or through a link.
// On Windows "COMn:" opens \\.\COMn, which also works above COM9.
//
// Every change in the ports directory, and every look that may remove a
// stale link, happens under an exclusive lock on the directory itself, held
// for a few system calls. So a look never sees a registration half made, and
// a COMn.lock is held outside that lock only by a live registration.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "serial/serial_port.h"

namespace k4950::serial {

inline constexpr int kFirstComPort = 1;
inline constexpr int kLastComPort = 256;

// The port number of "COMn:" or "COMn" (n from 1 to 256, in decimal without
// leading zeros, "COM" in any case: "com3" is COM3); nothing for any other
// text.
std::optional<int> ParseComName(std::string_view name);

// Why `name` cannot name a port, whatever is plugged in: it is none of a COM
// name, a device path (absolute on POSIX, "\\.\NAME" on Windows) or a
// well-formed network name. Nothing for a name that can.
std::optional<std::string> PortNameProblem(std::string_view name);

// "COMn" for a port number.
std::string ComEntryText(int number);

// What the system tells of the hardware behind a serial device, so that a
// technician can pick out an adapter; each is empty where it says nothing
// (a UART on the board, a pseudo-terminal, Windows).
struct DeviceDetails {
  std::string maker;         // the USB device's manufacturer string: "FTDI"
  std::string product;       // its product string: "FT232R USB UART"
  std::string usbId;         // vendor and product id as lsusb writes them: "0403:6001"
  std::string serialNumber;  // its serial number string: "A50285BI"
  // The device's name under /dev/serial/by-id, which stays the same
  // whichever socket the adapter is plugged into:
  // "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0".
  std::string stablePath;

  friend bool operator==(const DeviceDetails&, const DeviceDetails&) = default;
};

struct SerialDevice {
  std::string path;         // "/dev/ttyUSB0"
  std::string description;  // "FTDI FT232R USB UART" for USB devices, else the driver or ""
  DeviceDetails details;
};

// Where the system describes its devices. Tests point these at a fake tree;
// device paths are still named under /dev.
struct SystemRoots {
  std::filesystem::path sysfs = "/sys";
  std::filesystem::path proc = "/proc";
  std::filesystem::path dev = "/dev";  // where /dev/serial/by-id is looked for
};

// The serial devices present, in a stable order: real ttyS UARTs (placeholder
// nodes without hardware skipped), then ttyUSB, ttyACM, ttyAMA and the other
// serial drivers, each by number. Active system consoles are left out.
std::vector<SerialDevice> DiscoverSerialDevices(const SystemRoots& roots = {});

// The serial devices left out of DiscoverSerialDevices() because they are
// active system consoles (listed in /proc/consoles as enabled, or in
// /sys/class/tty/console/active): on servers and virtual machines the first
// UART is often the kernel's console and the login behind it.
std::vector<SerialDevice> DiscoverConsoles(const SystemRoots& roots = {});

// "/dev/ttyS0 is the system console" when `device` (or the node it leads
// to) is an active system console; nothing otherwise.
std::optional<std::string> SystemConsoleRefusal(const std::string& device,
                                                const SystemRoots& roots = {});

// The ttyS nodes left out of DiscoverSerialDevices() because no UART is
// behind them: the 8250 driver makes a number of nodes (four on most
// kernels) whether or not the machine has the ports, and sysfs gives their
// port type as 0, unknown. Opening one fails with a bare I/O error.
std::vector<SerialDevice> DiscoverPlaceholders(const SystemRoots& roots = {});

// "no UART behind /dev/ttyS2" when `device` (or the node it leads to) is
// such a placeholder; nothing otherwise.
std::optional<std::string> PlaceholderRefusal(const std::string& device,
                                              const SystemRoots& roots = {});

// $XDG_RUNTIME_DIR/k4950/ports, or a private directory under the temporary
// directory when XDG_RUNTIME_DIR is not set.
std::filesystem::path RuntimePortsDir();

// The description of a port that a link in RuntimePortsDir() designates.
inline constexpr std::string_view kRegisteredDescription = "registered";

struct PortResolution {
  std::string device;       // the path to open
  std::string description;  // the device's description, or "registered" for a link
  DeviceDetails details;    // empty for a link and for a device named by its path
};

// What "COMn:" designates now, if anything.
std::optional<PortResolution> ResolveComPort(int number);
// The same against devices found once, for callers that resolve many names
// (the dialog's 256 entries, the ports command): the link first, then the
// n-th of `devices`.
std::optional<PortResolution> ResolveComPort(int number, const std::vector<SerialDevice>& devices);

// What the name given to the link designates: a COM name as above, on
// POSIX a device path (a name that begins with "/"), or on every system a
// serial server on the network (network_names.h): the device is then the
// name in one spelling, and the description the kind of server.
std::optional<PortResolution> ResolvePortName(std::string_view name, const SystemRoots& roots = {});

// The same for a network port name alone: nothing for any other name, and
// for a network name that is malformed.
std::optional<PortResolution> ResolveNetworkPortName(std::string_view name);

// What became of the user's link COMn when it was last looked at.
enum class LinkVerdict {
  Absent,               // there is no link COMn
  Followed,             // COMn designates `target`
  FolderNotSafe,        // the ports directory is not the user's alone
  NotALink,             // COMn is something else than a symbolic link
  NotTheUsers,          // the link belongs to another user
  Relative,             // the link's target is not an absolute path
  NotACharacterDevice,  // the target is missing or no device
  Stale,                // no live program holds its lock (removed when it can be tested)
  LookupFailed,         // the system would not say (too many open files, say): the name is refused
};

struct ComLink {
  LinkVerdict verdict = LinkVerdict::Absent;
  std::string target;  // what the link names, when there is one
  std::string reason;  // why it was not followed: "/run/user/1000/k4950/ports is not private"
};

// Looks at the user's link COMn as ResolveComPort() does, removing it (and
// its lock) when it is stale.
ComLink InspectComLink(int number);

// COMn designating a device for this user for as long as the object lives
// (the simulator's --register): it holds the lock that makes the link count.
// The link and its lock go with the object; if the process dies first, the
// kernel releases the lock and the link is stale from then on.
class [[nodiscard]] ComPortRegistration {
 public:
  ComPortRegistration() = default;
  ComPortRegistration(ComPortRegistration&& other) noexcept;
  ComPortRegistration& operator=(ComPortRegistration&& other) noexcept;
  ComPortRegistration(const ComPortRegistration&) = delete;
  ComPortRegistration& operator=(const ComPortRegistration&) = delete;
  ~ComPortRegistration();

  explicit operator bool() const { return lock_ >= 0; }
  // Removes the link and its lock now.
  void Release();

 private:
  friend ComPortRegistration RegisterComPort(int, const std::string&, os::OsError&);

  int number_ = 0;
  std::string device_;
  std::string dir_;  // the ports directory it was made in
  int lock_ = -1;    // the descriptor that holds COMn.lock
};

// Makes COMn designate `device` for this user, creating the private ports
// directory if need be. Refused (EBUSY) while a live registration holds
// COMn; a stale one is replaced. An empty object, with `error` set, on
// failure.
ComPortRegistration RegisterComPort(int number, const std::string& device, os::OsError& error);

// A tooltip for the dialog's port list: "/dev/ttyUSB0, FTDI FT232R USB UART",
// "/dev/pts/3 (registered)", or "COM5 designates no serial device".
std::string DescribeComPort(int number);
std::string DescribeComPort(int number, const std::vector<SerialDevice>& devices);
// The same for what ResolveComPort() found, for a caller that needs more
// than one text of a name and resolves it once.
std::string DescribeResolution(int number, const std::optional<PortResolution>& resolution);

// What the dialog's opened port list shows for an entry: the name, what it
// designates and the device, "COM3 FT232R USB UART (ttyUSB0)" or
// "COM1 simulator (pts/3)"; the plain name ("COM5") when it designates
// nothing. A USB device is named by its product string, as the system log
// names it when it is plugged in; a link, which only the simulator makes,
// as the simulator.
std::string ComListText(int number, const std::vector<SerialDevice>& devices);
std::string ListTextOfResolution(int number, const std::optional<PortResolution>& resolution);

// "ttyUSB0" for "/dev/ttyUSB0", "pts/3" for "/dev/pts/3", "COM3" for
// "\\.\COM3": a device as a technician names it.
std::string ShortDeviceName(const std::string& device);

}  // namespace k4950::serial
