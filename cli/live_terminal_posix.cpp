#include <unistd.h>

#include "cli/live_terminal.h"

namespace k4950::cli {

bool ErrorIsLiveTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace k4950::cli
