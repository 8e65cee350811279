/*
 * Reaches into a system port to see it sleep or to plant a line error, and supplies the fake
 * backend. There the far end and the link share one line object, so a test acts on the same line
 * that the opened port uses.
 */
#include "tests/serial/link_harness.h"

#include <cerrno>
#include <thread>

#include "serial/port_core.h"

namespace k4950::testing {

using namespace std::chrono_literals;

bool WaitUntilPortSleeps(serial::SerialPort& port, std::chrono::milliseconds deadline) {
  // A port that is no PortCore, such as one of another backend, makes this cast throw
  // std::bad_cast.
  auto& core = dynamic_cast<serial::PortCore&>(port);
  const auto end = std::chrono::steady_clock::now() + deadline;
  // Looks at least once, even with a deadline of zero.
  do {
    if (core.SleepingForTesting()) return true;
    std::this_thread::sleep_for(1ms);
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

void SimulateLineError(serial::SerialPort& port) {
  dynamic_cast<serial::PortCore&>(port).SimulateLineErrorForTesting();
}

namespace {

class FakeFarEnd final : public FarEnd {
 public:
  serial::OpenResult Open(std::stop_token stop) override {
    return link_.OpenPort("COM1:", std::move(stop));
  }
  void Send(std::string_view bytes) override { line_.Send(std::string(bytes)); }
  std::string Receive(std::size_t count, std::chrono::milliseconds deadline) override {
    // The line's text is cumulative, so taken_ marks what earlier calls returned: after 3 bytes,
    // asking for 2 waits for 5 in all. At the deadline, whatever came is returned and counted.
    line_.WaitForSent(taken_ + count, deadline);
    std::string sent = line_.SentText().substr(taken_, count);
    taken_ += sent.size();
    return sent;
  }
  void HangUp() override { line_.HangUp(); }
  void TakeNothing() override { line_.HoldOutput(true); }
  bool WaitUntilBlocked(serial::SerialPort&, PortCall call, ThreadTag,
                        std::chrono::milliseconds deadline) override {
    return line_.WaitForCallInProgress(call, deadline);
  }
  void CorruptLine(serial::SerialPort&) override { line_.LatchLineError(); }
  int StoppedCode() const override { return ECANCELED; }

 private:
  FakeLine line_;
  // Must stay below line_, which it is built from.
  FakeLink link_{line_};
  std::size_t taken_ = 0;
};

}  // namespace

Backend FakeBackend() {
  return {"Fake", [] { return std::unique_ptr<FarEnd>(new FakeFarEnd); }};
}

}  // namespace k4950::testing
