// k4950-bench: 16 KiB uploads and downloads through the real POSIX link
// against simulators paced at line rate, printed side by side:
//   - one transfer each way as the command line runs it (the program
//     `k4950` as a child process): the figures of that whole process;
//   - 16 instruments at once from this one process: an engine and a headless
//     front end for each, on threads of their own, both directions;
//   - 64 at once in the same way: all complete and byte-exact, and the
//     resident memory it takes;
//   - 256 at once through the program, one process given -p 256 times: its
//     processor time per port beside the floor loop's per transfer, its peak
//     resident memory and threads, how far apart the first probes came.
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
// Moments that the benchmark and the simulators both see (the start of a
// program, an instrument's first probe and last byte, an end) are taken on
// CLOCK_MONOTONIC, which the processes share.
//
// Usage: k4950-bench [BYTES [MANY [MOST [ALL]]]]: the configuration's size
// (16384 by default), the two numbers of instruments at once in this process
// (16 and 64) and the number through the program at once (256; 0 leaves that
// group out). Where the system has too few pseudo-terminals or open files
// for ALL, the group runs as many as there is room for, and says so.
// Exit status: 0 all targets met, 1 a target missed, 2 a transfer failed or
// the machine lacks what the benchmark needs.
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/engine_batch.h"
#include "bench/instrument_fleet.h"
#include "bench/program_run.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using k4950::bench::BatchFigures;
using k4950::bench::InstrumentFleet;
using k4950::bench::InstrumentTiming;
using k4950::bench::ProgramFigures;

constexpr double kLineBytesPerSecond = 14400.0 / 10;
constexpr double kCpuShareTarget = 0.005;
constexpr double kCommandTargetMs = 2;
constexpr double kEchoesOnTheirWayMs = 2;
constexpr double kStartAllowance = 0.050;  // start-up and synchronisation
constexpr std::size_t kMany = 16;          // each held to its line time
constexpr std::size_t kMost = 64;          // all complete
constexpr std::size_t kAll = 256;          // through the program at once
// The program's group: each port from the program's start to its last byte
// at the instrument within this many line times, and the first probes of
// all within this much of each other.
constexpr double kAllLineRatio = 1.02;
constexpr double kFirstProbeSpreadMs = 100;
// An upload's end noticed this soon after its last byte left the instrument.
constexpr double kEndNoticedMs = 200;
// A download under load keeps the line busy: from the command to its last
// byte within this many line times, and the quiet window after the fifth
// echo (WindowSeconds) on top.
constexpr double kBusyLineRatio = 1.005;
// Descriptors this process holds per instrument: the simulator's two pipes
// and its process descriptor, the port and its wake-up, the file, and room.
constexpr long kDescriptorsPerInstrument = 8;
constexpr long kDescriptorsOfTheBench = 64;

// One direction of one group of transfers.
struct Column {
  std::size_t transfers = 0;
  std::size_t exact = 0;    // completed, and the bytes arrived as sent
  double lineSeconds = 0;   // bytes after the command x 10 / 14400
  double slowestWall = -1;  // the start of a transfer (or program) to its end
  // The start of the transfer (or program) to a port's last byte at its
  // instrument, the slowest port's.
  double slowestToLastByte = -1;
  double slowestAtInstrument = -1;  // the command to the last byte, at the instrument
  double slowestToCommand = -1;     // the start to the command byte at the instrument
  double cpuPerTransfer = -1;       // user + system, the whole process's over the transfers
  double slowestEchoToCommandMs = -1;
  double startToFirstProbeMs = -1;  // the start to the earliest first probe
  double firstProbeSpreadMs = -1;   // the earliest first probe to the latest
  // A last byte at an instrument to the end noticed: an engine's own end,
  // the program's exit after the last of its ports' last bytes.
  double endNoticedMs = -1;
  long residentBeforeKiB = -1;  // in-process groups only
  long peakResidentKiB = -1;
  int peakThreads = -1;  // the program's groups only
  // The processor time the simulators took meanwhile, over the time the
  // transfers took: how many of the machine's cores the instruments kept busy.
  double instrumentCores = -1;
  double floorCpu =
      -1;  // the floor loop's per transfer (one port, on the first group's instrument)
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

std::chrono::milliseconds Deadline(const Column& column) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::duration<double>(column.lineSeconds * 2) + 60s);
}

