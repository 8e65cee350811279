// `k4950 upload`, `download` and `verify` on several ports at once: the
// checks of the ports and the file name that make a usage error, and the run
// itself (one job per port through the runner, the board while they run,
// then the summary and the exit status).
//
// The ports come from -p and --ports together, in the order given. An
// upload on several ports needs {port} or {n} in its file name, so that each
// port has a file of its own. A download sends its one file to each, and a
// verify compares each with its one file: read (and for a download checked)
// once, before any port is opened; with {port} or {n}, each port's own file.
#pragma once

#include <optional>
#include <string>

#include "cli/transfer_common.h"

namespace k4950::cli {

// Why the ports and the file name cannot make a run (a usage error), or
// nothing when they can.
std::optional<std::string> CheckPortsAndFile(const TransferArgs& args);

// The file name for a run on one port, its placeholders filled in.
std::string FileOfOnePort(const TransferArgs& args);

// The run on every port, once CheckPortsAndFile has passed it; returns the
// exit status. `terminal`: standard error is a terminal, where the lines are
// drawn in place. Ctrl-C, SIGTERM and SIGHUP stop every port's job.
int RunOnManyPorts(const TransferArgs& args, bool terminal);

}  // namespace k4950::cli
