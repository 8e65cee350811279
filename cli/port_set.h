// The ports of one run: `-p PORT` as often as it is given and `--ports
// COMa-COMb`, together in the order given on the command line. No port may
// come twice, under one name or under two names for the same device.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace k4950::cli {

// The COM names from COMa to COMb of "COMa-COMb" (a single "COMn" is the
// range of one); nothing, with `problem` set to say why, for a range that is
// empty, runs backwards, or has an end that is not a COM name.
std::optional<std::vector<std::string>> ExpandPortRange(std::string_view range,
                                                        std::string& problem);

// The device a port name designates now ("/dev/ttyUSB0"), if it designates
// one; the system's port naming in the program, a table in tests.
using DeviceOf = std::function<std::optional<std::string>(const std::string& port)>;

// A port as the command line gives it, read once: what the output calls it,
// what a file name's {port} makes of it, and the device it designates.
struct GivenPort {
  std::string text;  // as given: "COM3:", "/dev/ttyUSB0"
  // As the output names it: "COM3" for "COM3" and "COM3:", a device path as
  // given, a network port in one spelling ("rfc2217://host:4001").
  std::string label;
  // As {port} has it: "COM3" for "COM3" and "COM3:", the device's base name
  // for a path ("ttyUSB0" for "/dev/ttyUSB0", "COM12" for "\\.\COM12"),
  // HOST-PORT for a network port ("host-4001").
  std::string fileField;
  // What it designated when it was read ("" when nothing, or no `deviceOf`).
  std::string device;
};
GivenPort ParsePort(std::string text, const DeviceOf& deviceOf);

// Why two of `ports` are the same port: "COM3 is given twice" (also for
// "COM3" and "COM3:"), "COM2 and /dev/ttyUSB0 are the same device,
// /dev/ttyUSB0" (two names that lead to one device node, by a link such as
// /dev/serial/by-id/... or the simulator's COMn link); nothing when each
// port is a port of its own.
std::optional<std::string> FindSamePort(const std::vector<GivenPort>& ports);

}  // namespace k4950::cli
