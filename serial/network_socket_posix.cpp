// The network port's TCP connection on POSIX: a non-blocking socket, and a
// ppoll on it and on a wake descriptor (an eventfd) that a stop_callback
// signals, as the serial device's waits are.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "os/posix_fd.h"
#include "serial/network_address.h"
#include "serial/network_socket.h"

namespace k4950::serial {

namespace {

// A server that vanishes without a word: probes after 5 s of silence, every
// 2 s, given up after 3; data unacknowledged for 10 s ends the connection.
constexpr int kKeepIdleSeconds = 5;
constexpr int kKeepIntervalSeconds = 2;
// With the values above, an idle connection whose server is gone fails after about 5 + 3 * 2 = 11
// s.
constexpr int kKeepCount = 3;
constexpr unsigned kUserTimeoutMs = 10'000;

// Clamps a deadline already past to zero, since ppoll rejects a negative timespec with EINVAL; the
// wait then polls once without sleeping. 1.5 s becomes {1, 500000000}.
timespec ToTimespec(std::chrono::nanoseconds left) {
  if (left < std::chrono::nanoseconds::zero()) left = {};
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
  return timespec{static_cast<time_t>(seconds.count()),
                  static_cast<long>((left - seconds).count())};
}

// The lookup runs on a thread of its own, which nothing can interrupt; the
// caller waits for it on the wake descriptor, so that Stop or the time-out
// leave it behind. It ends on its own and frees what it found.
struct Lookup {
  // Guards the results below, which the lookup thread writes and ConnectTcp reads.
  std::mutex mutex;
  bool done = false;
  int status = 0;
  // errno belongs to the thread that set it, so the caller needs this copy when status is
  // EAI_SYSTEM.
  int savedErrno = 0;
  std::vector<NetAddress> addresses;
  // Becomes readable once the results are stored. The Lookup owns it, so a lookup that ends after
  // the caller has gone still writes to an open descriptor.
  os::UniqueFd doneFd{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
};

// Everything comes in by value: the thread is detached and may outlive ConnectTcp, and its
// shared_ptr keeps the Lookup alive until it returns.
void RunLookup(std::shared_ptr<Lookup> lookup, std::string host, std::string service) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  // The service is the port in decimal, so no service name is looked up; address families that
  // this host has no address for are left out.
  hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  // Saved at once, before the calls below can change errno.
  const int savedErrno = errno;
  std::vector<NetAddress> addresses = AddressesOf(found);
  if (found) ::freeaddrinfo(found);
  std::lock_guard lock(lookup->mutex);
  lookup->status = status;
  lookup->savedErrno = savedErrno;
  lookup->addresses = std::move(addresses);
  lookup->done = true;
  // An eventfd takes writes of exactly eight bytes. The signal comes after the results are stored,
  // so a caller it wakes finds them complete as soon as it gets the mutex.
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(lookup->doneFd.get(), &one, sizeof one);
}

// Runs on the thread that requests the stop, or inside the callback's constructor when the stop
// came earlier, so it does no more than one non-blocking write.
struct WakeOnStop {
  int fd;
  void operator()() const noexcept {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(fd, &one, sizeof one);
  }
};

// Built before there is a TCP socket: its wake descriptor and WaitOn already serve the lookup and
// each connect, and Adopt then hands it the connected descriptor.
class PosixNetSocket final : public NetSocket {
 public:
  PosixNetSocket(os::UniqueFd wake, std::stop_token stop)
      : wake_(std::move(wake)), stop_(std::move(stop)) {
    // If the stop was requested before this, the callback runs right here, and the first wait
    // returns Stop.
    wakeOnStop_.emplace(stop_, WakeOnStop{wake_.get()});
  }
  ~PosixNetSocket() override { Close(); }

  void Adopt(os::UniqueFd socket) { socket_ = std::move(socket); }
  int Fd() const { return socket_.get(); }
  int WakeFd() const { return wake_.get(); }
  bool StopRequested() const override { return stop_.stop_requested(); }

