#include "sim/session.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "serial/serial_port.h"
#include "sim/pty.h"
#include "transfer/protocol.h"

namespace k4950::sim {

namespace {

constexpr auto kByteTime = serial::kByteTime;

// Paced, the first byte of an answer leaves half a byte time after the byte it
// answers has crossed the line. An answer exactly one byte time after the PC's
// write would land on the very moment the PC's flush returns and it reads, so
// whether an echo counts in that pass or the next would be left to chance; and
// with it whether a late echo slips in after 'U' and becomes backup data.
constexpr auto kAnswerDelay = kByteTime + kByteTime / 2;

// How long a hang-up waits for the PC to read what was sent before it.
constexpr std::chrono::seconds kDeliveryGrace{1};

// Paced, a wake-up this late (a loaded machine) still sends what fell due
// meanwhile, at once, as a UART keeps its rate whatever the program does;
// later than this, the line restarts from now rather than bursting.
constexpr auto kLargestCatchUp = 16 * kByteTime;

// Paced, a configuration leaves in runs of this many bytes, each when its
// last byte has crossed the line, as a UART's receive FIFO hands bytes over
// at its trigger level: a fleet of instruments then costs the machine a
// wake-up per run, not per byte. Echoes and noise still go byte by byte.
constexpr std::size_t kDataRun = 8;

timespec ToTimespec(std::chrono::nanoseconds d) {
  if (d.count() < 0) d = std::chrono::nanoseconds::zero();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(d);
  return timespec{static_cast<time_t>(seconds.count()), static_cast<long>((d - seconds).count())};
}

}  // namespace

Session::Session(const Options& options, const PseudoTerminal& pty, int wake, Events events)
    : options_(options),
      pty_(pty),
      wake_(wake),
      events_(std::move(events)),
      serving_(options.serve) {}

Session::Ending Session::Run(std::string& failure) {
  for (;;) {
    if (!WriteDue(failure)) return Ending::Failed;
    if (hangUpNow_) return Ending::HangUp;
    switch (events_.request()) {
      case Request::Stop:
        return Ending::Stopped;
      case Request::HangUp:
        return Ending::HangUp;
      case Request::None:
        break;
    }
    auto now = Clock::now();
    if (mode_ == Mode::Receiving && now - lastInput_ >= options_.abandonDownloadAfter) {
      AbandonDownload();
      continue;
    }
    if (delivering_ && now >= hangUpBy_) return Ending::HangUp;

    const bool portClosed = pcOpens_ == 0;
    const bool listening = Listening(now);
    // Not listening, the master is watched for the first unread byte only.
    const bool watchInput = listening || !firstUnread_;
    pollfd fds[4] = {
        {pty_.master, static_cast<short>((watchInput ? POLLIN : 0) | (writeBlocked_ ? POLLOUT : 0)),
         0},
        {wake_, POLLIN, 0},
        {pty_.watch, POLLIN, 0},
        {pty_.innerSlave, static_cast<short>(portClosed ? POLLIN : 0), 0}};
    std::optional<timespec> timeout;
    if (auto wakeAt = NextWake()) timeout = ToTimespec(*wakeAt - now);
    // A burst reads what is there at its time, and waits for nothing more.
    if (listening && options_.burstEvery) timeout = timespec{0, 0};
    int ready = ::ppoll(fds, 4, timeout ? &*timeout : nullptr, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      failure = SystemError("ppoll", errno);
      return Ending::Failed;
    }
    if (fds[1].revents & POLLIN) {
      std::uint64_t count;
      [[maybe_unused]] auto n = ::read(wake_, &count, sizeof count);
    }
    // Answers that reach the slave while no one has it open are stale (see
    // PortClosed); they are dropped before an open is taken in.
    if (portClosed && (fds[3].revents & POLLIN)) DiscardUnread();
    // The PC's opens and closes come next: its bytes arrive after the open
    // that they follow, and a close ends what came before it.
    if ((fds[2].revents & POLLIN) && !TakeWatchEvents(failure)) return Ending::Failed;
    if (fds[0].revents & POLLOUT) writeBlocked_ = false;
    if ((fds[0].revents & POLLIN) && !listening) {
      InputNoticed(Clock::now());
    } else if (fds[0].revents & POLLIN) {
      char buffer[4096];
      ssize_t n = ::read(pty_.master, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        failure = n < 0 ? SystemError("read from the pseudo-terminal", errno)
                        : "the pseudo-terminal closed";
        return Ending::Failed;
      }
      now = Clock::now();
      for (ssize_t i = 0; i < n; ++i) HandleInput(static_cast<std::uint8_t>(buffer[i]), now);
      // A burst: all that answers what was read goes at once.
      if (options_.burstEvery) burstEnd_ = out_.size();
      // Unpaced answers go out before the bytes are reported, so whoever waits
      // for a byte to arrive finds its answer already on the line.
      if (!WriteDue(failure)) return Ending::Failed;
      events_.received(std::string_view(buffer, static_cast<std::size_t>(n)));
    } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      // The inner slave keeps the master from hanging up; if it does all the
      // same, waiting on it again would spin.
      failure = "the pseudo-terminal hung up";
      return Ending::Failed;
    }
  }
}

