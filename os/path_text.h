// File names between the UTF-8 that the program holds and std::filesystem:
// on Windows a path made from a plain string would take it in the ANSI code
// page, which cannot hold most names ("Иван" in a Western one).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace k4950::os {

inline std::filesystem::path PathFromUtf8(std::string_view name) {
#ifdef _WIN32
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(name.data()), name.size()));
#else
  return std::filesystem::path(std::string(name));
#endif
}

inline std::string Utf8FromPath(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
#else
  return path.string();
#endif
}

}  // namespace k4950::os
