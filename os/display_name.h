// Names as a person is shown them: a file or device name comes from the
// system byte for byte, and may hold control characters (an escape sequence
// that would drive the terminal) or bytes that are not UTF-8. Such a name is
// shown quoted as a shell would take it back, $'...' with the bytes escaped;
// any other name as it is.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace k4950::os {

// The length of the well-formed UTF-8 sequence at the start of `text`
// (which is not empty), or 0.
inline std::size_t Utf8SequenceLength(std::string_view text) {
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

// Whether `name` is shown as it is: valid UTF-8 without control characters
// (C0, DEL, C1).
inline bool IsPlainName(std::string_view name) {
  while (!name.empty()) {
    const std::size_t length = Utf8SequenceLength(name);
    const auto lead = static_cast<unsigned char>(name[0]);
    if (length == 0 || (length == 1 && (lead < 0x20 || lead == 0x7F))) return false;
    // U+0080 to U+009F, the C1 controls.
    if (length == 2 && lead == 0xC2 && static_cast<unsigned char>(name[1]) < 0xA0) return false;
    name.remove_prefix(length);
  }
  return true;
}

// `name` for a person: as it is when plain, else $'...' with newlines, tabs,
// carriage returns and escapes as \n \t \r \e, a quote or backslash after a
// backslash, and every other control or stray byte as \xHH.
inline std::string DisplayName(std::string_view name) {
  if (IsPlainName(name)) return std::string(name);
  std::string shown = "$'";
  while (!name.empty()) {
    const std::size_t length = Utf8SequenceLength(name);
    const auto lead = static_cast<unsigned char>(name[0]);
    const bool c1 = length == 2 && lead == 0xC2 && static_cast<unsigned char>(name[1]) < 0xA0;
    if (length > 1 && !c1) {
      shown.append(name.substr(0, length));
      name.remove_prefix(length);
      continue;
    }
    const std::size_t raw = length == 0 ? 1 : length;
    for (std::size_t i = 0; i < raw; ++i) {
      const auto byte = static_cast<unsigned char>(name[i]);
      switch (byte) {
        case '\n':
          shown += "\\n";
          break;
        case '\t':
          shown += "\\t";
          break;
        case '\r':
          shown += "\\r";
          break;
        case 0x1B:
          shown += "\\e";
          break;
        case '\'':
          shown += "\\'";
          break;
        case '\\':
          shown += "\\\\";
          break;
        default:
          if (byte >= 0x20 && byte < 0x7F) {
            shown += static_cast<char>(byte);
          } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(byte));
            shown += escaped;
          }
      }
    }
    name.remove_prefix(raw);
  }
  return shown + "'";
}

}  // namespace k4950::os
