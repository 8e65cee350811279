// What a download sends: only a whole backup, the bytes that one upload
// stores. Every upload stores the bytes up to and including the first run
// of four '#', so a whole backup is a file whose first run of four ends at
// its end; anything else did not come from an upload, or not all of it. The
// engine checks each download's file by this rule, and so does a run on many
// ports that checks its one file once for all.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace k4950 {

// Why `bytes` are not a whole backup, in words for the message's detail, or
// nothing when they are.
std::optional<std::string> WhyNotABackup(std::span<const std::uint8_t> bytes);

// Why a file larger than kLargestBackup is refused, in the same words.
std::string WhyTooLargeForABackup();

}  // namespace k4950
