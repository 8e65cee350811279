#include "serial/linux_serial_port.h"

#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <utility>

namespace k4950::serial {

namespace {

os::OsError HangUpError() {
  return os::MakeOsError(EIO, "the serial device hung up or was unplugged");
}

os::OsError LineError() {
  return os::MakeOsError(EIO, "a framing error, break or overrun corrupted the received data");
}

os::OsError StoppedError() { return os::MakeOsError(ECANCELED); }

// A failed call on the port: EIO is what a tty answers once it has hung up.
os::OsError PortError(int code) { return code == EIO ? HangUpError() : os::MakeOsError(code); }

timespec ToTimespec(std::chrono::nanoseconds left) {
  if (left < std::chrono::nanoseconds::zero()) left = {};
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
  return timespec{static_cast<time_t>(seconds.count()),
                  static_cast<long>((left - seconds).count())};
}

}  // namespace

int ReadLineErrorCounts(int fd, LineErrorCounts& counts) {
  serial_icounter_struct raw{};
  if (os::RetryOnEintr([&] { return ::ioctl(fd, TIOCGICOUNT, &raw); }) < 0) return errno;
  counts = LineErrorCounts{raw.frame, raw.brk, raw.overrun, raw.buf_overrun};
  return 0;
}

void LinuxSerialPort::WakeOnStop::operator()() const noexcept {
  const std::uint64_t one = 1;
  // The counter cannot overflow from one write; a failure leaves nothing to do.
  [[maybe_unused]] ssize_t written = ::write(fd, &one, sizeof one);
}

LinuxSerialPort::LinuxSerialPort(os::UniqueFd port, os::UniqueFd wake, std::stop_token stop,
                                 std::optional<LineErrorCounts> baseline)
    : PortCore(os::MakeOsError(EBADF, "the port is closed")),
      port_(std::move(port)),
      wake_(std::move(wake)),
      stop_(std::move(stop)),
      baseline_(baseline) {
  // Registered last: from here on a Stop, even one already requested, leaves
  // the wake descriptor readable for good.
  wakeOnStop_.emplace(stop_, WakeOnStop{wake_.get()});
}

LinuxSerialPort::~LinuxSerialPort() { ClosePort(); }

LinuxSerialPort::Woken LinuxSerialPort::Sleep(short events,
                                              std::optional<PortClock::time_point> deadline,
                                              int& pollErrno) {
  // With no events asked for, ppoll still reports a hang-up of the port.
  pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {port_.get(), events, 0}};
  for (;;) {
    timespec left{};
    if (deadline) left = ToTimespec(*deadline - PortClock::now());
    int ready = 0;
    {
      SleepMark asleep(*this);
      ready = ::ppoll(fds, 2, deadline ? &left : nullptr, nullptr);
    }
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
      return Latch(os::MakeOsError(pollErrno));
  }
  return false;
}

bool LinuxSerialPort::SleepUntil(PortClock::time_point deadline) {
  if (stop_.stop_requested()) return Fail(StoppedError());
  // After a sleep the next read goes straight to the driver: what came
  // meanwhile is read at once, and a hang-up shows in the sleep.
  lastReadShort_ = false;
  int pollErrno = 0;
  Woken woken = Sleep(0, deadline, pollErrno);
  return HandleWoken(woken, pollErrno);
}

bool LinuxSerialPort::WriteOne(std::uint8_t byte) {
  return WriteRun(std::span<const std::uint8_t>(&byte, 1));
}

bool LinuxSerialPort::WriteRun(std::span<const std::uint8_t> bytes) {
  std::optional<PortClock::time_point> stallAt;
  while (!bytes.empty()) {
    ssize_t written =
        os::RetryOnEintr([&] { return ::write(port_.get(), bytes.data(), bytes.size()); });
    if (written > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(written));
      stallAt.reset();
      continue;
    }
    if (written < 0 && errno == EAGAIN) {
      // The driver's queue is full: the far end holds the line back, or has
      // stopped reading. The stall limit counts from the last byte taken.
      if (stop_.stop_requested()) return Fail(StoppedError());
      if (!stallAt) stallAt = StallDeadline();
      if (stallAt && PortClock::now() >= *stallAt) return Stalled();
      int pollErrno = 0;
      if (!HandleWoken(Sleep(POLLOUT, stallAt, pollErrno), pollErrno)) return false;
      continue;
    }
    return Latch(PortError(written < 0 ? errno : EIO));
  }
  return true;
}

