#include "transfer/file_rules.h"

namespace k4950 {

bool HasDirectoryForm(std::string_view name, PathStyle style) {
  if (style == PathStyle::Posix) return !name.empty() && name.front() == '/';
  return name.size() >= 3 && name[1] == ':' && name[2] == '\\';
}

std::string FinalFileName(std::string_view name, PathStyle style) {
  const char separator = style == PathStyle::Windows ? '\\' : '/';
  const std::size_t proper = [&] {
    std::size_t at = name.rfind(separator);
    return at == std::string_view::npos ? 0 : at + 1;
  }();
  const std::size_t dot = name.rfind('.');
  const bool hasExtension = dot != std::string_view::npos && dot >= proper;
  if (hasExtension && name.substr(dot) == kBackupExtension) return std::string(name);
  std::string final(hasExtension ? name.substr(0, dot) : name);
  final += kBackupExtension;
  return final;
}

}  // namespace k4950
