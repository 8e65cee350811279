// The rules for the backup file's name, as pure functions of the name and the
// platform's conventions, so that both forms are tested on every platform.
#pragma once

#include <string>
#include <string_view>

namespace k4950 {

inline constexpr std::string_view kBackupExtension = ".k4950";

enum class PathStyle {
  Windows,  // "C:\folder\name": a drive letter, a colon and a backslash
  Posix,    // "/folder/name": an absolute path
};

#ifdef _WIN32
inline constexpr PathStyle kNativePathStyle = PathStyle::Windows;
#else
inline constexpr PathStyle kNativePathStyle = PathStyle::Posix;
#endif

// Whether the name says where the file goes: on Windows a drive form whose
// second and third characters are ':' and '\' (the first is not examined);
// on POSIX an absolute path.
bool HasDirectoryForm(std::string_view name, PathStyle style);

// Whether the name's last part (after the last separator) can name the
// backup: not empty, as it is when the name ends in a separator and names a
// folder; not "." or ".."; and not only an extension, which would make the
// hidden file ".k4950" in that folder.
bool NamesAFile(std::string_view name, PathStyle style);

// The name that is opened: the name as typed when its extension is exactly
// ".k4950" (case matters), otherwise the name without its extension followed
// by ".k4950". The extension is the last '.' of the part after the last
// separator, so a '.' in a folder name does not count. Windows takes '/' as
// a separator as well as '\'.
std::string FinalFileName(std::string_view name, PathStyle style);

}  // namespace k4950
