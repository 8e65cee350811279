// The serial protocol spoken with the instrument in its backup mode.
//
// Upload:   PC '.' ... (five echoes) 'U'; instrument: configuration "####".
// Download: PC '+' ... (five echoes) 'D' configuration "#####".
// The end marker is a run of '#': four received end an upload, five sent end a
// download (a file written by an upload ends in four, so one more goes out).
#pragma once

#include <cstdint>

namespace k4950 {

inline constexpr std::uint8_t SYNC_UPLOAD = '.';
inline constexpr std::uint8_t SYNC_DOWNLOAD = '+';
inline constexpr std::uint8_t CMD_UPLOAD = 'U';
inline constexpr std::uint8_t CMD_DOWNLOAD = 'D';
inline constexpr std::uint8_t END_MARK = '#';

inline constexpr int SYNC_ECHOES = 5;
inline constexpr int UPLOAD_END_RUN = 4;
inline constexpr int DOWNLOAD_END_RUN = 5;

// What the in byte holds before each read of the synchronisation, so that a
// read that receives nothing can never pass for an echo.
inline constexpr std::uint8_t UPLOAD_SYNC_PRESET = ' ';
inline constexpr std::uint8_t DOWNLOAD_SYNC_PRESET = '!';

}  // namespace k4950
