// File names for the system's W functions: the program holds UTF-8, the
// system takes UTF-16, and a full name of MAX_PATH characters or more passes
// only in the extended form "\\?\C:\..." (or "\\?\UNC\server\share\...").
#pragma once

#include <string>
#include <string_view>

#include "os/win32_text.h"

namespace k4950::os {

// `name` as the W functions take it: wide, and extended where its full name
// is too long for the plain form. The system takes an extended name as it
// is, so it is made from the full name the system would make of the plain
// one ('/' as '\', "." and ".." folded away): both forms name the same file.
// A name given in an extended or device form ("\\?\", "\\.\") is kept.
inline std::wstring SystemPath(std::string_view name) {
  const std::wstring wide = WideFromUtf8(name);
  if (wide.starts_with(L"\\\\?\\") || wide.starts_with(L"\\\\.\\")) return wide;
  DWORD length = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (length == 0) return wide;
  std::wstring full(length, L'\0');
  length = ::GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
  if (length == 0 || length >= full.size()) return wide;
  full.resize(length);
  if (full.size() < MAX_PATH) return wide;
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
  if (full.starts_with(L"\\\\") && !full.starts_with(L"\\\\.\\")) {
    return L"\\\\?\\UNC\\" + full.substr(2);
  }
  return wide;
}

// A name the system gave (GetFinalPathNameByHandleW) in the form a user
// knows: without the extended prefix.
inline std::string Utf8FromSystemPath(std::wstring_view path) {
  if (path.starts_with(L"\\\\?\\UNC\\")) return "\\\\" + Utf8FromWide(path.substr(8));
  if (path.starts_with(L"\\\\?\\")) return Utf8FromWide(path.substr(4));
  return Utf8FromWide(path);
}

}  // namespace k4950::os
