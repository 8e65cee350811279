#include "cli/port_board.h"

#include "os/program_text.h"

#include <algorithm>
#include <cinttypes>

#include "cli/output_queue.h"
#include "cli/transfer_common.h"

namespace k4950::cli {

namespace {

// Lines wider than the terminal would wrap, and the cursor would then no
// longer go up to the first of them: a line is cut to the terminal's width
// (CutToWidth), and the block stays within the 24 lines every terminal has.
constexpr std::size_t kMostLines = 20;
constexpr std::size_t kLabelWidth = 20;

bool IsSynchronising(const std::string& text) { return text.rfind("Synchronising", 0) == 0; }

std::string Shortened(const std::string& label) {
  if (label.size() <= kLabelWidth) return label;
  return "..." + label.substr(label.size() - (kLabelWidth - 3));
}

std::string ClockText(double seconds) {
  const long long whole = static_cast<long long>(seconds + 0.5);
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                  whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  }
  return text;
}

}  // namespace

class PortBoard::Port final : public PortProgress {
 public:
  Port(PortBoard& board, std::string label)
      : board_(board), label_(std::move(label)), shown_(Shortened(label_)) {}

  void Phase(const std::string& text) override {
    std::lock_guard lock(board_.mutex_);
    if (text.empty()) {  // the transfer has ended; its message and result follow
      inData_ = false;
      return;
    }
    const bool tick = IsSynchronising(text) && IsSynchronising(phase_);
    phase_ = text;
    if (!IsSynchronising(text) && !inData_) {
      inData_ = true;
      dataBegun_ = true;
      dataStart_ = Clock::now();
      done_ = 0;
      total_ = 0;
      lastMove_ = dataStart_.time_since_epoch().count();
    }
    if (board_.settings_.live) {
      board_.dirty_ = true;
      board_.changed_.notify_all();
    } else if (!tick && !board_.settings_.quiet) {
      board_.PrintLocked(label_, text);
    }
  }

  // For every byte: no lock, and nothing drawn; the next frame shows it.
  void Bytes(std::uint64_t done, std::uint64_t total) override {
    done_.store(done, std::memory_order_relaxed);
    total_.store(total, std::memory_order_relaxed);
    lastMove_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  }

  void Message(const std::string& text, const std::string& detail, bool success) override {
    std::lock_guard lock(board_.mutex_);
    // A success is the line's and the summary's to tell, where there are
    // no event lines.
    if (success && (board_.settings_.live || board_.settings_.quiet)) return;
    board_.PrintLocked(label_, detail.empty() ? text : text + "\n" + detail);
  }

  void Ended(const PortResult& result) override {
    std::lock_guard lock(board_.mutex_);
    ended_ = true;
    inData_ = false;
    result_ = result.result;
    succeeded_ = result.status == 0;
    resultBytes_ = result.bytes;
    seconds_ = result.seconds.count();
    board_.dirty_ = true;
    board_.changed_.notify_all();
  }

  const std::string& Label() const { return label_; }

  // The board's lock held.
  bool InData() const { return inData_; }
  bool HasEnded() const { return ended_; }
  bool Succeeded() const { return ended_ && succeeded_; }

  std::string Line(Clock::time_point now, std::size_t labelWidth,
                   std::chrono::milliseconds stallNotice) const {
    std::string line = shown_;
    line.resize(std::max(labelWidth, line.size()), ' ');
    line += "  ";
    char figures[160] = "";
    if (ended_) {
      line += result_;
      if (resultBytes_ > 0) {
        std::snprintf(figures, sizeof figures, ", %" PRIu64 " bytes", resultBytes_);
        line += figures;
      }
      std::snprintf(figures, sizeof figures, " in %.1f s", seconds_);
      line += figures;
    } else if (dataBegun_) {  // its figures stay until its result replaces them
      const std::uint64_t done = done_.load(std::memory_order_relaxed);
      const std::uint64_t total = total_.load(std::memory_order_relaxed);
      const double seconds = std::chrono::duration<double>(now - dataStart_).count();
      const double rate = ShownRate(done, seconds).value_or(0.0);
      line += phase_;
      if (total > 0) {
        std::snprintf(figures, sizeof figures, " %" PRIu64 "/%" PRIu64 " bytes", done, total);
      } else {
        std::snprintf(figures, sizeof figures, " %" PRIu64 " bytes", done);
      }
      line += figures;
      if (rate > 0) {
        std::snprintf(figures, sizeof figures, " %.0f bytes/s", rate);
        line += figures;
      }
      if (total > 0) {
        const double share = std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
        std::snprintf(figures, sizeof figures, " %3d%%", static_cast<int>(share * 100));
        line += figures;
        if (rate > 0 && done < total) {
          line += " " + ClockText(static_cast<double>(total - done) / rate) + " left";
        }
      }
      const Clock::time_point moved{Clock::duration(lastMove_.load(std::memory_order_relaxed))};
      const auto quiet = std::chrono::duration_cast<std::chrono::seconds>(now - moved);
      if (inData_ && quiet >= stallNotice)
        line += " - no data for " + std::to_string(quiet.count()) + " s";
    } else {
      line += phase_.empty() ? std::string("opening the port") : phase_;
    }
    return line;
  }

