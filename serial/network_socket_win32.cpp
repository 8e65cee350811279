// The network port's TCP connection on Windows: a Winsock socket whose
// events (WSAEventSelect) are waited on beside the stop event, as the COM
// port's overlapped calls are.
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, whose types it uses.
#include <mstcpip.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "os/win32_error.h"
#include "serial/network_address.h"
#include "serial/network_socket.h"

namespace k4950::serial {

namespace {

// A server that vanishes without a word: probes after 5 s of silence, every
// 2 s (Windows gives up after ten).
constexpr ULONG kKeepIdleMs = 5000;
constexpr ULONG kKeepIntervalMs = 2000;

// Rounds up, so that a wait does not end just before its deadline: 1.2 ms left gives 2. A deadline
// already past gives 0, which only polls the handles.
DWORD WaitMs(std::optional<PortClock::time_point> deadline) {
  if (!deadline) return INFINITE;
  const auto left = *deadline - PortClock::now();
  if (left <= PortClock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  // INFINITE itself would mean no limit, so a longer finite wait is cut to one millisecond less.
  return ms >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
}

os::OsError ConnectionError(int code) {
  switch (code) {
    case WSAECONNRESET:
    case WSAECONNABORTED:
      return os::MakeWin32Error(static_cast<DWORD>(code), "the server reset the connection");
    case WSAETIMEDOUT:
      return os::MakeWin32Error(static_cast<DWORD>(code),
                                "the server stopped answering (the connection timed out)");
    default:
      return os::MakeWin32Error(static_cast<DWORD>(code));
  }
}

// Every call reports the first call's result: the status is static, so a failed start fails each
// later connection too.
bool StartWinsock(os::OsError& error) {
  static std::once_flag once;
  static int status = 0;
  std::call_once(once, [] {
    WSADATA data;
    // WSAStartup returns its error directly; WSAGetLastError cannot be asked before Winsock has
    // started.
    status = ::WSAStartup(MAKEWORD(2, 2), &data);
  });
  if (status != 0) error = os::MakeWin32Error(static_cast<DWORD>(status), "Winsock");
  return status == 0;
}

// The lookup on a thread of its own (nothing interrupts getaddrinfo); the
// caller waits for its event beside the stop event and may leave it behind.
struct Lookup {
  // Guards the status and the addresses, which the lookup thread writes and the caller reads.
  std::mutex mutex;
  int status = 0;
  std::vector<NetAddress> addresses;
  HANDLE done = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // Runs when the last shared_ptr goes, the caller's or the thread's, so a lookup left behind
  // still has a valid event to set.
  ~Lookup() {
    if (done) ::CloseHandle(done);
  }
};

// Takes everything by value: the thread is detached and may outlive the caller's strings.
void RunLookup(std::shared_ptr<Lookup> lookup, std::string host, std::string service) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  std::vector<NetAddress> addresses = AddressesOf(found);
  if (found) ::freeaddrinfo(found);
  // The results are stored before the event is set. A caller that wakes at once waits on the mutex
  // until this function returns.
  std::lock_guard lock(lookup->mutex);
  lookup->status = status;
  lookup->addresses = std::move(addresses);
  ::SetEvent(lookup->done);
}

// Runs on the thread that requests the stop, so the event must stay open for as long as the
// callback is registered.
struct SetOnStop {
  HANDLE event;
  void operator()() const noexcept { ::SetEvent(event); }
};

// Owns both events from construction and the TCP socket from Adopt on. Winsock's events pass
// through the socket event into seen_, where a later wait finds them.
class Win32NetSocket final : public NetSocket {
 public:
  Win32NetSocket(HANDLE stopEvent, std::stop_token stop)
      : stopEvent_(stopEvent), stop_(std::move(stop)) {
    socketEvent_ = ::WSACreateEvent();
    // If stop was requested already, the callback runs right here and the first wait returns Stop.
    setOnStop_.emplace(stop_, SetOnStop{stopEvent_});
  }
  ~Win32NetSocket() override {
    // Must come before the events are closed: Close removes the stop callback, waiting for one
    // that is running on another thread, so it cannot set a closed handle.
    Close();
    if (socketEvent_ != WSA_INVALID_EVENT) ::WSACloseEvent(socketEvent_);
    ::CloseHandle(stopEvent_);
  }

