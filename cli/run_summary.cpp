/*
 * Builds the text of a run's summary and returns it as a string; printing it is left to the
 * caller. Port labels and results arrive as two lists matched by index, and nothing is kept from
 * one call to the next. A usage error goes through the same JSON builder as a finished run, with
 * both lists empty, so a script meets one format.
 */
#include "cli/run_summary.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "cli/json_text.h"
#include "os/display_name.h"

namespace k4950::cli {

namespace {

std::string OrDash(const std::string& text) { return text.empty() ? "-" : text; }

// For a file name that is not UTF-8, which "file" can only give with its
// stray bytes as U+FFFD: its exact bytes, in hexadecimal.
std::string FileBytes(const std::string& name) {
  // An empty name passes as UTF-8. A length of 0 means no valid sequence starts here, and ends the
  // loop. The text returned carries its own leading comma, so that it can follow the "file" value
  // directly: the bytes 61 ff give "61ff" as "file_bytes".
  bool utf8 = true;
  for (std::string_view rest = name; !rest.empty() && utf8;) {
    const std::size_t length = os::Utf8SequenceLength(rest);
    utf8 = length > 0;
    if (utf8) rest.remove_prefix(length);
  }
  if (utf8) return {};
  std::string hex;
  for (const char c : name) {
    // Two digits and the terminator. Without the cast to unsigned char, 0xe9 in a signed char
    // would widen to ffffffe9 and be cut to "ff".
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x",
                  static_cast<unsigned>(static_cast<unsigned char>(c)));
    hex += digits;
  }
  return ", \"file_bytes\": \"" + hex + "\"";
}

std::string Seconds(double seconds, const char* format) {
  char text[32];
  std::snprintf(text, sizeof text, format, seconds);
  return text;
}

}  // namespace

std::string SummaryTable(const std::vector<std::string>& ports,
                         const std::vector<PortResult>& results) {
  using Row = std::array<std::string, 6>;
  std::vector<Row> rows{{"port", "device", "result", "bytes", "seconds", "file"}};
  // Stops at the shorter list, so a label without a result gets no row.
  for (std::size_t i = 0; i < ports.size() && i < results.size(); ++i) {
    const PortResult& result = results[i];
    rows.push_back({os::DisplayName(ports[i]), OrDash(os::DisplayName(result.device)),
                    result.result, std::to_string(result.bytes),
                    Seconds(result.seconds.count(), "%.1f"), OrDash(os::DisplayName(result.file))});
  }
  std::array<std::size_t, 6> widths{};
  for (const Row& row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  }
  // Figures to the right, words to the left; the last column unpadded.
  constexpr std::array<bool, 6> kRight{false, false, false, true, true, false};
  std::string table;
  for (const Row& row : rows) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) {
      // Cannot go below zero, since each width is the largest size in its column, header included:
      // under "bytes", "322" gets two spaces.
      const std::string pad(widths[c] - row[c].size(), ' ');
      if (c > 0) line += "  ";
      line += kRight[c] ? pad + row[c] : (c + 1 < row.size() ? row[c] + pad : row[c]);
    }
    table += line + "\n";
  }
  return table;
}

std::string SummaryJson(std::string_view command, int status, const std::vector<std::string>& ports,
                        const std::vector<PortResult>& results, const std::string& error) {
  const auto complete = std::count_if(results.begin(), results.end(),
                                      [](const PortResult& r) { return r.status == 0; });
  const bool verify = command == "verify";
  std::string json = "{\n  \"schema\": " + std::to_string(kJsonSchema) +
                     ",\n  \"command\": " + JsonString(command) +
                     ",\n  \"status\": " + std::to_string(status) +
                     ",\n  \"complete\": " + std::to_string(complete) +
                     ",\n  \"error\": " + JsonOrNull(error) + ",\n  \"ports\": [";
  // The first port follows a bare line break and later ones a comma, so no comma trails the last.
  const char* separator = "\n    ";
  for (std::size_t i = 0; i < ports.size() && i < results.size(); ++i) {
    const PortResult& result = results[i];
    json += separator;
    separator = ",\n    ";
    // An empty hash marks a file whose facts are not known, and makes the size null; an empty file
    // that was hashed still shows 0.
    json += "{\"port\": " + JsonString(ports[i]) + ", \"device\": " + JsonOrNull(result.device) +
            ", \"result\": " + JsonString(result.result) +
            ", \"status\": " + std::to_string(result.status) +
            ", \"bytes\": " + std::to_string(result.bytes) +
            ", \"seconds\": " + Seconds(result.seconds.count(), "%.3f") +
            ", \"file\": " + JsonOrNull(result.file) + FileBytes(result.file) + ", \"size\": " +
            (result.fileSha256.empty() ? "null" : std::to_string(result.fileSize)) +
            ", \"sha256\": " + JsonOrNull(result.fileSha256);
    if (verify) {
      json += ", \"instrument_size\": " +
              (result.instrumentSha256.empty() ? "null" : std::to_string(result.instrumentSize)) +
              ", \"instrument_sha256\": " + JsonOrNull(result.instrumentSha256);
    }
    json += ", \"message\": " + JsonOrNull(result.message) + "}";
  }
  // With no ports the bracket closes at once, giving "ports": [].
  json += ports.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return json;
}

std::string UsageJson(std::string_view command, const std::string& problem) {
  return SummaryJson(command, 2, {}, {}, problem);
}

}  // namespace k4950::cli
