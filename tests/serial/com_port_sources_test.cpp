// Windows' COM ports as the three places that know them say: which place
// names a port, what is read from Plug and Play's ids, and how the dialog's
// list and `k4950 ports` show the result. The system calls themselves are
// tested under wine (tests/wine/win32_port_names_test.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/ports_format.h"
#include "serial/com_port_sources.h"

namespace k4950::testing {
namespace {

using serial::ComPortSources;
using serial::SerialDevice;

// A machine with a UART on the board, an FTDI adapter, a printer port, a
// port that wine maps (SERIALCOMM and the namespace only) and a port
// redirector's name (the namespace only).
ComPortSources Machine() {
  ComPortSources sources;
  sources.pnp = {
      {"COM3",
       "USB Serial Port (COM3)",
       "USB Serial Port",
       "FTDI",
       {"FTDIBUS\\COMPORT&VID_0403&PID_6001"},
       {"FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", "USB\\VID_0403&PID_6001\\A50285BI",
        "USB\\ROOT_HUB30\\4&1B6C1F5&0&0", "HTREE\\ROOT\\0"}},
      {"COM1",
       "Communications Port (COM1)",
       "Communications Port",
       "(Standard port types)",
       {"ACPI\\PNP0501", "*PNP0501"},
       {"ACPI\\PNP0501\\0", "ACPI_HAL\\PNP0C08\\0"}},
      {"LPT1", "Printer Port (LPT1)", "Printer Port", "(Standard port types)", {}, {}},
  };
  sources.serialComm = {{"\\Device\\Serial0", "COM1"},
                        {"\\Device\\VCP0", "COM3"},
                        {"\\Device\\Serial11", "COM12"},
                        {"\\Device\\Serial99", "COM0"}};
  sources.dosDevices = {{"COM1", "\\Device\\Serial0"},
                        {"COM12", "\\Device\\Serial11"},
                        {"COM40", "\\Device\\com0com10"},
                        {"COM257", "\\Device\\Serial256"}};
  return sources;
}

// What only Plug and Play knows of a port.
serial::DeviceDetails Hardware(std::string maker, std::string usbId = "",
                               std::string serialNumber = "") {
  serial::DeviceDetails details;
  details.maker = std::move(maker);
  details.usbId = std::move(usbId);
  details.serialNumber = std::move(serialNumber);
  return details;
}

struct Expected {
  std::string path;
  std::string description;
  serial::DeviceDetails details;
};

void ExpectDevices(const std::vector<SerialDevice>& devices,
                   const std::vector<Expected>& expected) {
  ASSERT_EQ(devices.size(), expected.size());
  for (std::size_t i = 0; i < devices.size(); ++i) {
    SCOPED_TRACE(expected[i].path);
    EXPECT_EQ(devices[i].path, expected[i].path);
    EXPECT_EQ(devices[i].description, expected[i].description);
    EXPECT_EQ(devices[i].details, expected[i].details);
  }
}

TEST(ComPortSources, EachPortIsListedOnceInOrderAsThePlaceThatKnowsMostNamesIt) {
  ExpectDevices(serial::ComPortsFromSources(Machine()),
                {
                    {"\\\\.\\COM1", "Communications Port", {}},
                    {"\\\\.\\COM3", "USB Serial Port", Hardware("FTDI", "0403:6001", "A50285BI")},
                    {"\\\\.\\COM12", "\\Device\\Serial11", {}},
                    {"\\\\.\\COM40", "\\Device\\com0com10", {}},
                });
}

TEST(ComPortSources, APnpDeviceWithoutANameTakesTheNextPlacesAndKeepsItsHardware) {
  ComPortSources sources;
  sources.pnp = {{"COM7", "", "", "Prolific", {"USB\\VID_067B&PID_2303&REV_0300"}, {}},
                 {"COM8", "", "Bluetooth link", "Microsoft", {"BTHENUM\\{00001101}"}, {}}};
  sources.serialComm = {{"\\Device\\ProlificSerial0", "COM7"}, {"\\Device\\BthModem0", "COM8"}};
  ExpectDevices(serial::ComPortsFromSources(sources),
                {
                    {"\\\\.\\COM7", "\\Device\\ProlificSerial0", Hardware("Prolific", "067b:2303")},
                    {"\\\\.\\COM8", "Bluetooth link", Hardware("Microsoft")},
                });
}

TEST(ComPortSources, NothingKnownIsNoPort) { EXPECT_TRUE(serial::ComPortsFromSources({}).empty()); }

struct FriendlyNameCase {
  const char* friendlyName;
  const char* portName;
  const char* expected;
};

class FriendlyNames : public ::testing::TestWithParam<FriendlyNameCase> {};

TEST_P(FriendlyNames, LoseOnlyTheirOwnPortName) {
  const FriendlyNameCase& c = GetParam();
  EXPECT_EQ(serial::WithoutPortName(c.friendlyName, c.portName), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Names, FriendlyNames,
    ::testing::Values(FriendlyNameCase{"USB Serial Port (COM3)", "COM3", "USB Serial Port"},
                      FriendlyNameCase{"Communications Port (com1)", "COM1", "Communications Port"},
                      FriendlyNameCase{"USB Serial Port (COM3)", "COM30", "USB Serial Port (COM3)"},
                      FriendlyNameCase{"USB Serial Port (COM30)", "COM3",
                                       "USB Serial Port (COM30)"},
                      FriendlyNameCase{"(COM3)", "COM3", "(COM3)"},
                      FriendlyNameCase{"Standard Serial over Bluetooth link", "COM4",
                                       "Standard Serial over Bluetooth link"}));

struct TextCase {
  std::vector<std::string> input;
  std::string expected;
};

class UsbIds : public ::testing::TestWithParam<TextCase> {};

TEST_P(UsbIds, AreReadFromTheFirstIdThatCarriesBoth) {
  EXPECT_EQ(serial::UsbIdOf(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Ids, UsbIds,
    ::testing::Values(TextCase{{"FTDIBUS\\COMPORT&VID_0403&PID_6001"}, "0403:6001"},
                      TextCase{{"FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000"}, "0403:6001"},
                      TextCase{{"USB\\VID_2E8A&PID_000A&MI_00", "USB\\Class_02"}, "2e8a:000a"},
                      TextCase{{"ACPI\\PNP0501", "usb\\vid_1a86&pid_7523&rev_0264"}, "1a86:7523"},
                      TextCase{{"USB\\VID_04O3&PID_6001"}, ""},    // not hex
                      TextCase{{"USB\\VID_0403"}, ""},             // no product
                      TextCase{{"ROOT\\XVID_0403&PID_6001"}, ""},  // not a part of its own
                      TextCase{{}, ""}));

class UsbSerialNumbers : public ::testing::TestWithParam<TextCase> {};

TEST_P(UsbSerialNumbers, AreTheUsbDevicesOwnAndNeverOnesWindowsMadeUp) {
  EXPECT_EQ(serial::UsbSerialNumberOf(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Ids, UsbSerialNumbers,
    ::testing::Values(
        TextCase{{"FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", "USB\\VID_0403&PID_6001\\A50285BI",
                  "USB\\ROOT_HUB30\\4&1B6C1F5&0&0"},
                 "A50285BI"},
        // A composite device: the port is an interface of the USB device.
        TextCase{{"USB\\VID_2E8A&PID_000A&MI_00\\6&2D1F7C3&0&0000",
                  "USB\\VID_2E8A&PID_000A\\E660583883724A32"},
                 "E660583883724A32"},
        // No serial number: Windows names the device by where it is plugged in.
        TextCase{{"USB\\VID_1A86&PID_7523\\5&3A2F6B1&0&2", "USB\\ROOT_HUB30\\4&1B6C1F5&0&0"}, ""},
        TextCase{{"ACPI\\PNP0501\\0"}, ""}, TextCase{{"USB\\VID_0403&PID_6001"}, ""}));

serial::PortResolution ResolutionOf(const SerialDevice& device) {
  return {device.path, device.description, device.details};
}

// What a technician sees of the ports above in the dialog's opened list and
// in `k4950 ports`: the friendly name, and for the adapter its hardware.
TEST(ComPortSources, ShowInTheListAndThePortsCommandByTheirNames) {
  const auto devices = serial::ComPortsFromSources(Machine());
  ASSERT_EQ(devices.size(), 4u);
  const int numbers[] = {1, 3, 12, 40};
  const char* listTexts[] = {"COM1 Communications Port", "COM3 USB Serial Port",
                             "COM12 \\Device\\Serial11", "COM40 \\Device\\com0com10"};
  std::string printed;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    EXPECT_EQ(serial::ListTextOfResolution(numbers[i], ResolutionOf(devices[i])), listTexts[i]);
    const cli::PortEntry entry{numbers[i], ResolutionOf(devices[i]), std::nullopt};
    printed += cli::PortLine(entry) + "\n";
    for (const std::string& line : cli::DetailLines(entry)) printed += line + "\n";
  }
  EXPECT_EQ(printed,
            "COM1  \\\\.\\COM1  Communications Port\n"
            "COM3  \\\\.\\COM3  USB Serial Port\n"
            "    maker          FTDI\n"
            "    USB vid:pid    0403:6001\n"
            "    serial number  A50285BI\n"
            "COM12  \\\\.\\COM12  \\Device\\Serial11\n"
            "COM40  \\\\.\\COM40  \\Device\\com0com10\n");
}

}  // namespace
}  // namespace k4950::testing
