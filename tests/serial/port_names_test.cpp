// Port naming: which texts are COM names, which device each designates (the
// user's link first, then the n-th serial device that sysfs lists), and the
// texts the dialog and `k4950 ports` show for them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "cli/ports_command.h"
#include "serial/port_names.h"

namespace k4950::testing {
namespace {

namespace fs = std::filesystem;
using serial::SerialDevice;

struct ComNameCase {
  const char* text;
  std::optional<int> number;
};

class ComNames : public ::testing::TestWithParam<ComNameCase> {};

TEST_P(ComNames, ParseAsTheDialogFormsThem) {
  EXPECT_EQ(serial::ParseComName(GetParam().text), GetParam().number);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ComNames,
    ::testing::Values(ComNameCase{"COM1:", 1}, ComNameCase{"COM1", 1}, ComNameCase{"COM9:", 9},
                      ComNameCase{"COM10:", 10}, ComNameCase{"COM100", 100},
                      ComNameCase{"COM256:", 256}, ComNameCase{"COM0:", std::nullopt},
                      ComNameCase{"COM257:", std::nullopt}, ComNameCase{"COM999", std::nullopt},
                      ComNameCase{"COM1000", std::nullopt}, ComNameCase{"COMx:", std::nullopt},
                      ComNameCase{"", std::nullopt}, ComNameCase{"COM", std::nullopt},
                      ComNameCase{"COM:", std::nullopt}, ComNameCase{"COM01", std::nullopt},
                      ComNameCase{"COM001:", std::nullopt}, ComNameCase{"com1", std::nullopt},
                      ComNameCase{"Com1:", std::nullopt}, ComNameCase{" COM1", std::nullopt},
                      ComNameCase{"COM1 ", std::nullopt}, ComNameCase{"COM1::", std::nullopt},
                      ComNameCase{"COM+1", std::nullopt}, ComNameCase{"COM-1", std::nullopt},
                      ComNameCase{"COM1a", std::nullopt}, ComNameCase{"/dev/ttyS0", std::nullopt}));

TEST(ComNames, EveryEntryOfThePortListParsesBackToItsNumber) {
  for (int n = serial::kFirstComPort; n <= serial::kLastComPort; ++n) {
    ASSERT_EQ(serial::ParseComName(serial::ComEntryText(n) + ":"), n);
  }
}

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
  fs::path AddTty(const std::string& name, const std::string& parent) {
    fs::path dir = root_ / "devices" / (parent.empty() ? "virtual" : parent) / "tty" / name;
    fs::create_directories(dir);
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
    s.Write(s.AddTty("ttyS1", "platform/serial8250") / "type", "0");
    s.Write(s.AddTty("ttyS0", "pnp0/00:04") / "type", "4");
    s.SetDriver("pnp0/00:04", "serial");
    s.AddTty("ttyS2", "platform/serial8250");  // no type: placeholder by its device
    s.Write(s.root() / "devices/pci0/usb1/1-1/manufacturer", "FTDI");
    s.Write(s.root() / "devices/pci0/usb1/1-1/product", "FT232R USB UART");
    for (const char* port : {"ttyUSB10", "ttyUSB0", "ttyUSB2"}) {
      s.AddTty(port, std::string("pci0/usb1/1-1/1-1:1.0/") + port);
    }
    s.Write(s.root() / "devices/pci0/usb1/1-2/manufacturer", "Raspberry Pi");
    s.Write(s.root() / "devices/pci0/usb1/1-2/product", "Pico");
    s.AddTty("ttyACM0", "pci0/usb1/1-2/1-2:1.0");
    s.AddTty("ttyAMA0", "platform/fe201000.serial");
    s.SetDriver("platform/fe201000.serial", "uart-pl011");
    s.AddTty("ttyXR3", "platform/xr.0");
    s.SetDriver("platform/xr.0", "xr_serial");
    for (const char* virt : {"tty0", "tty1", "console", "ptmx", "ttyp0"}) s.AddTty(virt, "");
    s.AddTty("tty5", "platform/vt");  // a console with a device is still no port
  }

  std::vector<SerialDevice> Devices() { return serial::DiscoverSerialDevices(sysfs_->root()); }
  fs::path PortsDir() const { return temp_ / "runtime" / "k4950" / "ports"; }

