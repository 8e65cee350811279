// Whether standard error can show progress drawn in place: a carriage
// return and the ANSI sequences that erase a line and move the cursor up.
// On POSIX that is any terminal. A Windows console draws them only once it
// is asked to (virtual terminal processing, Windows 10 and later); an older
// console would print them as they are, so it is given plain lines, as a pipe
// is. Each platform asks its own way (live_terminal_posix.cpp,
// live_terminal_win32.cpp).
#pragma once

#include <cstddef>

namespace k4950::cli {

// Asks once, before the first line of progress; on Windows it turns the
// console's sequences on, and they stay on until the program ends.
bool ErrorIsLiveTerminal();

// The width of the terminal behind standard error in columns, asked anew at
// each call so that a resized window is followed; 0 when it is no terminal
// or will not say.
std::size_t ErrorTerminalColumns();

}  // namespace k4950::cli