// The instruments' side of the column, for transfers that began at
// `startMonoUs`: nothing when one did not report.
std::optional<std::vector<InstrumentTiming>> TakeTimings(Column& column, InstrumentFleet& fleet,
                                                         int transfers, bool download,
                                                         double startMonoUs) {
  std::string error;
  auto timings = fleet.LastTimings(transfers, download, error);
  if (!timings) {
    std::fprintf(stderr, "k4950-bench: %s\n", error.c_str());
    return std::nullopt;
  }
  double firstProbe = -1, lastProbe = -1;
  for (const InstrumentTiming& t : *timings) {
    const double echoMs = t.echoToCommandUs < 0 ? 1e9 : t.echoToCommandUs / 1000;
    column.slowestEchoToCommandMs = std::max(column.slowestEchoToCommandMs, echoMs);
    column.slowestAtInstrument = std::max(column.slowestAtInstrument, t.commandToLastUs / 1e6);
    const double toLast = t.lastMonoUs < 0 ? 1e9 : (t.lastMonoUs - startMonoUs) / 1e6;
    column.slowestToLastByte = std::max(column.slowestToLastByte, toLast);
    const double toCommand = t.commandMonoUs < 0 ? 1e9 : (t.commandMonoUs - startMonoUs) / 1e6;
    column.slowestToCommand = std::max(column.slowestToCommand, toCommand);
    if (t.firstProbeMonoUs >= 0) {
      firstProbe = firstProbe < 0 ? t.firstProbeMonoUs : std::min(firstProbe, t.firstProbeMonoUs);
      lastProbe = std::max(lastProbe, t.firstProbeMonoUs);
    }
  }
  if (firstProbe >= 0) {
    column.startToFirstProbeMs = (firstProbe - startMonoUs) / 1000;
    column.firstProbeSpreadMs = (lastProbe - firstProbe) / 1000;
  }
  return timings;
}

// The program's end against its ports' last bytes: the latest of them.
void TakeProgramEnd(Column& column, const ProgramFigures& run,
                    const std::vector<InstrumentTiming>& timings) {
  double lastByte = -1;
  for (const InstrumentTiming& t : timings) lastByte = std::max(lastByte, t.lastMonoUs);
  if (lastByte >= 0) column.endNoticedMs = (run.endMonoUs - lastByte) / 1000;
  column.slowestWall = run.WallSeconds();
  column.cpuPerTransfer = run.cpuSeconds / static_cast<double>(column.transfers);
  column.peakResidentKiB = run.peakResidentKiB;
  column.peakThreads = run.peakThreads;
}

bool ProgramFailed(const ProgramFigures& run, const char* what) {
  if (run.started && run.status == 0) return false;
  std::string err = run.err;
  if (err.size() > 4000) err = "..." + err.substr(err.size() - 4000);
  std::fprintf(stderr, "k4950-bench: %s failed (%s%d%s):\n%s", what,
               run.started ? "exit status " : "not started ", run.status,
               run.timedOut ? ", killed at the deadline" : "", err.c_str());
  return true;
}

// One direction on every instrument of the fleet at once through the
// program, one process with a -p for each; `backups` the upload's file name
// ({n} for each port's own), `approved` the download's one file. False when
// it failed.
bool MeasureProgram(Column& column, InstrumentFleet& fleet, bool upload, const fs::path& dir,
                    const fs::path& backups, const fs::path& approved, const std::string& config) {
  column.transfers = fleet.Size();
  std::vector<std::string> args{upload ? "upload" : "download"};
  for (std::size_t i = 0; i < fleet.Size(); ++i) {
    args.push_back("-p");
    args.push_back(fleet.Device(i));
  }
  args.push_back("-f");
  args.push_back(upload ? backups.string() : approved.string());
  const double instrumentCpu = fleet.CpuSeconds();
  const ProgramFigures run = k4950::bench::RunProgram(
      K4950_CLI_PATH, args, dir, upload ? "upload" : "download", Deadline(column));
  const double instrumentCpuAfter = fleet.CpuSeconds();
  if (instrumentCpu >= 0 && instrumentCpuAfter >= 0 && run.WallSeconds() > 0) {
    column.instrumentCores = (instrumentCpuAfter - instrumentCpu) / run.WallSeconds();
  }
  const std::string what = std::string("the ") + (upload ? "upload" : "download") + " on " +
                           std::to_string(fleet.Size()) + (fleet.Size() == 1 ? " port" : " ports");
  if (ProgramFailed(run, what.c_str())) return false;
  const auto timings = TakeTimings(column, fleet, upload ? 1 : 2, !upload, run.startMonoUs);
  if (!timings) return false;
  TakeProgramEnd(column, run, *timings);
  for (std::size_t i = 0; i < fleet.Size(); ++i) {
    std::string backup = backups.string();
    const std::size_t n = backup.find("{n}");
    if (n != std::string::npos) backup.replace(n, 3, std::to_string(i + 1));
    const bool exact =
        upload ? ReadFile(backup) == config : ReadFile(fleet.StorePath(i)) == config + "#";
    if (exact) ++column.exact;
  }
  return true;
}

