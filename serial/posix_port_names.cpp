// Port naming on Linux: links in the per-user ports directory, and the serial
// devices that sysfs lists.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <tuple>

#include "serial/port_names.h"
#include "serial/posix_fd.h"

namespace k4950::serial {

namespace fs = std::filesystem;

namespace {

// --- The ports directory ---

// Opens `dir` if it is a real directory (not a link to one) that belongs to
// this user and that no one else may read or write: a link in it can then
// only have been made by the user. Sets `error` when it is not.
UniqueFd OpenPrivateDir(const fs::path& dir, OsError& error) {
  UniqueFd fd(RetryOnEintr(
      [&] { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
  if (!fd) {
    error = MakeOsError(errno, dir.string());
    return fd;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) < 0) {
    error = MakeOsError(errno, dir.string());
    return UniqueFd();
  }
  if (st.st_uid != ::geteuid() || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    error = MakeOsError(EPERM, dir.string() + " must belong to you and be private (mode 0700)");
    return UniqueFd();
  }
  return fd;
}

// The device that the user's link COMn names, if the link is sound and the
// device is there. A link left by a simulator that died names a device that
// has gone, and designates nothing.
std::optional<std::string> RegisteredDevice(int number) {
  OsError ignored;
  UniqueFd dir = OpenPrivateDir(RuntimePortsDir(), ignored);
  if (!dir) return std::nullopt;
  const std::string name = ComEntryText(number);
  struct stat link {};
  if (::fstatat(dir.get(), name.c_str(), &link, AT_SYMLINK_NOFOLLOW) < 0 ||
      !S_ISLNK(link.st_mode) || link.st_uid != ::geteuid()) {
    return std::nullopt;
  }
  char target[PATH_MAX];
  ssize_t length = ::readlinkat(dir.get(), name.c_str(), target, sizeof target);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target || target[0] != '/') {
    return std::nullopt;
  }
  std::string device(target, static_cast<std::size_t>(length));
  struct stat node {};
  if (::stat(device.c_str(), &node) < 0 || !S_ISCHR(node.st_mode)) return std::nullopt;
  return device;
}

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

// "FTDI FT232R USB UART" for a USB device: its maker and product, from the
// first directory above the tty's device that has them. Otherwise the name
// of the device's driver, past the serial core's own "port" and "ctrl"
// devices.
std::string DescribeDevice(const fs::path& device, const fs::path& devicesRoot) {
  for (fs::path dir = device; IsWithin(dir, devicesRoot); dir = dir.parent_path()) {
    auto maker = ReadAttribute(dir / "manufacturer");
    auto product = ReadAttribute(dir / "product");
    if (maker && product) return *maker + " " + *product;
    if (maker || product) return maker ? *maker : *product;
  }
  std::error_code ec;
  for (fs::path dir = device; IsWithin(dir, devicesRoot); dir = dir.parent_path()) {
    fs::path driver = fs::read_symlink(dir / "driver", ec);
    if (ec) continue;
    std::string name = driver.filename().string();
    if (name != "port" && name != "ctrl") return name;
  }
  return "";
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
};

std::optional<Candidate> Classify(const fs::path& ttyDir) {
  std::string name = ttyDir.filename().string();
  auto [prefix, number] = SplitName(name);
  std::error_code ec;
  std::optional<fs::path> device;
  fs::path resolved = fs::canonical(ttyDir / "device", ec);
  if (!ec) device = resolved;
  if (number < 0) return std::nullopt;
  if (prefix == "ttyS") {
    if (!IsRealUart(ttyDir, device)) return std::nullopt;
    return Candidate{0, prefix, number, name, device.value_or(fs::path())};
  }
  // Virtual consoles, pseudo-terminals and the like have no device behind them.
  if (!device || prefix == "tty") return std::nullopt;
  int group = prefix == "ttyUSB" ? 1 : prefix == "ttyACM" ? 2 : prefix == "ttyAMA" ? 3 : 4;
  return Candidate{group, prefix, number, name, *device};
}

}  // namespace

std::vector<SerialDevice> DiscoverSerialDevices(const fs::path& sysfsRoot) {
  std::error_code ec;
  std::vector<Candidate> found;
  for (const auto& entry : fs::directory_iterator(sysfsRoot / "class" / "tty", ec)) {
    if (auto candidate = Classify(entry.path())) found.push_back(std::move(*candidate));
  }
  std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    return std::tie(a.group, a.prefix, a.number, a.name) <
           std::tie(b.group, b.prefix, b.number, b.name);
  });
  fs::path devicesRoot = fs::weakly_canonical(sysfsRoot / "devices", ec);
  std::vector<SerialDevice> devices;
  devices.reserve(found.size());
  for (const Candidate& c : found) {
    devices.push_back(SerialDevice{"/dev/" + c.name, DescribeDevice(c.device, devicesRoot)});
  }
  return devices;
}

