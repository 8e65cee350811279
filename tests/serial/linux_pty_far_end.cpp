#include "tests/serial/linux_pty_far_end.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <thread>

#include "serial/system_link.h"
#include "tests/fixtures/pty_pair.h"
#include "tests/serial/link_harness.h"

namespace k4950::testing {

using namespace std::chrono_literals;

ThreadTag CurrentThreadTag() { return static_cast<ThreadTag>(::gettid()); }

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
      refused.error = os::OsError{EIO, pty_.Error()};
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
  bool WaitUntilBlocked(serial::SerialPort&, PortCall, ThreadTag thread,
                        std::chrono::milliseconds deadline) override {
    return WaitUntilInPpoll(static_cast<pid_t>(thread), deadline);
  }
  void CorruptLine(serial::SerialPort& port) override { SimulateLineError(port); }
  int StoppedCode() const override { return ECANCELED; }

 private:
  PtyPair pty_;
  std::unique_ptr<serial::SerialLink> link_;
};

}  // namespace

Backend SystemBackend() {
  return {"LinuxOnPty", [] { return std::unique_ptr<FarEnd>(new PtyFarEnd); }};
}

}  // namespace k4950::testing
