// Port naming on Linux: the serial devices that sysfs lists, the system
// consoles that are left out of them, and what a name designates (the
// user's links are linux_port_registry.cpp's).
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <system_error>
#include <tuple>

#include "os/posix_fd.h"
#include "serial/port_names.h"
#include "serial/network_names.h"

namespace k4950::serial {

namespace fs = std::filesystem;

namespace {

// --- sysfs ---

std::optional<std::string> ReadAttribute(const fs::path& file) {
  std::ifstream in(file);
  std::string value;
  if (!in || !std::getline(in, value)) return std::nullopt;
  while (!value.empty() && (value.back() == ' ' || value.back() == '\r')) value.pop_back();
  return value;
}

bool IsWithin(const fs::path& dir, const fs::path& root) {
  auto [rootEnd, dirIt] = std::mismatch(root.begin(), root.end(), dir.begin(), dir.end());
  return rootEnd == root.end() && dirIt != dir.end();
}

struct Hardware {
  std::string description;
  DeviceDetails details;
};

// What is behind a tty's device. For a USB adapter, the first directory
// above the tty's device that names a maker, a product or a vendor is the
// USB device (below it are the interface and the serial driver's port,
// which name none): "FTDI FT232R USB UART", with its ids and serial number.
// Otherwise the description is the name of the device's driver, past the
// serial core's own "port" and "ctrl" devices.
Hardware DescribeDevice(const fs::path& device, const fs::path& devicesRoot) {
  Hardware hardware;
  for (fs::path dir = device; IsWithin(dir, devicesRoot); dir = dir.parent_path()) {
    auto maker = ReadAttribute(dir / "manufacturer");
    auto product = ReadAttribute(dir / "product");
    auto vendor = ReadAttribute(dir / "idVendor");
    if (!maker && !product && !vendor) continue;
    DeviceDetails& details = hardware.details;
    details.maker = maker.value_or("");
    details.product = product.value_or("");
    auto productId = ReadAttribute(dir / "idProduct");
    if (vendor && productId && !vendor->empty() && !productId->empty()) {
      details.usbId = *vendor + ":" + *productId;
    }
    details.serialNumber = ReadAttribute(dir / "serial").value_or("");
    hardware.description = details.maker;
    if (!details.maker.empty() && !details.product.empty()) hardware.description += " ";
    hardware.description += details.product;
    break;
  }
  if (!hardware.description.empty()) return hardware;
  std::error_code ec;
  for (fs::path dir = device; IsWithin(dir, devicesRoot); dir = dir.parent_path()) {
    fs::path driver = fs::read_symlink(dir / "driver", ec);
    if (ec) continue;
    std::string name = driver.filename().string();
    if (name != "port" && name != "ctrl") {
      hardware.description = name;
      break;
    }
  }
  return hardware;
}

// The links that udev makes in /dev/serial/by-id, by the name under /dev of
// the device each leads to ("ttyUSB0"; the first link by name where several
// lead to one). Their names are made of the adapter's maker, product and
// serial number, so they survive replugging.
std::map<std::string, std::string> StablePaths(const SystemRoots& roots) {
  const fs::path byId = roots.dev / "serial" / "by-id";
  std::error_code ec;
  std::vector<fs::path> links;
  for (const auto& entry : fs::directory_iterator(byId, ec)) {
    if (entry.is_symlink(ec)) links.push_back(entry.path());
  }
  std::sort(links.begin(), links.end());
  const fs::path devRoot = roots.dev.lexically_normal();
  std::map<std::string, std::string> paths;
  for (const fs::path& link : links) {
    const fs::path target = fs::read_symlink(link, ec);
    if (ec) continue;
    // Read as written ("../../ttyUSB0"), not followed: in a test's tree the
    // device it names is not there.
    const fs::path device = (target.is_absolute() ? target : byId / target)
                                .lexically_normal()
                                .lexically_relative(devRoot);
    if (device.empty() || *device.begin() == "..") continue;
    paths.emplace(device.generic_string(), "/dev/serial/by-id/" + link.filename().string());
  }
  return paths;
}

// Splits "ttyUSB12" into "ttyUSB" and 12; the number is -1 when there is none.
std::pair<std::string, long> SplitName(const std::string& name) {
  std::size_t digits = name.size();
  while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') digits--;
  if (digits == name.size() || name.size() - digits > 9) return {name, -1};
  return {name.substr(0, digits), std::stol(name.substr(digits))};
}

// Placeholder ttyS nodes, which the 8250 driver creates whether or not there
// is a UART behind them, report the port type 0 (unknown).
bool IsRealUart(const fs::path& ttyDir, const std::optional<fs::path>& device) {
  if (auto type = ReadAttribute(ttyDir / "type")) return *type != "0" && !type->empty();
  return device && device->filename() != "serial8250";
}

struct Candidate {
  int group;  // the order of the kinds: ttyS, ttyUSB, ttyACM, ttyAMA, the rest
  std::string prefix;
  long number;
  std::string name;
  fs::path device;
  std::optional<dev_t> node;  // the device number, from the tty's `dev`
  bool placeholder = false;   // a ttyS node with no UART behind it
};

// "4:64" as sysfs and /proc/consoles write device numbers.
std::optional<dev_t> ParseDeviceNumber(const std::string& text) {
  unsigned major = 0, minor = 0;
  char colon = 0;
  std::istringstream in(text);
  if (!(in >> major >> colon >> minor) || colon != ':') return std::nullopt;
  return makedev(major, minor);
}

std::optional<dev_t> TtyDeviceNumber(const fs::path& ttyDir) {
  auto text = ReadAttribute(ttyDir / "dev");
  return text ? ParseDeviceNumber(*text) : std::nullopt;
}

std::optional<Candidate> Classify(const fs::path& ttyDir) {
  std::string name = ttyDir.filename().string();
  auto [prefix, number] = SplitName(name);
  std::error_code ec;
  std::optional<fs::path> device;
  fs::path resolved = fs::canonical(ttyDir / "device", ec);
  if (!ec) device = resolved;
  if (number < 0) return std::nullopt;
  if (prefix == "ttyS") {
    return Candidate{0,
                     prefix,
                     number,
                     name,
                     device.value_or(fs::path()),
                     TtyDeviceNumber(ttyDir),
                     !IsRealUart(ttyDir, device)};
  }
  // Virtual consoles, pseudo-terminals and the like have no device behind them.
  if (!device || prefix == "tty") return std::nullopt;
  int group = prefix == "ttyUSB" ? 1 : prefix == "ttyACM" ? 2 : prefix == "ttyAMA" ? 3 : 4;
  return Candidate{group, prefix, number, name, *device, TtyDeviceNumber(ttyDir)};
}

// --- Consoles ---

// The active system consoles, by device number and by name.
struct Consoles {
  std::map<dev_t, std::string> byNumber;  // the number's tty name ("ttyS0")
  std::set<std::string> names;

