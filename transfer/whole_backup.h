// What counts as a whole backup: the rule a download applies before it sends
// anything, and that `k4950 info` and `verify` report, in the same words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace k4950 {

// The largest file a download takes. A configuration is a few kilobytes;
// the download holds the whole file in memory, so that it sends exactly the
// bytes it checked, and a file beyond this (12 minutes of the line) is
// refused before anything is sent.
inline constexpr std::size_t kLargestBackup = 1 << 20;

// Why `bytes` are not a whole backup, in words for a message's detail, or
// nothing when they are. Every upload stores the bytes up to and including
// the first run of four '#', so a whole backup is a file whose first run of
// four ends at its end; anything else did not come from an upload, or not
// all of it. The size limit is not part of this: see TooLargeForABackup.
std::optional<std::string> WhyNotABackup(std::span<const std::uint8_t> bytes);

// Why a file of more than kLargestBackup bytes is not one.
std::string TooLargeForABackup();

}  // namespace k4950
