/*
 * Finds where two byte sequences part and puts the result into words. CompareBackups fills a
 * BackupDifference, and the two text functions take it as given instead of comparing again.
 * HexViewOfDifference also needs the bytes, so it must get the same spans, in the same order, that
 * the difference was made from.
 */
#include "transfer/backup_compare.h"

#include <algorithm>
#include <cstdio>

namespace k4950 {

namespace {

constexpr std::size_t kRowBytes = 16;
// Rows shown before and after the row of the first difference.
constexpr std::size_t kRowsBefore = 1;
constexpr std::size_t kRowsAfter = 1;

// "00000010  71 72 ...  qr..": `bytes` from `offset`, as far as they reach
// within the row.
std::string Row(std::span<const std::uint8_t> bytes, std::size_t offset) {
  char text[16];
  std::snprintf(text, sizeof text, "%08zx ", offset);
  std::string hex = text;
  std::string ascii;
  for (std::size_t i = offset; i < offset + kRowBytes; ++i) {
    if (i < bytes.size()) {
      std::snprintf(text, sizeof text, " %02x", bytes[i]);
      hex += text;
      ascii.push_back(bytes[i] >= 0x20 && bytes[i] < 0x7f ? static_cast<char>(bytes[i]) : '.');
    } else {
      // Three blanks, as wide as " %02x", keep the ASCII column in place on a short row.
      hex += "   ";
      ascii.push_back(' ');
    }
  }
  std::string row = hex + "  " + ascii;
  // The offset is never blank, so a row wholly past the end shrinks to its offset alone.
  row.erase(row.find_last_not_of(' ') + 1);
  return row;
}

bool DiffersAt(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::size_t i) {
  if (i >= a.size() || i >= b.size()) return i < a.size() || i < b.size();
  return a[i] != b[i];
}

}  // namespace

BackupDifference CompareBackups(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  BackupDifference difference;
  difference.sizeA = a.size();
  difference.sizeB = b.size();
  const std::size_t common = std::min(a.size(), b.size());
  // The search stops at the shorter length because std::mismatch is given no end for `b`.
  const auto first =
      std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(common), b.begin());
  const std::size_t firstAt = static_cast<std::size_t>(first.first - a.begin());
  if (firstAt == common && a.size() == b.size()) return difference;
  difference.identical = false;
  difference.firstAt = firstAt;
  // The longer one's tail counts in full: sizes 5 and 3 with the first 3 bytes equal give firstAt
  // 3 and differing 2.
  std::uint64_t differing = std::max(a.size(), b.size()) - common;
  for (std::size_t i = firstAt; i < common; ++i) differing += a[i] != b[i];
  difference.differing = differing;
  return difference;
}

std::string DescribeDifference(const BackupDifference& difference) {
  if (difference.identical) return "identical";
  return "differs: first at byte " + std::to_string(difference.firstAt) + ", " +
         std::to_string(difference.differing) +
         (difference.differing == 1 ? " byte differs" : " bytes differ") + ", sizes " +
         std::to_string(difference.sizeA) + " and " + std::to_string(difference.sizeB);
}

std::string HexViewOfDifference(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                                const BackupDifference& difference, std::string_view labelA,
                                std::string_view labelB) {
  if (difference.identical) return {};
  const std::size_t width = std::max(labelA.size(), labelB.size());
  auto label = [width](std::string_view text) {
    return std::string(text) + std::string(width - text.size(), ' ') + "  ";
  };
  const std::size_t end = std::max(a.size(), b.size());
  const std::size_t firstRow = static_cast<std::size_t>(difference.firstAt / kRowBytes);
  // The min keeps the unsigned subtraction from wrapping at row 0. With firstAt 40, firstRow is 2
  // and rows 1 to 3 are shown, offsets 16 to 63, as far as the longer side reaches.
  const std::size_t from = firstRow - std::min(firstRow, kRowsBefore);
  std::string view;
  for (std::size_t row = from; row <= firstRow + kRowsAfter && row * kRowBytes < end; ++row) {
    const std::size_t offset = row * kRowBytes;
    view += label(labelA) + Row(a, offset) + "\n";
    view += label(labelB) + Row(b, offset) + "\n";
    std::string marks;
    for (std::size_t i = offset; i < offset + kRowBytes; ++i) {
      marks += DiffersAt(a, b, i) ? " ^^" : "   ";
    }
    // For a row without differences the search gives npos, and npos + 1 is 0, so everything is
    // erased and no mark line follows.
    marks.erase(marks.find_last_not_of(' ') + 1);
    // The 2 is the gap after the label and the 9 the offset's eight digits and space, which puts
    // each "^^" under its byte.
    if (!marks.empty()) view += std::string(width + 2 + 9, ' ') + marks + "\n";
  }
  return view;
}

}  // namespace k4950
