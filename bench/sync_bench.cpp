// k4950-sync-bench: synchronisation through the real POSIX link against
// k4950-sim paced at line rate (a child process, so that its processor time
// is not counted), for the instruments the engine must meet:
// - every N-th probe echoed, N from 1 to 1000, echoes at once or held back
//   16 or 32 ms (a USB adapter's latency timer): synchronised within
//   1.25 x 5N/1440 s + the echo delay + 0.3 s;
// - instruments that start listening 0.3, 0.7 or 2 s late (probes waiting
//   in the line), answer in bursts, or send noise before or right after
//   their echoes: no byte in the backup other than the configuration;
// - one that starts listening 0.7 s late, echoes every 100th probe, 16 ms
//   late: found within its target, counted from when it starts listening,
//   and no echo stored.
// Beside each, the written design's back-to-back probing (a probe, its
// flush, a read; the command at the fifth echo) on the same link: its time,
// and whether its backup held only the configuration.
//
// Exit status: 0 all targets met, 1 a target missed, 2 a run failed.
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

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

#include "bench/instrument_fleet.h"
#include "serial/system_link.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/forwarding_port.h"
#include "transfer/headless_front_end.h"
#include "transfer/progress.h"
#include "transfer/protocol.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using k4950::testing::ChildProcess;

const std::string kConfig = "K4950 configuration\r\n\x11\x13 setpoint=42.5####";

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

// What the engine did on the line before its command: the probes, and how
// late the command followed the end of the last wait for a quiet line.
struct LineRecord {
  std::size_t probes = 0;
  std::optional<SteadyClock::time_point> quietEnd;  // the last wait that ran out
  std::optional<SteadyClock::duration> commandLatency;
};

// The system's link, recording the engine's probes, waits and command.
class CountingLink : public k4950::serial::SerialLink {
 public:
  k4950::serial::OpenResult OpenPort(const std::string& name, std::stop_token stop) override {
    k4950::serial::OpenResult result = inner_->OpenPort(name, stop);
    if (result.port) result.port = std::make_unique<Port>(std::move(result.port), record_);
    return result;
  }
  const LineRecord& Record() const { return record_; }

 private:
  class Port : public k4950::testing::ForwardingPort {
   public:
    Port(std::unique_ptr<k4950::serial::SerialPort> inner, LineRecord& record)
        : ForwardingPort(std::move(inner)), record_(record) {}
    bool WriteByte(std::uint8_t byte) override {
      if (byte == k4950::SYNC_UPLOAD) ++record_.probes;
      if (byte == k4950::CMD_UPLOAD && record_.quietEnd) {
        record_.commandLatency = SteadyClock::now() - *record_.quietEnd;
      }
      return ForwardingPort::WriteByte(byte);
    }
    k4950::serial::WaitResult WaitForInput(std::chrono::microseconds timeout) override {
      const auto end = SteadyClock::now() + timeout;
      const auto result = ForwardingPort::WaitForInput(timeout);
      if (result == k4950::serial::WaitResult::TimedOut) record_.quietEnd = end;
      return result;
    }

   private:
    LineRecord& record_;
  };

  std::unique_ptr<k4950::serial::SerialLink> inner_ = k4950::serial::MakeSystemSerialLink();
  LineRecord record_;
};

enum class Kind { Grid, NoEcho, Combined };

struct Case {
  std::string label;
  Kind kind;
  int echoEvery = 1;
  std::chrono::milliseconds echoDelay{0};
  std::optional<std::chrono::milliseconds> listenAfter;
  std::vector<std::string> more;  // further simulator options
};

struct Figures {
  double syncSeconds = -1;  // -1: did not synchronise
  std::size_t probes = 0;
  double windowMs = -1;   // fifth echo written to the command received, at the instrument
  double latencyMs = -1;  // the end of the last quiet wait to the command written
  double cpuShare = -1;   // the process's CPU time during the run, over the run's time
  bool intact = false;
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::chrono::microseconds ProcessCpu() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

std::vector<std::string> SimulatorArgs(const Case& c, const fs::path& serve) {
  std::vector<std::string> args = {"--paced",      "--timing",     "--serve",
                                   serve.string(), "--echo-every", std::to_string(c.echoEvery)};
  if (c.echoDelay > 0ms) {
    args.push_back("--echo-delay");
    args.push_back(std::to_string(c.echoDelay.count()));
  }
  if (c.listenAfter) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", c.listenAfter->count() / 1000.0);
    args.push_back("--listen-after");
    args.push_back(seconds);
  }
  args.insert(args.end(), c.more.begin(), c.more.end());
  return args;
}

struct Instrument {
  std::unique_ptr<ChildProcess> process;
  std::string device;
};

