// The TCP connection under a network port: the one part of it written per
// system (POSIX sockets, Winsock). It connects, moves bytes without ever
// blocking, and sleeps in one wait that also wakes for the stop token.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <string>

#include "os/os_error.h"
#include "serial/line_pacer.h"
#include "serial/link_trace.h"

namespace k4950::serial {

// The most the system may hold of what the port has sent and the server has
// not taken: some 6 s of the line (twice as much where the system doubles
// it, as Linux does). The system's own would grow with the connection to
// megabytes, hours of the line, so that a server that stops reading would
// hold the port's writes back only once the connection had timed out.
inline constexpr int kSendBufferBytes = 8192;

class NetSocket {
 public:
  enum class Woken { Ready, Deadline, Stop, Error };

  virtual ~NetSocket() = default;

  // Sends what the system takes now: `sent` is 0 when its buffer is full.
  virtual bool Send(std::span<const std::uint8_t> bytes, std::size_t& sent,
                    os::OsError& error) = 0;
  // Reads what has come: `got` 0 with `closed` false when nothing has;
  // `closed` once the server has ended the connection and all it sent has
  // been read.
  virtual bool Receive(std::span<std::uint8_t> into, std::size_t& got, bool& closed,
                       os::OsError& error) = 0;
  // Sleeps until the socket is readable (`read`), writable (`write`), the
  // deadline (none: without limit), Stop, or a failure of the connection
  // (Error, with `error` set). With neither event asked for it is a sleep
  // that Stop ends.
  virtual Woken Wait(bool read, bool write, std::optional<PortClock::time_point> deadline,
                     os::OsError& error) = 0;
  // How many bytes sent the server has not acknowledged yet, where the
  // system tells; 0 where it does not.
  virtual std::size_t Unacknowledged() = 0;
  virtual bool StopRequested() const = 0;
  // What an operation that Stop ended fails with.
  virtual os::OsError StoppedError() const = 0;
  // Ends the connection at once.
  virtual void Close() = 0;
  // Whether a thread sleeps in Wait (for the tests' Stop cases).
  virtual bool Sleeping() const = 0;
};

struct ConnectResult {
  std::unique_ptr<NetSocket> socket;  // set on success
  os::OsError error;                  // why not
  bool stopped = false;               // Stop ended the lookup or the connect
};

// Looks `host` up and connects to `port` on its addresses in turn, all of
// them within `timeout`; Stop ends the lookup and the connect at once. The
// connection sends every write at once (no Nagle) and is kept alive, so
// that a server that vanishes without a word is noticed.
ConnectResult ConnectTcp(const std::string& host, std::uint16_t port,
                         std::chrono::milliseconds timeout, std::stop_token stop,
                         const LinkTrace& trace);

}  // namespace k4950::serial

namespace k4950::serial {

// The system's error numbers for what the network port itself finds.
enum class NetFault {
  Closed,     // the server ended the connection
  Protocol,   // the server broke the protocol, or is not the server named
  TimedOut,   // the server did not answer in time
  Refused,    // the server refused a setting
  LineError,  // the server reported a line error
};
os::OsError NetError(NetFault fault, const std::string& detail);

}  // namespace k4950::serial
