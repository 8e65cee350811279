#include <windows.h>

#include <cstdlib>

#include "cli/live_terminal.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace k4950::cli {

namespace {

// The console's mode as the program found it, given back at its end: the
// console is the user's, and outlives the program.
HANDLE g_console = INVALID_HANDLE_VALUE;
DWORD g_foundMode = 0;

void GiveBackMode() { ::SetConsoleMode(g_console, g_foundMode); }

}  // namespace

bool ErrorIsLiveTerminal() {
  const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  // A pipe, a file or no handle at all: not a console.
  if (error == INVALID_HANDLE_VALUE || error == nullptr || !::GetConsoleMode(error, &mode)) {
    return false;
  }
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
  // Refused by a console that has no such mode (before Windows 10).
  if (!::SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return false;
  g_console = error;
  g_foundMode = mode;
  std::atexit(GiveBackMode);
  return true;
}

std::size_t ErrorTerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? static_cast<std::size_t>(columns) : 0;
}

}  // namespace k4950::cli