// Listening late, the input waits until listenAfter has passed since its
// first byte came; answering in bursts, it is read when a period is over,
// on periods counted from the first byte, and then not again until the
// next. Either begins anew each time the PC opens the port.
bool Session::Listening(Clock::time_point now) {
  if (!options_.listenAfter && !options_.burstEvery) return true;
  if (!firstUnread_) return false;
  if (options_.listenAfter && !listened_) {
    if (now < *firstUnread_ + *options_.listenAfter) return false;
    listened_ = true;
    readAt_ = now;
  }
  if (!options_.burstEvery) return true;
  if (now < *readAt_) return false;
  // Read now; the next look is at the end of the period under way.
  const auto period = *options_.burstEvery;
  while (*readAt_ <= now) *readAt_ += period;
  return true;
}

std::optional<Session::Clock::time_point> Session::NextRead() const {
  if (!firstUnread_) return std::nullopt;
  if (options_.listenAfter && !listened_) return *firstUnread_ + *options_.listenAfter;
  if (options_.burstEvery) return readAt_;
  return std::nullopt;
}

void Session::InputNoticed(Clock::time_point now) {
  if (firstUnread_) return;
  firstUnread_ = now;
  readAt_ = now + options_.burstEvery.value_or(std::chrono::milliseconds::zero());
}

std::optional<Session::Clock::time_point> Session::NextWake() const {
  std::optional<Clock::time_point> at;
  auto earliest = [&at](Clock::time_point t) { at = at ? std::min(*at, t) : t; };
  if (const auto read = NextRead()) earliest(*read);
  if (written_ < out_.size() && !writeBlocked_) {
    const bool held = !holds_.empty() && holds_.front().at == written_;
    if (held)
      earliest(options_.paced ? std::max(nextDue_, holds_.front().until) : holds_.front().until);
    if (!held && options_.paced) {
      std::size_t count = out_.size() - written_;
      if (!holds_.empty()) count = std::min(count, holds_.front().at - written_);
      earliest(nextDue_ + RunTime(count));
    }
  }
  if (mode_ == Mode::Receiving) earliest(lastInput_ + options_.abandonDownloadAfter);
  if (delivering_) earliest(hangUpBy_);
  return at;
}

void Session::HandleInput(std::uint8_t byte, Clock::time_point now) {
  if (options_.silent || hangUpNow_ || delivering_) return;
  switch (mode_) {
    case Mode::Sending:
      return;
    case Mode::Receiving:
      TakeDownloaded(byte, now);
      return;
    case Mode::Idle:
      break;
  }
  if (byte == SYNC_UPLOAD || byte == SYNC_DOWNLOAD) {
    HandleProbe(byte, now);
  } else if (byte == CMD_UPLOAD) {
    BeginUpload(now);
  } else if (byte == CMD_DOWNLOAD) {
    BeginDownload(now);
  }
}

void Session::HandleProbe(std::uint8_t probe, Clock::time_point now) {
  if (firstProbe_ == Clock::time_point{}) firstProbe_ = now;
  if (++probes_ % std::max(options_.echoEvery, 1) != 0) return;
  const std::size_t answer = Queue(options_.noise, now);
  std::size_t at = Queue(std::string_view(reinterpret_cast<const char*>(&probe), 1), now);
  Queue(options_.noiseAfter, now);
  if (options_.echoDelay > std::chrono::microseconds::zero()) {
    const auto due = options_.paced ? now + kAnswerDelay : now;
    holds_.push_back(Hold{answer, due + options_.echoDelay});
  }
  if (++echoes_ == SYNC_ECHOES) fifthEchoAt_ = at;
}

