// A fresh folder under the system's temporary folder, removed with its files.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

namespace k4950::testing {

class Win32TempDir {
 public:
  Win32TempDir() {
    char base[MAX_PATH + 1] = {};
    ::GetTempPathA(sizeof base, base);
    path_ = std::filesystem::path(base) / ("k4950-" + std::to_string(::GetCurrentProcessId()) +
                                           "-" + std::to_string(::GetTickCount64()));
    std::filesystem::create_directories(path_);
  }
  ~Win32TempDir() {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(path_, ignored)) {
      ::SetFileAttributesA(entry.path().string().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    std::filesystem::remove_all(path_, ignored);
  }
  Win32TempDir(const Win32TempDir&) = delete;
  Win32TempDir& operator=(const Win32TempDir&) = delete;

  // "C:\...\name", in the form the engine's name rule takes.
  std::string File(const std::string& name) const {
    return (path_ / name).make_preferred().string();
  }

 private:
  std::filesystem::path path_;
};

}  // namespace k4950::testing
