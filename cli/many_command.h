// `k4950 upload` and `download` on several ports at once: the checks of the
// ports and the file name that make a usage error, and the run itself (one
// transfer per port through the runner, the board while they run, then the
// summary and the exit status).
//
// The ports come from -p and --ports together, in the order given. An
// upload on several ports needs {port} or {n} in its file name, so that each
// port has a file of its own; a download sends its one file to each (read
// and checked once), or with {port} or {n} each port's own file.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace k4950::cli {

struct ManyPortsArgs {
  bool upload = true;
  std::vector<std::string> ports;  // in the order given
  std::string file;                // as given, placeholders and all
  std::optional<std::chrono::milliseconds> syncTimeout;
  std::optional<std::chrono::milliseconds> dataTimeout;
  bool quiet = false;
  bool verbose = false;
  bool json = false;      // the summary as JSON
  bool terminal = false;  // standard error is a terminal: the lines are drawn in place
};

// Why the ports and the file name cannot make a run (a usage error), or
// nothing when they can.
std::optional<std::string> CheckPortsAndFile(const ManyPortsArgs& args);

// The file name for a run on one port, its placeholders filled in.
std::string FileOfOnePort(const ManyPortsArgs& args);

// The run on every port, once CheckPortsAndFile has passed it; returns the
// exit status. Ctrl-C, SIGTERM and SIGHUP stop every transfer.
int RunOnManyPorts(const ManyPortsArgs& args);

}  // namespace k4950::cli
