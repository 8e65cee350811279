/*
 * Accepts a single connection on the loopback address and plays the serial server on it from its
 * own thread. After the accept, Run either sends the busy banner and hangs up, or reads in a loop,
 * keeping the raw bytes and, unless the behaviour is Raw or Silent, passing each to Decode. Decode
 * gathers data and hands option requests to Negotiate and finished subnegotiations to Answer,
 * which reply through SendRaw. The test's thread sends on the same socket and collects the
 * results, which mutex_ guards; changed_ wakes calls waiting for the accept, for data or for
 * commands.
 */
#include "tests/serial/fake_serial_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace k4950::testing {

namespace {

constexpr std::uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
                       kSe = 240, kComPort = 44;

}  // namespace

FakeSerialServer::FakeSerialServer(Behaviour behaviour, std::uint32_t keptRate)
    : behaviour_(behaviour), keptRate_(keptRate) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A small window, so that a PC whose bytes are not read backs up soon.
  const int small = 4096;
  ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  // The port number stays 0, so the kernel picks a free one at bind and getsockname reads it back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener_, 1);
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
  // Started last, because Run uses the listener and the pipe at once.
  thread_ = std::thread([this] { Run(); });
}

FakeSerialServer::~FakeSerialServer() {
  // Nobody reads this byte, so the pipe stays readable and ends whichever poll Run comes to next.
  // The descriptors are closed only after the join, while no thread can still be using them.
  [[maybe_unused]] ssize_t n = ::write(wake_[1], "x", 1);
  thread_.join();
  if (connection_ >= 0) ::close(connection_);
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

std::string FakeSerialServer::Name() const {
  return std::string(behaviour_ == Behaviour::Raw ? "socket" : "rfc2217") + "://127.0.0.1:" +
         std::to_string(port_);
}

void FakeSerialServer::Run() {
  pollfd accept[2] = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
  if (::poll(accept, 2, -1) <= 0 || accept[0].revents) return;
  const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  {
    std::lock_guard lock(mutex_);
    connection_ = fd;
    // Set even when accept failed, so that Connection returns -1 at once instead of waiting out
    // its time limit.
    accepted_ = true;
    changed_.notify_all();
  }
  if (fd < 0) return;
  if (behaviour_ == Behaviour::BusyBanner) {
    SendRaw("Port already in use\r\n");
    HangUp();
    return;
  }
  for (;;) {
    bool reading = true;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      reading = !takeNothing_;
    }
    // With no events asked for, the PC's bytes stay in the kernel until its buffers fill and the
    // PC's writes stall. The 20 ms time-out then brings the loop back to look at closed_.
    pollfd fds[2] = {{wake_[0], POLLIN, 0}, {fd, static_cast<short>(reading ? POLLIN : 0), 0}};
    if (::poll(fds, 2, reading ? -1 : 20) < 0 && errno != EINTR) return;
    if (fds[0].revents) return;
    if (!reading) continue;
    char buffer[512];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
      std::lock_guard lock(mutex_);
      closed_ = true;
      changed_.notify_all();
      return;
    }
    if (n < 0) continue;
    std::unique_lock lock(mutex_);
    wire_.append(buffer, static_cast<std::size_t>(n));
    // The bytes are in wire_ by now, but Receive and Commands get nothing of them.
    if (behaviour_ == Behaviour::Silent) continue;
    for (ssize_t i = 0; i < n; ++i) {
      const auto byte = static_cast<std::uint8_t>(buffer[i]);
      if (behaviour_ == Behaviour::Raw) {
        received_.push_back(static_cast<char>(byte));
        continue;
      }
      // Decode and the functions it calls lock mutex_ themselves; it is not recursive, so keeping
      // it here would deadlock.
      lock.unlock();
      Decode(byte);
      lock.lock();
    }
    changed_.notify_all();
  }
}

// Runs on the server's thread only (state_, verb_, sub_).
void FakeSerialServer::Decode(std::uint8_t byte) {
  // 0 is plain data, 1 follows an IAC, 2 awaits the option of a WILL, WONT, DO or DONT, 3 is
  // inside a subnegotiation and 4 follows an IAC in there. The state outlives the call, so a
  // sequence may be split between two reads.
  switch (state_) {
    case 0:
      if (byte == kIac) {
        state_ = 1;
      } else {
        std::lock_guard lock(mutex_);
        received_.push_back(static_cast<char>(byte));
      }
      return;
    case 1:
      if (byte == kIac) {
        std::lock_guard lock(mutex_);
        received_.push_back(static_cast<char>(byte));
        state_ = 0;
      } else if (byte >= kWill && byte <= kDont) {
        verb_ = byte;
        state_ = 2;
      } else if (byte == kSb) {
        sub_.clear();
        state_ = 3;
      } else {
        state_ = 0;
      }
      return;
    case 2:
      Negotiate(verb_, byte);
      state_ = 0;
      return;
    case 3:
      if (byte == kIac) {
        state_ = 4;
      } else {
        sub_.push_back(byte);
      }
      return;
    case 4:
      if (byte == kSe) {
        Answer(sub_);
        state_ = 0;
      } else {
        // A doubled 255 inside a subnegotiation arrives here and is kept as one byte.
        sub_.push_back(byte);
        state_ = 3;
      }
      return;
  }
}

