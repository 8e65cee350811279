// `k4950 ports`: which COM names designate a device on this machine, and
// why a link or a device that might have been one is not.
#pragma once

#include <ostream>

#include "serial/port_names.h"

namespace k4950::cli {

// Prints one line for each of COM1 to COM256 that resolves, in order:
// "COMn  <device>  <description>" (the description is left out when there is
// none; a device that may not be opened says why instead). Ports that
// resolve to nothing are not listed. Then a line for each serial device left
// out of the numbering ("Left out: /dev/ttyS0  serial  (the system console)")
// and for each of the user's links that was not followed, with the reason
// ("Ignored link COM6 -> /dev/pts/3 (stale: ...; removed)"). Returns the
// exit status, 0.
int RunPortsCommand(std::ostream& out, const serial::SystemRoots& roots = {});

}  // namespace k4950::cli
