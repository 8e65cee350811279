// Port naming on Windows: every "COMn:" opens \\.\COMn, which also reaches
// ports above COM9; the ports present are named by what the system says of
// them: a Plug and Play device as Device Manager names it, a port that wine
// maps by its SERIALCOMM entry.
#include <windows.h>
// After windows.h, which it needs.
#include <setupapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "serial/port_names.h"

namespace k4950::testing {
namespace {

struct NameCase {
  const char* name;
  const char* device;  // nullptr: not a port name
};

class Win32PortNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(Win32PortNameTest, ResolvesToTheDeviceNamespace) {
  const NameCase& c = GetParam();
  auto resolved = serial::ResolvePortName(c.name);
  if (c.device == nullptr) {
    EXPECT_FALSE(resolved) << resolved->device;
  } else {
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->device, c.device);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, Win32PortNameTest,
    ::testing::Values(NameCase{"COM1:", "\\\\.\\COM1"}, NameCase{"COM10:", "\\\\.\\COM10"},
                      NameCase{"COM256:", "\\\\.\\COM256"}, NameCase{"COM7", "\\\\.\\COM7"},
                      NameCase{"\\\\.\\COM12", "\\\\.\\COM12"}, NameCase{"COM0:", nullptr},
                      NameCase{"COM257:", nullptr}, NameCase{"com3:", "\\\\.\\COM3"},
                      NameCase{"LPT1:", nullptr}, NameCase{"C:\\COM1", nullptr}));

// What can never name a port on Windows: a POSIX path, a bare device name,
// a malformed COM name; "\\.\NAME" and COM names in any case can.
TEST(Win32PortNameTest, APortArgumentIsOneOfTheThreeForms) {
  for (const char* good :
       {"COM1", "com12:", "\\\\.\\COM300", "\\\\.\\CNCA0", "socket://127.0.0.1:4000"}) {
    EXPECT_FALSE(serial::PortNameProblem(good)) << good;
  }
  for (const char* bad : {"/dev/ttyUSB0", "COM0", "COM012", " COM12", "\\\\.\\", "LPT1"}) {
    const auto problem = serial::PortNameProblem(bad);
    ASSERT_TRUE(problem) << bad;
    EXPECT_NE(problem->find("\\\\.\\NAME"), std::string::npos) << *problem;
  }
}

// The dialog's tooltips and the ports command list what the system has.
TEST(Win32PortDiscoveryTest, ListedPortsResolveAndTheRestSaySo) {
  const auto devices = serial::DiscoverSerialDevices();
  for (const auto& device : devices) {
    auto number = serial::ParseComName(device.path.substr(4));
    ASSERT_TRUE(number) << device.path;
    auto resolved = serial::ResolveComPort(*number, devices);
    ASSERT_TRUE(resolved) << device.path;
    EXPECT_EQ(resolved->device, device.path);
  }
  EXPECT_EQ(serial::DescribeComPort(251, {}), "COM251 designates no serial device");
}

const serial::SerialDevice* FindDevice(const std::vector<serial::SerialDevice>& devices,
                                       const std::string& path) {
  auto found = std::find_if(devices.begin(), devices.end(),
                            [&](const serial::SerialDevice& d) { return d.path == path; });
  return found == devices.end() ? nullptr : &*found;
}

// The COM port that scripts/windows-tests maps to the simulator's
// pseudo-terminal has no Plug and Play device under wine: SERIALCOMM names it.
TEST(Win32PortDiscoveryTest, AMappedPortIsListedWithItsName) {
  const char* port = std::getenv("K4950_WINE_COM_PORT");
  if (port == nullptr) GTEST_SKIP() << "K4950_WINE_COM_PORT names no mapped port";
  const auto number = serial::ParseComName(port);
  ASSERT_TRUE(number) << port;
  const auto devices = serial::DiscoverSerialDevices();
  const serial::SerialDevice* device = FindDevice(devices, "\\\\.\\" + std::string(port));
  ASSERT_NE(device, nullptr) << port << " is not listed";
  EXPECT_TRUE(device->description.starts_with("\\Device\\")) << device->description;
  auto resolved = serial::ResolveComPort(*number);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(serial::ListTextOfResolution(*number, resolved),
            std::string(port) + " " + device->description);
}

// A Ports-class device made for the test, as a driver's installation makes
// one, and removed with the object.
class PnpPort {
 public:
  PnpPort(const char* portName, const char* friendlyName, const char* maker, const char* hardwareId)
      : set_(::SetupDiCreateDeviceInfoList(&kPortsClass, nullptr)) {
    device_.cbSize = sizeof device_;
    if (set_ == INVALID_HANDLE_VALUE ||
        !::SetupDiCreateDeviceInfoA(set_, "PORTS", &kPortsClass, nullptr, nullptr, DICD_GENERATE_ID,
                                    &device_)) {
      return;
    }
    const std::string ids = std::string(hardwareId) + '\0';  // a list: one more NUL
    made_ = SetString(SPDRP_FRIENDLYNAME, friendlyName) && SetString(SPDRP_MFG, maker) &&
            ::SetupDiSetDeviceRegistryPropertyA(set_, &device_, SPDRP_HARDWAREID,
                                                reinterpret_cast<const BYTE*>(ids.c_str()),
                                                static_cast<DWORD>(ids.size() + 1)) &&
            ::SetupDiRegisterDeviceInfo(set_, &device_, 0, nullptr, nullptr, nullptr);
    if (!made_) return;
    HKEY key =
        ::SetupDiCreateDevRegKeyA(set_, &device_, DICS_FLAG_GLOBAL, 0, DIREG_DEV, nullptr, nullptr);
    made_ = key != INVALID_HANDLE_VALUE &&
            ::RegSetValueExA(key, "PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(portName),
                             static_cast<DWORD>(std::strlen(portName) + 1)) == ERROR_SUCCESS;
    if (key != INVALID_HANDLE_VALUE) ::RegCloseKey(key);
  }
  ~PnpPort() {
    if (set_ == INVALID_HANDLE_VALUE) return;
    if (made_) ::SetupDiRemoveDevice(set_, &device_);
    ::SetupDiDestroyDeviceInfoList(set_);
  }
  PnpPort(const PnpPort&) = delete;
  PnpPort& operator=(const PnpPort&) = delete;

