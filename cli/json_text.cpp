/*
 * Builds JSON string literals by walking the text one UTF-8 sequence at a time; JsonOrNull puts
 * null in place of an empty text and otherwise relies on JsonString.
 */
#include "cli/json_text.h"

#include <cstdio>

#include "os/display_name.h"

namespace k4950::cli {

using os::Utf8SequenceLength;

std::string JsonString(std::string_view text) {
  std::string json = "\"";
  while (!text.empty()) {
    const char c = text.front();
    const std::size_t length = Utf8SequenceLength(text);
    // Only one byte is dropped, so decoding picks up again at the very next byte.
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

std::string JsonOrNull(const std::string& text) {
  return text.empty() ? std::string("null") : JsonString(text);
}

}  // namespace k4950::cli
