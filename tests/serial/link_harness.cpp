#include "tests/serial/link_harness.h"

#include <sys/syscall.h>

#include <fstream>
#include <thread>

#include "serial/linux_serial_port.h"
#include "tests/fixtures/pty_pair.h"

namespace k4950::testing {

using namespace std::chrono_literals;

// The kernel shows a thread's current system call in
// /proc/self/task/<tid>/syscall; there is no event to wait on for it, so this
// looks every millisecond until the deadline.
bool WaitUntilInPpoll(pid_t tid, std::chrono::milliseconds deadline) {
  const std::string file = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  const auto end = std::chrono::steady_clock::now() + deadline;
  do {
    std::ifstream in(file);
    long number = -1;
    if (in >> number && number == SYS_ppoll) return true;
    std::this_thread::sleep_for(1ms);
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

namespace {

class PtyFarEnd final : public FarEnd {
 public:
  PtyFarEnd() : link_(serial::MakeSystemSerialLink()) {}

  serial::OpenResult Open(std::stop_token stop) override {
    if (!pty_.Ok()) {
      serial::OpenResult refused;
      refused.error = serial::OsError{EIO, pty_.Error()};
      return refused;
    }
    return link_->OpenPort(pty_.SlavePath(), std::move(stop));
  }
  void Send(std::string_view bytes) override { pty_.Send(bytes); }
  std::string Receive(std::size_t count, std::chrono::milliseconds deadline) override {
    return pty_.Receive(count, deadline);
  }
  void HangUp() override { pty_.CloseMaster(); }
  // The master is only read when a test asks: the pseudo-terminal's buffer
  // (some 20 KB) fills and the port's writes wait for room.
  void TakeNothing() override {}
  bool WaitUntilBlocked(PortCall, pid_t tid, std::chrono::milliseconds deadline) override {
    return WaitUntilInPpoll(tid, deadline);
  }
  void CorruptLine(serial::SerialPort& port) override {
    dynamic_cast<serial::LinuxSerialPort&>(port).SimulateLineErrorForTesting();
  }

 private:
  PtyPair pty_;
  std::unique_ptr<serial::SerialLink> link_;
};

class FakeFarEnd final : public FarEnd {
 public:
  serial::OpenResult Open(std::stop_token stop) override {
    return link_.OpenPort("COM1:", std::move(stop));
  }
  void Send(std::string_view bytes) override { line_.Send(std::string(bytes)); }
  std::string Receive(std::size_t count, std::chrono::milliseconds deadline) override {
    line_.WaitForSent(taken_ + count, deadline);
    std::string sent = line_.SentText().substr(taken_, count);
    taken_ += sent.size();
    return sent;
  }
  void HangUp() override { line_.HangUp(); }
  void TakeNothing() override { line_.HoldOutput(true); }
  bool WaitUntilBlocked(PortCall call, pid_t, std::chrono::milliseconds deadline) override {
    return line_.WaitForCallInProgress(call, deadline);
  }
  void CorruptLine(serial::SerialPort&) override { line_.LatchLineError(); }

 private:
  FakeLine line_;
  FakeLink link_{line_};
  std::size_t taken_ = 0;
};

}  // namespace

Backend PosixOnPtyBackend() {
  return {"PosixOnPty", [] { return std::unique_ptr<FarEnd>(new PtyFarEnd); }};
}

Backend FakeBackend() {
  return {"Fake", [] { return std::unique_ptr<FarEnd>(new FakeFarEnd); }};
}

}  // namespace k4950::testing
