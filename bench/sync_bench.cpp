// k4950-sync-bench: how long synchronisation takes through the real POSIX
// link against the simulator paced at line rate, for instruments that echo
// every probe or only every 3rd, 20th or 100th, with their echoes at once or
// held back 16 ms (a USB adapter's latency timer). Prints, per instrument, the
// synchronisation time as the user sees it ("Synchronising.." to
// "Uploading..."), the probes it took and the latency from the fifth echo to
// the command byte at the instrument; then whether each synchronised within
// the 20-second time-out with the backup intact (no stray echo in it).
//
// Exit status: 0 all targets met, 1 a target missed, 2 a transfer failed.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/simulator.h"
#include "transfer/headless_front_end.h"
#include "transfer/progress.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// When synchronisation began and ended, from the progress text.
class TimingFrontEnd : public k4950::HeadlessFrontEnd {
 public:
  std::optional<SteadyClock::duration> Synchronisation() const {
    std::lock_guard lock(mutex_);
    if (!began_ || !ended_) return std::nullopt;
    return *ended_ - *began_;
  }

 protected:
  void OnProgress(const std::string& text) override {
    std::lock_guard lock(mutex_);
    const auto now = SteadyClock::now();
    if (!began_ && text.starts_with("Synchronising")) began_ = now;
    if (began_ && !ended_ && text == k4950::kProgressUploading) ended_ = now;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<SteadyClock::time_point> began_;
  std::optional<SteadyClock::time_point> ended_;
};

struct Instrument {
  int echoEvery;
  std::chrono::milliseconds echoDelay;
};

struct Figures {
  double syncSeconds = -1;
  std::size_t probes = 0;
  double echoToCommandMs = -1;
  bool intact = false;
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::optional<Figures> Measure(const Instrument& instrument, const fs::path& dir) {
  const std::string config = "K4950 configuration\r\n\x11\x13 setpoint=42.5####";
  k4950::sim::Options options;
  options.serve = config;
  options.paced = true;
  options.echoEvery = instrument.echoEvery;
  options.echoDelay = instrument.echoDelay;
  k4950::sim::Simulator sim(options);
  std::string error;
  if (!sim.Start(error)) {
    std::fprintf(stderr, "k4950-sync-bench: the simulator did not start: %s\n", error.c_str());
    return std::nullopt;
  }
  const auto link = k4950::serial::MakeSystemSerialLink();
  const auto files = k4950::MakeSystemFileSystem();
  TimingFrontEnd frontEnd;
  k4950::TransferOptions transferOptions;  // the 20-second time-out, the shipped windows
  transferOptions.pathStyle = k4950::PathStyle::Posix;
  const fs::path backup = dir / "bench.k4950";
  fs::remove(backup);
  k4950::TransferEnd end = k4950::TransferEnd::Stopped;
  {
    k4950::CTransfer transfer(frontEnd, *link, *files, transferOptions);
    end = frontEnd.Run(transfer, sim.DevicePath(), true, backup.string(), {});
  }
  if (end != k4950::TransferEnd::Completed && end != k4950::TransferEnd::TimedOut) {
    std::fprintf(stderr, "k4950-sync-bench: the upload failed (end %d)\n", static_cast<int>(end));
    return std::nullopt;
  }
  Figures f;
  if (const auto took = frontEnd.Synchronisation()) {
    f.syncSeconds = std::chrono::duration<double>(*took).count();
  }
  const std::string received = sim.Received();
  f.probes = static_cast<std::size_t>(std::count(received.begin(), received.end(), '.'));
  if (end == k4950::TransferEnd::Completed) {
    sim.WaitUntil([](const k4950::sim::Simulator& s) { return s.Uploads() == 1; }, 5s);
    const k4950::sim::Timing timing = sim.LastTiming();
    if (timing.fifthEcho != SteadyClock::time_point{}) {
      f.echoToCommandMs =
          std::chrono::duration<double, std::milli>(timing.command - timing.fifthEcho).count();
    }
    f.intact = ReadFile(backup) == config;
  }
  return f;
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "k4950-sync-bench-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  const std::vector<Instrument> instruments = {{1, 0ms},  {1, 16ms},  {3, 0ms},   {3, 16ms},
                                               {20, 0ms}, {20, 16ms}, {100, 0ms}, {100, 16ms}};
  int status = 0;
  std::printf("\nSynchronisation through the POSIX link, simulator paced at 14400 baud\n\n");
  std::printf("  %-12s %-12s %16s %8s %22s   %-26s\n", "echo every", "echo delay",
              "synchronisation", "probes", "fifth echo to command", "target");
  for (const Instrument& instrument : instruments) {
    const auto f = Measure(instrument, dir);
    if (!f) {
      status = 2;
      break;
    }
    const bool met = f->syncSeconds >= 0 && f->syncSeconds <= 20 && f->intact;
    if (!met) status = std::max(status, 1);
    char every[32], delay[32], took[32], latency[32];
    std::snprintf(every, sizeof every, "%d", instrument.echoEvery);
    std::snprintf(delay, sizeof delay, "%lld ms",
                  static_cast<long long>(instrument.echoDelay.count()));
    std::snprintf(took, sizeof took, f->syncSeconds < 0 ? "timed out" : "%.3f s", f->syncSeconds);
    std::snprintf(latency, sizeof latency, "%.3f ms", f->echoToCommandMs);
    std::printf("  %-12s %-12s %16s %8zu %22s   %-26s %s\n", every, delay, took, f->probes,
                f->echoToCommandMs < 0 ? "-" : latency, "<= 20 s, backup intact",
                met ? "ok" : "MISSED");
  }
  std::printf("\n");
  std::error_code ec;
  fs::remove_all(dir, ec);
  return status;
}