// The floor loop (k4950-floor) after the program, on the same instrument:
// `transfers` is the instrument's count once it has run. False when it failed.
bool MeasureFloor(Column& column, InstrumentFleet& fleet, bool upload, const fs::path& dir,
                  const std::string& config, int transfers) {
  const fs::path file = dir / (upload ? "floor.k4950" : "floor-send.bin");
  if (!upload) std::ofstream(file, std::ios::binary) << config << '#';
  const ProgramFigures run = k4950::bench::RunProgram(
      K4950_FLOOR_PATH, {upload ? "upload" : "download", fleet.Device(0), file.string()}, dir,
      upload ? "floor-upload" : "floor-download", Deadline(column));
  if (ProgramFailed(run, upload ? "the floor loop's upload" : "the floor loop's download")) {
    return false;
  }
  column.floorCpu = run.cpuSeconds;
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
  const double instrumentCpu = fleet.CpuSeconds();
  const BatchFigures figures = k4950::bench::RunEngines(ports, upload, files);
  const double instrumentCpuAfter = fleet.CpuSeconds();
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
  if (instrumentCpu >= 0 && instrumentCpuAfter >= 0 && column.slowestWall > 0) {
    column.instrumentCores = (instrumentCpuAfter - instrumentCpu) / column.slowestWall;
  }
  const auto timings = TakeTimings(column, fleet, upload ? 1 : 2, !upload, figures.startMonoUs);
  if (!timings) return false;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const double lastByte = (*timings)[i].lastMonoUs;
    if (lastByte >= 0) {
      column.endNoticedMs =
          std::max(column.endNoticedMs, (figures.runs[i].endMonoUs - lastByte) / 1000);
    }
    if (figures.runs[i].end != k4950::TransferEnd::Completed) continue;
    const bool exact =
        upload ? ReadFile(files[i]) == config : ReadFile(fleet.StorePath(i)) == config + "#";
    if (exact) ++column.exact;
  }
  return allCompleted;
}

