// The network port's far ends for the contract: the fake serial server, for
// RFC 2217 and for raw TCP.
#include <cerrno>

#include "serial/network_port.h"
#include "tests/serial/fake_serial_server.h"
#include "tests/serial/link_harness.h"
#include "tests/serial/linux_pty_far_end.h"

namespace k4950::testing {

namespace {

class NetworkFarEnd final : public FarEnd {
 public:
  explicit NetworkFarEnd(FakeSerialServer::Behaviour behaviour)
      : server_(behaviour), raw_(behaviour == FakeSerialServer::Behaviour::Raw) {}

  serial::OpenResult Open(std::stop_token stop) override {
    return serial::MakeNetworkSerialLink({std::chrono::milliseconds(2000)})
        ->OpenPort(server_.Name(), std::move(stop));
  }
  void Send(std::string_view bytes) override { server_.Send(bytes); }
  std::string Receive(std::size_t count, std::chrono::milliseconds deadline) override {
    return server_.Receive(count, deadline);
  }
  void HangUp() override { server_.HangUp(); }
  void TakeNothing() override { server_.TakeNothing(); }
  bool WaitUntilBlocked(serial::SerialPort&, PortCall, ThreadTag thread,
                        std::chrono::milliseconds deadline) override {
    return WaitUntilInPpoll(static_cast<pid_t>(thread), deadline);
  }
  // The server's own report of a framing error; raw TCP has none to give.
  void CorruptLine(serial::SerialPort&) override { server_.SendLineState(0x08); }
  bool SeesLineErrors() const override { return !raw_; }
  int StoppedCode() const override { return ECANCELED; }

 private:
  FakeSerialServer server_;
  const bool raw_;
};

}  // namespace

Backend Rfc2217Backend() {
  return {"Rfc2217", [] {
            return std::unique_ptr<FarEnd>(
                new NetworkFarEnd(FakeSerialServer::Behaviour::Rfc2217));
          }};
}

Backend RawTcpBackend() {
  return {"RawTcp", [] {
            return std::unique_ptr<FarEnd>(new NetworkFarEnd(FakeSerialServer::Behaviour::Raw));
          }};
}

}  // namespace k4950::testing
