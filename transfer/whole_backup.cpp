/*
 * Locates the first run of four '#' and counts the '#' at the very end, then picks the verdict by
 * comparing both numbers with the size.
 */
#include "transfer/whole_backup.h"

#include <algorithm>
#include <array>

#include "transfer/protocol.h"

namespace k4950 {

std::optional<std::string> WhyNotABackup(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return "The file is empty.";
  const std::array<std::uint8_t, UPLOAD_END_RUN> marker = [] {
    std::array<std::uint8_t, UPLOAD_END_RUN> run{};
    run.fill(END_MARK);
    return run;
  }();
  const std::size_t at = static_cast<std::size_t>(
      std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end()) - bytes.begin());
  const std::size_t trailing = static_cast<std::size_t>(
      std::find_if(bytes.rbegin(), bytes.rend(), [](std::uint8_t b) { return b != END_MARK; }) -
      bytes.rbegin());
  // std::search returns the end when it finds no run, so here trailing is at most 3.
  if (at == bytes.size()) {
    if (trailing == 0) return "The file does not end in the end marker \"####\".";
    return "The file ends in " + std::to_string(trailing) +
           " '#' instead of the end marker \"####\": it is not all of a backup.";
  }
  if (at + UPLOAD_END_RUN == bytes.size()) return std::nullopt;
  // Nothing but '#' from the first run on, yet more than four: "ab######" has at 2, trailing 6,
  // size 8.
  if (at + trailing == bytes.size()) {
    return "The file ends in " + std::to_string(trailing) + " '#'; a backup ends in exactly four.";
  }
  // This cannot wrap, since a run found at `at` fits within the size: "a####b##" gives 8 - 1 - 4 =
  // 3.
  const std::size_t after = bytes.size() - at - UPLOAD_END_RUN;
  return "The end marker \"####\" is followed by " + std::to_string(after) +
         (after == 1 ? " more byte" : " more bytes") + "; a backup ends with it.";
}

std::string TooLargeForABackup() {
  return "The file holds more than " + std::to_string(kLargestBackup) +
         " bytes, far more than a configuration backup holds.";
}

}  // namespace k4950
