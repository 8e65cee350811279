// Port naming on Windows: every "COMn:" opens \\.\COMn, which also reaches
// ports above COM9.
#include <gtest/gtest.h>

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
                      NameCase{"COM257:", nullptr}, NameCase{"com3:", nullptr},
                      NameCase{"LPT1:", nullptr}, NameCase{"C:\\COM1", nullptr}));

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

}  // namespace
}  // namespace k4950::testing