void FakeSerialServer::Negotiate(std::uint8_t verb, std::uint8_t option) {
  const bool known = option == 0 || option == 3 || option == kComPort;
  std::uint8_t reply = 0;
  // Only WILL and DO are answered; replying to WONT or DONT as well could start an endless
  // exchange. For option 44, WILL gets DO but DO gets WONT, as the PC is the side that offers it.
  if (verb == kWill) reply = known ? kDo : kDont;
  if (verb == kDo) reply = known && option != kComPort ? kWill : kWont;
  if (reply == 0) return;
  const char bytes[] = {static_cast<char>(kIac), static_cast<char>(reply),
                        static_cast<char>(option)};
  SendRaw(std::string_view(bytes, 3));
}

void FakeSerialServer::Answer(std::vector<std::uint8_t> sub) {
  if (sub.size() < 2 || sub[0] != kComPort) return;
  {
    std::lock_guard lock(mutex_);
    // Recorded before any reply goes out, so a test that has seen the answer also finds the
    // command, and one left unanswered is still listed.
    commands_.push_back({std::vector<std::uint8_t>(sub.begin() + 1, sub.end()), received_.size()});
    changed_.notify_all();
  }
  std::vector<std::uint8_t> answer(sub.begin() + 1, sub.end());
  // RFC 2217 numbers a server's answer 100 above the command: a rate command 1 comes back as 101,
  // with its value repeated unless changed below.
  answer[0] = static_cast<std::uint8_t>(answer[0] + 100);
  if (answer[0] == 101 && behaviour_ == Behaviour::KeepsRate && answer.size() == 5) {
    // Most significant byte first: a kept rate of 9600 becomes 0, 0, 37, 128.
    for (int i = 0; i < 4; ++i) answer[1 + i] = static_cast<std::uint8_t>(keptRate_ >> (24 - 8 * i));
  }
  // Control values below 7 are still answered: 5, 1 returns 105, 1, while 5, 8 gets silence.
  if (answer[0] == 105 && answer.size() == 2 && answer[1] >= 7 &&
      behaviour_ == Behaviour::NoModemAnswers) {
    return;
  }
  std::string bytes = {static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(kComPort)};
  for (std::uint8_t byte : answer) {
    bytes.push_back(static_cast<char>(byte));
    if (byte == kIac) bytes.push_back(static_cast<char>(kIac));
  }
  bytes += {static_cast<char>(kIac), static_cast<char>(kSe)};
  SendRaw(bytes);
}

// The PC's connect completes in the kernel before this server has accepted
// it: what the test sends waits for the accept.
int FakeSerialServer::Connection() {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::seconds(10), [&] { return accepted_; });
  return connection_;
}

void FakeSerialServer::SendRaw(std::string_view bytes) {
  const int fd = Connection();
  while (fd >= 0 && !bytes.empty()) {
    // MSG_NOSIGNAL turns a lost connection into an error return instead of a SIGPIPE that would
    // end the test program. A partial send continues with the rest.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void FakeSerialServer::Send(std::string_view data) {
  if (behaviour_ == Behaviour::Raw) return SendRaw(data);
  std::string escaped;
  for (char c : data) {
    escaped.push_back(c);
    if (static_cast<std::uint8_t>(c) == kIac) escaped.push_back(c);
  }
  SendRaw(escaped);
}

void FakeSerialServer::SendLineState(std::uint8_t state) {
  const char bytes[] = {static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(kComPort),
                        106, static_cast<char>(state), static_cast<char>(kIac),
                        static_cast<char>(kSe)};
  SendRaw(std::string_view(bytes, sizeof bytes));
}

std::string FakeSerialServer::Receive(std::size_t count, std::chrono::milliseconds deadline) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, deadline,
                    [&] { return closed_ || received_.size() - handedOut_ >= count; });
  // May be fewer than asked for, or none, after the deadline or a close. received_ is never
  // trimmed, only handedOut_ moves on, so the dataBefore counts stay valid offsets into the whole
  // stream.
  const std::size_t n = std::min(count, received_.size() - handedOut_);
  std::string got = received_.substr(handedOut_, n);
  handedOut_ += n;
  return got;
}

// Only shuts the connection down, which also wakes Run's poll; the descriptor stays open until the
// destructor, as Run may still be using it.
void FakeSerialServer::HangUp() {
  Connection();
  std::lock_guard lock(mutex_);
  if (connection_ >= 0) {
    ::shutdown(connection_, SHUT_RDWR);
  }
  closed_ = true;
  changed_.notify_all();
}

void FakeSerialServer::TakeNothing() {
  std::lock_guard lock(mutex_);
  takeNothing_ = true;
}

std::vector<FakeSerialServer::Command> FakeSerialServer::Commands() {
  std::lock_guard lock(mutex_);
  return commands_;
}

bool FakeSerialServer::WaitForMoreCommands(std::size_t count,
                                           std::chrono::milliseconds deadline) {
  std::unique_lock lock(mutex_);
  // Pass the number of commands already seen: with 3, it returns true once a fourth has come.
  return changed_.wait_for(lock, deadline, [&] { return commands_.size() > count; });
}

std::string FakeSerialServer::Wire() {
  std::lock_guard lock(mutex_);
  return wire_;
}

}  // namespace k4950::testing
