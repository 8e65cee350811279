// The command line's face of a transfer: progress on standard error (a live
// line on a terminal, plain lines otherwise), the completion text on standard
// output, failures with their reason on standard error.
#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include "transfer/headless_front_end.h"

namespace k4950::cli {

class CliFrontEnd : public HeadlessFrontEnd {
 public:
  CliFrontEnd(std::FILE* out, std::FILE* err, bool live);

  void BytesMoved(std::uint64_t done, std::uint64_t total) override;
  // Ends a live line before anything else is printed.
  void Finish();

 protected:
  void OnProgress(const std::string& text) override;
  void OnMessage(const Message& message) override;

 private:
  using Clock = std::chrono::steady_clock;
  void Render(bool force);  // lock held

  std::FILE* out_;
  std::FILE* err_;
  const bool live_;
  std::mutex mutex_;
  std::string phase_;
  std::uint64_t done_ = 0;
  std::uint64_t total_ = 0;
  Clock::time_point dataStart_{};
  Clock::time_point lastRender_{};
  bool lineOpen_ = false;
};

}  // namespace k4950::cli