 private:
  PortBoard& board_;
  const std::string label_;  // the prefix of its event lines
  const std::string shown_;  // its name on its line, shortened to fit
  // Under the board's lock.
  std::string phase_;
  bool inData_ = false;     // in the data phase now
  bool dataBegun_ = false;  // since the data phase began
  Clock::time_point dataStart_{};
  bool ended_ = false;
  std::string result_;
  bool succeeded_ = false;
  std::uint64_t resultBytes_ = 0;
  double seconds_ = 0;
  // Set for every byte the engine moves.
  std::atomic<std::uint64_t> done_{0};
  std::atomic<std::uint64_t> total_{0};
  std::atomic<Clock::rep> lastMove_{0};
};

PortBoard::PortBoard(std::FILE* err, std::vector<std::string> labels, BoardSettings settings)
    : err_(err), settings_(settings) {
  for (std::string& label : labels) {
    ports_.push_back(std::make_unique<Port>(*this, std::move(label)));
    labelWidth_ = std::max(labelWidth_, Shortened(ports_.back()->Label()).size());
  }
  if (settings_.live) redraw_ = std::jthread([this](std::stop_token stop) { Redraw(stop); });
}

PortBoard::~PortBoard() {
  redraw_.request_stop();
  if (redraw_.joinable()) redraw_.join();
}

std::vector<PortProgress*> PortBoard::Ports() {
  std::vector<PortProgress*> ports;
  for (auto& port : ports_) ports.push_back(port.get());
  return ports;
}

bool PortBoard::AnyInDataLocked() const {
  return std::any_of(ports_.begin(), ports_.end(), [](const auto& port) { return port->InData(); });
}

std::string PortBoard::Frame(Clock::time_point now) const {
  std::vector<const Port*> shown;
  std::size_t running = 0;
  std::size_t succeeded = 0;
  for (const auto& port : ports_) {
    running += !port->HasEnded();
    succeeded += port->Succeeded();
  }
  // Too many for the screen: the ports still running, and a count of the rest.
  const bool all = ports_.size() <= kMostLines;
  for (const auto& port : ports_) {
    if (shown.size() == kMostLines - (all ? 0 : 1)) break;
    if (all || !port->HasEnded()) shown.push_back(port.get());
  }
  // Asked at each frame: a window made narrower is followed at the next.
  const std::size_t columns = settings_.columns ? settings_.columns() : 0;
  std::string frame;
  for (const Port* port : shown) {
    frame += CutToWidth(port->Line(now, labelWidth_, settings_.stallNotice), columns) + "\033[K\n";
  }
  if (!all) {
    const std::size_t ended = ports_.size() - running;
    frame +=
        CutToWidth("... " + std::to_string(ports_.size()) + " ports: " + std::to_string(running) +
                       " running, " + std::to_string(succeeded) + " ok, " +
                       std::to_string(ended - succeeded) + " failed",
                   columns) +
        "\033[K\n";
  }
  return frame;
}

void PortBoard::DrawLocked(bool force) {
  const std::string frame = Frame(Clock::now());
  if (!force && frame == lastFrame_) return;
  std::string out;
  if (linesOnScreen_ > 0) out = "\r\033[" + std::to_string(linesOnScreen_) + "A";
  out += frame;
  // The block may have fewer lines than before: clear what is left under it.
  out += "\033[J";
  // A frame that was dropped never reached the screen: the next is drawn
  // over the last one that did.
  if (!Emit(err_, OutputKind::Progress, out)) return;
  linesOnScreen_ = static_cast<std::size_t>(std::count(frame.begin(), frame.end(), '\n'));
  lastFrame_ = frame;
}

void PortBoard::PrintLocked(const std::string& label, const std::string& text) {
  std::string out;
  if (settings_.live && linesOnScreen_ > 0) {
    // Over the lines, which are drawn again under the text.
    out = "\r\033[" + std::to_string(linesOnScreen_) + "A\033[J";
    linesOnScreen_ = 0;
  }
  std::size_t from = 0;
  while (from <= text.size()) {
    const std::size_t end = std::min(text.find('\n', from), text.size());
    out += label + ": " + text.substr(from, end - from) + "\n";
    from = end + 1;
  }
  Emit(err_, OutputKind::Message, out);
  if (settings_.live && !finished_) {
    lastFrame_.clear();
    DrawLocked(true);
  }
}

void PortBoard::Redraw(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    // Asleep until a line changes; while data move, their figures change by
    // themselves.
    changed_.wait(lock, stop, [this] { return dirty_ || AnyInDataLocked(); });
    if (stop.stop_requested()) break;
    dirty_ = false;
    DrawLocked(false);
    // What changes meanwhile waits for the next frame.
    changed_.wait_for(lock, stop, settings_.redrawInterval, [] { return false; });
  }
}

void PortBoard::Finish() {
  redraw_.request_stop();
  if (redraw_.joinable()) redraw_.join();
  std::lock_guard lock(mutex_);
  if (settings_.live && !finished_) DrawLocked(true);
  finished_ = true;
}

}  // namespace k4950::cli
