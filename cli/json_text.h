// Text as JSON writes it, for what the command line prints for scripts (the
// ports listing, the run's summary).
#pragma once

#include <string>
#include <string_view>

namespace k4950::cli {

// The version of every JSON document the command line prints, its
// "schema" field: raised when a field changes meaning or goes, not when
// one is added.
inline constexpr int kJsonSchema = 1;

// `text` as a JSON string, quotes included. Bytes that are not UTF-8 (sysfs
// passes on what a device reports) become U+FFFD, so the output always
// parses.
std::string JsonString(std::string_view text);

// JsonString(text), or null for an empty text (what is not known).
std::string JsonOrNull(const std::string& text);

}  // namespace k4950::cli
