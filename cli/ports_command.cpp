#include "cli/ports_command.h"

#include "serial/port_names.h"

namespace k4950::cli {

int RunPortsCommand(std::ostream& out) {
  // One look at the machine's devices for all 256 names.
  const auto devices = serial::DiscoverSerialDevices();
  for (int number = serial::kFirstComPort; number <= serial::kLastComPort; ++number) {
    auto resolution = serial::ResolveComPort(number, devices);
    if (!resolution) continue;
    out << serial::ComEntryText(number) << "  " << resolution->device;
    if (!resolution->description.empty()) out << "  " << resolution->description;
    out << '\n';
  }
  out.flush();
  return 0;
}

}  // namespace k4950::cli
