// The machine that the port-naming tests run against: a fake sysfs tree, a
// fake /proc for its consoles, and a private XDG_RUNTIME_DIR for the user's
// links, all in a temporary directory of the test's own.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/ports_command.h"
#include "serial/port_names.h"

namespace k4950::testing {

namespace fs = std::filesystem;
using serial::SerialDevice;

// A fake sysfs tree laid out as the kernel lays out the real one: devices
// under devices/, and class/tty/<name> a link to the tty's directory, whose
// `device` links to the hardware behind it.
class FakeSysfs {
 public:
  explicit FakeSysfs(const fs::path& root) : root_(root) {
    fs::create_directories(root_ / "class" / "tty");
  }
  const fs::path& root() const { return root_; }

  // A tty at devices/<parent>/tty/<name>; `parent` empty for a virtual one.
  // `dev` is its device number as sysfs writes it ("4:64"), if it has one.
  fs::path AddTty(const std::string& name, const std::string& parent, const std::string& dev = "") {
    fs::path dir = root_ / "devices" / (parent.empty() ? "virtual" : parent) / "tty" / name;
    fs::create_directories(dir);
    if (!dev.empty()) Write(dir / "dev", dev);
    if (!parent.empty()) fs::create_directory_symlink("../..", dir / "device");
    fs::create_directory_symlink(fs::relative(dir, root_ / "class" / "tty"),
                                 root_ / "class" / "tty" / name);
    return dir;
  }
  void Write(const fs::path& file, const std::string& value) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << value << "\n";
  }
  void SetDriver(const std::string& device, const std::string& driver) {
    fs::path target = root_ / "bus" / "drivers" / driver;
    fs::create_directories(target);
    fs::create_directory_symlink(target, root_ / "devices" / device / "driver");
  }

 private:
  fs::path root_;
};

class PortNames : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "k4950-names-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    temp_ = pattern;
    fs::create_directories(temp_ / "runtime");
    fs::permissions(temp_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    if (saved) savedRuntime_ = saved;
    ::setenv("XDG_RUNTIME_DIR", (temp_ / "runtime").c_str(), 1);
    sysfs_.emplace(temp_ / "sys");
    fs::create_directories(temp_ / "proc");
    roots_ = {temp_ / "sys", temp_ / "proc"};
    BuildMachine();
  }
  void TearDown() override {
    if (savedRuntime_) {
      ::setenv("XDG_RUNTIME_DIR", savedRuntime_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    std::error_code ec;
    fs::remove_all(temp_, ec);
  }

  // A machine with one real UART among placeholders, three USB adapters on
  // one FTDI chip's ports and a CDC modem, a Raspberry Pi UART, a device of
  // another serial driver, and consoles and terminals that are no ports.
  void BuildMachine() {
    FakeSysfs& s = *sysfs_;
    s.Write(s.AddTty("ttyS1", "platform/serial8250", "4:65") / "type", "0");
    s.Write(s.AddTty("ttyS0", "pnp0/00:04", "4:64") / "type", "4");
    s.SetDriver("pnp0/00:04", "serial");
    s.AddTty("ttyS2", "platform/serial8250");  // no type: placeholder by its device
    s.Write(s.root() / "devices/pci0/usb1/1-1/manufacturer", "FTDI");
    s.Write(s.root() / "devices/pci0/usb1/1-1/product", "FT232R USB UART");
    for (const char* port : {"ttyUSB10", "ttyUSB0", "ttyUSB2"}) {
      s.AddTty(port, std::string("pci0/usb1/1-1/1-1:1.0/") + port);
    }
    s.Write(s.root() / "devices/pci0/usb1/1-2/manufacturer", "Raspberry Pi");
    s.Write(s.root() / "devices/pci0/usb1/1-2/product", "Pico");
    s.AddTty("ttyACM0", "pci0/usb1/1-2/1-2:1.0", "166:0");
    s.AddTty("ttyAMA0", "platform/fe201000.serial");
    s.SetDriver("platform/fe201000.serial", "uart-pl011");
    s.AddTty("ttyXR3", "platform/xr.0");
    s.SetDriver("platform/xr.0", "xr_serial");
    for (const char* virt : {"tty0", "tty1", "console", "ptmx", "ttyp0"}) s.AddTty(virt, "");
    s.AddTty("tty5", "platform/vt");  // a console with a device is still no port
  }
  void WriteProcConsoles(const std::string& text) {
    std::ofstream(temp_ / "proc" / "consoles") << text;
  }

  std::vector<SerialDevice> Devices() { return serial::DiscoverSerialDevices(roots_); }
  std::vector<std::string> Paths(const std::vector<SerialDevice>& devices) {
    std::vector<std::string> paths;
    for (const SerialDevice& d : devices) paths.push_back(d.path);
    return paths;
  }
  std::string Ports() {
    std::ostringstream out;
    EXPECT_EQ(cli::RunPortsCommand(out, roots_), 0);
    return out.str();
  }
  fs::path PortsDir() const { return temp_ / "runtime" / "k4950" / "ports"; }
  bool Exists(const fs::path& path) const { return fs::exists(fs::symlink_status(path)); }

  fs::path temp_;
  serial::SystemRoots roots_;
  std::optional<std::string> savedRuntime_;
  std::optional<FakeSysfs> sysfs_;
};

}  // namespace k4950::testing