  bool Send(std::span<const std::uint8_t> bytes, std::size_t& sent, os::OsError& error) override {
    sent = 0;
    // MSG_NOSIGNAL turns a write to a broken connection into EPIPE; without it SIGPIPE would by
    // default end the process. The system may take only part of the bytes, so the caller goes on
    // from `sent`.
    const ssize_t n = os::RetryOnEintr(
        [&] { return ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL); });
    if (n >= 0) {
      sent = static_cast<std::size_t>(n);
      return true;
    }
    // A full buffer is no failure: true with `sent` 0 tells the caller to wait for writable.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    error = ConnectionError(errno);
    return false;
  }

  // `into` must not be empty: recv returns 0 for a buffer of no length, which would read here as
  // the server's close.
  bool Receive(std::span<std::uint8_t> into, std::size_t& got, bool& closed,
               os::OsError& error) override {
    got = 0;
    closed = false;
    const ssize_t n =
        os::RetryOnEintr([&] { return ::recv(socket_.get(), into.data(), into.size(), 0); });
    if (n > 0) {
      got = static_cast<std::size_t>(n);
      return true;
    }
    if (n == 0) {
      closed = true;
      return true;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    error = ConnectionError(errno);
    return false;
  }

  Woken Wait(bool read, bool write, std::optional<PortClock::time_point> deadline,
             os::OsError& error) override {
    const short events = static_cast<short>((read ? POLLIN : 0) | (write ? POLLOUT : 0));
    return WaitOn(socket_.get(), events, deadline, error);
  }

  // The same wait on any descriptor: the connect's socket, the lookup's.
  Woken WaitOn(int fd, short events, std::optional<PortClock::time_point> deadline,
               os::OsError& error) {
    pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {fd, events, 0}};
    for (;;) {
      timespec left{};
      // Worked out anew on each turn from the fixed deadline, so signals that interrupt ppoll do
      // not lengthen the wait.
      if (deadline) left = ToTimespec(*deadline - PortClock::now());
      int ready = 0;
      {
        // A count of the threads inside ppoll, which Sleeping reads; it covers the waits of the
        // lookup and the connect too.
        sleeping_.fetch_add(1);
        ready = ::ppoll(fds, 2, deadline ? &left : nullptr, nullptr);
        sleeping_.fetch_sub(1);
      }
      if (ready < 0) {
        if (errno == EINTR) continue;
        error = os::MakeOsError(errno);
        return Woken::Error;
      }
      // Looked at first, so Stop wins over a socket that is ready as well. Nothing reads the wake
      // descriptor empty, so once Stop has come every later wait returns Stop at once.
      if (fds[0].revents != 0) return Woken::Stop;
      if (fds[1].revents & (POLLERR | POLLNVAL)) {
        int code = 0;
        socklen_t length = sizeof code;
        // Reading SO_ERROR also clears it. A code of 0 is replaced by EIO because ConnectTcp takes
        // the code from here and reads 0 as connected.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &length) < 0 || code == 0) code = EIO;
        error = ConnectionError(code);
        return Woken::Error;
      }
      // A hang-up is readable: the read tells it, after the bytes before it.
      // A sleep that reads nothing fails with it, or it would end at once
      // again and again.
      if ((fds[1].revents & POLLHUP) && events == 0) {
        error = os::MakeOsError(ECONNRESET, "the server closed the connection");
        return Woken::Error;
      }
      // ppoll reports POLLHUP unasked, so a wait for writable alone also returns Ready on a
      // hang-up, and the send then meets the error.
      if (fds[1].revents & (events | POLLHUP)) return Woken::Ready;
      // Comes after the event checks: a descriptor that is ready when the deadline has already
      // passed still counts as Ready.
      if (ready == 0) return Woken::Deadline;
    }
  }

  std::size_t Unacknowledged() override {
    int bytes = 0;
    if (!socket_ || ::ioctl(socket_.get(), TIOCOUTQ, &bytes) < 0 || bytes < 0) return 0;
    return static_cast<std::size_t>(bytes);
  }

