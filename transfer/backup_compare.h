// Whether two backups hold the same bytes, and where they part: for
// `k4950 compare` (two files) and `k4950 verify` (an instrument's
// configuration against a file), on one port or many.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace k4950 {

struct BackupDifference {
  bool identical = true;
  // The first position at which the two differ (a byte that is not the
  // same, or the end of the shorter one); 0 when identical.
  std::uint64_t firstAt = 0;
  // How many positions differ: the bytes that are not the same where both
  // have one, and every byte of the longer one beyond the shorter's end.
  std::uint64_t differing = 0;
  std::uint64_t sizeA = 0;
  std::uint64_t sizeB = 0;
};

BackupDifference CompareBackups(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// "identical", or "differs: first at byte N, K bytes differ, sizes A and B"
// (N counted from 0): one line, the same for every front end and every
// port, for people and scripts alike.
std::string DescribeDifference(const BackupDifference& difference);

// A few rows of 16 bytes around the first difference, each side's row under
// the other's: the label, the offset, the bytes in hexadecimal and as
// printable ASCII ('.' for any other byte), with a line of '^' under every
// byte of those rows that differs. A position one side does not reach is
// blank on that side. Each line ends in '\n'; "" when identical.
std::string HexViewOfDifference(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                                const BackupDifference& difference, std::string_view labelA,
                                std::string_view labelB);

}  // namespace k4950
