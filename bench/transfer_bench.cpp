// k4950-bench: 16 KiB uploads and downloads through the real POSIX link
// against simulators paced at line rate, printed side by side:
//   - one transfer each way as the command line runs it (the program
//     `k4950` as a child process): the figures of that whole process;
//   - 16 instruments at once from this one process: an engine and a headless
//     front end for each, on threads of their own, both directions;
//   - 64 at once in the same way: all complete and byte-exact, and the
//     resident memory it takes.
// Every simulator is a `k4950-sim` child process, so that the processor time
// measured is the transfers' own. Per direction: the slowest transfer's time
// against the line time (bytes x 10 / 14400 s), the processor time per
// transfer as a share of the line time, the slowest latency from the fifth
// echo to the command byte at an instrument; then whether each target holds.
// The time targets allow 50 ms for start-up and synchronisation on top of
// the quiet line that every transfer waits for before its first probe and
// the quiet window after its fifth echo (for an instrument that answers
// every probe at once, the margin after its last echo, which comes some
// 2 ms after the fifth); the command must follow that window within 2 ms.
//
// Usage: k4950-bench [BYTES [MANY [MOST]]]: the configuration's size (16384
// by default) and the two numbers of instruments at once (16 and 64).
// Exit status: 0 all targets met, 1 a target missed, 2 a transfer failed or
// the machine lacks what the benchmark needs.
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/engine_batch.h"
#include "bench/instrument_fleet.h"
#include "tests/fixtures/child_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using k4950::bench::BatchFigures;
using k4950::bench::InstrumentFleet;
using k4950::bench::InstrumentTiming;
using k4950::testing::ChildProcess;
using k4950::testing::ChildResult;

constexpr double kLineBytesPerSecond = 14400.0 / 10;
constexpr double kCpuShareTarget = 0.005;
constexpr double kCommandTargetMs = 2;
constexpr double kEchoesOnTheirWayMs = 2;
constexpr double kStartAllowance = 0.050;  // start-up and synchronisation
constexpr std::size_t kMany = 16;          // each held to its line time
constexpr std::size_t kMost = 64;          // all complete
// Descriptors this process holds per instrument: the simulator's two pipes
// and its process descriptor, the port and its wake-up, the file, and room.
constexpr long kDescriptorsPerInstrument = 8;

// One direction of one group of transfers.
struct Column {
  std::size_t transfers = 0;
  std::size_t exact = 0;            // completed, and the bytes arrived as sent
  double lineSeconds = 0;           // bytes after the command x 10 / 14400
  double slowestWall = -1;          // the start of a transfer (or program) to its end
  double slowestAtInstrument = -1;  // the command to the last byte, at the instrument
  double cpuPerTransfer = -1;       // user + system, the whole process's over the transfers
  double slowestEchoToCommandMs = -1;
  long residentBeforeKiB = -1;  // in-process groups only
  long peakResidentKiB = -1;
  double floorCpu = -1;  // the floor loop's, on the same instrument (the program's group)
  bool floorExact = false;
};

struct Group {
  std::string title;
  Column upload;
  Column download;
  bool ran = false;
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

double QuietSeconds() {
  return std::chrono::duration<double>(k4950::TransferOptions{}.quietTime).count();
}

// The quiet window after the fifth echo of an instrument that answers every
// probe at once.
double WindowSeconds() {
  return std::chrono::duration<double>(k4950::TransferOptions{}.echoMargin).count();
}

// The instruments' side of the column; false when one did not report.
bool TakeTimings(Column& column, InstrumentFleet& fleet, int transfers, bool download) {
  std::string error;
  const auto timings = fleet.LastTimings(transfers, download, error);
  if (!timings) {
    std::fprintf(stderr, "k4950-bench: %s\n", error.c_str());
    return false;
  }
  for (const InstrumentTiming& t : *timings) {
    const double echoMs = t.echoToCommandUs < 0 ? 1e9 : t.echoToCommandUs / 1000;
    column.slowestEchoToCommandMs = std::max(column.slowestEchoToCommandMs, echoMs);
    column.slowestAtInstrument = std::max(column.slowestAtInstrument, t.commandToLastUs / 1e6);
  }
  return true;
}

// One transfer as the command line runs it; false when it failed.
bool MeasureProgram(Column& column, InstrumentFleet& fleet, bool upload, const fs::path& file,
                    const std::string& config) {
  column.transfers = 1;
  ChildProcess cli(K4950_CLI_PATH, {upload ? "upload" : "download", "--port", fleet.Device(0),
                                    "--file", file.string()});
  const ChildResult done = cli.Wait(std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::duration<double>(column.lineSeconds * 2) + 30s));
  if (done.status != 0) {
    std::fprintf(stderr, "k4950-bench: the %s failed (exit status %d%s):\n%s",
                 upload ? "upload" : "download", done.status,
                 done.timedOut ? ", killed at the deadline" : "", done.err.c_str());
    return false;
  }
  column.slowestWall = std::chrono::duration<double>(done.wall).count();
  column.cpuPerTransfer = std::chrono::duration<double>(done.cpu).count();
  if (!TakeTimings(column, fleet, upload ? 1 : 2, !upload)) return false;
  const bool exact =
      upload ? ReadFile(file) == config : ReadFile(fleet.StorePath(0)) == config + "#";
  column.exact = exact ? 1 : 0;
  return true;
}

