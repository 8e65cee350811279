// The simulator's thread: the instrument's side of the protocol and the pacing
// of its answers, on the master side of the pseudo-terminal.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "sim/pty.h"
#include "sim/simulator.h"

namespace k4950::sim {

class Session {
 public:
  enum class Request { None, Stop, HangUp };
  enum class Ending { Stopped, HangUp, Failed };

  struct Events {
    // What the owner wants; asked before every sleep, which `wake` interrupts.
    std::function<Request()> request;
    // The PC's bytes, once their answers have been queued or written.
    std::function<void(std::string_view bytes)> received;
    // The number of descriptors the PC has open on the slave changed.
    std::function<void(int opens)> portOpens;
    // A transfer ended; `stored` is the configuration a download delivered.
    std::function<void(const TransferReport& report, const std::string* stored)> transferred;
  };

  // `wake` is an eventfd that the owner signals.
  Session(const Options& options, const PseudoTerminal& pty, int wake, Events events);

  // Serves the PC until the owner asks it to stop or hang up, an upload asks
  // for a hang-up, or the pseudo-terminal fails (`failure` says how).
  Ending Run(std::string& failure);

 private:
  using Clock = std::chrono::steady_clock;
  enum class Mode { Idle, Sending, Receiving };

  // Whether the instrument reads its input now; otherwise the PC's bytes
  // wait in the line, and NextRead says until when.
  bool Listening(Clock::time_point now);
  std::optional<Clock::time_point> NextRead() const;
  void InputNoticed(Clock::time_point now);
  void HandleInput(std::uint8_t byte, Clock::time_point now);
  void HandleProbe(std::uint8_t probe, Clock::time_point now);
  void BeginUpload(Clock::time_point now);
  void FinishUpload();
  void BeginDownload(Clock::time_point now);
  void TakeDownloaded(std::uint8_t byte, Clock::time_point now);
  void HoldTheLineAt(std::size_t taken);  // holdAfter, once `taken` bytes are in
  void AbandonDownload();

  bool TakeWatchEvents(std::string& failure);
  void PortClosed();
  void DiscardUnread();
  void HangUpOnceDelivered();

  std::size_t Queue(std::string_view bytes, Clock::time_point now);
  bool WriteDue(std::string& failure);
  void Wrote(std::size_t from, std::size_t to, Clock::time_point when);
  std::optional<Clock::time_point> NextWake() const;
  std::chrono::nanoseconds RunTime(std::size_t count) const;
  std::optional<Clock::time_point> HeldUntil();

  const Options& options_;
  const PseudoTerminal pty_;
  const int wake_;
  const Events events_;

  Mode mode_ = Mode::Idle;
  std::string serving_;  // what 'U' sends: the last download, or options.serve

  // Synchronisation, counted afresh after each command.
  int probes_ = 0;
  int echoes_ = 0;
  Clock::time_point firstProbe_;
  Clock::time_point fifthEchoWritten_;

  // Output: out_[written_..] is still to go; paced, the next byte is due at
  // nextDue_.
  std::string out_;
  std::size_t written_ = 0;
  Clock::time_point nextDue_;
  Clock::time_point lastWrite_;
  bool writeBlocked_ = false;
  std::optional<std::size_t> fifthEchoAt_;  // index in out_
  // Delayed echoes: out_[at..] may not leave before `until`. In order of `at`.
  struct Hold {
    std::size_t at;
    Clock::time_point until;
  };
  std::deque<Hold> holds_;
  // Answering in bursts: out_[written_, burstEnd_) leaves at once, unpaced.
  std::size_t burstEnd_ = 0;

  // Listening late or in bursts: when the first unread byte was noticed
  // since the PC opened the port, and when the input is read next.
  std::optional<Clock::time_point> firstUnread_;
  std::optional<Clock::time_point> readAt_;
  bool listened_ = false;  // the late start is over
  bool lineHeld_ = false;  // holdAfter: the PC's output is stopped

  // The transfer in progress (or the last one).
  Timing timing_;
  std::size_t dataBegin_ = 0;  // upload: out_[dataBegin_, dataEnd_) is the configuration
  std::size_t dataEnd_ = 0;
  bool cutShort_ = false;
  bool hangUpWhenSent_ = false;

  // The PC's side: how many descriptors it has open on the slave, and whether
  // it has read since the last byte went out, so that a hang-up comes only
  // after the PC has what was sent before it (the hang-up discards the rest).
  int pcOpens_ = 0;
  bool readSinceLastWrite_ = false;
  bool delivering_ = false;
  Clock::time_point hangUpBy_;
  bool hangUpNow_ = false;
  std::string incoming_;  // download: what arrived after 'D'
  int endRun_ = 0;
  Clock::time_point lastInput_;
};

}  // namespace k4950::sim
