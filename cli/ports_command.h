// `k4950 ports`: which COM names designate a device on this machine.
#pragma once

#include <ostream>

namespace k4950::cli {

// Prints one line for each of COM1 to COM256 that resolves, in order:
// "COMn  <device>  <description>" (the description is left out when there is
// none). Ports that resolve to nothing are not listed. Returns the exit
// status, 0.
int RunPortsCommand(std::ostream& out);

}  // namespace k4950::cli
