/*
 * Puts one port into words, from its entry alone and without looking at the machine. PortLine()
 * and DetailLines() make the text for people, PortJson() the object for scripts. The listing and
 * the watch both use them, so a change here shows in both.
 */
#include "cli/ports_format.h"

#include "cli/json_text.h"

namespace k4950::cli {

namespace {

// In that case the description is a marker and not a text about the device, so PortJson() turns it
// into "registered": true and a null description.
bool IsRegistered(const PortEntry& entry) {
  return entry.resolution.description == serial::kRegisteredDescription;
}

}  // namespace

std::string PortLine(const PortEntry& entry) {
  std::string line = serial::ComEntryText(entry.number) + "  " + entry.resolution.device;
  // A refusal takes the description's place, while an access note is added after it.
  if (entry.refusal) {
    line += "  refused: " + *entry.refusal;
  } else if (!entry.resolution.description.empty()) {
    line += "  " + entry.resolution.description;
  }
  if (entry.noAccess) line += "  (" + *entry.noAccess + ")";
  return line;
}

std::vector<std::string> DetailLines(const PortEntry& entry) {
  const serial::DeviceDetails& details = entry.resolution.details;
  // Pointers, so that no string is copied; the order here is the order printed.
  const std::pair<const char*, const std::string*> fields[] = {
      {"by-id", &details.stablePath},
      {"maker", &details.maker},
      {"product", &details.product},
      {"USB vid:pid", &details.usbId},
      {"serial number", &details.serialNumber},
  };
  std::vector<std::string> lines;
  for (const auto& [label, value] : fields) {
    if (value->empty()) continue;
    std::string line = "    " + std::string(label);
    // Four columns of indent and fifteen for the label: the longest, "serial number", has thirteen
    // letters and keeps two blanks. The "no access" line below is padded by hand to the same
    // nineteen.
    line.resize(4 + 15, ' ');
    lines.push_back(line + *value);
  }
  // The permission message's advice, before the open that would refuse.
  if (!entry.accessAdvice.empty()) lines.push_back("    no access      " + entry.accessAdvice);
  return lines;
}

std::string PortJson(const PortEntry& entry) {
  const serial::PortResolution& port = entry.resolution;
  const serial::DeviceDetails& details = port.details;
  const bool registered = IsRegistered(entry);
  // "1a2b:3c4d" gives vid "1a2b" and pid "3c4d"; without a colon both stay empty and come out as
  // null.
  const auto colon = details.usbId.find(':');
  const std::string vid = colon == std::string::npos ? "" : details.usbId.substr(0, colon);
  const std::string pid = colon == std::string::npos ? "" : details.usbId.substr(colon + 1);
  // Unknown values are written as null and not left out, so a script finds the same keys for every
  // port. No line break is put between them, since the watch prints one object per line.
  return "{\"name\": " + JsonString(serial::ComEntryText(entry.number)) +
         ", \"device\": " + JsonString(port.device) +
         ", \"description\": " + JsonOrNull(registered ? "" : port.description) +
         ", \"registered\": " + (registered ? "true" : "false") +
         ", \"refused\": " + (entry.refusal ? JsonString(*entry.refusal) : "null") +
         ", \"by_id\": " + JsonOrNull(details.stablePath) +
         ", \"maker\": " + JsonOrNull(details.maker) +
         ", \"product\": " + JsonOrNull(details.product) + ", \"vid\": " + JsonOrNull(vid) +
         ", \"pid\": " + JsonOrNull(pid) +
         ", \"serial_number\": " + JsonOrNull(details.serialNumber) +
         ", \"no_access\": " + (entry.noAccess ? JsonString(*entry.noAccess) : "null") +
         ", \"access_advice\": " + JsonOrNull(entry.accessAdvice) + "}";
}

}  // namespace k4950::cli
