// A serial server on 127.0.0.1 for the network port's tests: the far end of
// an RFC 2217 or raw TCP connection, with the faults a real one shows (a
// rate it keeps, silence, a busy banner, a lost connection).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace k4950::testing {

class FakeSerialServer {
 public:
  enum class Behaviour {
    Rfc2217,        // negotiates, answers the settings as asked
    Raw,            // bytes as they are
    KeepsRate,      // RFC 2217, but answers every rate with `keptRate`
    Silent,         // accepts and says nothing
    BusyBanner,     // says "Port already in use" and closes, as ser2net does
    NoModemAnswers  // RFC 2217, but never answers DTR or RTS
  };

  explicit FakeSerialServer(Behaviour behaviour, std::uint32_t keptRate = 9600);
  ~FakeSerialServer();
  FakeSerialServer(const FakeSerialServer&) = delete;
  FakeSerialServer& operator=(const FakeSerialServer&) = delete;

  std::uint16_t Port() const { return port_; }
  std::string Name() const;  // "rfc2217://127.0.0.1:PORT" or "socket://..."

  // Data to the PC (doubled 0xFF for RFC 2217).
  void Send(std::string_view data);
  // An RFC 2217 line-state notification.
  void SendLineState(std::uint8_t state);
  // Data from the PC, decoded: up to `count` bytes more, waiting at most
  // `deadline`.
  std::string Receive(std::size_t count, std::chrono::milliseconds deadline);
  // Closes the connection.
  void HangUp();
  // Reads nothing more from now on.
  void TakeNothing();

  // Every COM port option command the PC sent, as [command, value...], and
  // how many data bytes had come before each.
  struct Command {
    std::vector<std::uint8_t> bytes;
    std::size_t dataBefore = 0;
  };
  std::vector<Command> Commands();
  // Waits until more than `count` commands have come, or the deadline.
  bool WaitForMoreCommands(std::size_t count, std::chrono::milliseconds deadline);
  // Every raw byte the PC sent, Telnet framing included.
  std::string Wire();

 private:
  void Run();
  void Answer(std::vector<std::uint8_t> sub);
  void Negotiate(std::uint8_t verb, std::uint8_t option);
  void SendRaw(std::string_view bytes);
  int Connection();
  void Decode(std::uint8_t byte);

  const Behaviour behaviour_;
  const std::uint32_t keptRate_;
  int listener_ = -1;
  int connection_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string received_;
  std::size_t handedOut_ = 0;
  std::string wire_;
  std::vector<Command> commands_;
  bool takeNothing_ = false;
  bool closed_ = false;
  bool accepted_ = false;
  // The decoder's state.
  int state_ = 0;
  std::uint8_t verb_ = 0;
  std::vector<std::uint8_t> sub_;
  std::thread thread_;
};

}  // namespace k4950::testing
