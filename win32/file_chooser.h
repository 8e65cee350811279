// The Browse button's choosers: "Save as..." takes a new name or an existing
// one, "Open file..." only an existing file.
#pragma once

#include <string>

#include "win32/win32_api.h"

namespace k4950::win32 {

enum class ChooserForm { Save, Open };

// Runs the chooser modally over `owner`; the full path chosen, or "" when
// the user cancelled.
std::string ChooseBackupFile(HWND owner, ChooserForm form, const std::string& startFolder);

}  // namespace k4950::win32
