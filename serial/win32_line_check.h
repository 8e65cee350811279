// Whether a Win32 port took the instrument's line settings: SetCommState's
// answer and the DCB read back after it, with the rule for a driver that
// reports a rate of its own.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <optional>
#include <string>

namespace k4950::serial {

// What the driver kept of its own instead of the line settings asked for
// ("9600 baud, 7 data bits"), or nothing when the port can carry the line.
//
// Size, parity, stop bits and flow control must read back as asked,
// whatever SetCommState answered: a driver that refused some of them
// (ERROR_NOT_SUPPORTED for the modem lines of a device that has none) is
// taken at its word only where the rest took.
//
// The rate must read back as 14400, except from a driver that accepted the
// call (SetCommState succeeded) although it says it cannot set 14400: its
// settable rates (GetCommProperties, `settableBaud`) hold neither
// BAUD_14400 nor BAUD_USER. Such a driver has no rate of its own to keep:
// wine's ports on a pseudo-terminal are one, and report 38400, which Linux
// shows for a terminal set to a rate it has no constant for, while the bytes
// pass whatever the rate. A real driver that cannot run 14400 refuses the
// call, and one that claims it can must show it; either way the rate it
// kept is named. Without the settable rates the rate must read back.
std::optional<std::string> SettingsNotTaken(const DCB& applied, bool setCommStateSucceeded,
                                            std::optional<DWORD> settableBaud);

}  // namespace k4950::serial
