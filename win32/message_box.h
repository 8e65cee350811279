// The program's string-table message boxes: one OK button, the exclamation
// icon, the application name as caption, owned by the main dialog; the
// operating system's reason and what else the user should know, where there
// is any, as detail lines.
#pragma once

#include <string>

#include "win32/win32_api.h"

namespace k4950::win32 {

// The text of string `id` from the program's resources; `fallback` when the
// resources lack it.
std::string ResourceString(UINT id, const std::string& fallback = {});

// Shows string `id`, with `detail` (a message's DetailText) under it, and
// returns when the user has dismissed it.
void ShowStringMessage(HWND owner, UINT id, const std::string& detail = {},
                       const std::string& fallback = {});

}  // namespace k4950::win32
