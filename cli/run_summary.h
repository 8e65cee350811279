// The summary of a run on several ports, on standard output once every port
// has ended: a table for a person, or JSON for a script (--json).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/port_runner.h"

namespace k4950::cli {

// A header and one row per port, in the order given:
//   port  device      result         bytes  seconds  file
//   COM1  /dev/ttyS0  complete         322      0.9  /home/user/b/COM1.k4950
// "-" where there is nothing to name.
std::string SummaryTable(const std::vector<std::string>& ports,
                         const std::vector<PortResult>& results);

// One JSON object:
//   {"schema": 1, "command": "upload", "status": 3, "complete": 1,
//    "error": null, "ports": [
//     {"port": "COM1", "device": "/dev/ttyS0", "result": "complete",
//      "status": 0, "bytes": 322, "seconds": 0.912,
//      "file": "/home/user/b/COM1.k4950", "size": 322, "sha256": "9f86...",
//      "message": "Upload Complete"}, ...]}
// "device", "file", "size", "sha256" and "message" are null where there is
// nothing to name; "error" is why the run could not begin. A verify's ports
// also have "instrument_size" and "instrument_sha256", of what it read.
std::string SummaryJson(std::string_view command, int status, const std::vector<std::string>& ports,
                        const std::vector<PortResult>& results, const std::string& error = "");

// The document of a command line that cannot make a run (status 2): no
// port, and the problem as "error".
std::string UsageJson(std::string_view command, const std::string& problem);

}  // namespace k4950::cli