std::optional<Instrument> StartInstrument(const Case& c, const fs::path& dir) {
  const fs::path serve = dir / "serve.bin";
  std::ofstream(serve, std::ios::binary) << kConfig;
  Instrument instrument;
  instrument.process = std::make_unique<ChildProcess>(K4950_SIM_PATH, SimulatorArgs(c, serve));
  instrument.device = instrument.process->ReadOutLine(5s);
  if (instrument.device.empty()) {
    std::fprintf(stderr, "k4950-sync-bench: the simulator did not start: %s\n",
                 instrument.process->Err().c_str());
    return std::nullopt;
  }
  return instrument;
}

// The engine's upload, as shipped.
std::optional<Figures> MeasureEngine(const Case& c, const fs::path& dir) {
  auto instrument = StartInstrument(c, dir);
  if (!instrument) return std::nullopt;
  CountingLink link;
  const auto files = k4950::backup::MakeSystemFileSystem();
  TimingFrontEnd frontEnd;
  k4950::TransferOptions options;  // the 20-second time-out, the shipped margins
  options.pathStyle = k4950::PathStyle::Posix;
  const fs::path backup = dir / "bench.k4950";
  fs::remove(backup);
  const auto cpuBefore = ProcessCpu();
  const auto began = SteadyClock::now();
  k4950::TransferEnd end = k4950::TransferEnd::Stopped;
  {
    k4950::CTransfer transfer(frontEnd, link, *files, options);
    end = frontEnd.Run(transfer, instrument->device, true, backup.string(), {});
  }
  const auto took = SteadyClock::now() - began;
  const auto cpu = ProcessCpu() - cpuBefore;
  if (end != k4950::TransferEnd::Completed && end != k4950::TransferEnd::TimedOut) {
    std::fprintf(stderr, "k4950-sync-bench: %s: the upload failed (end %d)\n", c.label.c_str(),
                 static_cast<int>(end));
    return std::nullopt;
  }
  Figures f;
  if (const auto sync = frontEnd.Synchronisation()) {
    f.syncSeconds = std::chrono::duration<double>(*sync).count();
  }
  f.probes = link.Record().probes;
  if (const auto latency = link.Record().commandLatency) {
    f.latencyMs = std::chrono::duration<double, std::milli>(*latency).count();
  }
  f.cpuShare = std::chrono::duration<double>(cpu) / std::chrono::duration<double>(took);
  if (end == k4950::TransferEnd::Completed) {
    instrument->process->WaitForErr("timing ", 10s);
    const double us = k4950::bench::TimingValue(instrument->process->Err(), "echo_to_command_us");
    if (us >= 0) f.windowMs = us / 1000;
    f.intact = ReadFile(backup) == kConfig;
  }
  instrument->process->Signal(SIGTERM);
  instrument->process->Wait(5s);
  return f;
}

// The written design: a probe, its flush and one read, again and again;
// the command at once after the fifth echo; then every byte until "####".
std::optional<Figures> MeasureWrittenDesign(const Case& c, const fs::path& dir) {
  auto instrument = StartInstrument(c, dir);
  if (!instrument) return std::nullopt;
  const auto link = k4950::serial::MakeSystemSerialLink();
  std::stop_source stop;
  k4950::serial::OpenResult opened = link->OpenPort(instrument->device, stop.get_token());
  if (!opened.port) {
    std::fprintf(stderr, "k4950-sync-bench: cannot open %s: %s\n", instrument->device.c_str(),
                 opened.error.text.c_str());
    return std::nullopt;
  }
  k4950::serial::SerialPort& port = *opened.port;
  Figures f;
  const auto began = SteadyClock::now();
  int echoes = 0;
  while (echoes < k4950::SYNC_ECHOES && SteadyClock::now() - began < 20s) {
    if (!port.WriteByte(k4950::SYNC_UPLOAD)) return std::nullopt;
    ++f.probes;
    port.FlushOutput();
    std::uint8_t in = k4950::UPLOAD_SYNC_PRESET;
    std::size_t count = 0;
    port.ReadByteNoWait(in, count);
    if (in == k4950::SYNC_UPLOAD) ++echoes;
  }
  if (echoes == k4950::SYNC_ECHOES) {
    f.syncSeconds = std::chrono::duration<double>(SteadyClock::now() - began).count();
    port.WriteByte(k4950::CMD_UPLOAD);
    port.FlushOutput();
    std::string data;
    const auto deadline = SteadyClock::now() + 10s;
    while (!data.ends_with("####") && SteadyClock::now() < deadline) {
      std::uint8_t in = 0;
      std::size_t count = 0;
      if (!port.ReadByteNoWait(in, count)) break;
      if (count == 1) {
        data.push_back(static_cast<char>(in));
      } else {
        port.WaitForInput(100ms);
      }
    }
    f.intact = data == kConfig;
  }
  port.ClosePort();
  instrument->process->Signal(SIGTERM);
  instrument->process->Wait(5s);
  return f;
}