  os::OsError StoppedError() const override { return os::MakeOsError(ECANCELED); }

  void Close() override {
    // Destroying the callback waits for one running on another thread, so none can write to wake_
    // after the destructor has gone on to close it.
    wakeOnStop_.reset();
    socket_.reset();
  }

  bool Sleeping() const override { return sleeping_.load() > 0; }

  static os::OsError ConnectionError(int code) {
    switch (code) {
      case ECONNRESET:
      case EPIPE:
        return os::MakeOsError(code, "the server reset the connection");
      case ETIMEDOUT:
        return os::MakeOsError(code, "the server stopped answering (the connection timed out)");
      default:
        return os::MakeOsError(code);
    }
  }

 private:
  os::UniqueFd socket_;
  os::UniqueFd wake_;
  std::stop_token stop_;
  // Declared after wake_, whose descriptor it holds as a plain number, so that it is also
  // destroyed before it.
  std::optional<std::stop_callback<WakeOnStop>> wakeOnStop_;
  std::atomic<int> sleeping_{0};
};

// Called before connect. Results are not checked: a system that refuses an option still gets a
// connection, only without that option. Setting SO_SNDBUF also stops Linux from growing the buffer
// by itself.
void SetOptions(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleSeconds, sizeof kKeepIdleSeconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalSeconds, sizeof kKeepIntervalSeconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepCount, sizeof kKeepCount);
  ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &kUserTimeoutMs, sizeof kUserTimeoutMs);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof kSendBufferBytes);
}

std::string SecondsText(std::chrono::milliseconds timeout) { return DecimalSeconds(timeout); }

}  // namespace

