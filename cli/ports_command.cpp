#include "cli/ports_command.h"

#include <string>
#include <vector>

namespace k4950::cli {

int RunPortsCommand(std::ostream& out, const serial::SystemRoots& roots) {
  // One look at the machine's devices for all 256 names.
  const auto devices = serial::DiscoverSerialDevices(roots);
  std::vector<std::string> notes;
  for (const serial::SerialDevice& console : serial::DiscoverConsoles(roots)) {
    std::string note = "Left out: " + console.path;
    if (!console.description.empty()) note += "  " + console.description;
    notes.push_back(note + "  (the system console)");
  }
  for (int number = serial::kFirstComPort; number <= serial::kLastComPort; ++number) {
    // The link first: a stale one is removed by this look, and the name
    // then resolves as if it had never been.
    const serial::ComLink link = serial::InspectComLink(number);
    if (link.verdict != serial::LinkVerdict::Absent &&
        link.verdict != serial::LinkVerdict::Followed) {
      std::string note = "Ignored link " + serial::ComEntryText(number);
      if (!link.target.empty()) note += " -> " + link.target;
      notes.push_back(note + " (" + link.reason + ")");
    }
    auto resolution = serial::ResolveComPort(number, devices);
    if (!resolution) continue;
    out << serial::ComEntryText(number) << "  " << resolution->device;
    if (auto refusal = serial::SystemConsoleRefusal(resolution->device, roots)) {
      out << "  refused: " << *refusal;
    } else if (!resolution->description.empty()) {
      out << "  " << resolution->description;
    }
    out << '\n';
  }
  for (const std::string& note : notes) out << note << '\n';
  out.flush();
  return 0;
}

}  // namespace k4950::cli