// The floor loop (k4950-floor) after the program, on the same instrument:
// `transfers` is the instrument's count once it has run. False when it failed.
bool MeasureFloor(Column& column, InstrumentFleet& fleet, bool upload, const fs::path& dir,
                  const std::string& config, int transfers) {
  const fs::path file = dir / (upload ? "floor.k4950" : "floor-send.bin");
  if (!upload) std::ofstream(file, std::ios::binary) << config << '#';
  ChildProcess floor(K4950_FLOOR_PATH,
                     {upload ? "upload" : "download", fleet.Device(0), file.string()});
  const ChildResult done = floor.Wait(std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::duration<double>(column.lineSeconds * 2) + 30s));
  if (done.status != 0) {
    std::fprintf(stderr, "k4950-bench: the floor loop's %s failed (exit status %d)\n",
                 upload ? "upload" : "download", done.status);
    return false;
  }
  column.floorCpu = std::chrono::duration<double>(done.cpu).count();
  std::string error;
  if (!fleet.LastTimings(transfers, !upload, error)) {
    std::fprintf(stderr, "k4950-bench: %s\n", error.c_str());
    return false;
  }
  column.floorExact =
      upload ? ReadFile(file) == config : ReadFile(fleet.StorePath(0)) == config + "#";
  return true;
}

// One direction on every instrument of the fleet at once, from this process.
bool MeasureEngines(Column& column, InstrumentFleet& fleet, bool upload,
                    const std::vector<std::string>& files, const std::string& config) {
  std::vector<std::string> ports;
  for (std::size_t i = 0; i < fleet.Size(); ++i) ports.push_back(fleet.Device(i));
  column.transfers = ports.size();
  const BatchFigures figures = k4950::bench::RunEngines(ports, upload, files);
  column.cpuPerTransfer = figures.cpuSeconds / static_cast<double>(ports.size());
  column.residentBeforeKiB = figures.residentBeforeKiB;
  column.peakResidentKiB = figures.peakResidentKiB;
  bool allCompleted = true;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const k4950::bench::EngineRun& run = figures.runs[i];
    column.slowestWall = std::max(column.slowestWall, run.wallSeconds);
    if (run.end != k4950::TransferEnd::Completed) {
      std::fprintf(stderr, "k4950-bench: the %s on %s ended with %d\n",
                   upload ? "upload" : "download", ports[i].c_str(), static_cast<int>(run.end));
      allCompleted = false;
    }
  }
  if (!TakeTimings(column, fleet, upload ? 1 : 2, !upload)) return false;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    if (figures.runs[i].end != k4950::TransferEnd::Completed) continue;
    const bool exact =
        upload ? ReadFile(files[i]) == config : ReadFile(fleet.StorePath(i)) == config + "#";
    if (exact) ++column.exact;
  }
  return allCompleted;
}

// Uploads into `dir`, then downloads the approved file, on `count`
// instruments; the command line's program when `viaProgram`.
bool RunGroup(Group& group, std::size_t count, bool viaProgram, const fs::path& dir,
              const fs::path& approved, const std::string& config) {
  group.upload.lineSeconds = static_cast<double>(config.size()) / kLineBytesPerSecond;
  group.download.lineSeconds = static_cast<double>(config.size() + 1) / kLineBytesPerSecond;
  InstrumentFleet fleet;
  std::string error;
  if (!fleet.Start(count, approved, dir, K4950_SIM_PATH, error)) {
    std::fprintf(stderr, "k4950-bench: %s\n", error.c_str());
    return false;
  }
  group.ran = true;
  if (viaProgram) {
    const fs::path backup = dir / "program.k4950";
    return MeasureProgram(group.upload, fleet, true, backup, config) &&
           MeasureProgram(group.download, fleet, false, approved, config) &&
           MeasureFloor(group.upload, fleet, true, dir, config, 3) &&
           MeasureFloor(group.download, fleet, false, dir, config, 4);
  }
  std::vector<std::string> backups, downloads;
  for (std::size_t i = 0; i < count; ++i) {
    backups.push_back((dir / ("backup-" + std::to_string(i + 1) + ".k4950")).string());
    downloads.push_back(approved.string());
  }
  const bool uploaded = MeasureEngines(group.upload, fleet, true, backups, config);
  const bool downloaded = MeasureEngines(group.download, fleet, false, downloads, config);
  return uploaded && downloaded;
}