  fs::path temp_;
  std::optional<std::string> savedRuntime_;
  std::optional<FakeSysfs> sysfs_;
};

TEST_F(PortNames, DevicesComeInTheirStableOrderWithDescriptions) {
  std::vector<std::pair<std::string, std::string>> found;
  for (const SerialDevice& d : Devices()) found.emplace_back(d.path, d.description);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"/dev/ttyS0", "serial"},
      {"/dev/ttyUSB0", "FTDI FT232R USB UART"},
      {"/dev/ttyUSB2", "FTDI FT232R USB UART"},
      {"/dev/ttyUSB10", "FTDI FT232R USB UART"},
      {"/dev/ttyACM0", "Raspberry Pi Pico"},
      {"/dev/ttyAMA0", "uart-pl011"},
      {"/dev/ttyXR3", "xr_serial"},
  };
  EXPECT_EQ(found, expected);
}

TEST_F(PortNames, TheUsersLinkWinsOverTheNthDevice) {
  const auto devices = Devices();
  serial::OsError error;
  ASSERT_TRUE(serial::RegisterComPort(2, "/dev/null", error)) << error.text;
  struct stat st {};
  ASSERT_EQ(::stat(PortsDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto com1 = serial::ResolveComPort(1, devices);
  auto com2 = serial::ResolveComPort(2, devices);
  auto com3 = serial::ResolveComPort(3, devices);
  ASSERT_TRUE(com1 && com2 && com3);
  EXPECT_EQ(com1->device, "/dev/ttyS0");
  EXPECT_EQ(com2->device, "/dev/null");
  EXPECT_EQ(com2->description, serial::kRegisteredDescription);
  EXPECT_EQ(com3->device, "/dev/ttyUSB2");
  EXPECT_EQ(serial::ResolveComPort(7, devices)->device, "/dev/ttyXR3");
  EXPECT_FALSE(serial::ResolveComPort(8, devices));

  EXPECT_EQ(serial::DescribeComPort(2, devices), "/dev/null (registered)");
  EXPECT_EQ(serial::DescribeComPort(3, devices), "/dev/ttyUSB2, FTDI FT232R USB UART");
  EXPECT_EQ(serial::DescribeComPort(8, devices), "COM8 designates no serial device");

  // Another registration of the name is not removed by the first one's end.
  serial::UnregisterComPort(2, "/dev/zero");
  EXPECT_EQ(serial::ResolveComPort(2, devices)->device, "/dev/null");
  serial::UnregisterComPort(2, "/dev/null");
  EXPECT_EQ(serial::ResolveComPort(2, devices)->device, "/dev/ttyUSB0");
}

TEST_F(PortNames, LinksThatOthersCouldHavePlacedAreIgnored) {
  const auto devices = Devices();
  serial::OsError error;
  ASSERT_TRUE(serial::RegisterComPort(2, "/dev/null", error)) << error.text;
  ASSERT_TRUE(serial::RegisterComPort(3, temp_ / "gone", error)) << error.text;
  // A link to a device that has gone designates nothing of its own.
  EXPECT_EQ(serial::ResolveComPort(3, devices)->device, "/dev/ttyUSB2");

  fs::permissions(PortsDir(),
                  fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec,
                  fs::perm_options::add);
  EXPECT_EQ(serial::ResolveComPort(2, devices)->device, "/dev/ttyUSB0");
  EXPECT_FALSE(serial::RegisterComPort(4, "/dev/null", error));
  EXPECT_NE(error.text.find("private"), std::string::npos) << error.text;
}

TEST_F(PortNames, PortsDirFallsBackToAPerUserTemporaryDirectory) {
  EXPECT_EQ(serial::RuntimePortsDir(), PortsDir());
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(serial::RuntimePortsDir(),
            fs::path("/tmp") / ("k4950-" + std::to_string(::geteuid())) / "ports");
}

TEST_F(PortNames, PortsCommandListsWhatResolves) {
  serial::OsError error;
  ASSERT_TRUE(serial::RegisterComPort(200, "/dev/null", error)) << error.text;
  std::ostringstream out;
  EXPECT_EQ(cli::RunPortsCommand(out), 0);
  EXPECT_NE(out.str().find("COM200  /dev/null  registered\n"), std::string::npos) << out.str();
  EXPECT_EQ(out.str().find("COM256"), std::string::npos) << out.str();
}

}  // namespace
}  // namespace k4950::testing