  bool Has(const std::string& name, std::optional<dev_t> node) const {
    return names.count(name) != 0 || (node && byNumber.count(*node) != 0);
  }
};

// /proc/consoles has a line per console the kernel writes to:
//   "ttyS0                -W- (EC  p a)    4:64"
// 'E' among the flags in brackets marks one that is enabled. The kernel's own
// list of the active ones, console/active in sysfs, names them ("tty0 ttyS0").
Consoles ActiveConsoles(const SystemRoots& roots) {
  Consoles consoles;
  // /dev/console leads to whichever they are.
  consoles.byNumber.emplace(makedev(5, 1), "console");
  std::ifstream proc(roots.proc / "consoles");
  for (std::string line; std::getline(proc, line);) {
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    const auto open = line.find('('), close = line.find(')');
    if (name.empty() || open == std::string::npos || close == std::string::npos || close < open ||
        line.substr(open, close - open).find('E') == std::string::npos) {
      continue;
    }
    consoles.names.insert(name);
    std::istringstream rest(line.substr(close + 1));
    std::string number;
    rest >> number;
    if (auto node = ParseDeviceNumber(number)) consoles.byNumber.emplace(*node, name);
  }
  const fs::path ttyClass = roots.sysfs / "class" / "tty";
  std::ifstream active(ttyClass / "console" / "active");
  for (std::string name; active >> name;) {
    consoles.names.insert(name);
    if (auto node = TtyDeviceNumber(ttyClass / name)) consoles.byNumber.emplace(*node, name);
  }
  return consoles;
}

// The serial ports' ttys, in order, each with its device number; only the
// ttyS ones when `onlyTtyS` (the only kind that can be a placeholder).
std::vector<Candidate> FindCandidates(const SystemRoots& roots, bool onlyTtyS = false) {
  std::error_code ec;
  std::vector<Candidate> found;
  for (const auto& entry : fs::directory_iterator(roots.sysfs / "class" / "tty", ec)) {
    if (onlyTtyS && SplitName(entry.path().filename().string()).first != "ttyS") continue;
    if (auto candidate = Classify(entry.path())) found.push_back(std::move(*candidate));
  }
  std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    return std::tie(a.group, a.prefix, a.number, a.name) <
           std::tie(b.group, b.prefix, b.number, b.name);
  });
  return found;
}

struct Discovery {
  std::vector<SerialDevice> ports;
  std::vector<SerialDevice> consoles;
  std::vector<SerialDevice> placeholders;
};

