// The machine that the port-naming tests run against: a fake sysfs tree, a
// fake /proc for its consoles, a fake /dev/serial/by-id, and a private
// XDG_RUNTIME_DIR for the user's links, all in a temporary directory of the
// test's own.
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
#include "tests/fixtures/fake_sysfs.h"

namespace k4950::testing {

namespace fs = std::filesystem;
using serial::SerialDevice;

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
    sysfs_.emplace(temp_ / "sys", temp_ / "dev");
    fs::create_directories(temp_ / "proc");
    roots_ = {temp_ / "sys", temp_ / "proc", temp_ / "dev"};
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
    s.AddUsbDevice("pci0/usb1/1-1", {"FTDI", "FT232R USB UART", "0403", "6001", "A50285BI"});
    for (const char* port : {"ttyUSB10", "ttyUSB0", "ttyUSB2"}) {
      s.AddTty(port, std::string("pci0/usb1/1-1/1-1:1.0/") + port);
    }
    s.AddStablePath("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "ttyUSB0");
    // Its maker and product only; no ids, no serial number, no by-id link.
    s.AddUsbDevice("pci0/usb1/1-2", {"Raspberry Pi", "Pico", "", "", ""});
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
  // The fake tree's devices are named under /dev but are not this machine's:
  // whether this user may open them is the test's to say.
  std::string Ports(cli::PortsFormat format = cli::PortsFormat::Text,
                    const cli::AccessCheck& access = {}) {
    std::ostringstream out, err;
    EXPECT_EQ(cli::RunPortsCommand(out, err, format, roots_, access), 0);
    lastErr_ = err.str();
    return out.str();
  }
  fs::path PortsDir() const { return temp_ / "runtime" / "k4950" / "ports"; }
  bool Exists(const fs::path& path) const { return fs::exists(fs::symlink_status(path)); }

  fs::path temp_;
  serial::SystemRoots roots_;
  std::optional<std::string> savedRuntime_;
  std::optional<FakeSysfs> sysfs_;
  std::string lastErr_;  // what the last Ports() wrote on standard error
};

}  // namespace k4950::testing
