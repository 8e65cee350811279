// The command line's face of a transfer: progress on standard error (a live
// line on a terminal, plain lines otherwise), the completion text and the
// backup's size on standard output, failures with their reason on standard
// error. On a terminal, a data phase in which nothing has moved for a while
// says so, and how to stop it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "cli/support_trace.h"
#include "cli/transfer_job.h"

namespace k4950::cli {

struct CliSettings {
  bool terminal = false;          // standard error is a terminal
  bool quiet = false;             // only the result and the errors: no progress, no notice
  SupportTrace* trace = nullptr;  // --verbose; progress is then plain lines beside it
  // The backup as it is opened: named, with its size, under the completion.
  std::string fileName;
  // How long the data may pause before a terminal is told.
  std::chrono::milliseconds stallNotice{10000};
  // The terminal's width, asked at each redraw of the live line (0 or
  // none: 80 columns).
  std::function<std::size_t()> columns;
};

class CliFrontEnd : public JobFrontEnd {
 public:
  CliFrontEnd(std::FILE* out, std::FILE* err, CliSettings settings);
  ~CliFrontEnd() override;

  void BytesMoved(std::uint64_t done, std::uint64_t total) override;
  // Ends a live line before anything else is printed.
  void Finish() override;
  std::uint64_t Done() const override;
  std::string LastMessage() const override;
  void Notice(const std::string& text) override;

 protected:
  void OnProgress(const std::string& text) override;
  void OnMessage(const Message& message) override;

 private:
  using Clock = std::chrono::steady_clock;
  void Render(bool force);  // lock held
  std::chrono::milliseconds RenderInterval() const {
    return std::chrono::milliseconds(live_ ? 100 : 2000);
  }
  void FinishLocked();  // lock held
  void WatchForStalls(std::stop_token stop);

  std::FILE* out_;
  std::FILE* err_;
  const CliSettings settings_;
  const bool live_;
  mutable std::mutex mutex_;
  std::condition_variable_any phaseChanged_;
  std::string phase_;
  bool inData_ = false;
  std::uint64_t done_ = 0;
  std::uint64_t total_ = 0;
  Clock::time_point dataStart_{};
  Clock::time_point lastMove_{};
  Clock::time_point lastRender_{};
  long long stalledSeconds_ = -1;  // shown in the live line while the data pause
  std::string lastMessage_;        // with its detail lines
  bool lineOpen_ = false;
  bool renderPending_ = false;  // a change the live line has yet to show
  std::jthread stallWatch_;     // last: it uses everything above
};

}  // namespace k4950::cli