// The table ------------------------------------------------------------------

constexpr int kLabelWidth = 44;
constexpr int kCellWidth = 11;

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

void Row(const std::string& label, const std::vector<std::string>& cells) {
  std::printf("  %-*s", kLabelWidth, label.c_str());
  for (std::size_t i = 0; i < cells.size(); ++i) {
    std::printf("%*s%s", kCellWidth, cells[i].c_str(), i % 2 == 1 ? "  " : "");
  }
  std::printf("\n");
}

// A row of a figure for every column that has it.
template <typename Cell>
void FigureRow(const std::string& label, const std::vector<Group>& groups, Cell cell) {
  std::vector<std::string> cells;
  for (const Group& g : groups) {
    cells.push_back(g.ran ? cell(g.upload) : "");
    cells.push_back(g.ran ? cell(g.download) : "");
  }
  Row(label, cells);
}

// A target's row: "ok" or "MISSED" where the group has the target, "" where
// it has none; false when one is missed.
template <typename Holds>
bool TargetRow(const std::string& label, const std::vector<Group>& groups,
               const std::vector<bool>& applies, Holds holds) {
  bool met = true;
  std::vector<std::string> cells;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    for (const Column* c : {&groups[i].upload, &groups[i].download}) {
      if (!applies[i] || !groups[i].ran) {
        cells.push_back(applies[i] ? "-" : "");
        continue;
      }
      const bool ok = holds(*c);
      met = met && ok;
      cells.push_back(ok ? "ok" : "MISSED");
    }
  }
  Row(label, cells);
  return met;
}

std::string Mib(long kib) { return kib < 0 ? "-" : Format("%.1f MiB", kib / 1024.0); }