  // Takes `socket`, already set to signal the socket event.
  void Adopt(SOCKET socket) { socket_ = socket; }
  HANDLE SocketEvent() const { return socketEvent_; }
  HANDLE StopEvent() const { return stopEvent_; }
  bool StopRequested() const override { return stop_.stop_requested(); }

  // True with `sent` 0 means Winsock has no room now. FD_WRITE comes after connecting and then
  // only after a send that would block, so try to send before waiting for room. A send may also
  // take only part of `bytes`.
  bool Send(std::span<const std::uint8_t> bytes, std::size_t& sent, os::OsError& error) override {
    sent = 0;
    const int n = ::send(socket_, reinterpret_cast<const char*>(bytes.data()),
                         static_cast<int>(bytes.size()), 0);
    if (n != SOCKET_ERROR) {
      sent = static_cast<std::size_t>(n);
      return true;
    }
    const int code = ::WSAGetLastError();
    if (code == WSAEWOULDBLOCK) return true;
    error = ConnectionError(code);
    return false;
  }

  // True with `got` 0 means nothing has arrived, unless `closed` is set. `into` must not be empty:
  // recv returns 0 for an empty buffer too, which would read as a close.
  bool Receive(std::span<std::uint8_t> into, std::size_t& got, bool& closed,
               os::OsError& error) override {
    got = 0;
    closed = false;
    const int n =
        ::recv(socket_, reinterpret_cast<char*>(into.data()), static_cast<int>(into.size()), 0);
    if (n > 0) {
      got = static_cast<std::size_t>(n);
      return true;
    }
    if (n == 0) {
      closed = true;
      return true;
    }
    const int code = ::WSAGetLastError();
    if (code == WSAEWOULDBLOCK) return true;
    error = ConnectionError(code);
    return false;
  }

  Woken Wait(bool read, bool write, std::optional<PortClock::time_point> deadline,
             os::OsError& error) override {
    // A close ends either kind of wait. With neither read nor write wanted this is 0, and the wait
    // is a plain sleep until the deadline or Stop.
    const long wanted = (read ? FD_READ | FD_CLOSE : 0) | (write ? FD_WRITE | FD_CLOSE : 0);
    return WaitFor(socket_, wanted, deadline, error);
  }

  // Waits for `wanted` network events of `socket`, kept across waits so
  // that none is lost to a wait for another.
  Woken WaitFor(SOCKET socket, long wanted, std::optional<PortClock::time_point> deadline,
                os::OsError& error) {
    for (;;) {
      // An event seen earlier satisfies the wait without sleeping, even after Stop. If FD_WRITE
      // arrives during a wait for FD_READ, it is kept here, the loop sleeps on towards the same
      // deadline, and the next wait for writing returns at once.
      if (wanted != 0 && (seen_ & wanted) != 0) {
        // Winsock reports a close once, while bytes sent before it may still be unread. Keeping it
        // lets each later wait return Ready until recv has returned them all and then 0.
        seen_ &= ~(wanted & ~FD_CLOSE);  // a close stays seen
        return Woken::Ready;
      }
      // The stop event comes first because the lowest signalled index is reported: Stop wins when
      // both are set.
      const HANDLE handles[2] = {stopEvent_, socketEvent_};
      DWORD result;
      {
        sleeping_.fetch_add(1);
        // A plain sleep leaves the socket event out, so arriving data does not cut it short; the
        // event stays set for the next real wait.
        result = ::WaitForMultipleObjects(wanted ? 2 : 1, handles, FALSE, WaitMs(deadline));
        sleeping_.fetch_sub(1);
      }
      if (result == WAIT_OBJECT_0) return Woken::Stop;
      if (result == WAIT_TIMEOUT) return Woken::Deadline;
      if (result != WAIT_OBJECT_0 + 1) {
        error = os::LastWin32Error();
        return Woken::Error;
      }
      WSANETWORKEVENTS events{};
      // This call also resets the socket event and clears Winsock's record, so whatever it returns
      // must go into seen_ or be lost.
      if (::WSAEnumNetworkEvents(socket, socketEvent_, &events) == SOCKET_ERROR) {
        error = ConnectionError(::WSAGetLastError());
        return Woken::Error;
      }
      seen_ |= events.lNetworkEvents;
      // FD_CONNECT reports a failed attempt as well as a successful one; only the error code tells
      // them apart.
      if ((events.lNetworkEvents & FD_CONNECT) && events.iErrorCode[FD_CONNECT_BIT] != 0) {
        connectError_ = events.iErrorCode[FD_CONNECT_BIT];
      }
    }
  }

