// What the operating system said when a call failed, as every OS-facing part
// of the program (ports, files, port lists) reports it.
#pragma once

#include <string>

namespace k4950::os {

// What the operating system said when a call failed: its error number (errno,
// or GetLastError on Windows) and a sentence for the user, already phrased for
// the situation where that helps ("Device or resource busy: /dev/ttyUSB0 is
// in use by another program"). A code of 0 means there is no reason to give.
struct OsError {
  int code = 0;
  std::string text;

  explicit operator bool() const { return code != 0; }
};

}  // namespace k4950::os