bool Report(const std::vector<Group>& groups, std::size_t bytes) {
  const unsigned cores = std::thread::hardware_concurrency();
  cpu_set_t set;
  CPU_ZERO(&set);
  const int available = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : -1;
  double load[1] = {-1};
  ::getloadavg(load, 1);
  std::printf(
      "\n%zu bytes each way through the POSIX link, simulators paced at 14400 baud\n"
      "%u cores (%d available to this process), load average %.2f\n\n",
      bytes, cores, available, load[0]);

  std::printf("  %-*s", kLabelWidth, "");
  for (const Group& g : groups) {
    const int pad = std::max(0, 2 * kCellWidth - static_cast<int>(g.title.size()));
    std::printf("%*s%s%*s  ", pad - pad / 2, "", g.title.c_str(), pad / 2, "");
  }
  std::printf("\n");
  std::vector<std::string> directions;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    directions.push_back("upload");
    directions.push_back("download");
  }
  Row("", directions);
  FigureRow("complete and byte-exact", groups, [](const Column& c) {
    return std::to_string(c.exact) + "/" + std::to_string(c.transfers);
  });
  FigureRow("line time (bytes x 10 / 14400)", groups,
            [](const Column& c) { return Format("%.3f s", c.lineSeconds); });
  FigureRow("slowest transfer, start to end", groups,
            [](const Column& c) { return Format("%.3f s", c.slowestWall); });
  FigureRow("  as a ratio to the line time", groups,
            [](const Column& c) { return Format("%.4f", c.slowestWall / c.lineSeconds); });
  FigureRow("  over the line time", groups, [](const Column& c) {
    return Format("%+.1f ms", (c.slowestWall - c.lineSeconds) * 1000);
  });
  FigureRow("slowest command to last byte, at instrument", groups,
            [](const Column& c) { return Format("%.3f s", c.slowestAtInstrument); });
  FigureRow("CPU time per transfer (user + system)", groups,
            [](const Column& c) { return Format("%.1f ms", c.cpuPerTransfer * 1000); });
  FigureRow("  as a share of the line time", groups, [](const Column& c) {
    return Format("%.3f %%", 100 * c.cpuPerTransfer / c.lineSeconds);
  });
  FigureRow("floor loop's CPU time, same instrument", groups, [](const Column& c) {
    return c.floorCpu < 0 ? std::string() : Format("%.1f ms", c.floorCpu * 1000);
  });
  FigureRow("  its share of the line time", groups, [](const Column& c) {
    return c.floorCpu < 0 ? std::string() : Format("%.3f %%", 100 * c.floorCpu / c.lineSeconds);
  });
  FigureRow("  CPU per transfer over the floor's", groups, [](const Column& c) {
    return c.floorCpu <= 0 ? std::string() : Format("%.2f x", c.cpuPerTransfer / c.floorCpu);
  });
  FigureRow("slowest fifth echo to command byte", groups,
            [](const Column& c) { return Format("%.3f ms", c.slowestEchoToCommandMs); });
  FigureRow("resident memory before", groups,
            [](const Column& c) { return Mib(c.residentBeforeKiB); });
  FigureRow("peak resident memory", groups, [](const Column& c) { return Mib(c.peakResidentKiB); });

  const double allowance = kStartAllowance + QuietSeconds() + WindowSeconds();
  std::printf(
      "\n  targets (the %.0f ms quiet line before the first probe and the %.0f ms window "
      "after the fifth echo come on top of the 50 ms)\n",
      QuietSeconds() * 1000, WindowSeconds() * 1000);
  bool met = true;
  met &= TargetRow("every transfer complete and byte-exact", groups, {true, true, true},
                   [](const Column& c) { return c.exact == c.transfers; });
  met &= TargetRow("the floor loop's transfer byte-exact", groups, {true, false, false},
                   [](const Column& c) { return c.floorExact; });
  met &= TargetRow(
      "1: within line x 1.005 + 50 ms", groups, {true, false, false},
      [&](const Column& c) { return c.slowestWall <= c.lineSeconds * 1.005 + allowance; });
  met &= TargetRow(std::to_string(groups[1].upload.transfers) + ": each within line x 1.01 + 50 ms",
                   groups, {false, true, false}, [&](const Column& c) {
                     return c.slowestWall <= c.lineSeconds * 1.01 + allowance;
                   });
  met &= TargetRow("CPU per transfer <= 0.5 % of the line time", groups, {true, true, false},
                   [](const Column& c) {
                     return c.cpuPerTransfer >= 0 &&
                            c.cpuPerTransfer <= c.lineSeconds * kCpuShareTarget;
                   });
  // The window counts from the last echo: those of the probes still on
  // their way at the fifth come some 2 ms after it.
  met &=
      TargetRow(Format("fifth echo to command <= %.0f + 2 + 2 ms at each", WindowSeconds() * 1000),
                groups, {true, true, false}, [](const Column& c) {
                  return c.slowestEchoToCommandMs >= 0 &&
                         c.slowestEchoToCommandMs <=
                             WindowSeconds() * 1000 + kEchoesOnTheirWayMs + kCommandTargetMs;
                });
  std::printf("\n");
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t size = 16384;
  std::size_t many = kMany;
  std::size_t most = kMost;
  if (argc > 1) size = static_cast<std::size_t>(std::atol(argv[1]));
  if (argc > 2) many = static_cast<std::size_t>(std::atol(argv[2]));
  if (argc > 3) most = static_cast<std::size_t>(std::atol(argv[3]));
  if (size < 4 || many < 1 || most < 1) {
    std::fprintf(stderr, "usage: k4950-bench [BYTES [MANY [MOST]]] (BYTES at least 4)\n");
    return 2;
  }
  std::string pattern = (fs::temp_directory_path() / "k4950-bench-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  const std::string config = Configuration(size);
  const fs::path approved = dir / "approved.k4950";
  std::ofstream(approved, std::ios::binary) << config;

  std::vector<Group> groups(3);
  groups[0].title = "1 (k4950 program)";
  groups[1].title = std::to_string(many) + " at once";
  groups[2].title = std::to_string(most) + " at once";
  bool ran = true;
  const std::size_t largest = std::max(many, most);
  const long needed = static_cast<long>(largest) * kDescriptorsPerInstrument + 64;
  const long limit = k4950::bench::EnsureDescriptorLimit(needed);
  const auto ptys = k4950::bench::PseudoTerminalsLeft();
  if (limit < needed) {
    std::fprintf(stderr, "k4950-bench: %ld open descriptors allowed, %ld needed\n", limit, needed);
    ran = false;
  } else if (ptys && *ptys < static_cast<long>(largest)) {
    std::fprintf(stderr, "k4950-bench: %ld pseudo-terminals left, %zu needed\n", *ptys, largest);
    ran = false;
  } else {
    const std::size_t counts[] = {1, many, most};
    for (std::size_t g = 0; g < groups.size() && ran; ++g) {
      const fs::path groupDir = dir / std::to_string(counts[g]);
      fs::create_directory(groupDir);
      ran = RunGroup(groups[g], counts[g], g == 0, groupDir, approved, config);
    }
  }
  const bool met = Report(groups, config.size());
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (!ran) return 2;
  return met ? 0 : 1;
}
