#include "cli/cli_front_end.h"

#include <algorithm>
#include <filesystem>

#include "cli/output_queue.h"
#include "cli/transfer_common.h"
#include "os/display_name.h"
#include "os/path_text.h"
#include "os/program_text.h"
#include "res/resource.h"

namespace k4950::cli {

namespace {

// How often a paused data phase's notice is brought up to date: each second
// on the live line, every ten seconds as a plain line.
constexpr std::chrono::seconds kLiveNoticeInterval{1};
constexpr std::chrono::seconds kPlainNoticeInterval{10};

std::string StallNotice(long long seconds) {
  return "no data for " + std::to_string(seconds) + " s, still waiting (Ctrl-C stops)";
}

// A message on one line of the trace.
std::string OneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

}  // namespace

CliFrontEnd::CliFrontEnd(std::FILE* out, std::FILE* err, CliSettings settings)
    : out_(out),
      err_(err),
      settings_(std::move(settings)),
      live_(settings_.terminal && !settings_.quiet && settings_.trace == nullptr) {
  if (settings_.terminal && !settings_.quiet) {
    stallWatch_ = std::jthread([this](std::stop_token stop) { WatchForStalls(stop); });
  }
}

CliFrontEnd::~CliFrontEnd() {
  stallWatch_.request_stop();
  if (stallWatch_.joinable()) stallWatch_.join();
}

void CliFrontEnd::OnProgress(const std::string& text) {
  if (settings_.trace) settings_.trace->Progress(text);
  std::lock_guard lock(mutex_);
  const bool wasInData = inData_;
  inData_ = !text.empty() && text.rfind("Synchronising", 0) != 0;
  if (inData_ != wasInData) {
    lastMove_ = Clock::now();
    stalledSeconds_ = -1;
    phaseChanged_.notify_all();
  }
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
  lastMove_ = Clock::now();
  const bool wasStalled = stalledSeconds_ >= 0;
  stalledSeconds_ = -1;
  Render(wasStalled);  // the notice goes as soon as data moves again
}

void CliFrontEnd::Render(bool force) {
  if (settings_.quiet) return;
  const Clock::time_point now = Clock::now();
  if (!force && now - lastRender_ < RenderInterval()) {
    // The live line catches up once the interval is over, whether or not
    // more data comes.
    if (live_ && !renderPending_) {
      renderPending_ = true;
      phaseChanged_.notify_all();
    }
    return;
  }
  lastRender_ = now;
  renderPending_ = false;
  if (phase_.empty()) return;

  std::string line = phase_;
  if (done_ > 0) {
    const double seconds = std::chrono::duration<double>(now - dataStart_).count();
    char figures[128];
    std::snprintf(figures, sizeof figures, " %llu bytes", static_cast<unsigned long long>(done_));
    line += figures;
    if (const auto rate = ShownRate(done_, seconds)) {
      std::snprintf(figures, sizeof figures, ", %.0f bytes/s", *rate);
      line += figures;
    }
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
    // The notice in place of the rate and the bar, which would push it past
    // the width of the terminal.
    if (stalledSeconds_ >= 0) {
      line = phase_;
      if (done_ > 0) line += " " + std::to_string(done_) + (done_ == 1 ? " byte" : " bytes");
      line += " - " + StallNotice(stalledSeconds_);
    }
    // Cut, never wrapped: "\r" goes back to the start of one line only.
    line = CutToWidth(std::move(line), settings_.columns ? settings_.columns() : 0);
    if (Emit(err_, OutputKind::Progress, "\r" + line + "\033[K")) lineOpen_ = true;
  } else {
    Emit(err_, OutputKind::Progress, line + "\n");
  }
}

// Brings the live line up to date where its last change came too soon to
// be shown. Sleeps until the data phase has been quiet for the notice's
// time, then keeps the notice up to date until data moves again or the
// phase ends.
void CliFrontEnd::WatchForStalls(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  const auto phaseEnded = [this] { return !inData_ || renderPending_; };
  while (!stop.stop_requested()) {
    const Clock::time_point now = Clock::now();
    if (renderPending_) {
      if (now - lastRender_ < RenderInterval()) {
        phaseChanged_.wait_until(lock, stop, lastRender_ + RenderInterval(),
                                 [this] { return !renderPending_; });
      } else {
        Render(true);
      }
      continue;
    }
    if (!inData_) {
      phaseChanged_.wait(lock, stop, [this] { return inData_ || renderPending_; });
      continue;
    }
    if (now - lastMove_ < settings_.stallNotice) {
      phaseChanged_.wait_until(lock, stop, lastMove_ + settings_.stallNotice, phaseEnded);
      continue;
    }
    const auto quiet = std::chrono::duration_cast<std::chrono::seconds>(now - lastMove_);
    stalledSeconds_ = quiet.count();
    if (live_) {
      Render(true);
    } else {
      FinishLocked();
      Emit(err_, OutputKind::Progress, StallNotice(stalledSeconds_) + "\n");
    }
    const auto interval = live_ ? kLiveNoticeInterval : kPlainNoticeInterval;
    const Clock::time_point moved = lastMove_;
    phaseChanged_.wait_until(lock, stop, moved + quiet + interval,
                             [&] { return !inData_ || lastMove_ != moved || renderPending_; });
  }
}

void CliFrontEnd::Finish() {
  std::lock_guard lock(mutex_);
  FinishLocked();
}

std::uint64_t CliFrontEnd::Done() const {
  std::lock_guard lock(mutex_);
  return done_;
}

std::string CliFrontEnd::LastMessage() const {
  std::lock_guard lock(mutex_);
  return lastMessage_;
}

void CliFrontEnd::Notice(const std::string& text) {
  if (settings_.trace) settings_.trace->Line("note: " + text);
  std::lock_guard lock(mutex_);
  FinishLocked();
  Emit(err_, OutputKind::Message, "k4950: note: " + text + "\n");
}

void CliFrontEnd::FinishLocked() {
  if (lineOpen_) Emit(err_, OutputKind::Message, "\n");
  lineOpen_ = false;
}

void CliFrontEnd::OnMessage(const Message& message) {
  std::lock_guard lock(mutex_);
  inData_ = false;
  stalledSeconds_ = -1;
  phaseChanged_.notify_all();
  Render(true);  // the final figures
  FinishLocked();
  const std::string detail = DetailText(message);
  if (settings_.trace) {
    settings_.trace->Line("message " + std::to_string(message.id) + ": " + OneLine(message.text) +
                          (detail.empty() ? "" : " | " + OneLine(detail)));
  }
  lastMessage_ = detail.empty() ? message.text : message.text + "\n" + detail;
  const bool success = message.id == IDS_UPLOAD_COMPLETE || message.id == IDS_DOWNLOAD_COMPLETE;
  std::FILE* stream = success ? out_ : err_;
  std::string text = message.text + "\n";
  if (!detail.empty()) text += detail + "\n";
  if (success && !settings_.fileName.empty()) {
    // The backup as it now stands; what moved, should it have gone since.
    std::error_code error;
    const std::uintmax_t size =
        std::filesystem::file_size(os::PathFromUtf8(settings_.fileName), error);
    const std::uint64_t bytes = error ? done_ : size;
    text += os::DisplayName(settings_.fileName) + ": " + std::to_string(bytes) +
            (bytes == 1 ? " byte" : " bytes") + "\n";
  }
  Emit(stream, OutputKind::Message, text);
}

}  // namespace k4950::cli
