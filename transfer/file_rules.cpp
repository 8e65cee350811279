#include "transfer/file_rules.h"

namespace k4950 {

namespace {

// Where the last part of the name begins.
std::size_t LastPart(std::string_view name, PathStyle style) {
  const std::size_t at = name.find_last_of(style == PathStyle::Windows ? "\\/" : "/");
  return at == std::string_view::npos ? 0 : at + 1;
}

}  // namespace

bool HasDirectoryForm(std::string_view name, PathStyle style) {
  if (style == PathStyle::Posix) return !name.empty() && name.front() == '/';
  return name.size() >= 3 && name[1] == ':' && name[2] == '\\';
}

bool NamesAFile(std::string_view name, PathStyle style) {
  const std::string_view part = name.substr(LastPart(name, style));
  if (part.empty() || part == "." || part == "..") return false;
  const std::string final = FinalFileName(name, style);
  return std::string_view(final).substr(LastPart(final, style)) != kBackupExtension;
}

std::string FinalFileName(std::string_view name, PathStyle style) {
  const std::size_t proper = LastPart(name, style);
  const std::size_t dot = name.rfind('.');
  const bool hasExtension = dot != std::string_view::npos && dot >= proper;
  if (hasExtension && name.substr(dot) == kBackupExtension) return std::string(name);
  std::string final(hasExtension ? name.substr(0, dot) : name);
  final += kBackupExtension;
  return final;
}

}  // namespace k4950
