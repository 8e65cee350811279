// The Win32 port's far end under wine: a COM port that wine maps to a
// pseudo-terminal, whose master side k4950-pty-far-end holds on Linux (see
// far_end_protocol.h). scripts/windows-tests starts the server and names
// its TCP port in K4950_WINE_FAR_END_TCP and the COM port in
// K4950_WINE_FAR_END_COM; without them the contract runs on the fake only.
// winsock2.h must come before windows.h.
#include <winsock2.h>

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "serial/serial_port.h"
#include "serial/system_link.h"
#include "tests/serial/link_harness.h"
#include "tests/wine/far_end_protocol.h"

namespace k4950::testing {

ThreadTag CurrentThreadTag() { return ::GetCurrentThreadId(); }

namespace {

// One connection to the server: one far end.
class Control {
 public:
  Control() { started_ = ::WSAStartup(MAKEWORD(2, 2), &data_) == 0; }
  ~Control() {
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
    if (started_) ::WSACleanup();
  }
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  // Connects and waits for the server's greeting; the reason on failure.
  std::string Connect(unsigned short port) {
    if (!started_) return "WSAStartup failed";
    socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (socket_ == INVALID_SOCKET ||
        ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      return "cannot reach k4950-pty-far-end on port " + std::to_string(port) + " (error " +
             std::to_string(::WSAGetLastError()) + ")";
    }
    const auto greeting = ReadLine();
    if (!greeting) return "k4950-pty-far-end closed the connection";
    if (*greeting != far_end::kReady) return *greeting;
    return {};
  }

  // Sends one request and returns its answer; nothing if the server went.
  std::optional<std::string> Ask(const std::string& request) {
    const std::string line = request + "\n";
    for (std::size_t sent = 0; sent < line.size();) {
      const int n = ::send(socket_, line.data() + sent, static_cast<int>(line.size() - sent), 0);
      if (n <= 0) return std::nullopt;
      sent += static_cast<std::size_t>(n);
    }
    return ReadLine();
  }

 private:
  std::optional<std::string> ReadLine() {
    return far_end::ReadLine(pending_, [this](char* buffer, std::size_t size) {
      return ::recv(socket_, buffer, static_cast<int>(size), 0);
    });
  }

  WSADATA data_{};
  bool started_ = false;
  SOCKET socket_ = INVALID_SOCKET;
  std::string pending_;
};

class WineComFarEnd final : public FarEnd {
 public:
  WineComFarEnd(unsigned short serverPort, std::string comPort)
      : serverPort_(serverPort), comPort_(std::move(comPort)) {}

  serial::OpenResult Open(std::stop_token stop) override {
    if (std::string error = control_.Connect(serverPort_); !error.empty()) {
      serial::OpenResult refused;
      refused.error = os::OsError{ERROR_NOT_READY, error};
      return refused;
    }
    return link_->OpenPort(comPort_ + ":", std::move(stop));
  }
  void Send(std::string_view bytes) override {
    const auto answer = control_.Ask("send " + far_end::ToHex(bytes));
    EXPECT_EQ(answer.value_or("(no answer)"), "ok") << "the far end could not send";
  }
  std::string Receive(std::size_t count, std::chrono::milliseconds deadline) override {
    const auto answer =
        control_.Ask("receive " + std::to_string(count) + " " + std::to_string(deadline.count()));
    const std::string_view prefix = "data ";
    if (!answer || answer->rfind(prefix, 0) != 0) {
      ADD_FAILURE() << "the far end could not receive: " << answer.value_or("(no answer)");
      return {};
    }
    return far_end::FromHex(std::string_view(*answer).substr(prefix.size())).value_or("");
  }
  void HangUp() override { EXPECT_EQ(control_.Ask("hangup").value_or("(no answer)"), "ok"); }
  // The master is only read when a test asks: the pseudo-terminal's buffer
  // fills and the port's writes wait for room.
  void TakeNothing() override {}
  // Wine shows no Windows thread's system call: the port marks its sleeps.
  bool WaitUntilBlocked(serial::SerialPort& port, PortCall, ThreadTag,
                        std::chrono::milliseconds deadline) override {
    return WaitUntilPortSleeps(port, deadline);
  }
  void CorruptLine(serial::SerialPort& port) override { SimulateLineError(port); }
  int StoppedCode() const override { return ERROR_CANCELLED; }

 private:
  unsigned short serverPort_;
  std::string comPort_;
  Control control_;
  std::unique_ptr<serial::SerialLink> link_ = serial::MakeSystemSerialLink();
};

}  // namespace

Backend SystemBackend() {
  return {"Win32OnWineCom", []() -> std::unique_ptr<FarEnd> {
            const char* server = std::getenv("K4950_WINE_FAR_END_TCP");
            const char* com = std::getenv("K4950_WINE_FAR_END_COM");
            if (server == nullptr || *server == '\0' || com == nullptr || *com == '\0') {
              return nullptr;
            }
            return std::make_unique<WineComFarEnd>(static_cast<unsigned short>(std::atoi(server)),
                                                   com);
          }};
}

}  // namespace k4950::testing