bool LinuxSerialPort::OutputQueued(std::size_t& queued) {
  queued = 0;
  if (!outputQueueKnown_) return true;
  int bytes = 0;
  if (os::RetryOnEintr([&] { return ::ioctl(port_.get(), TIOCOUTQ, &bytes); }) < 0) {
    if (errno == ENOTTY || errno == EINVAL) {
      outputQueueKnown_ = false;
      return true;
    }
    return Latch(PortError(errno));
  }
  queued = static_cast<std::size_t>(bytes);
  return true;
}

bool LinuxSerialPort::HungUp() const {
  pollfd fd{port_.get(), POLLIN, 0};
  return os::RetryOnEintr([&] { return ::poll(&fd, 1, 0); }) > 0 &&
         (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool LinuxSerialPort::LineErrorSinceOpen(os::OsError& error) {
  int simulated = SimulatedLineErrors();
  if (!baseline_ && simulated == 0) return false;  // no counters: nothing to compare
  LineErrorCounts before = baseline_.value_or(LineErrorCounts{});
  LineErrorCounts now = before;
  if (baseline_) {
    if (int code = ReadLineErrorCounts(port_.get(), now)) {
      error = PortError(code);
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

bool LinuxSerialPort::ReadArrived(std::span<std::uint8_t> into, std::size_t& got) {
  got = 0;
  if (std::exchange(lastReadShort_, false)) {
    pollfd fd{port_.get(), POLLIN, 0};
    const int ready = os::RetryOnEintr([&] { return ::poll(&fd, 1, 0); });
    if (ready < 0) return Latch(PortError(errno));
    if (ready == 0) return true;
    // Bytes that came before a hang-up are read first, as a read would.
    if ((fd.revents & POLLIN) == 0) return Latch(HangUpError());
  }
  ssize_t bytes = os::RetryOnEintr([&] { return ::read(port_.get(), into.data(), into.size()); });
  if (bytes < 0) {
    if (errno == EAGAIN) return true;
    return Latch(PortError(errno));
  }
  if (bytes == 0) {
    // With VMIN and VTIME 0 a read returns 0 both when nothing has arrived
    // and after a hang-up; only the hang-up makes the port poll as hung up.
    if (HungUp()) return Latch(HangUpError());
    return true;
  }
  os::OsError lineError;
  if (LineErrorSinceOpen(lineError)) return Latch(std::move(lineError));
  got = static_cast<std::size_t>(bytes);
  lastReadShort_ = got < into.size();
  return true;
}

WaitResult LinuxSerialPort::WaitForArrival(std::optional<PortClock::time_point> deadline) {
  if (stop_.stop_requested()) {
    Fail(StoppedError());
    return WaitResult::Stopped;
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
      Latch(os::MakeOsError(pollErrno));
      return WaitResult::Failed;
  }
  return WaitResult::Failed;
}

void LinuxSerialPort::CloseDevice() {
  // Unregistered first: the callback may be writing to the wake descriptor.
  wakeOnStop_.reset();
  if (port_) {
    // Discard what is still queued, so that close never waits for the
    // driver's closing time on a line that does not drain; but only when
    // something is, or the driver cannot tell. A pseudo-terminal reports
    // nothing queued while its last bytes may still be on their way to the
    // far end, and the discard would lose them. A port that has hung up
    // refuses both; close it all the same.
    int queued = 0;
    if (::ioctl(port_.get(), TIOCOUTQ, &queued) < 0 || queued > 0) {
      ::ioctl(port_.get(), TCFLSH, TCOFLUSH);
    }
    port_.reset();
  }
  wake_.reset();
}

}  // namespace k4950::serial