  int ConnectError() const { return connectError_; }
  // Called before each address is tried: an FD_CONNECT or FD_CLOSE left from the last attempt
  // would make the next one look finished.
  void ForgetEvents() {
    seen_ = 0;
    connectError_ = 0;
  }

  std::size_t Unacknowledged() override { return 0; }

  os::OsError StoppedError() const override { return os::MakeWin32Error(ERROR_CANCELLED); }

  // May be called again, as the destructor does. Both events stay open until the destructor; a
  // stop requested after this no longer sets the stop event.
  void Close() override {
    setOnStop_.reset();
    if (socket_ != INVALID_SOCKET) {
      ::closesocket(socket_);
      socket_ = INVALID_SOCKET;
    }
  }

  bool Sleeping() const override { return sleeping_.load() > 0; }

 private:
  SOCKET socket_ = INVALID_SOCKET;
  // Manual-reset and never reset here, so that once set it ends every later wait that has to
  // sleep.
  HANDLE stopEvent_;
  WSAEVENT socketEvent_ = WSA_INVALID_EVENT;
  std::stop_token stop_;
  std::optional<std::stop_callback<SetOnStop>> setOnStop_;
  // FD_ bits taken from Winsock and not yet consumed by a wait.
  long seen_ = 0;
  int connectError_ = 0;
  std::atomic<int> sleeping_{0};
};

// The results are ignored, so an option the system refuses does not prevent the connection.
void SetOptions(SOCKET socket) {
  const BOOL on = TRUE;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  ::setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on);
  ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&kSendBufferBytes),
               sizeof kSendBufferBytes);
  // With ten probes, a silent server is given up after about 5 + 10 × 2 = 25 s.
  tcp_keepalive keepAlive{1, kKeepIdleMs, kKeepIntervalMs};
  DWORD returned = 0;
  ::WSAIoctl(socket, SIO_KEEPALIVE_VALS, &keepAlive, sizeof keepAlive, nullptr, 0, &returned,
             nullptr, nullptr);
}

}  // namespace

