// The far end of a serial link, for tests that must hold for every backend:
// the POSIX backend on a pseudo-terminal and the fault-injecting fake.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "serial/serial_port.h"
#include "tests/fixtures/fake_port.h"

namespace k4950::testing {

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
  // Waits until thread `tid` sleeps inside the port's `call`.
  virtual bool WaitUntilBlocked(PortCall call, pid_t tid, std::chrono::milliseconds deadline) = 0;
  // A framing error on the line to the PC.
  virtual void CorruptLine(serial::SerialPort& port) = 0;
};

// True once thread `tid` sleeps in ppoll, where every wait of the POSIX port
// sleeps.
bool WaitUntilInPpoll(pid_t tid, std::chrono::milliseconds deadline);

struct Backend {
  std::string name;
  std::function<std::unique_ptr<FarEnd>()> make;
};

Backend PosixOnPtyBackend();
Backend FakeBackend();

}  // namespace k4950::testing
