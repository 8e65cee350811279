// The program's string-table message boxes: one OK button, the exclamation
// icon, the application name as caption, owned by the main dialog; the
// operating system's reason, where there is one, as a detail line.
#pragma once

#include <string>

#include "serial/serial_port.h"
#include "win32/win32_api.h"

namespace k4950::win32 {

// The text of string `id` from the program's resources; `fallback` when the
// resources lack it.
std::string ResourceString(UINT id, const std::string& fallback = {});

// Shows string `id` and returns when the user has dismissed it.
void ShowStringMessage(HWND owner, UINT id, const serial::OsError& reason = {},
                       const std::string& fallback = {});

}  // namespace k4950::win32