ConnectResult ConnectTcp(const std::string& host, std::uint16_t port,
                         std::chrono::milliseconds timeout, std::stop_token stop,
                         const LinkTrace& trace) {
  auto note = [&](const std::string& step) {
    if (trace) trace(step);
  };
  ConnectResult result;
  // One deadline covers the lookup and all the connection attempts together.
  const PortClock::time_point deadline = PortClock::now() + timeout;
  if (!StartWinsock(result.error)) return result;
  HANDLE stopEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!stopEvent) {
    result.error = os::LastWin32Error();
    return result;
  }
  // Owns the stop event from here on, so the returns below need not close it.
  auto socket = std::make_unique<Win32NetSocket>(stopEvent, stop);
  // Uses `socket`, so it must not be called once that has moved into the result.
  auto stopped = [&] {
    result.stopped = true;
    result.error = socket->StoppedError();
    return std::move(result);
  };

  auto lookup = std::make_shared<Lookup>();
  if (!lookup->done) {
    result.error = os::LastWin32Error();
    return result;
  }
  std::thread(RunLookup, lookup, host, std::to_string(port)).detach();
  {
    const HANDLE handles[2] = {socket->StopEvent(), lookup->done};
    const DWORD waited = ::WaitForMultipleObjects(2, handles, FALSE, WaitMs(deadline));
    if (waited == WAIT_OBJECT_0) return stopped();
    if (waited == WAIT_TIMEOUT) {
      result.error = os::MakeWin32Error(
          WSAETIMEDOUT, "looking up " + host + " took more than " + DecimalSeconds(timeout));
      return result;
    }
    if (waited != WAIT_OBJECT_0 + 1) {
      result.error = os::LastWin32Error();
      return result;
    }
  }
  std::vector<NetAddress> addresses;
  {
    std::lock_guard lock(lookup->mutex);
    // getaddrinfo returns its error as its result, which the lookup thread has passed on here.
    if (lookup->status != 0) {
      result.error = os::MakeWin32Error(static_cast<DWORD>(lookup->status),
                                        "the name " + host + " does not resolve");
      return result;
    }
    addresses = std::move(lookup->addresses);
  }
  std::string found;
  for (const NetAddress& address : addresses) found += (found.empty() ? "" : ", ") + address.text;
  note(host + " is " + found);

  std::string failures;
  int lastCode = 0;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const NetAddress& address = addresses[i];
    const auto now = PortClock::now();
    if (now >= deadline) break;
    // An equal part of the time left for each address still to try. With 9 s and three addresses
    // the first gets 3 s; if it is refused at once, the second gets about 9 / 2 = 4.5 s, and the
    // last gets all that remains.
    const auto share = (deadline - now) / static_cast<int>(addresses.size() - i);
    SOCKET fd = ::WSASocketW(address.family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                             WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (fd == INVALID_SOCKET) {
      lastCode = ::WSAGetLastError();
      failures +=
          (failures.empty() ? "" : "; ") + address.text + ": " + ConnectionError(lastCode).text;
      continue;
    }
    SetOptions(fd);
    socket->ForgetEvents();
    // Non-blocking from here on; every event signals the socket event.
    ::WSAEventSelect(fd, socket->SocketEvent(), FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE);
    int code = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) ==
        SOCKET_ERROR) {
      code = ::WSAGetLastError();
      // The usual case for a non-blocking connect: the attempt goes on, and its outcome arrives as
      // FD_CONNECT.
      if (code == WSAEWOULDBLOCK) {
        os::OsError error;
        switch (socket->WaitFor(fd, FD_CONNECT, now + share, error)) {
          case NetSocket::Woken::Stop:
            ::closesocket(fd);
            return stopped();
          case NetSocket::Woken::Deadline:
            code = WSAETIMEDOUT;
            break;
          case NetSocket::Woken::Error:
            code = static_cast<int>(error.code);
            break;
          case NetSocket::Woken::Ready:
            code = socket->ConnectError();
            break;
        }
      }
    }
    if (code == 0) {
      note("connected to " + address.text);
      socket->Adopt(fd);
      result.socket = std::move(socket);
      return result;
    }
    ::closesocket(fd);
    lastCode = code;
    const std::string why =
        code == WSAETIMEDOUT
            ? "no answer within " +
                  DecimalSeconds(std::chrono::duration_cast<std::chrono::milliseconds>(share))
            : ConnectionError(code).text;
    note("connecting to " + address.text + " failed: " + why);
    failures += (failures.empty() ? "" : "; ") + address.text + ": " + why;
  }
  // A stop that came while the last attempt was ending otherwise is still reported as a stop, not
  // as a failed connection.
  if (socket->StopRequested()) return stopped();
  // Empty when the lookup used up the time and no address was tried; lastCode is then 0 and the
  // error becomes a time-out.
  if (failures.empty()) failures = "no time left within " + DecimalSeconds(timeout);
  result.error = os::MakeWin32Error(
      static_cast<DWORD>(lastCode ? lastCode : WSAETIMEDOUT),
      "cannot connect to " + host + " port " + std::to_string(port) + " (" + failures + ")");
  return result;
}

os::OsError NetError(NetFault fault, const std::string& detail) {
  switch (fault) {
    case NetFault::Closed:
      return os::MakeWin32Error(WSAECONNRESET, detail);
    case NetFault::Protocol:
      return os::MakeWin32Error(ERROR_INVALID_DATA, detail);
    case NetFault::TimedOut:
      return os::MakeWin32Error(WSAETIMEDOUT, detail);
    case NetFault::Refused:
      return os::MakeWin32Error(ERROR_INVALID_PARAMETER, detail);
    case NetFault::LineError:
      return os::MakeWin32Error(ERROR_OPERATION_ABORTED, detail);
  }
  // Reached only by a value that is none of the cases above.
  return os::MakeWin32Error(ERROR_GEN_FAILURE, detail);
}

}  // namespace k4950::serial
