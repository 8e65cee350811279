// The link to the machine's own serial ports: the POSIX (termios) or the
// Win32 backend, whichever the build is for.
#pragma once

#include <memory>

#include "serial/link_trace.h"
#include "serial/port_names.h"
#include "serial/serial_port.h"

namespace k4950::serial {

// The system link, telling `trace` (if any) what it does as it opens a port.
// It takes the devices and consoles found under `roots` (tests point them at
// a fake tree); the Win32 backend asks the system itself and ignores them.
std::unique_ptr<SerialLink> MakeSystemSerialLink(LinkTrace trace = {},
                                                 const SystemRoots& roots = {});

}  // namespace k4950::serial
