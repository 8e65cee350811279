// The run's output, written by a thread of its own so that a reader that
// stops reading (a full pipe, `2>&1 | less`, Ctrl-S on a terminal) never holds
// up a transfer: the transfer's parts hand their text over and go on.
//
// Principles of operation: while an OutputQueue lives, what is emitted for
// standard output and standard error goes into a queue, in order, and its
// writer writes it out: one queue for both when they are one file, one each
// otherwise. The queue is bounded where it may be: progress (which
// the next update replaces) is dropped first, once a few updates wait; trace
// lines beyond a bound are counted, and the count is written in their place
// once there is room again or at the end. Messages and results are always
// kept. When the run ends the writer gets a short grace to finish; a reader
// that is still not reading then is not waited for.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string_view>
#include <thread>

namespace k4950::cli {

enum class OutputKind {
  Progress,  // a progress line or the live line's update: the newest one matters
  Trace,     // a line of the --verbose trace
  Message,   // a message, a result, the end of a live line: never dropped
};

// Writes `text` on `stream`: through the queue when one takes the stream's
// writes, else at once. False when it was dropped (progress, or a trace line
// counted in its place), so that a caller that draws over what it wrote
// knows it never appeared.
bool Emit(std::FILE* stream, OutputKind kind, std::string_view text);

class OutputQueue {
 public:
  struct Bounds {
    std::size_t progress = 8;  // progress updates waiting, beyond which they are dropped
    std::size_t trace = 2000;  // trace lines waiting, beyond which they are counted only
    std::chrono::milliseconds grace{1000};  // for the writer at the end
  };

  // Takes over standard output's and standard error's writes through Emit.
  // Throws std::system_error when its thread cannot be started.
  explicit OutputQueue(Bounds bounds);
  OutputQueue() : OutputQueue(Bounds{}) {}
  // Gives the writer the grace to write what waits, then lets it go.
  ~OutputQueue();
  OutputQueue(const OutputQueue&) = delete;
  OutputQueue& operator=(const OutputQueue&) = delete;

  // Whether everything emitted had been written when the queue ended (or
  // has been, now): for tests.
  bool Drained() const;

  struct State;

 private:
  const Bounds bounds_;
  std::shared_ptr<State> out_;
  std::shared_ptr<State> err_;  // out_ too, when both are one file
  std::thread outWriter_;       // not started when out_ is err_
  std::thread errWriter_;
};

}  // namespace k4950::cli
