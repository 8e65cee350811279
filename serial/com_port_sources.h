// What Windows tells of its COM ports, and how the three places it tells it
// are made into one list.
//
// Principles of operation
// - Plug and Play knows the ports that have a driver of their own (a UART on
//   the board, a USB adapter, a Bluetooth link): SetupAPI gives each its
//   friendly name, as Device Manager shows it ("USB Serial Port (COM3)"),
//   its maker, its hardware ids and the instance ids above it, and the
//   device's registry key its port name ("COM3").
// - HARDWARE\DEVICEMAP\SERIALCOMM lists every serial device that a driver
//   has given a COM name, as "\Device\Serial0" = "COM1". Virtual ports
//   without a Plug and Play device (wine's mapped ports, some port
//   redirectors) appear there only.
// - The device namespace (QueryDosDevice) holds every "COMn" name that
//   opens, with what it stands for.
// - A port is listed once, by its number, with its description from the
//   first place that has one in that order; only Plug and Play knows its
//   maker, its USB ids and serial number.
//
// The system calls that read the three are win32_com_port_sources.cpp's;
// what is here is plain text work, built and tested on every platform.
#pragma once

#include <string>
#include <vector>

#include "serial/port_names.h"

namespace k4950::serial {

// A Plug and Play device of the Ports class, or one that offers the COM
// port interface.
struct PnpPortRecord {
  std::string portName;                  // "COM3", from the device's registry key
  std::string friendlyName;              // "USB Serial Port (COM3)"
  std::string deviceDescription;         // "USB Serial Port"
  std::string manufacturer;              // "FTDI", or "(Standard port types)" for none
  std::vector<std::string> hardwareIds;  // "FTDIBUS\COMPORT&VID_0403&PID_6001"
  // The device's own instance id, then its parent's and so on up the tree:
  // "FTDIBUS\VID_0403+PID_6001+A50285BIA\0000", "USB\VID_0403&PID_6001\A50285BI".
  std::vector<std::string> instanceIds;
};

// A value of HARDWARE\DEVICEMAP\SERIALCOMM.
struct SerialCommEntry {
  std::string device;    // its name: "\Device\Serial0"
  std::string portName;  // its data: "COM1"
};

// A name of the device namespace and the first thing it stands for.
struct DosDeviceEntry {
  std::string name;    // "COM1"
  std::string target;  // "\Device\Serial0"
};

struct ComPortSources {
  std::vector<PnpPortRecord> pnp;
  std::vector<SerialCommEntry> serialComm;
  std::vector<DosDeviceEntry> dosDevices;
};

// "\\.\COMn": the path that opens COMn on Windows, above COM9 too.
std::string ComDevicePath(int number);

// The COM ports the sources name, in the order of their numbers, each as
// "\\.\COMn" with its description and what Plug and Play knows of its
// hardware. Names that are not COM1 to COM256 ("LPT1", "COM0") are left out.
std::vector<SerialDevice> ComPortsFromSources(const ComPortSources& sources);

// What the three say now (Windows only: win32_com_port_sources.cpp).
ComPortSources ReadComPortSources();

// A friendly name without the port name that Windows adds to it:
// "USB Serial Port" for "USB Serial Port (COM3)" on COM3; any other name as
// it stands.
std::string WithoutPortName(const std::string& friendlyName, const std::string& portName);

// "0403:6001" for the first of `ids` that carries VID_0403 and PID_6001
// (joined by '&' or, as FTDI's driver writes them, '+'), in lower case as
// lsusb writes them; "" when none does.
std::string UsbIdOf(const std::vector<std::string>& ids);

// The serial number of the USB device among `instanceIds`: the last part of
// the first "USB\VID_...&PID_...\<serial>" id that names no interface
// ("&MI_"), unless that part is one Windows made up for a device without a
// serial number (it then holds '&'). "" when there is none.
std::string UsbSerialNumberOf(const std::vector<std::string>& instanceIds);

}  // namespace k4950::serial
