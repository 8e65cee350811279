// k4950-line-stop-bench: how long Stop takes on the real POSIX link, at
// points spread over a transfer (in synchronisation and in the data phase),
// both ways, against simulators paced at line rate: the time from the
// request to the end of the engine's run, which includes keeping what an
// upload had read. One simulator per point, since a transfer cut short
// leaves its instrument mid-transfer. Target: 50 ms each.
// Exit status: 0 every target met, 1 one missed, 2 a run went wrong.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "backup/backup_file.h"
#include "bench/instrument_fleet.h"
#include "serial/system_link.h"
#include "transfer/headless_front_end.h"
#include "transfer/transfer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kTargetMs = 50;
// From the start of a run: the first points fall in the quiet line before
// the probes and in synchronisation, the rest in the data phase.
constexpr std::chrono::milliseconds kPoints[] = {20ms, 60ms, 200ms, 777ms, 2500ms};

struct Stopped {
  double latencyMs = -1;
  k4950::TransferEnd end = k4950::TransferEnd::Completed;
};

Stopped StopAt(const std::string& port, bool upload, const std::string& file,
               std::chrono::milliseconds at) {
  const auto link = k4950::serial::MakeSystemSerialLink();
  const auto fileSystem = k4950::backup::MakeSystemFileSystem();
  k4950::HeadlessFrontEnd frontEnd;
  k4950::CTransfer transfer(frontEnd, *link, *fileSystem);
  std::stop_source interrupt;
  Stopped result;
  Clock::time_point ended{};
  const Clock::time_point start = Clock::now();
  std::thread run([&] {
    result.end = frontEnd.Run(transfer, port, upload, file, interrupt.get_token());
    ended = Clock::now();
  });
  std::this_thread::sleep_until(start + at);
  const Clock::time_point asked = Clock::now();
  interrupt.request_stop();
  run.join();
  result.latencyMs = std::chrono::duration<double, std::milli>(ended - asked).count();
  return result;
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "k4950-line-stop-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  const fs::path approved = dir / "approved.k4950";
  {
    std::ofstream out(approved, std::ios::binary);
    for (int i = 0; i < 16380; ++i) out << static_cast<char>('a' + i % 26);
    out << "####";
  }
  const std::size_t points = std::size(kPoints);
  k4950::bench::InstrumentFleet fleet;
  std::string error;
  if (!fleet.Start(2 * points, approved, dir, K4950_SIM_PATH, error)) {
    std::fprintf(stderr, "k4950-line-stop-bench: %s\n", error.c_str());
    return 2;
  }
  std::printf("\nStop on the POSIX link, simulators paced at 14400 baud (target %.0f ms)\n\n",
              kTargetMs);
  std::printf("  %-28s %12s %12s\n", "Stop asked after", "upload", "download");
  bool met = true;
  bool ran = true;
  double slowest[2] = {0, 0};
  for (std::size_t p = 0; p < points; ++p) {
    double ms[2] = {0, 0};
    for (int d = 0; d < 2; ++d) {
      const bool upload = d == 0;
      const std::string file =
          upload ? (dir / ("backup-" + std::to_string(p) + ".k4950")).string() : approved.string();
      const Stopped s = StopAt(fleet.Device(2 * p + d), upload, file, kPoints[p]);
      if (s.end != k4950::TransferEnd::Stopped) {
        std::fprintf(stderr, "k4950-line-stop-bench: the %s ended with %d, not Stopped\n",
                     upload ? "upload" : "download", static_cast<int>(s.end));
        ran = false;
      }
      ms[d] = s.latencyMs;
      slowest[d] = std::max(slowest[d], s.latencyMs);
    }
    std::printf("  %-28s %9.2f ms %9.2f ms\n",
                (std::to_string(kPoints[p].count()) + " ms").c_str(), ms[0], ms[1]);
  }
  for (int d = 0; d < 2; ++d) met = met && slowest[d] <= kTargetMs;
  std::printf("  %-28s %9.2f ms %9.2f ms   %s\n\n", "slowest", slowest[0], slowest[1],
              met ? "ok" : "MISSED");
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (!ran) return 2;
  return met ? 0 : 1;
}
