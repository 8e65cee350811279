// `k4950 upload`, `download` and `verify`, their command line parsed: the
// checks of the ports and the file name that make a usage error, and the run
// itself, one job per port through the runner. One port alone prints as the
// command line always has (its progress, its result on standard output);
// several, or a summary asked for, show the board while they run and the
// summary after.
//
// The ports come from -p and --ports together, in the order given. An
// upload on several ports needs {port} or {n} in its file name, so that each
// port has a file of its own. A download sends its one file to each, and a
// verify compares each with its one file: read (and for a download on the
// board checked) once, before any port is opened; with {port} or {n}, each
// port's own file.
#pragma once

#include "cli/transfer_common.h"

namespace k4950::cli {

// The run; returns the exit status (2 with a usage error when the ports and
// the file name cannot make one). `terminal`: standard error is a terminal,
// where progress is drawn in place. Ctrl-C, SIGTERM and SIGHUP stop every
// port's job.
int RunCommand(const TransferArgs& args, bool terminal);

// "upload", "download" or "verify".
const char* CommandName(Command command);

// A usage error of the command (status 2): said on standard error and, with
// --json, as the run's JSON document on standard output.
int TransferUsage(Command command, bool json, const std::string& problem);

}  // namespace k4950::cli
