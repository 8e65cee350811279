/*
 * Works on the text of a name alone and never touches the disk. LastPart is the shared base: it
 * finds where the last part begins, and the extension, file and device checks measure from there.
 * NamesAFile judges the name after FinalFileName has changed it, so both rely on the same idea of
 * an extension.
 */
#include "transfer/file_rules.h"

#include <array>
#include <cctype>

namespace k4950 {

namespace {

// Where the last part of the name begins.
std::size_t LastPart(std::string_view name, PathStyle style) {
  const std::size_t at = name.find_last_of(style == PathStyle::Windows ? "\\/" : "/");
  return at == std::string_view::npos ? 0 : at + 1;
}

// The prefix of Windows' extended names, which the system takes as they are.
constexpr std::string_view kExtendedPrefix = R"(\\?\)";

}  // namespace

bool HasDirectoryForm(std::string_view name, PathStyle style) {
  if (style == PathStyle::Posix) return !name.empty() && name.front() == '/';
  if (name.starts_with(kExtendedPrefix)) name.remove_prefix(kExtendedPrefix.size());
  return name.size() >= 3 && name[1] == ':' && name[2] == '\\';
}

bool NamesAFile(std::string_view name, PathStyle style) {
  const std::string_view part = name.substr(LastPart(name, style));
  if (part.empty() || part == "." || part == "..") return false;
  const std::string final = FinalFileName(name, style);
  // Compared after the change, because any extension standing alone ends the same way: ".txt"
  // becomes ".k4950" and is refused.
  return std::string_view(final).substr(LastPart(final, style)) != kBackupExtension;
}

std::string FinalFileName(std::string_view name, PathStyle style) {
  const std::size_t proper = LastPart(name, style);
  const std::size_t dot = name.rfind('.');
  // A dot before the last part belongs to a folder: in "a.b/c" it is at 1 and the part begins at
  // 4, giving "a.b/c.k4950".
  const bool hasExtension = dot != std::string_view::npos && dot >= proper;
  if (hasExtension && name.substr(dot) == kBackupExtension) return std::string(name);
  std::string final(hasExtension ? name.substr(0, dot) : name);
  final += kBackupExtension;
  return final;
}

std::optional<std::string> WindowsDeviceName(std::string_view name, PathStyle style) {
  if (style != PathStyle::Windows) return std::nullopt;
  std::string_view stem = name.substr(LastPart(name, style));
  // Cutting at ':' as well makes "con:x" yield CON. The spaces go afterwards, since those in "Aux
  // .txt" end the stem only once the extension is off.
  stem = stem.substr(0, stem.find_first_of(".:"));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string device;
  for (const char c : stem)
    device.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  static constexpr std::array<std::string_view, 6> kNamed = {"CON", "PRN",    "AUX",
                                                             "NUL", "CONIN$", "CONOUT$"};
  for (const std::string_view named : kNamed) {
    if (device == named) return device;
  }
  // COM1 to COM9 and LPT1 to LPT9; Windows counts the superscripts 1, 2 and 3
  // (U+00B9, U+00B2, U+00B3) as digits here too.
  if (device.starts_with("COM") || device.starts_with("LPT")) {
    const std::string_view number = std::string_view(device).substr(3);
    if (number.size() == 1 && number[0] >= '1' && number[0] <= '9') return device;
    // Each superscript is two bytes in UTF-8, so the one-character test above cannot match it.
    if (number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3") return device;
  }
  return std::nullopt;
}

std::string DeviceNameReason(std::string_view device) {
  return std::string(device) + " is a device name on Windows";
}

}  // namespace k4950
