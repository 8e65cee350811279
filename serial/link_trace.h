// The system link's own account of opening a port, for a support trace
// (k4950 --verbose): the device opened, the exclusive claim, the line
// settings as found and as the driver took them, the modem lines. Each step
// is one line of text, handed over on the thread that opens the port.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "serial/serial_port.h"

namespace k4950::serial {

using LinkTrace = std::function<void(const std::string& step)>;

// The link to the machine's serial ports, telling `trace` what it does.
std::unique_ptr<SerialLink> MakeSystemSerialLink(LinkTrace trace);

}  // namespace k4950::serial