  bool Made() const { return made_; }

 private:
  static constexpr GUID kPortsClass = {
      0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

  bool SetString(DWORD property, const char* text) {
    return ::SetupDiSetDeviceRegistryPropertyA(set_, &device_, property,
                                               reinterpret_cast<const BYTE*>(text),
                                               static_cast<DWORD>(std::strlen(text) + 1));
  }

  HDEVINFO set_;
  SP_DEVINFO_DATA device_{};
  bool made_ = false;
};

TEST(Win32PortDiscoveryTest, APlugAndPlayPortIsNamedAsDeviceManagerNamesIt) {
  {
    PnpPort port("COM250", "K4950 Test Port (COM250)", "Tarn Instruments",
                 "USB\\VID_0403&PID_6001&REV_0600");
    if (!port.Made()) GTEST_SKIP() << "no device could be made: " << ::GetLastError();
    const auto devices = serial::DiscoverSerialDevices();
    const serial::SerialDevice* device = FindDevice(devices, "\\\\.\\COM250");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->description, "K4950 Test Port");
    EXPECT_EQ(device->details.maker, "Tarn Instruments");
    EXPECT_EQ(device->details.usbId, "0403:6001");
    EXPECT_EQ(serial::ListTextOfResolution(250, serial::ResolveComPort(250)),
              "COM250 K4950 Test Port");
  }
  // Gone with its device.
  EXPECT_FALSE(serial::ResolveComPort(250));
}

}  // namespace
}  // namespace k4950::testing