double TargetSeconds(const Case& c) {
  return 1.25 * 5.0 * c.echoEvery / 1440.0 + std::chrono::duration<double>(c.echoDelay).count() +
         0.3;
}

std::string Seconds(double s) {
  if (s < 0) return "time-out";
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", s);
  return text;
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (int every : {1, 2, 3, 5, 10, 20, 50, 100, 200, 300, 500, 1000}) {
    for (auto delay : {0ms, 16ms, 32ms}) {
      cases.push_back(
          Case{"every " + std::to_string(every) + ", " + std::to_string(delay.count()) + " ms",
               Kind::Grid,
               every,
               delay,
               std::nullopt,
               {}});
    }
  }
  for (auto late : {300ms, 700ms, 2000ms}) {
    char label[64];
    std::snprintf(label, sizeof label, "listens %.1f s late", late.count() / 1000.0);
    cases.push_back(Case{label, Kind::NoEcho, 1, 0ms, late, {}});
  }
  cases.push_back(Case{"listens 0.7 s late, every 3", Kind::NoEcho, 3, 0ms, 700ms, {}});
  for (int period : {16, 50, 200}) {
    cases.push_back(Case{"bursts every " + std::to_string(period) + " ms",
                         Kind::NoEcho,
                         1,
                         0ms,
                         std::nullopt,
                         {"--burst-every", std::to_string(period)}});
  }
  cases.push_back(Case{"bursts every 50 ms, every 20",
                       Kind::NoEcho,
                       20,
                       0ms,
                       std::nullopt,
                       {"--burst-every", "50"}});
  cases.push_back(
      Case{"noise before echoes", Kind::NoEcho, 1, 0ms, std::nullopt, {"--noise", "x#U"}});
  cases.push_back(
      Case{"noise after echoes", Kind::NoEcho, 1, 0ms, std::nullopt, {"--noise-after", "x.#"}});
  cases.push_back(Case{
      "noise after, 16 ms, every 3", Kind::NoEcho, 3, 16ms, std::nullopt, {"--noise-after", "#x"}});
  cases.push_back(
      Case{"listens 0.7 s late, every 100, 16 ms", Kind::Combined, 100, 16ms, 700ms, {}});
  return cases;
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "k4950-sync-bench-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  int status = 0;
  std::printf("\nSynchronisation through the POSIX link, k4950-sim paced at 14400 baud\n");
  std::printf("target: 1.25 x 5N/1440 s + echo delay + 0.3 s (late: from when it listens);\n");
  std::printf("window: fifth echo to command at the instrument; latency: the end of the quiet\n");
  std::printf("window to the command; CPU: the process's share of a core during the run;\n");
  std::printf("written: the written design (probe, flush, read; command at the fifth echo)\n\n");
  std::printf("  %-38s %9s %9s %6s %10s %8s %5s %-7s %9s %-7s\n", "instrument", "sync", "target",
              "probes", "window", "latency", "CPU", "backup", "written", "backup");
  double slowestLatency = 0;
  for (const Case& c : Cases()) {
    const auto f = MeasureEngine(c, dir);
    const auto w = MeasureWrittenDesign(c, dir);
    if (!f || !w) {
      status = 2;
      break;
    }
    const double listen =
        c.listenAfter ? std::chrono::duration<double>(*c.listenAfter).count() : 0.0;
    const bool timed = c.kind != Kind::NoEcho;
    const double target = TargetSeconds(c) + listen;
    const bool met = f->intact && f->syncSeconds >= 0 && (!timed || f->syncSeconds <= target);
    if (!met) status = std::max(status, 1);
    slowestLatency = std::max(slowestLatency, f->latencyMs);
    char window[32], latency[32], cpu[32];
    std::snprintf(window, sizeof window, "%.1f ms", f->windowMs);
    std::snprintf(latency, sizeof latency, "%.2f ms", f->latencyMs);
    std::snprintf(cpu, sizeof cpu, "%.1f%%", 100 * f->cpuShare);
    std::printf("  %-38s %9s %9s %6zu %10s %8s %5s %-7s %9s %-7s %s\n", c.label.c_str(),
                Seconds(f->syncSeconds).c_str(), timed ? Seconds(target).c_str() : "-", f->probes,
                f->windowMs < 0 ? "-" : window, f->latencyMs < 0 ? "-" : latency, cpu,
                f->intact ? "intact" : "ECHOES", Seconds(w->syncSeconds).c_str(),
                w->intact ? "intact" : "echoes", met ? "ok" : "MISSED");
    std::fflush(stdout);
  }
  const bool prompt = slowestLatency <= 2.0;
  if (!prompt) status = std::max(status, 1);
  std::printf("\n  command after the quiet window: slowest %.2f ms (target <= 2 ms) %s\n",
              slowestLatency, prompt ? "ok" : "MISSED");
  std::printf("\n");
  std::error_code ec;
  fs::remove_all(dir, ec);
  return status;
}
