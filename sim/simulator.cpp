/*
 * Runs a Session on a thread of its own and lets other threads steer and watch it. Start creates
 * the pseudo-terminal, the eventfd and the optional COM registration, then launches the thread.
 * Requests go in as flags set under mutex_ followed by a write to the eventfd; results come back
 * through the Session's callbacks, which update fields under mutex_, raise generation_ and notify
 * changed_. After a hang-up the thread has ended but stays joinable until Start or Stop joins it.
 */
#include "sim/simulator.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "serial/port_names.h"
#include "sim/pty.h"
#include "sim/session.h"

namespace k4950::sim {

std::string SampleConfiguration() {
  std::string config = "K4950 configuration (simulated)\r\n";
  // The counter is an int because a byte-sized one would wrap after 255 and never reach 256.
  for (int value = 0; value < 256; ++value) config.push_back(static_cast<char>(value));
  config += "\r\nsetpoint=42.5\nalarm=#1 off\n";
  config += "####";
  return config;
}

Simulator::Simulator(Options options) : options_(std::move(options)) {}

Simulator::~Simulator() { Stop(); }

void Simulator::OnTransfer(TransferCallback callback) { onTransfer_ = std::move(callback); }

bool Simulator::Start(std::string& error) {
  if (thread_.joinable()) {
    bool hungUp = false;
    {
      std::lock_guard lock(mutex_);
      hungUp = hungUp_;
    }
    if (!hungUp) {
      error = "the simulator is already running";
      return false;
    }
    // Reopened after a hang-up: a new terminal, registered anew.
    thread_.join();
    if (wake_ >= 0) ::close(wake_);
    wake_ = -1;
  }
  PseudoTerminal pty;
  if (!OpenPseudoTerminal(pty, error)) return false;
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    error = SystemError("eventfd", errno);
    ClosePseudoTerminal(pty);
    return false;
  }
  if (options_.comPort) {
    os::OsError osError;
    registration_ = serial::RegisterComPort(*options_.comPort, pty.slavePath, osError);
    if (!registration_) {
      error = "cannot register " + serial::ComEntryText(*options_.comPort) + ": " + osError.text;
      ::close(wake);
      ClosePseudoTerminal(pty);
      return false;
    }
  }
  // Both descriptors were locals until now, so a failed start closes just what it opened. The
  // thread reads pty_ and wake_ without the mutex, so they must be set before it starts.
  pty_ = pty;
  wake_ = wake;
  {
    std::lock_guard lock(mutex_);
    // A hang-up request left from the last run would end the new session at once.
    stopRequested_ = hangUpRequested_ = hungUp_ = false;
  }
  thread_ = std::thread([this] { Run(); });
  return true;
}

void Simulator::Run() {
  Session::Events events;
  events.request = [this] {
    std::lock_guard lock(mutex_);
    if (stopRequested_) return Session::Request::Stop;
    if (hangUpRequested_) return Session::Request::HangUp;
    return Session::Request::None;
  };
  events.received = [this](std::string_view bytes) {
    {
      std::lock_guard lock(mutex_);
      received_.append(bytes);
      ++generation_;
    }
    changed_.notify_all();
  };
  events.portOpens = [this](int opens) {
    {
      std::lock_guard lock(mutex_);
      portOpens_ = opens;
      ++generation_;
    }
    changed_.notify_all();
  };
  events.transferred = [this](const TransferReport& report, const std::string* stored) {
    {
      std::lock_guard lock(mutex_);
      lastTiming_ = report.timing;
      // An upload cut short updates lastTiming_ and wakes waiters but is not counted.
      if (stored) {
        stored_ = *stored;
        ++downloads_;
      } else if (report.timing.direction == Direction::Upload && report.complete) {
        ++uploads_;
      }
      ++generation_;
    }
    changed_.notify_all();
    // Called without the mutex and after the state is published, so the callback can use the
    // accessors and sees the new counts.
    if (onTransfer_) onTransfer_(report);
  };

  Session session(options_, pty_, wake_, std::move(events));
  std::string failure;
  Session::Ending ending = session.Run(failure);
  if (ending == Session::Ending::Failed) std::fprintf(stderr, "k4950-sim: %s\n", failure.c_str());
  // After Stopped, Stop is waiting in join and cleans up itself; otherwise the thread has to do it
  // here.
  if (ending != Session::Ending::Stopped) {
    // The name goes with the terminal: its number is soon another
    // program's, and the name must never lead there.
    registration_.Release();
    ClosePseudoTerminal(pty_);
    {
      std::lock_guard lock(mutex_);
      hungUp_ = true;
      ++generation_;
    }
    changed_.notify_all();
  }
}

// An eventfd takes writes of eight bytes, which it adds to its counter.
void Simulator::Wake() {
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
}

// Sets the flag before waking, or the session could look, find no request and sleep again. Must
// not run on the simulator's thread, which it joins.
void Simulator::Stop() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stopRequested_ = true;
    }
    Wake();
    thread_.join();
  }
  // The name goes first, while it still leads to a terminal of ours.
  registration_.Release();
  ClosePseudoTerminal(pty_);
  if (wake_ >= 0) ::close(wake_);
  wake_ = -1;
}

// Returns once the master is closed, since Run sets hungUp_ after closing it. Called from the
// transfer callback it would wait for its own thread.
void Simulator::HangUp() {
  if (!thread_.joinable()) return;
  std::unique_lock lock(mutex_);
  hangUpRequested_ = true;
  lock.unlock();
  Wake();
  lock.lock();
  changed_.wait(lock, [this] { return hungUp_ || stopRequested_; });
}

std::string Simulator::DevicePath() const { return pty_.slavePath; }

std::string Simulator::Received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::string Simulator::Stored() const {
  std::lock_guard lock(mutex_);
  return stored_;
}

int Simulator::Uploads() const {
  std::lock_guard lock(mutex_);
  return uploads_;
}

int Simulator::Downloads() const {
  std::lock_guard lock(mutex_);
  return downloads_;
}

Timing Simulator::LastTiming() const {
  std::lock_guard lock(mutex_);
  return lastTiming_;
}

int Simulator::PortOpens() const {
  std::lock_guard lock(mutex_);
  return portOpens_;
}

bool Simulator::HungUp() const {
  std::lock_guard lock(mutex_);
  return hungUp_;
}

// The generation is noted before pred runs unlocked. If it goes from 7 to 8 meanwhile, the wait
// returns at once and pred is asked again, so no change is missed. At the deadline pred gets a
// last try.
bool Simulator::WaitUntil(const std::function<bool(const Simulator&)>& pred,
                          std::chrono::milliseconds deadline) const {
  auto end = std::chrono::steady_clock::now() + deadline;
  std::unique_lock lock(mutex_);
  for (;;) {
    auto seen = generation_;
    lock.unlock();
    if (pred(*this)) return true;
    lock.lock();
    if (!changed_.wait_until(lock, end, [&] { return generation_ != seen; })) {
      lock.unlock();
      return pred(*this);
    }
  }
}

}  // namespace k4950::sim
