// k4950-bench: a 16 KiB upload and download through the real POSIX link
// against the simulator paced at line rate, each as the command line runs
// them (the program `k4950` as a child, the simulator `k4950-sim` as another,
// so that the CPU measured is the transfer's own). Prints, per direction:
// the total time against the line time (bytes x 10 / 14400 s; the target
// allows 0.5 % more, 50 ms for start-up and synchronisation, and the quiet
// line that a transfer waits for before its first probe), the CPU time
// of the whole process against the line time, and the latency from the fifth
// echo to the command byte at the instrument; then whether each target holds.
//
// Exit status: 0 all targets met, 1 a target missed, 2 a transfer failed.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>

#include "bench/process.h"
#include "transfer/transfer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using k4950::bench::Finished;
using k4950::bench::Process;

constexpr double kLineBytesPerSecond = 14400.0 / 10;

struct Figures {
  const char* direction = "";
  std::size_t bytes = 0;         // on the line after the command
  double lineSeconds = 0;        // bytes x 10 / 14400
  double totalSeconds = 0;       // the program's start to its exit
  double instrumentSeconds = 0;  // the command to the last byte, at the instrument
  double cpuSeconds = 0;         // user + system of the whole process
  double echoToCommandMs = -1;   // fifth echo written to the command byte received
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every byte value but '#', in an order that is no pattern, then the marker.
std::string Configuration(std::size_t size) {
  std::mt19937 random(4950);
  std::string config;
  while (config.size() + 4 < size) {
    const char c = static_cast<char>(random() % 256);
    if (c != '#') config.push_back(c);
  }
  return config + "####";
}

// The value of `key=` in the simulator's last timing line, in microseconds.
std::optional<double> TimingValue(const std::string& err, const std::string& key) {
  const std::size_t line = err.rfind("timing ");
  if (line == std::string::npos) return std::nullopt;
  const std::size_t at = err.find(" " + key + "=", line);
  if (at == std::string::npos) return std::nullopt;
  return std::atof(err.c_str() + at + key.size() + 2);
}

std::optional<Figures> Measure(const char* direction, Process& sim, int transfer,
                               const std::string& program, const std::vector<std::string>& args,
                               std::size_t bytes) {
  Process cli(program, args);
  if (!cli.Started()) {
    std::fprintf(stderr, "k4950-bench: cannot start %s\n", program.c_str());
    return std::nullopt;
  }
  const auto lineTime = std::chrono::duration<double>(bytes / kLineBytesPerSecond);
  const Finished done =
      cli.Wait(std::chrono::duration_cast<std::chrono::milliseconds>(lineTime * 2 + 30s));
  if (done.status != 0) {
    std::fprintf(stderr, "k4950-bench: the %s failed (exit status %d%s):\n%s", direction,
                 done.status, done.timedOut ? ", killed at the deadline" : "", done.err.c_str());
    return std::nullopt;
  }
  if (!sim.WaitForErr("timing ", transfer, 5s)) {
    std::fprintf(stderr, "k4950-bench: the simulator reported no timing for the %s\n", direction);
    return std::nullopt;
  }
  Figures f;
  f.direction = direction;
  f.bytes = bytes;
  f.lineSeconds = lineTime.count();
  f.totalSeconds = std::chrono::duration<double>(done.wall).count();
  f.cpuSeconds = std::chrono::duration<double>(done.cpu).count();
  f.echoToCommandMs = TimingValue(sim.Err(), "echo_to_command_us").value_or(-1000) / 1000;
  f.instrumentSeconds = (TimingValue(sim.Err(), "command_to_first_us").value_or(0) +
                         TimingValue(sim.Err(), "first_to_last_us").value_or(0)) /
                        1e6;
  return f;
}

bool Within(double value, double limit) { return value >= 0 && value <= limit; }

// Prints the table; returns whether every target holds.
bool Report(const Figures& up, const Figures& down) {
  bool met = true;
  auto row = [](const char* what, const std::string& a, const std::string& b, const char* target,
                std::optional<bool> ok) {
    std::printf("  %-34s %14s %14s   %-24s %s\n", what, a.c_str(), b.c_str(), target,
                !ok   ? ""
                : *ok ? "ok"
                      : "MISSED");
  };
  auto fmt = [](const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return std::string(text);
  };
  auto both = [&](bool a, bool b) {
    met = met && a && b;
    return std::optional<bool>(a && b);
  };
  // Start-up and synchronisation get 50 ms, after the quiet line that every
  // transfer waits for before its first probe.
  const double quiet = std::chrono::duration<double>(k4950::TransferOptions{}.quietTime).count();
  const double upLimit = up.lineSeconds * 1.005 + 0.05 + quiet;
  const double downLimit = down.lineSeconds * 1.005 + 0.05 + quiet;
  char target[64];
  std::snprintf(target, sizeof target, "<= line x 1.005 + %.0f ms", (0.05 + quiet) * 1000);
  std::printf("\n16 KiB through the POSIX link, simulator paced at 14400 baud\n\n");
  row("", "upload", "download", "target", std::nullopt);
  row("bytes after the command", fmt("%.0f", up.bytes), fmt("%.0f", down.bytes), "", std::nullopt);
  row("line time (bytes x 10 / 14400)", fmt("%.3f s", up.lineSeconds),
      fmt("%.3f s", down.lineSeconds), "", std::nullopt);
  row("total time (program start to exit)", fmt("%.3f s", up.totalSeconds),
      fmt("%.3f s", down.totalSeconds), target,
      both(up.totalSeconds <= upLimit, down.totalSeconds <= downLimit));
  row("  as a ratio to the line time", fmt("%.4f", up.totalSeconds / up.lineSeconds),
      fmt("%.4f", down.totalSeconds / down.lineSeconds), "", std::nullopt);
  row("  over the line time", fmt("%+.1f ms", (up.totalSeconds - up.lineSeconds) * 1000),
      fmt("%+.1f ms", (down.totalSeconds - down.lineSeconds) * 1000), "", std::nullopt);
  row("command to last byte, at instrument", fmt("%.3f s", up.instrumentSeconds),
      fmt("%.3f s", down.instrumentSeconds), "", std::nullopt);
  row("CPU time (user + system)", fmt("%.1f ms", up.cpuSeconds * 1000),
      fmt("%.1f ms", down.cpuSeconds * 1000), "", std::nullopt);
  row("  as a share of the line time", fmt("%.3f %%", 100 * up.cpuSeconds / up.lineSeconds),
      fmt("%.3f %%", 100 * down.cpuSeconds / down.lineSeconds), "<= 1 %",
      both(up.cpuSeconds <= up.lineSeconds * 0.01, down.cpuSeconds <= down.lineSeconds * 0.01));
  row("fifth echo to command byte", fmt("%.3f ms", up.echoToCommandMs),
      fmt("%.3f ms", down.echoToCommandMs), "<= 2 ms",
      both(Within(up.echoToCommandMs, 2), Within(down.echoToCommandMs, 2)));
  std::printf("\n");
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t size = 16384;
  if (argc > 1) size = static_cast<std::size_t>(std::atol(argv[1]));
  std::string pattern = (fs::temp_directory_path() / "k4950-bench-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  const std::string config = Configuration(size);
  std::ofstream(dir / "serve.bin", std::ios::binary) << config;

  int status = 2;
  {
    Process sim(K4950_SIM_PATH, {"--paced", "--timing", "--serve", (dir / "serve.bin").string(),
                                 "--store", (dir / "stored.bin").string()});
    const std::string device = sim.ReadOutLine(5s);
    if (device.empty()) {
      std::fprintf(stderr, "k4950-bench: the simulator did not start:\n%s", sim.Err().c_str());
    } else {
      const std::string backup = (dir / "bench.k4950").string();
      const auto up = Measure("upload", sim, 1, K4950_CLI_PATH,
                              {"upload", "--port", device, "--file", backup}, config.size());
      if (up && ReadFile(backup) != config) {
        std::fprintf(stderr, "k4950-bench: the backup is not the configuration served\n");
      } else if (up) {
        const auto down =
            Measure("download", sim, 2, K4950_CLI_PATH,
                    {"download", "--port", device, "--file", backup}, config.size() + 1);
        if (down && !sim.WaitForErr("stored in", 1, 5s)) {
          std::fprintf(stderr, "k4950-bench: the simulator did not store the download\n");
        } else if (down && ReadFile(dir / "stored.bin") != config + "#") {
          std::fprintf(stderr, "k4950-bench: the instrument received other bytes than the file\n");
        } else if (down) {
          status = Report(*up, *down) ? 0 : 1;
        }
      }
    }
    sim.Signal(SIGTERM);
    sim.Wait(5s);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return status;
}