// One deadline covers the lookup and all the connects: a lookup that takes 2 s of a 5 s timeout
// leaves 3 s for the addresses. On success result.socket is set; otherwise result.error says why,
// with `stopped` marking a Stop.
ConnectResult ConnectTcp(const std::string& host, std::uint16_t port,
                         std::chrono::milliseconds timeout, std::stop_token stop,
                         const LinkTrace& trace) {
  auto note = [&](const std::string& step) {
    if (trace) trace(step);
  };
  ConnectResult result;
  const PortClock::time_point deadline = PortClock::now() + timeout;
  os::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) {
    result.error = os::MakeOsError(errno);
    return result;
  }
  auto socket = std::make_unique<PosixNetSocket>(std::move(wake), stop);
  auto stopped = [&] {
    result.stopped = true;
    result.error = socket->StoppedError();
    // The lambda holds `result` by reference, so the move must be spelled out: the unique_ptr
    // inside it cannot be copied.
    return std::move(result);
  };

  auto lookup = std::make_shared<Lookup>();
  if (!lookup->doneFd) {
    result.error = os::MakeOsError(errno);
    return result;
  }
  // Detached because getaddrinfo cannot be interrupted; joining it would hold up Stop and the
  // time-out.
  std::thread(RunLookup, lookup, host, std::to_string(port)).detach();
  os::OsError error;
  switch (socket->WaitOn(lookup->doneFd.get(), POLLIN, deadline, error)) {
    case NetSocket::Woken::Ready:
      break;
    case NetSocket::Woken::Stop:
      return stopped();
    case NetSocket::Woken::Deadline:
      result.error = os::MakeOsError(
          ETIMEDOUT, "looking up " + host + " took more than " + SecondsText(timeout));
      return result;
    case NetSocket::Woken::Error:
      result.error = error;
      return result;
  }
  std::vector<NetAddress> addresses;
  {
    // The thread signals while it still holds the mutex, so this may wait a moment for it to let
    // go.
    std::lock_guard lock(lookup->mutex);
    if (lookup->status != 0) {
      // The resolver's own reason: errno's sentence for a lookup that
      // failed without one ("No route to host") would mislead.
      const std::string what = "the name " + host + " does not resolve";
      // EAI_SYSTEM means the reason is in errno; every other status has its text from gai_strerror
      // and is given EHOSTUNREACH as its code.
      result.error = lookup->status == EAI_SYSTEM
                         ? os::MakeOsError(lookup->savedErrno, what)
                         : os::OsError{EHOSTUNREACH, what + ": " + ::gai_strerror(lookup->status)};
      return result;
    }
    addresses = std::move(lookup->addresses);
  }
  std::string found;
  for (const NetAddress& address : addresses) found += (found.empty() ? "" : ", ") + address.text;
  note(host + " is " + found);

  std::string failures;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const NetAddress& address = addresses[i];
    // Each address has its share of the time left, so that one that never
    // answers leaves time for the others.
    const auto now = PortClock::now();
    if (now >= deadline) break;
    // With 5000 ms left and three addresses the first gets about 1667 ms. If it uses them all, the
    // second gets 3333 / 2, again about 1667; if it is refused at once, the second gets nearly
    // 2500.
    const auto share = (deadline - now) / static_cast<int>(addresses.size() - i);
    const PortClock::time_point until = now + share;
    os::UniqueFd fd(::socket(address.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) {
      failures += (failures.empty() ? "" : "; ") + address.text + ": " + os::ErrnoText(errno);
      continue;
    }
    SetOptions(fd.get());
    int code = 0;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) <
        0) {
      code = errno;
      // The socket is non-blocking, so EINPROGRESS is the usual answer. After EINTR the connect
      // also goes on in the background, so it is waited for, not called again.
      if (code == EINPROGRESS || code == EINTR) {
        switch (socket->WaitOn(fd.get(), POLLOUT, until, error)) {
          case NetSocket::Woken::Stop:
            return stopped();
          case NetSocket::Woken::Deadline:
            code = ETIMEDOUT;
            break;
          case NetSocket::Woken::Error:
            code = error.code;
            break;
          // Writable means only that the attempt has ended; SO_ERROR tells how, with 0 for
          // connected.
          case NetSocket::Woken::Ready: {
            socklen_t length = sizeof code;
            if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &code, &length) < 0) code = errno;
            break;
          }
        }
      }
    }
    if (code == 0) {
      note("connected to " + address.text);
      // From here the socket object owns the descriptor. That of a failed attempt closes at the
      // end of its turn of the loop.
      socket->Adopt(std::move(fd));
      result.socket = std::move(socket);
      return result;
    }
    const std::string why =
        code == ETIMEDOUT
            ? "no answer within " +
                  SecondsText(std::chrono::duration_cast<std::chrono::milliseconds>(share))
            : os::ErrnoText(code);
    note("connecting to " + address.text + " failed: " + why);
    failures += (failures.empty() ? "" : "; ") + address.text + ": " + why;
    // The code kept is that of the last attempt that failed, while the text lists every address's
    // reason.
    result.error.code = code;
  }
  // Catches a Stop that came while no wait was running, so that it is not reported as a failed
  // connection.
  if (socket->StopRequested()) return stopped();
  if (failures.empty()) failures = "no time left within " + SecondsText(timeout);
  const int code = result.error.code != 0 ? result.error.code : ETIMEDOUT;
  result.error = os::MakeOsError(
      code, "cannot connect to " + host + " port " + std::to_string(port) + " (" + failures + ")");
  return result;
}

}  // namespace k4950::serial

namespace k4950::serial {

// Closed gives ECONNRESET, the same code WaitOn gives for a hang-up, so both look alike to a
// caller that checks only the code; the detail tells them apart.
os::OsError NetError(NetFault fault, const std::string& detail) {
  switch (fault) {
    case NetFault::Closed:
      return os::MakeOsError(ECONNRESET, detail);
    case NetFault::Protocol:
      return os::MakeOsError(EPROTO, detail);
    case NetFault::TimedOut:
      return os::MakeOsError(ETIMEDOUT, detail);
    case NetFault::Refused:
      return os::MakeOsError(EINVAL, detail);
    case NetFault::LineError:
      return os::MakeOsError(EIO, detail);
  }
  return os::MakeOsError(EIO, detail);
}

}  // namespace k4950::serial
