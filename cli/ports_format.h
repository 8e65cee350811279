// How `k4950 ports` writes a port: as lines for a person, as JSON for a
// script. The listing and the watch share these.
#pragma once

#include <string>
#include <vector>

#include "cli/ports_command.h"

namespace k4950::cli {

// "COM2  /dev/ttyUSB0  FTDI FT232R USB UART", or with "refused: <why>"
// in place of the description for a device that may not be opened.
std::string PortLine(const PortEntry& entry);

// The details known of the port's device, one indented line each
// ("    maker          FTDI"); none for a link or a plain UART.
std::vector<std::string> DetailLines(const PortEntry& entry);

// The port as one JSON object on one line, every key present: "name",
// "device", "description", "registered", "refused", "by_id", "maker",
// "product", "vid", "pid", "serial_number"; what is not known is null.
std::string PortJson(const PortEntry& entry);

}  // namespace k4950::cli