// Uploads into `dir`/backups, then downloads the approved file, on `count`
// instruments (whose files are in `dir`/instruments, so that the backups'
// folder holds what a user's would); through the command line's program
// when `viaProgram`, with the floor loop after it when there is one
// instrument.
bool RunGroup(Group& group, std::size_t count, bool viaProgram, const fs::path& groupDir,
              const fs::path& approved, const std::string& config) {
  group.upload.lineSeconds = static_cast<double>(config.size()) / kLineBytesPerSecond;
  group.download.lineSeconds = static_cast<double>(config.size() + 1) / kLineBytesPerSecond;
  const fs::path dir = groupDir / "backups";
  fs::create_directories(dir);
  fs::create_directories(groupDir / "instruments");
  InstrumentFleet fleet;
  std::string error;
  if (!fleet.Start(count, approved, groupDir / "instruments", K4950_SIM_PATH, error)) {
    std::fprintf(stderr, "k4950-bench: %s\n", error.c_str());
    return false;
  }
  group.ran = true;
  if (viaProgram) {
    const fs::path backups = dir / (count == 1 ? "program.k4950" : "backup-{n}.k4950");
    if (!MeasureProgram(group.upload, fleet, true, groupDir, backups, approved, config) ||
        !MeasureProgram(group.download, fleet, false, groupDir, backups, approved, config)) {
      return false;
    }
    return count > 1 || (MeasureFloor(group.upload, fleet, true, groupDir, config, 3) &&
                         MeasureFloor(group.download, fleet, false, groupDir, config, 4));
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

constexpr int kLabelWidth = 46;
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

// Which columns a target is for: group by group, upload and download.
using Applies = std::function<bool(std::size_t group, bool upload)>;

Applies InGroups(std::vector<std::size_t> which, bool uploads = true, bool downloads = true) {
  return [which, uploads, downloads](std::size_t group, bool upload) {
    return (upload ? uploads : downloads) &&
           std::find(which.begin(), which.end(), group) != which.end();
  };
}

// A target's row: "ok" or "MISSED" where the column has the target, "-"
// where its group did not run, "" where it has none; false when one is
// missed.
template <typename Holds>
bool TargetRow(const std::string& label, const std::vector<Group>& groups, const Applies& applies,
               Holds holds) {
  bool met = true;
  std::vector<std::string> cells;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    for (const bool upload : {true, false}) {
      const Column& c = upload ? groups[i].upload : groups[i].download;
      if (!applies(i, upload) || !groups[i].ran) {
        cells.push_back(applies(i, upload) ? "-" : "");
        continue;
      }
      const bool ok = holds(c);
      met = met && ok;
      cells.push_back(ok ? "ok" : "MISSED");
    }
  }
  Row(label, cells);
  return met;
}

std::string Mib(long kib) { return kib < 0 ? "-" : Format("%.1f MiB", kib / 1024.0); }

std::string Ms(double ms) { return ms < 0 ? "-" : Format("%.1f ms", ms); }

bool Report(const std::vector<Group>& groups, std::size_t bytes, const std::string& shortfall) {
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
  FigureRow("slowest start to last byte at instrument", groups,
            [](const Column& c) { return Format("%.3f s", c.slowestToLastByte); });
  FigureRow("  as a ratio to the line time", groups,
            [](const Column& c) { return Format("%.4f", c.slowestToLastByte / c.lineSeconds); });
  FigureRow("slowest command to last byte, at instrument", groups,
            [](const Column& c) { return Format("%.3f s", c.slowestAtInstrument); });
  FigureRow("  as a ratio to the line time", groups,
            [](const Column& c) { return Format("%.4f", c.slowestAtInstrument / c.lineSeconds); });
  FigureRow("slowest start to command byte at instrument", groups,
            [](const Column& c) { return Format("%.3f s", c.slowestToCommand); });
  FigureRow("start to the first instrument's first probe", groups,
            [](const Column& c) { return Ms(c.startToFirstProbeMs); });
  FigureRow("first probes, earliest to latest", groups,
            [](const Column& c) { return Ms(c.firstProbeSpreadMs); });
  FigureRow("last byte at instrument to the end noticed", groups,
            [](const Column& c) { return Ms(c.endNoticedMs); });
  FigureRow("CPU time per transfer (user + system)", groups,
            [](const Column& c) { return Format("%.1f ms", c.cpuPerTransfer * 1000); });
  FigureRow("  as a share of the line time", groups, [](const Column& c) {
    return Format("%.3f %%", 100 * c.cpuPerTransfer / c.lineSeconds);
  });
  FigureRow("floor loop's CPU time per transfer (1 port)", groups, [](const Column& c) {
    return c.floorCpu < 0 ? std::string() : Format("%.1f ms", c.floorCpu * 1000);
  });
  FigureRow("  its share of the line time", groups, [](const Column& c) {
    return c.floorCpu < 0 ? std::string() : Format("%.3f %%", 100 * c.floorCpu / c.lineSeconds);
  });
  FigureRow("  CPU per transfer over the floor's", groups, [](const Column& c) {
    return c.floorCpu <= 0 ? std::string() : Format("%.2f x", c.cpuPerTransfer / c.floorCpu);
  });
  FigureRow("the simulators' CPU meanwhile, in cores", groups, [](const Column& c) {
    return c.instrumentCores < 0 ? std::string("-") : Format("%.2f", c.instrumentCores);
  });
  FigureRow("slowest fifth echo to command byte", groups,
            [](const Column& c) { return Format("%.3f ms", c.slowestEchoToCommandMs); });
  FigureRow("resident memory before", groups,
            [](const Column& c) { return Mib(c.residentBeforeKiB); });
  FigureRow("peak resident memory", groups, [](const Column& c) { return Mib(c.peakResidentKiB); });
  FigureRow("peak threads", groups, [](const Column& c) {
    return c.peakThreads < 0 ? std::string("-") : std::to_string(c.peakThreads);
  });

  const double allowance = kStartAllowance + QuietSeconds() + WindowSeconds();
  const std::size_t all = groups.size() - 1;
  std::printf(
      "\n  start: the program's start (the 1 and the %zu), or the moment the engines were let go "
      "(the %zu and the %zu); the end noticed: the program's exit after the last of its\n"
      "  ports' last bytes, an engine's end after its own. Moments of both sides on "
      "CLOCK_MONOTONIC. The floor loop ran on the 1's instrument.\n",
      groups[all].upload.transfers, groups[1].upload.transfers, groups[2].upload.transfers);
  std::printf(
      "\n  targets (the %.0f ms quiet line before the first probe and the %.0f ms window "
      "after the fifth echo come on top of the 50 ms)\n",
      QuietSeconds() * 1000, WindowSeconds() * 1000);
  bool met = true;
  met &= TargetRow("every transfer complete and byte-exact", groups, InGroups({0, 1, 2, all}),
                   [](const Column& c) { return c.transfers > 0 && c.exact == c.transfers; });
  met &= TargetRow("the floor loop's transfer byte-exact", groups, InGroups({0}),
                   [](const Column& c) { return c.floorExact; });
  met &= TargetRow("1: within line x 1.005 + 50 ms", groups, InGroups({0}), [&](const Column& c) {
    return c.slowestWall <= c.lineSeconds * 1.005 + allowance;
  });
  met &= TargetRow(std::to_string(groups[1].upload.transfers) + ": each within line x 1.01 + 50 ms",
                   groups, InGroups({1}), [&](const Column& c) {
                     return c.slowestWall <= c.lineSeconds * 1.01 + allowance;
                   });
  met &= TargetRow(std::to_string(groups[all].upload.transfers) +
                       ": start to each last byte <= line x " + Format("%.2f", kAllLineRatio),
                   groups, InGroups({all}), [](const Column& c) {
                     return c.slowestToLastByte >= 0 &&
                            c.slowestToLastByte <= c.lineSeconds * kAllLineRatio;
                   });
  met &=
      TargetRow(std::to_string(groups[all].upload.transfers) + ": first probes within " +
                    Format("%.0f", kFirstProbeSpreadMs) + " ms",
                groups, InGroups({all}), [](const Column& c) {
                  return c.firstProbeSpreadMs >= 0 && c.firstProbeSpreadMs <= kFirstProbeSpreadMs;
                });
  met &= TargetRow(Format("upload's end noticed <= %.0f ms after", kEndNoticedMs), groups,
                   InGroups({0}, true, false), [](const Column& c) {
                     return c.endNoticedMs >= 0 && c.endNoticedMs <= kEndNoticedMs;
                   });
  met &=
      TargetRow(Format("at instrument <= line x 1.005 + %.0f ms", WindowSeconds() * 1000), groups,
                InGroups({2, all}, false, true), [](const Column& c) {
                  return c.slowestAtInstrument >= 0 &&
                         c.slowestAtInstrument <= c.lineSeconds * kBusyLineRatio + WindowSeconds();
                });
  met &= TargetRow(
      "CPU per transfer <= 0.5 % of the line time", groups, InGroups({0, 1}), [](const Column& c) {
        return c.cpuPerTransfer >= 0 && c.cpuPerTransfer <= c.lineSeconds * kCpuShareTarget;
      });
  // The window counts from the last echo: those of the probes still on
  // their way at the fifth come some 2 ms after it.
  met &=
      TargetRow(Format("fifth echo to command <= %.0f + 2 + 2 ms at each", WindowSeconds() * 1000),
                groups, InGroups({0, 1}), [](const Column& c) {
                  return c.slowestEchoToCommandMs >= 0 &&
                         c.slowestEchoToCommandMs <=
                             WindowSeconds() * 1000 + kEchoesOnTheirWayMs + kCommandTargetMs;
                });
  if (!shortfall.empty()) std::printf("\n  %s", shortfall.c_str());
  std::printf("\n");
  return met;
}

// How many instruments the program's group can have: `wanted`, or fewer
// where the pseudo-terminals or the open files run out; then `shortfall`
// says so (printed at once and again under the table).
std::size_t RoomFor(std::size_t wanted, long descriptors, std::optional<long> ptys,
                    std::string& shortfall) {
  std::size_t room = wanted;
  char text[256];
  const long byFiles = (descriptors - kDescriptorsOfTheBench) / kDescriptorsPerInstrument;
  if (byFiles < static_cast<long>(room)) {
    room = static_cast<std::size_t>(std::max(0L, byFiles));
    std::snprintf(text, sizeof text,
                  "Only %ld open files are allowed (ulimit -n): the program's group runs %zu "
                  "instruments, not %zu.\n",
                  descriptors, room, wanted);
    shortfall += text;
  }
  if (ptys && *ptys < static_cast<long>(room)) {
    room = static_cast<std::size_t>(std::max(0L, *ptys));
    std::snprintf(text, sizeof text,
                  "Only %ld pseudo-terminals are left (/proc/sys/kernel/pty/max less those in "
                  "use): the program's group runs %zu instruments, not %zu.\n",
                  *ptys, room, wanted);
    shortfall += text;
  }
  std::fputs(shortfall.c_str(), stdout);
  return room;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t size = 16384;
  std::size_t many = kMany;
  std::size_t most = kMost;
  std::size_t all = kAll;
  if (argc > 1) size = static_cast<std::size_t>(std::atol(argv[1]));
  if (argc > 2) many = static_cast<std::size_t>(std::atol(argv[2]));
  if (argc > 3) most = static_cast<std::size_t>(std::atol(argv[3]));
  if (argc > 4) all = static_cast<std::size_t>(std::atol(argv[4]));
  if (argc > 5 || size < 4 || many < 1 || most < 1) {
    std::fprintf(stderr, "usage: k4950-bench [BYTES [MANY [MOST [ALL]]]] (BYTES at least 4)\n");
    return 2;
  }
  std::string pattern = (fs::temp_directory_path() / "k4950-bench-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  const std::string config = Configuration(size);
  const fs::path approved = dir / "approved.k4950";
  std::ofstream(approved, std::ios::binary) << config;

  bool ran = true;
  const long wanted = static_cast<long>(std::max({many, most, all}));
  const long limit = k4950::bench::EnsureDescriptorLimit(wanted * kDescriptorsPerInstrument +
                                                         kDescriptorsOfTheBench);
  const auto ptys = k4950::bench::PseudoTerminalsLeft();
  const long needed =
      static_cast<long>(std::max(many, most)) * kDescriptorsPerInstrument + kDescriptorsOfTheBench;
  std::string shortfall;
  if (all > 0) all = RoomFor(all, limit, ptys, shortfall);

  std::vector<Group> groups(4);
  groups[0].title = "1 (k4950 program)";
  groups[1].title = std::to_string(many) + " at once";
  groups[2].title = std::to_string(most) + " at once";
  groups[3].title = std::to_string(all) + " (k4950 program)";
  if (limit < needed) {
    std::fprintf(stderr, "k4950-bench: %ld open descriptors allowed, %ld needed\n", limit, needed);
    ran = false;
  } else if (ptys && *ptys < static_cast<long>(std::max(many, most))) {
    std::fprintf(stderr, "k4950-bench: %ld pseudo-terminals left, %zu needed\n", *ptys,
                 std::max(many, most));
    ran = false;
  } else {
    const std::size_t counts[] = {1, many, most, all};
    for (std::size_t g = 0; g < groups.size() && ran; ++g) {
      if (counts[g] == 0) continue;
      const fs::path groupDir = dir / ("group-" + std::to_string(g + 1));
      fs::create_directory(groupDir);
      ran = RunGroup(groups[g], counts[g], g == 0 || g == 3, groupDir, approved, config);
    }
  }
  // The floor's per transfer beside the program's per port.
  groups[3].upload.floorCpu = groups[0].upload.floorCpu;
  groups[3].download.floorCpu = groups[0].download.floorCpu;
  const bool met = Report(groups, config.size(), shortfall);
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (!ran) return 2;
  return met ? 0 : 1;
}
