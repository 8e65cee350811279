#include "cli/cli_front_end.h"

#include <algorithm>

#include "res/resource.h"

namespace k4950::cli {

CliFrontEnd::CliFrontEnd(std::FILE* out, std::FILE* err, bool live)
    : out_(out), err_(err), live_(live) {}

void CliFrontEnd::OnProgress(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (text.empty()) {  // the transfer has ended; its message has the last word
    phase_.clear();
    return;
  }
  if (text.rfind("Synchronising", 0) == 0 && phase_.rfind("Synchronising", 0) == 0 && !live_) {
    phase_ = text;  // the animation is for a live line only
    return;
  }
  phase_ = text;
  done_ = 0;
  dataStart_ = Clock::now();
  Render(true);
}

void CliFrontEnd::BytesMoved(std::uint64_t done, std::uint64_t total) {
  std::lock_guard lock(mutex_);
  done_ = done;
  total_ = total;
  Render(false);
}

void CliFrontEnd::Render(bool force) {
  const Clock::time_point now = Clock::now();
  const auto interval = live_ ? std::chrono::milliseconds(100) : std::chrono::milliseconds(2000);
  if (!force && now - lastRender_ < interval) return;
  lastRender_ = now;
  if (phase_.empty()) return;

  std::string line = phase_;
  if (done_ > 0) {
    const double seconds = std::chrono::duration<double>(now - dataStart_).count();
    char figures[128];
    std::snprintf(figures, sizeof figures, " %llu bytes, %.0f bytes/s",
                  static_cast<unsigned long long>(done_), seconds > 0.05 ? done_ / seconds : 0.0);
    line += figures;
    if (total_ > 0) {
      constexpr int kWidth = 30;
      const double share = std::min(1.0, static_cast<double>(done_) / static_cast<double>(total_));
      const int filled = static_cast<int>(share * kWidth);
      char percent[16];
      std::snprintf(percent, sizeof percent, " %3d%%", static_cast<int>(share * 100));
      line += " [" + std::string(filled, '#') + std::string(kWidth - filled, ' ') + "]" + percent;
    }
  }
  if (live_) {
    std::fprintf(err_, "\r%s\033[K", line.c_str());
    lineOpen_ = true;
  } else {
    std::fprintf(err_, "%s\n", line.c_str());
  }
  std::fflush(err_);
}

void CliFrontEnd::Finish() {
  std::lock_guard lock(mutex_);
  if (lineOpen_) std::fputc('\n', err_);
  lineOpen_ = false;
  std::fflush(err_);
}

void CliFrontEnd::OnMessage(const Message& message) {
  {
    std::lock_guard lock(mutex_);
    Render(true);  // the final figures
  }
  Finish();
  std::lock_guard lock(mutex_);
  const bool success = message.id == IDS_UPLOAD_COMPLETE || message.id == IDS_DOWNLOAD_COMPLETE;
  std::FILE* stream = success ? out_ : err_;
  std::fprintf(stream, "%s\n", message.text.c_str());
  const std::string detail = DetailText(message);
  if (!detail.empty()) std::fprintf(stream, "%s\n", detail.c_str());
  std::fflush(stream);
}

}  // namespace k4950::cli
