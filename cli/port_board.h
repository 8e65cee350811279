// What a run on several ports shows while it runs, on standard error.
//
// On a terminal: one line per port (the port, its phase, the bytes moved and
// the rate; for a download the share of the file and the time left), drawn
// in place a few times a second at most, and only when a line has changed:
// the cursor goes up to the first line and each line is written over, in one
// write, so the lines never flicker. A failure's message is written above
// the lines, which then follow it. The redraws come from a thread of the
// board's own that sleeps between them.
//
// Otherwise (a pipe, a file, --verbose): one line per event, each prefixed
// with its port: "COM2: Uploading...", "COM2: Upload Complete". The
// synchronising animation's ticks are not events.
//
// Quiet: only the failures' messages, prefixed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/port_runner.h"

namespace k4950::cli {

struct BoardSettings {
  bool live = false;   // lines drawn in place: standard error is a terminal, and no trace
  bool quiet = false;  // no progress; only the failures' messages
  // The shortest time between two redraws of the lines.
  std::chrono::milliseconds redrawInterval{250};
  // How long a data phase may pause before its line says so.
  std::chrono::milliseconds stallNotice{10000};
  // The terminal's width, asked at each frame (0 or none: 80 columns).
  std::function<std::size_t()> columns;
};

class PortBoard {
 public:
  // One line for each of `labels` ("COM2", "/dev/ttyUSB0"), in that order.
  PortBoard(std::FILE* err, std::vector<std::string> labels, BoardSettings settings);
  ~PortBoard();
  PortBoard(const PortBoard&) = delete;
  PortBoard& operator=(const PortBoard&) = delete;

  // Where port i tells what happens; as long as the board lives.
  std::vector<PortProgress*> Ports();

  // Draws the lines a last time, with each port's result, and leaves the
  // cursor under them. Once every job has ended; nothing is drawn after.
  void Finish();

 private:
  using Clock = std::chrono::steady_clock;
  class Port;

  // Lock held.
  std::string Frame(Clock::time_point now) const;
  void DrawLocked(bool force);
  void PrintLocked(const std::string& label, const std::string& text);
  bool AnyInDataLocked() const;
  void Redraw(std::stop_token stop);

  std::FILE* const err_;
  const BoardSettings settings_;
  std::vector<std::unique_ptr<Port>> ports_;
  std::size_t labelWidth_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  bool dirty_ = true;
  bool finished_ = false;
  std::size_t linesOnScreen_ = 0;  // the lines drawn so far, under which the cursor is
  std::string lastFrame_;
  std::jthread redraw_;  // last: it uses everything above
};

}  // namespace k4950::cli