Discovery Discover(const SystemRoots& roots) {
  const std::vector<Candidate> found = FindCandidates(roots);
  const Consoles consoles = ActiveConsoles(roots);
  std::error_code ec;
  fs::path devicesRoot = fs::weakly_canonical(roots.sysfs / "devices", ec);
  const auto stablePaths = StablePaths(roots);
  Discovery discovery;
  for (const Candidate& c : found) {
    Hardware hardware = DescribeDevice(c.device, devicesRoot);
    if (auto stable = stablePaths.find(c.name); stable != stablePaths.end()) {
      hardware.details.stablePath = stable->second;
    }
    SerialDevice device{"/dev/" + c.name, std::move(hardware.description),
                        std::move(hardware.details)};
    // A console's node may be a placeholder's too (console=ttyS3 without
    // the port): it is the console that matters.
    auto& list = consoles.Has(c.name, c.node) ? discovery.consoles
                 : c.placeholder              ? discovery.placeholders
                                              : discovery.ports;
    list.push_back(std::move(device));
  }
  return discovery;
}

// The one of `candidates` that `device` is or leads to: by its device
// number, or by its name for a node whose number sysfs does not give.
const Candidate* FindNode(const std::string& device, const std::vector<Candidate>& candidates) {
  struct stat node {};
  if (::stat(device.c_str(), &node) == 0 && S_ISCHR(node.st_mode)) {
    for (const Candidate& c : candidates) {
      if (c.node && *c.node == node.st_rdev) return &c;
    }
  }
  for (const Candidate& c : candidates) {
    if (!c.node && device == "/dev/" + c.name) return &c;
  }
  return nullptr;
}

}  // namespace

std::vector<SerialDevice> DiscoverSerialDevices(const SystemRoots& roots) {
  return Discover(roots).ports;
}

std::vector<SerialDevice> DiscoverConsoles(const SystemRoots& roots) {
  return Discover(roots).consoles;
}

std::vector<SerialDevice> DiscoverPlaceholders(const SystemRoots& roots) {
  return Discover(roots).placeholders;
}

std::optional<std::string> PlaceholderRefusal(const std::string& device, const SystemRoots& roots) {
  // Every port opened asks this: the other ttys (dozens of consoles and
  // pseudo-terminals, each a path resolved through sysfs) are not looked at.
  std::vector<Candidate> placeholders = FindCandidates(roots, true);
  std::erase_if(placeholders, [](const Candidate& c) { return !c.placeholder; });
  const Candidate* found = FindNode(device, placeholders);
  if (found == nullptr) return std::nullopt;
  std::string refusal = "no UART behind " + device;
  if (device != "/dev/" + found->name) refusal += " (/dev/" + found->name + ")";
  return refusal;
}

std::optional<std::string> SystemConsoleRefusal(const std::string& device,
                                                const SystemRoots& roots) {
  struct stat node {};
  const Consoles consoles = ActiveConsoles(roots);
  std::string console;
  if (::stat(device.c_str(), &node) == 0 && S_ISCHR(node.st_mode)) {
    if (auto found = consoles.byNumber.find(node.st_rdev); found != consoles.byNumber.end()) {
      console = found->second;
    }
  }
  // By name too, for a console whose number neither list gave.
  const std::string name = fs::path(device).filename().string();
  if (console.empty() && device == "/dev/" + name && consoles.names.count(name) != 0) {
    console = name;
  }
  if (console.empty()) return std::nullopt;
  std::string refusal = device + " is the system console";
  if (device != "/dev/" + console) refusal += " (/dev/" + console + ")";
  return refusal;
}

std::optional<PortResolution> ResolveComPort(int number, const std::vector<SerialDevice>& devices) {
  if (number < kFirstComPort || number > kLastComPort) return std::nullopt;
  const ComLink link = InspectComLink(number);
  if (link.verdict == LinkVerdict::Followed) {
    return PortResolution{link.target, std::string(kRegisteredDescription), {}};
  }
  // A registration that may be there is never taken for the n-th device.
  if (link.verdict == LinkVerdict::LookupFailed) return std::nullopt;
  auto index = static_cast<std::size_t>(number - kFirstComPort);
  if (index >= devices.size()) return std::nullopt;
  const SerialDevice& device = devices[index];
  return PortResolution{device.path, device.description, device.details};
}

std::optional<PortResolution> ResolveComPort(int number) {
  return ResolveComPort(number, DiscoverSerialDevices());
}

std::optional<PortResolution> ResolvePortName(std::string_view name, const SystemRoots& roots) {
  if (IsNetworkPortName(name)) return ResolveNetworkPortName(name);
  if (name.starts_with('/')) return PortResolution{std::string(name), "", {}};
  auto number = ParseComName(name);
  if (!number) return std::nullopt;
  return ResolveComPort(*number, DiscoverSerialDevices(roots));
}

}  // namespace k4950::serial
