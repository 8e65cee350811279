// The operating-system side of the simulator: the pseudo-terminal it sits on
// and the file it keeps a received configuration in.
#pragma once

#include <string>

namespace k4950::sim {

struct PseudoTerminal {
  int master = -1;      // non-blocking, close-on-exec
  int innerSlave = -1;  // held open so that the master never sees a hang-up between the PC's opens
  int watch = -1;       // inotify on the slave: the PC's opens, reads and closes
  std::string slavePath;  // "/dev/pts/N"
};

// Creates a pseudo-terminal whose slave side is in raw mode (no echo, no
// canonical input, no CR/LF translation, XON/XOFF off), and a non-blocking
// inotify descriptor that reports every open and close of the slave from then
// on. On failure closes what it opened and says why in `error`.
bool OpenPseudoTerminal(PseudoTerminal& pty, std::string& error);

// Makes the watch report the PC's reads too, or no longer. Each read is an
// event, so they are watched only while the simulator waits for one.
bool WatchSlave(const PseudoTerminal& pty, bool reads);

// Closes the descriptors (the master last, which hangs up the slave side).
void ClosePseudoTerminal(PseudoTerminal& pty);

// Replaces the file at `path` with `bytes` as one step: written to a temporary
// file beside it, forced to storage and renamed over it, so that a reader never
// sees half a configuration.
bool ReplaceFile(const std::string& path, const std::string& bytes, std::string& error);

// errno's text, prefixed with what failed: "open /x: No such file or directory".
std::string SystemError(const std::string& what, int code);

}  // namespace k4950::sim
