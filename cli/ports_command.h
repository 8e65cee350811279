// `k4950 ports`: which COM names designate a device on this machine, what
// each device is (so that a technician can tell their adapter from the
// rest), and why a link or a device that might have been one is not.
// `--watch` keeps looking and reports ports as they come and go, so that
// unplugging and replugging a cable names its port; `--json` is for scripts.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "serial/port_names.h"

namespace k4950::cli {

// A COM name that designates something.
struct PortEntry {
  int number = 0;
  serial::PortResolution resolution;
  std::optional<std::string> refusal;  // why it may not be opened ("... is the system console")
  // Why this user cannot open it, in a few words and as the permission
  // message advises: "no access: not in group dialout", and what to run.
  std::optional<std::string> noAccess;
  std::string accessAdvice;
};

// Whether this user may open a device: nothing when it may (or when the
// device cannot be looked at), else the few words and the advice.
struct AccessFinding {
  std::string note;
  std::string advice;
};
using AccessCheck = std::function<std::optional<AccessFinding>(const std::string& device)>;
// The system's: the permission message's own facts (none on Windows, where
// the open says why).
AccessCheck SystemAccessCheck();

// One look at the machine.
struct PortListing {
  std::vector<PortEntry> ports;                               // in order of their numbers
  std::vector<serial::SerialDevice> consoles;                 // left out of the numbering
  std::vector<serial::SerialDevice> placeholders;             // the same: no UART behind them
  std::vector<std::pair<int, serial::ComLink>> ignoredLinks;  // the user's links not followed
};

// Looks at the devices once for all 256 names. A stale link is removed by
// the look, and its name then resolves as if it had never been.
PortListing ListPorts(const serial::SystemRoots& roots = {},
                      const AccessCheck& access = SystemAccessCheck());

enum class PortsFormat { Text, Json };

// Prints a listing. Text: for each port "COMn  <device>  <description>"
// (the description left out when there is none; a device that may not be
// opened says why instead), then an indented line for each detail known
// (by-id path, maker, product, USB vid:pid, serial number); then a line for
// each console left out ("Left out: /dev/ttyS0  serial  (the system
// console)"), one for the placeholders ("Left out: /dev/ttyS2, /dev/ttyS3
// (no UART behind them)") and one for each link not followed ("Ignored link
// COM6 -> /dev/pts/3 (stale: ...; removed)"). Json: one object with the
// arrays "ports", "left_out" (each device with its reason) and
// "ignored_links"; an unknown detail is null.
// With no port, "no serial ports found" and what to check go to `err`.
// Returns the exit status, 0.
int RunPortsCommand(std::ostream& out, std::ostream& err, PortsFormat format,
                    const serial::SystemRoots& roots = {},
                    const AccessCheck& access = SystemAccessCheck());

// Where the watch writes its lines; false once one could not be written.
using LineSink = std::function<bool(const std::string& line)>;

struct WatchOptions {
  PortsFormat format = PortsFormat::Text;
  // How often the machine is looked at; between looks the watch sleeps.
  std::chrono::milliseconds interval{500};
  serial::SystemRoots roots;
  AccessCheck access = SystemAccessCheck();
};

// Reports the ports present, then every change until `stop` is requested:
// "present", then "added", "removed" and "moved" (a device whose name
// changed: the names are numbered in order, so a port added before it in
// that order renumbers it), each followed by the port as RunPortsCommand()
// prints it; in Json, one object per line: {"event": "added", "port": {...}}
// (with "was": "COM2" for a move). A device keeps its identity by its path;
// one that comes back as another adapter is removed and added. Returns 0
// when stopped, 1 when a line could not be written (the reader has gone).
int WatchPorts(const LineSink& emit, std::stop_token stop, const WatchOptions& options);

// The command line `k4950 ports [--json] [--watch]`, `argv[0]` being
// "ports": parses it and runs it on the machine, the watch until Ctrl-C,
// SIGTERM or SIGHUP, which end it with status 0. Returns the exit status
// (2 for a bad command line).
int PortsMain(int argc, char** argv);

}  // namespace k4950::cli