void Session::BeginUpload(Clock::time_point now) {
  // The echoes of probes read before the command still go first, as an
  // instrument that answers byte by byte sends them: a PC that sent its
  // command too soon finds them in front of the configuration.
  timing_ = Timing{};
  timing_.direction = Direction::Upload;
  timing_.firstProbe = std::exchange(firstProbe_, {});
  timing_.fifthEcho = std::exchange(fifthEchoWritten_, {});
  timing_.command = now;
  probes_ = echoes_ = 0;

  std::size_t count = serving_.size();
  if (options_.stopAfter) count = std::min(count, *options_.stopAfter);
  hangUpWhenSent_ = options_.hangUpAfter.has_value();
  if (hangUpWhenSent_) count = std::min(count, *options_.hangUpAfter);
  cutShort_ = count < serving_.size();
  mode_ = Mode::Sending;
  dataBegin_ = Queue(std::string_view(serving_).substr(0, count), now);
  dataEnd_ = dataBegin_ + count;
  if (count == 0) FinishUpload();
}

void Session::FinishUpload() {
  mode_ = Mode::Idle;
  TransferReport report;
  report.timing = timing_;
  report.complete = !cutShort_;
  events_.transferred(report, nullptr);
  if (hangUpWhenSent_) HangUpOnceDelivered();
}

void Session::HangUpOnceDelivered() {
  WatchSlave(pty_, true);
  std::string ignored;
  TakeWatchEvents(ignored);  // reads reported so far came before the last byte
  readSinceLastWrite_ = false;
  delivering_ = true;
  hangUpBy_ = Clock::now() + kDeliveryGrace;
  if (pcOpens_ == 0 || timing_.bytes == 0) hangUpNow_ = true;
}

bool Session::TakeWatchEvents(std::string& failure) {
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    ssize_t n = ::read(pty_.watch, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    if (n <= 0) {
      failure = SystemError("inotify", n < 0 ? errno : EIO);
      return false;
    }
    const int opensBefore = pcOpens_;
    for (char* at = buffer; at < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      at += sizeof(inotify_event) + event->len;
      if (event->mask & IN_Q_OVERFLOW) pcOpens_ = std::max(pcOpens_, 1);
      if (event->mask & IN_OPEN) ++pcOpens_;
      if (event->mask & IN_ACCESS) readSinceLastWrite_ = true;
      if ((event->mask & IN_CLOSE) && pcOpens_ > 0 && --pcOpens_ == 0) PortClosed();
    }
    if (pcOpens_ != opensBefore) events_.portOpens(pcOpens_);
  }
  if (delivering_) {
    int unread = 0;
    if (pcOpens_ == 0) hangUpNow_ = true;
    if (readSinceLastWrite_ && ::ioctl(pty_.innerSlave, FIONREAD, &unread) == 0 && unread == 0) {
      hangUpNow_ = true;
    }
  }
  return true;
}

// A real port's last close ends its exclusive use and discards what arrived
// unread; the inner slave keeps the pseudo-terminal from doing either, so that
// the next open would fail (for anyone but root) or read stale answers.
void Session::PortClosed() {
  ::ioctl(pty_.innerSlave, TIOCNXCL);
  DiscardUnread();
  if (std::exchange(lineHeld_, false)) ::tcflow(pty_.innerSlave, TCOON);
  // The next open finds an instrument that has yet to start listening, and
  // its probes begin a synchronisation of their own.
  firstProbe_ = {};
  firstUnread_.reset();
  readAt_.reset();
  listened_ = false;
}

// Answers written just before the close may still be on their way through the
// kernel's buffers (which a flush does not reach), so the inner slave also
// reads and drops whatever turns up until the next open.
void Session::DiscardUnread() {
  ::tcflush(pty_.innerSlave, TCIFLUSH);
  char buffer[4096];
  while (::read(pty_.innerSlave, buffer, sizeof buffer) > 0) {
  }
}

void Session::BeginDownload(Clock::time_point now) {
  timing_ = Timing{};
  timing_.direction = Direction::Download;
  timing_.firstProbe = std::exchange(firstProbe_, {});
  timing_.fifthEcho = std::exchange(fifthEchoWritten_, {});
  timing_.command = now;
  probes_ = echoes_ = 0;
  incoming_.clear();
  endRun_ = 0;
  lastInput_ = now;
  mode_ = Mode::Receiving;
  HoldTheLineAt(0);
}

// The slave's output stops, as a terminal's does after XOFF: the PC's
// writes find no room from then on.
void Session::HoldTheLineAt(std::size_t taken) {
  if (!options_.holdAfter || taken != *options_.holdAfter || lineHeld_) return;
  ::tcflow(pty_.innerSlave, TCOOFF);
  lineHeld_ = true;
}

