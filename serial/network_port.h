// A serial port on a serial server on the network: RFC 2217 (Telnet with
// the COM port option) or raw TCP, behind the same contract as the
// devices, on PortCore as they are.
//
// Principles of operation
// - The pacing is PortCore's: the socket's buffer says nothing of the
//   server's line, so the line clock paces every byte, and the runs go out
//   as one send each (Nagle is off). The driver's queue is the bytes the
//   server has not acknowledged yet: a flush ends only once the server has
//   every byte and its line can have carried them, not when TCP took them.
// - A connection the server closes or resets latches as a hang-up. RFC
//   2217's line-state notifications of an overrun, a parity or framing
//   error or a break latch as a line error; raw TCP sees none, and the open
//   trace says so.
// - The Telnet framing is here, for every system: 0xFF doubled both ways,
//   options negotiated (binary and suppress-go-ahead both ways, the COM port
//   option), the server's answers to the line settings checked. Only the
//   socket is the system's (NetSocket).
// - Not exclusive: the server decides whether a second client gets its
//   port (ser2net refuses with a banner and closes, which is reported).
#pragma once

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>

#include "serial/link_trace.h"
#include "serial/network_names.h"
#include "serial/serial_port.h"

namespace k4950::serial {

struct NetworkOptions {
  // How long connecting (every address together) may take, and then how
  // long the Telnet negotiation may take.
  std::chrono::milliseconds timeout{5000};
};

// Opens the port on the server `name`: connects, and for RFC 2217 sets the
// server's line to the instrument's settings and purges its buffers.
OpenResult OpenNetworkPort(const NetworkPortName& name, std::stop_token stop,
                           const NetworkOptions& options = {}, const LinkTrace& trace = {});

// A link that opens only network port names, with `options`: for tests and
// callers that set the time-out.
std::unique_ptr<SerialLink> MakeNetworkSerialLink(NetworkOptions options, LinkTrace trace = {});

}  // namespace k4950::serial
