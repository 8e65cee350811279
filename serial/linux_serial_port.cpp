#include "serial/linux_serial_port.h"

#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>
#include <cstring>

namespace k4950::serial {

namespace {

// Pacing: TransmitByte lets the backlog on the line grow to kTransmitLead,
// then sleeps until it is down to kBacklogLow. The gap between the two keeps
// the thread to one wake for every 32 bytes: each wake costs far more than a
// write, and with one every 8 bytes a download took some 2% of a core.
constexpr auto kBacklogLow = 8 * kByteTime;
// FlushOutput sleeps at most this long between looks at the driver's queue.
constexpr std::chrono::milliseconds kLongestQueueSleep{50};

OsError HangUpError() { return MakeOsError(EIO, "the serial device hung up or was unplugged"); }

OsError LineError() {
  return MakeOsError(EIO, "a framing error, break or overrun corrupted the received data");
}

OsError StoppedError() { return MakeOsError(ECANCELED); }

timespec ToTimespec(std::chrono::nanoseconds left) {
  if (left < std::chrono::nanoseconds::zero()) left = {};
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
  return timespec{static_cast<time_t>(seconds.count()),
                  static_cast<long>((left - seconds).count())};
}

}  // namespace

int ReadLineErrorCounts(int fd, LineErrorCounts& counts) {
  serial_icounter_struct raw{};
  if (RetryOnEintr([&] { return ::ioctl(fd, TIOCGICOUNT, &raw); }) < 0) return errno;
  counts = LineErrorCounts{raw.frame, raw.brk, raw.overrun, raw.buf_overrun};
  return 0;
}

void LinuxSerialPort::WakeOnStop::operator()() const noexcept {
  const std::uint64_t one = 1;
  // The counter cannot overflow from one write; a failure leaves nothing to do.
  [[maybe_unused]] ssize_t written = ::write(fd, &one, sizeof one);
}

LinuxSerialPort::LinuxSerialPort(UniqueFd port, UniqueFd wake, std::stop_token stop,
                                 std::optional<LineErrorCounts> baseline)
    : port_(std::move(port)), wake_(std::move(wake)), stop_(std::move(stop)), baseline_(baseline) {
  // Registered last: from here on a Stop, even one already requested, leaves
  // the wake descriptor readable for good.
  wakeOnStop_.emplace(stop_, WakeOnStop{wake_.get()});
}

LinuxSerialPort::~LinuxSerialPort() { ClosePort(); }

bool LinuxSerialPort::Usable() {
  if (closed_) return Fail(MakeOsError(EBADF, "the port is closed"));
  if (failure_) return Fail(*failure_);
  return true;
}

bool LinuxSerialPort::Fail(OsError error) {
  error_ = std::move(error);
  return false;
}

bool LinuxSerialPort::Latch(OsError error) {
  failure_ = error;
  receivedNext_ = receivedEnd_ = 0;
  return Fail(std::move(error));
}

LinuxSerialPort::Woken LinuxSerialPort::Sleep(short events,
                                              std::optional<Clock::time_point> deadline,
                                              int& pollErrno) {
  // With no events asked for, ppoll still reports a hang-up of the port.
  pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {port_.get(), events, 0}};
  for (;;) {
    timespec left{};
    if (deadline) left = ToTimespec(*deadline - Clock::now());
    int ready = ::ppoll(fds, 2, deadline ? &left : nullptr, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      pollErrno = errno;
      return Woken::Error;
    }
    if (fds[0].revents != 0) return Woken::Stop;
    if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) return Woken::HangUp;
    if (fds[1].revents & events) return Woken::Port;
    if (ready == 0) return Woken::Deadline;
  }
}

// Turns the end of a wait for room or time into the operation's result.
bool LinuxSerialPort::HandleWoken(Woken woken, int pollErrno) {
  switch (woken) {
    case Woken::Port:
    case Woken::Deadline:
      return true;
    case Woken::Stop:
      return Fail(StoppedError());
    case Woken::HangUp:
      return Latch(HangUpError());
    case Woken::Error:
      return Latch(MakeOsError(pollErrno));
  }
  return false;
}

bool LinuxSerialPort::SleepUntil(Clock::time_point deadline) {
  if (stop_.stop_requested()) return Fail(StoppedError());
  int pollErrno = 0;
  Woken woken = Sleep(0, deadline, pollErrno);
  return HandleWoken(woken, pollErrno);
}

bool LinuxSerialPort::WriteOne(std::uint8_t byte) {
  for (;;) {
    ssize_t written = RetryOnEintr([&] { return ::write(port_.get(), &byte, 1); });
    if (written == 1) {
      Clock::time_point now = Clock::now();
      lineFreeAt_ = std::max(now, lineFreeAt_) + kByteTime;
      return true;
    }
    if (written < 0 && errno == EAGAIN) {
      // The driver's queue is full: the far end holds the line back.
      if (stop_.stop_requested()) return Fail(StoppedError());
      int pollErrno = 0;
      if (!HandleWoken(Sleep(POLLOUT, std::nullopt, pollErrno), pollErrno)) return false;
      continue;
    }
    int code = written < 0 ? errno : EIO;
    return Latch(code == EIO ? HangUpError() : MakeOsError(code));
  }
}

bool LinuxSerialPort::WriteByte(std::uint8_t byte) { return Usable() && WriteOne(byte); }