void Session::TakeDownloaded(std::uint8_t byte, Clock::time_point now) {
  if (incoming_.empty()) timing_.firstData = now;
  incoming_.push_back(static_cast<char>(byte));
  timing_.lastData = lastInput_ = now;
  timing_.bytes = incoming_.size();
  HoldTheLineAt(incoming_.size());
  endRun_ = byte == END_MARK ? endRun_ + 1 : 0;
  if (endRun_ < DOWNLOAD_END_RUN) return;

  mode_ = Mode::Idle;
  serving_ = incoming_;
  TransferReport report;
  report.timing = timing_;
  if (!options_.storePath.empty()) {
    report.storedIn = options_.storePath;
    ReplaceFile(options_.storePath, serving_, report.storeError);
  }
  events_.transferred(report, &serving_);
}

void Session::AbandonDownload() {
  mode_ = Mode::Idle;
  TransferReport report;
  report.timing = timing_;
  report.complete = false;
  events_.transferred(report, nullptr);
}

std::size_t Session::Queue(std::string_view bytes, Clock::time_point now) {
  if (written_ == out_.size()) {
    out_.clear();
    written_ = 0;
    burstEnd_ = 0;
    fifthEchoAt_.reset();
    holds_.clear();
    nextDue_ = std::max(now + kAnswerDelay, lastWrite_ + kByteTime);
  }
  std::size_t at = out_.size();
  out_.append(bytes);
  return at;
}

// When the next byte to go is a delayed echo's: the time it may leave.
// Holds already passed are dropped.
std::optional<Session::Clock::time_point> Session::HeldUntil() {
  const auto now = Clock::now();
  while (!holds_.empty() && (holds_.front().at < written_ ||
                             (holds_.front().at == written_ && holds_.front().until <= now))) {
    holds_.pop_front();
  }
  if (holds_.empty() || holds_.front().at != written_) return std::nullopt;
  return holds_.front().until;
}

bool Session::WriteDue(std::string& failure) {
  while (written_ < out_.size() && !writeBlocked_ && !hangUpNow_) {
    if (HeldUntil()) return true;
    auto now = Clock::now();
    std::size_t count = out_.size() - written_;
    // Bytes before a delayed echo go on; the echo waits for its time.
    if (!holds_.empty()) count = std::min(count, holds_.front().at - written_);
    const bool burst = written_ < burstEnd_;
    if (burst) count = std::min(count, burstEnd_ - written_);
    if (options_.paced && !burst) {
      const auto runTime = RunTime(count);
      if (now < nextDue_ + runTime) return true;
      if (now - (nextDue_ + runTime) > kLargestCatchUp) nextDue_ = now - runTime;
      count = std::min<std::size_t>(count, 1 + (now - nextDue_) / kByteTime);
    }
    // With the port closed, what the instrument sends is lost, as on a cable
    // that no one listens to.
    ssize_t n = pcOpens_ == 0 ? static_cast<ssize_t>(count)
                              : ::write(pty_.master, out_.data() + written_, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        writeBlocked_ = true;
        return true;
      }
      failure = SystemError("write to the pseudo-terminal", errno);
      return false;
    }
    auto from = written_;
    written_ += static_cast<std::size_t>(n);
    lastWrite_ = now;
    // Absolute deadlines keep the rate exact despite wake-up jitter; after a
    // stall (the PC not reading) the line restarts from now instead of bursting.
    if (options_.paced && !burst) nextDue_ += static_cast<long long>(n) * kByteTime;
    if (burst) nextDue_ = std::max(nextDue_, now + kByteTime);
    Wrote(from, written_, now);
  }
  return true;
}

// Paced, how long after the first of the `count` bytes that may go next is
// due the write of them waits: until the last byte of a run of the
// configuration is due, or not at all for a single byte.
std::chrono::nanoseconds Session::RunTime(std::size_t count) const {
  if (mode_ != Mode::Sending || written_ < dataBegin_ || written_ >= dataEnd_) return {};
  const std::size_t run = std::min({count, kDataRun, dataEnd_ - written_});
  return static_cast<long long>(std::max<std::size_t>(run, 1) - 1) * kByteTime;
}

void Session::Wrote(std::size_t from, std::size_t to, Clock::time_point when) {
  if (fifthEchoAt_ && *fifthEchoAt_ >= from && *fifthEchoAt_ < to) {
    fifthEchoWritten_ = when;
    fifthEchoAt_.reset();
  }
  if (mode_ != Mode::Sending) return;
  if (dataBegin_ >= from && dataBegin_ < to) timing_.firstData = when;
  timing_.bytes = std::min(to, dataEnd_) - dataBegin_;
  if (to >= dataEnd_) {
    timing_.lastData = when;
    FinishUpload();
  }
}

}  // namespace k4950::sim
