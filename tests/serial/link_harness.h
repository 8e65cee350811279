// The far end of a serial link, for tests that must hold for every backend:
// the Linux port on a pseudo-terminal, the Win32 port on a COM port that wine
// maps to one, and the fault-injecting fake.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <stop_token>
#include <string>
#include <string_view>

#include "serial/serial_port.h"
#include "tests/fixtures/fake_port.h"

namespace k4950::testing {

// Names a thread for FarEnd::WaitUntilBlocked: the kernel's thread id on
// Linux, the thread id on Windows. Never 0.
using ThreadTag = std::uint64_t;
ThreadTag CurrentThreadTag();

class FarEnd {
 public:
  virtual ~FarEnd() = default;

  virtual serial::OpenResult Open(std::stop_token stop) = 0;
  // Bytes from the far end to the PC.
  virtual void Send(std::string_view bytes) = 0;
  // What the PC sent: up to `count` bytes more, waiting at most `deadline`.
  virtual std::string Receive(std::size_t count, std::chrono::milliseconds deadline) = 0;
  virtual void HangUp() = 0;
  // From now on the far end takes nothing, so the PC's writes back up.
  virtual void TakeNothing() = 0;
  // Waits until thread `thread` sleeps inside `port`'s `call`.
  virtual bool WaitUntilBlocked(serial::SerialPort& port, PortCall call, ThreadTag thread,
                                std::chrono::milliseconds deadline) = 0;
  // A framing error on the line to the PC.
  virtual void CorruptLine(serial::SerialPort& port) = 0;
  // Whether the link can see a line error at all: raw TCP carries none.
  virtual bool SeesLineErrors() const { return true; }
  // The error code of an operation that Stop ended.
  virtual int StoppedCode() const = 0;
};

struct Backend {
  std::string name;
  // The far end for one test; nothing where this machine has none.
  std::function<std::unique_ptr<FarEnd>()> make;

  friend void PrintTo(const Backend& backend, std::ostream* os) { *os << backend.name; }
};

// The platform's system link with a far end of its own (defined beside that
// far end), and the fake.
Backend SystemBackend();
Backend FakeBackend();
// The network port against a fake serial server (POSIX builds).
Backend Rfc2217Backend();
Backend RawTcpBackend();

// Waits until `port`, a system port, has a thread asleep in one of its OS
// waits; looks every millisecond, as no event tells.
bool WaitUntilPortSleeps(serial::SerialPort& port, std::chrono::milliseconds deadline);

// Makes the next look at `port`, a system port, find a line error.
void SimulateLineError(serial::SerialPort& port);

}  // namespace k4950::testing
