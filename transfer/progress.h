// The progress line's texts and its animation while synchronising.
#pragma once

#include <string>
#include <string_view>

namespace k4950 {

inline constexpr std::string_view kProgressSynchronising = "Synchronising..";
inline constexpr std::string_view kProgressUploading = "Uploading...";
inline constexpr std::string_view kProgressDownloading = "Downloading...";

// One tick of the animation: "Synchronising.." to "Synchronising....." gain a
// dot each second and then start again at two; any other text becomes
// "Synchronising..".
std::string NextProgressText(std::string_view current);

// The reminder shown before every transfer.
inline constexpr std::string_view kReminderCaption = "Check K4950 Mode";
inline constexpr std::string_view kReminderText =
    "Ensure that the K4950 has been placed in PC Configuration\r\n"
    "Backup Mode by simultaneuosly pressing the UP and DOWN keys\r\n"
    "whilst in Configuration mode (below security level).";

}  // namespace k4950
