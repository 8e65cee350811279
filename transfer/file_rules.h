// The rules for the backup file's name, as pure functions of the name and the
// platform's conventions, so that both forms are tested on every platform.
#pragma once

#include <optional>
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
// second and third characters are ':' and '\' (the first is not examined),
// also in its extended form "\\?\C:\..." that passes the length limit; on
// POSIX an absolute path.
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

// The Windows device that the name's last part designates, in capitals
// ("CON", "COM1", "CONIN$"), or nothing; always nothing on POSIX. Windows
// takes such a name for its device in every folder, whatever follows its
// first '.' and with spaces at its end ignored: "C:\b\nul.k4950",
// "Aux .txt" and "COM1.tar.gz" all name devices.
std::optional<std::string> WindowsDeviceName(std::string_view name, PathStyle style);

// Why a name that designates a device cannot be the backup:
// "CON is a device name on Windows".
std::string DeviceNameReason(std::string_view device);

}  // namespace k4950
