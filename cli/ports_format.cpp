#include "cli/ports_format.h"

#include <cstdio>

namespace k4950::cli {

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0.
std::size_t Utf8SequenceLength(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

std::string JsonOrNull(const std::string& text) {
  return text.empty() ? std::string("null") : JsonString(text);
}

bool IsRegistered(const PortEntry& entry) {
  return entry.resolution.description == serial::kRegisteredDescription;
}

}  // namespace

std::string PortLine(const PortEntry& entry) {
  std::string line = serial::ComEntryText(entry.number) + "  " + entry.resolution.device;
  if (entry.refusal) {
    line += "  refused: " + *entry.refusal;
  } else if (!entry.resolution.description.empty()) {
    line += "  " + entry.resolution.description;
  }
  return line;
}

std::vector<std::string> DetailLines(const PortEntry& entry) {
  const serial::DeviceDetails& details = entry.resolution.details;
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
    line.resize(4 + 15, ' ');
    lines.push_back(line + *value);
  }
  return lines;
}

std::string JsonString(std::string_view text) {
  std::string json = "\"";
  while (!text.empty()) {
    const char c = text.front();
    const std::size_t length = Utf8SequenceLength(text);
    if (length == 0) {
      json += "\\ufffd";
      text.remove_prefix(1);
      continue;
    }
    if (length > 1) {
      json.append(text.substr(0, length));
    } else if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (c == '\n') {
      json += "\\n";
    } else if (c == '\t') {
      json += "\\t";
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      json += escaped;
    } else {
      json += c;
    }
    text.remove_prefix(length);
  }
  return json + "\"";
}

std::string PortJson(const PortEntry& entry) {
  const serial::PortResolution& port = entry.resolution;
  const serial::DeviceDetails& details = port.details;
  const bool registered = IsRegistered(entry);
  const auto colon = details.usbId.find(':');
  const std::string vid = colon == std::string::npos ? "" : details.usbId.substr(0, colon);
  const std::string pid = colon == std::string::npos ? "" : details.usbId.substr(colon + 1);
  return "{\"name\": " + JsonString(serial::ComEntryText(entry.number)) +
         ", \"device\": " + JsonString(port.device) +
         ", \"description\": " + JsonOrNull(registered ? "" : port.description) +
         ", \"registered\": " + (registered ? "true" : "false") +
         ", \"refused\": " + (entry.refusal ? JsonString(*entry.refusal) : "null") +
         ", \"by_id\": " + JsonOrNull(details.stablePath) +
         ", \"maker\": " + JsonOrNull(details.maker) +
         ", \"product\": " + JsonOrNull(details.product) + ", \"vid\": " + JsonOrNull(vid) +
         ", \"pid\": " + JsonOrNull(pid) +
         ", \"serial_number\": " + JsonOrNull(details.serialNumber) + "}";
}

}  // namespace k4950::cli