std::vector<SerialDevice> DiscoverSerialDevices() { return DiscoverSerialDevices("/sys"); }

fs::path RuntimePortsDir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return fs::path(runtime) / "k4950" / "ports";
  return fs::path("/tmp") / ("k4950-" + std::to_string(::geteuid())) / "ports";
}

std::optional<PortResolution> ResolveComPort(int number, const std::vector<SerialDevice>& devices) {
  if (number < kFirstComPort || number > kLastComPort) return std::nullopt;
  if (auto device = RegisteredDevice(number)) {
    return PortResolution{*device, std::string(kRegisteredDescription)};
  }
  auto index = static_cast<std::size_t>(number - kFirstComPort);
  if (index >= devices.size()) return std::nullopt;
  return PortResolution{devices[index].path, devices[index].description};
}

std::optional<PortResolution> ResolveComPort(int number) {
  return ResolveComPort(number, DiscoverSerialDevices());
}

std::optional<PortResolution> ResolvePortName(std::string_view name) {
  if (name.starts_with('/')) return PortResolution{std::string(name), ""};
  auto number = ParseComName(name);
  if (!number) return std::nullopt;
  return ResolveComPort(*number);
}

bool RegisterComPort(int number, const std::string& device, OsError& error) {
  if (number < kFirstComPort || number > kLastComPort || !device.starts_with('/')) {
    error = MakeOsError(EINVAL, "cannot register " + device + " as COM" + std::to_string(number));
    return false;
  }
  const fs::path ports = RuntimePortsDir();
  // Both levels are made private to the user; one that exists already must
  // be so, or another user could place links in it or swap it.
  UniqueFd dir;
  for (const fs::path& level : {ports.parent_path(), ports}) {
    if (::mkdir(level.c_str(), 0700) < 0 && errno != EEXIST) {
      error = MakeOsError(errno, level.string());
      return false;
    }
    dir = OpenPrivateDir(level, error);
    if (!dir) return false;
  }
  const std::string name = ComEntryText(number);
  const std::string temporary = name + "." + std::to_string(::getpid()) + ".new";
  ::unlinkat(dir.get(), temporary.c_str(), 0);
  // Made beside the final name and renamed over it, so that a reader sees the
  // old link or the new one, never none.
  if (::symlinkat(device.c_str(), dir.get(), temporary.c_str()) < 0) {
    error = MakeOsError(errno, (ports / temporary).string());
    return false;
  }
  if (::renameat(dir.get(), temporary.c_str(), dir.get(), name.c_str()) < 0) {
    error = MakeOsError(errno, (ports / name).string());
    ::unlinkat(dir.get(), temporary.c_str(), 0);
    return false;
  }
  return true;
}

void UnregisterComPort(int number, const std::string& device) {
  if (number < kFirstComPort || number > kLastComPort) return;
  OsError ignored;
  UniqueFd dir = OpenPrivateDir(RuntimePortsDir(), ignored);
  if (!dir) return;
  // Only our own registration: another simulator may have taken the name
  // since.
  const std::string name = ComEntryText(number);
  char target[PATH_MAX];
  ssize_t length = ::readlinkat(dir.get(), name.c_str(), target, sizeof target);
  if (length <= 0 || std::string_view(target, static_cast<std::size_t>(length)) != device) return;
  ::unlinkat(dir.get(), name.c_str(), 0);
}

}  // namespace k4950::serial