bool LinuxSerialPort::TransmitByte(std::uint8_t byte) {
  if (!Usable() || !WriteOne(byte)) return false;
  if (lineFreeAt_ - Clock::now() <= kTransmitLead) return true;
  return SleepUntil(lineFreeAt_ - kBacklogLow);
}

int LinuxSerialPort::OutputQueued(OsError& error) {
  if (!outputQueueKnown_) return 0;
  int queued = 0;
  if (RetryOnEintr([&] { return ::ioctl(port_.get(), TIOCOUTQ, &queued); }) < 0) {
    if (errno == ENOTTY || errno == EINVAL) {
      outputQueueKnown_ = false;
      return 0;
    }
    error = errno == EIO ? HangUpError() : MakeOsError(errno);
    return -1;
  }
  return queued;
}

bool LinuxSerialPort::FlushOutput() {
  if (!Usable()) return false;
  for (;;) {
    // The line clock first: drivers that drain at once are not trusted alone.
    if (Clock::now() < lineFreeAt_ && !SleepUntil(lineFreeAt_)) return false;
    OsError error;
    int queued = OutputQueued(error);
    if (queued < 0) return Latch(std::move(error));
    if (queued == 0) return true;
    // A real UART still holds bytes (it went out later than the clock
    // assumed): they leave at the line's rate.
    auto nap = std::min<std::chrono::microseconds>(queued * kByteTime, kLongestQueueSleep);
    if (!SleepUntil(Clock::now() + nap)) return false;
  }
}

bool LinuxSerialPort::HungUp() const {
  pollfd fd{port_.get(), POLLIN, 0};
  return RetryOnEintr([&] { return ::poll(&fd, 1, 0); }) > 0 &&
         (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool LinuxSerialPort::LineErrorSinceOpen(OsError& error) {
  int simulated = simulatedFrameErrors_.load();
  if (!baseline_ && simulated == 0) return false;  // no counters: nothing to compare
  LineErrorCounts before = baseline_.value_or(LineErrorCounts{});
  LineErrorCounts now = before;
  if (baseline_) {
    if (int code = ReadLineErrorCounts(port_.get(), now)) {
      error = code == EIO ? HangUpError() : MakeOsError(code);
      return true;
    }
  }
  now.frame += simulated;
  if (now.frame != before.frame || now.brk != before.brk || now.overrun != before.overrun ||
      now.bufOverrun != before.bufOverrun) {
    error = LineError();
    return true;
  }
  return false;
}

bool LinuxSerialPort::ReadByteNoWait(std::uint8_t& byte, std::size_t& count) {
  count = 0;
  if (!Usable()) return false;
  if (receivedNext_ == receivedEnd_) {
    ssize_t got =
        RetryOnEintr([&] { return ::read(port_.get(), received_.data(), received_.size()); });
    if (got < 0) {
      if (errno == EAGAIN) return true;
      return Latch(errno == EIO ? HangUpError() : MakeOsError(errno));
    }
    if (got == 0) {
      // With VMIN and VTIME 0 a read returns 0 both when nothing has arrived
      // and after a hang-up; only the hang-up makes the port poll as hung up.
      if (HungUp()) return Latch(HangUpError());
      return true;
    }
    OsError lineError;
    if (LineErrorSinceOpen(lineError)) return Latch(std::move(lineError));
    receivedNext_ = 0;
    receivedEnd_ = static_cast<std::size_t>(got);
  }
  byte = received_[receivedNext_++];
  count = 1;
  return true;
}

WaitResult LinuxSerialPort::WaitForInput(std::chrono::microseconds timeout) {
  if (!Usable()) return WaitResult::Failed;
  if (receivedNext_ != receivedEnd_) return WaitResult::Ready;
  if (stop_.stop_requested()) {
    Fail(StoppedError());
    return WaitResult::Stopped;
  }
  std::optional<Clock::time_point> deadline;
  if (timeout != std::chrono::microseconds::max()) {
    Clock::time_point now = Clock::now();
    // A timeout beyond the clock's range waits without limit.
    auto room =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::time_point::max() - now);
    if (timeout < room) deadline = now + timeout;
  }
  int pollErrno = 0;
  switch (Sleep(POLLIN, deadline, pollErrno)) {
    case Woken::Port:
      return WaitResult::Ready;
    case Woken::Deadline:
      return WaitResult::TimedOut;
    case Woken::Stop:
      Fail(StoppedError());
      return WaitResult::Stopped;
    case Woken::HangUp:
      Latch(HangUpError());
      return WaitResult::Failed;
    case Woken::Error:
      Latch(MakeOsError(pollErrno));
      return WaitResult::Failed;
  }
  return WaitResult::Failed;
}

void LinuxSerialPort::ClosePort() {
  if (closed_) return;
  closed_ = true;
  // Unregistered first: the callback may be writing to the wake descriptor.
  wakeOnStop_.reset();
  if (port_) {
    // Discard what is still queued, so that close never waits for the
    // driver's closing time on a line that does not drain. A port that has
    // hung up refuses this; close it all the same.
    ::ioctl(port_.get(), TCFLSH, TCOFLUSH);
    port_.reset();
  }
  wake_.reset();
  receivedNext_ = receivedEnd_ = 0;
}

}  // namespace k4950::serial
