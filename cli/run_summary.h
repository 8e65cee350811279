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
//   {"command": "upload", "status": 3, "complete": 1, "ports": [
//     {"port": "COM1", "device": "/dev/ttyS0", "result": "complete",
//      "status": 0, "bytes": 322, "seconds": 0.912,
//      "file": "/home/user/b/COM1.k4950", "message": "Upload Complete"}, ...]}
// "device", "file" and "message" are null where there is nothing to name.
std::string SummaryJson(std::string_view command, int status, const std::vector<std::string>& ports,
                        const std::vector<PortResult>& results);

}  // namespace k4950::cli
