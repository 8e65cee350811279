/*
 * Asks about standard error's own descriptor, so redirecting standard output changes neither
 * answer.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include "cli/live_terminal.h"

namespace k4950::cli {

bool ErrorIsLiveTerminal() { return ::isatty(STDERR_FILENO) == 1; }

std::size_t ErrorTerminalColumns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace k4950::cli
