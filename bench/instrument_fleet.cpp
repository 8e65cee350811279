/*
 * Spawns a group of paced simulators and learns what they did from their text output and from
 * /proc. Start launches them and takes a device name from each one's standard output; LastTimings
 * waits for timing lines on their error output and has TimingValue pick the figures out. The
 * instruments_ vector is the shared state: Start appends to it, and the destructor ends what it
 * holds, including after a failed Start. Failures come back as -1, an empty optional or false with
 * a message. Two free functions at the end report how many pseudo-terminals and descriptors there
 * is room for.
 */
#include "bench/instrument_fleet.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace k4950::bench {

namespace {

using namespace std::chrono_literals;

// How long an instrument may take to report a transfer that the PC has seen
// end: on a heavily loaded machine a simulator falls seconds behind.
constexpr auto kReportTime = 30s;

// An unopened file and text that is not a number both give nullopt, since the extraction fails
// either way.
std::optional<long> ReadNumber(const char* path) {
  std::ifstream in(path);
  long value = 0;
  if (!(in >> value)) return std::nullopt;
  return value;
}

}  // namespace

// Starts at the last "timing " so that older transfers are ignored. The space before the key and
// the "=" after it keep a key from matching the tail of a longer one; both are skipped by the + 2.
// A key that is there with text that is no number gives 0, not -1.
double TimingValue(const std::string& err, const std::string& key) {
  const std::size_t line = err.rfind("timing ");
  if (line == std::string::npos) return -1;
  const std::size_t at = err.find(" " + key + "=", line);
  if (at == std::string::npos) return -1;
  return std::atof(err.c_str() + at + key.size() + 2);
}

bool InstrumentFleet::Start(std::size_t count, const std::filesystem::path& serve,
                            const std::filesystem::path& dir, const std::string& simulator,
                            std::string& error) {
  // All are started before any is waited for, so that a large fleet starts
  // in the time of one.
  const std::size_t first = instruments_.size();
  for (std::size_t i = 0; i < count; ++i) {
    Instrument instrument;
    // Numbering goes on from the instruments already held: with three present, the next one stores
    // into stored-4.bin.
    instrument.store = dir / ("stored-" + std::to_string(first + i + 1) + ".bin");
    instrument.process = std::make_unique<testing::ChildProcess>(
        simulator, std::vector<std::string>{"--paced", "--timing", "--serve", serve.string(),
                                            "--store", instrument.store.string()});
    instruments_.push_back(std::move(instrument));
  }
  for (std::size_t i = first; i < instruments_.size(); ++i) {
    Instrument& instrument = instruments_[i];
    // The first line of output is taken as the device name; an empty one counts as a failed start.
    instrument.device = instrument.process->ReadOutLine(10s);
    if (instrument.device.empty()) {
      error = "simulator " + std::to_string(i + 1) + " did not start: " + instrument.process->Err();
      return false;
    }
  }
  return true;
}

// All are signalled before any is waited for, so they shut down side by side rather than one after
// another.
InstrumentFleet::~InstrumentFleet() {
  for (Instrument& instrument : instruments_) instrument.process->Signal(SIGTERM);
  for (Instrument& instrument : instruments_) instrument.process->Wait(5s);
}

std::optional<std::vector<InstrumentTiming>> InstrumentFleet::LastTimings(int transfers,
                                                                          bool download,
                                                                          std::string& error) {
  std::vector<InstrumentTiming> timings;
  for (Instrument& instrument : instruments_) {
    testing::ChildProcess& process = *instrument.process;
    // The count covers the simulator's whole error output, so pass the running total of transfers,
    // not those since the last call.
    if (!process.WaitForErr("timing ", kReportTime, transfers) ||
        (download && !process.WaitForErr("stored in", kReportTime))) {
      error = "the instrument on " + instrument.device + " did not report its " +
              (download ? "download" : "upload") + "; it said:\n" + process.Err();
      return std::nullopt;
    }
    const std::string& err = process.Err();
    InstrumentTiming timing;
    timing.echoToCommandUs = TimingValue(err, "echo_to_command_us");
    const double toFirst = TimingValue(err, "command_to_first_us");
    const double firstToLast = TimingValue(err, "first_to_last_us");
    // Added only when both parts are there: a missing part is -1, and -1 + 500 would pass for a
    // real 499.
    if (toFirst >= 0 && firstToLast >= 0) timing.commandToLastUs = toFirst + firstToLast;
    timing.firstProbeMonoUs = TimingValue(err, "first_probe_mono_us");
    timing.commandMonoUs = TimingValue(err, "command_mono_us");
    timing.lastMonoUs = TimingValue(err, "last_mono_us");
    timings.push_back(timing);
  }
  return timings;
}

// One unreadable process makes the whole answer -1, so a partial sum is never taken for the total.
double InstrumentFleet::CpuSeconds() const {
  const long ticks = ::sysconf(_SC_CLK_TCK);
  if (ticks <= 0) return -1;
  double total = 0;
  for (const Instrument& instrument : instruments_) {
    std::ifstream in("/proc/" + std::to_string(instrument.process->Pid()) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return -1;
    // After the name in brackets (which may hold spaces): the state, then
    // fields 4 to 13, then utime and stime.
    const std::size_t close = stat.rfind(')');
    // The last bracket is looked for because the name may itself contain one.
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    // Skips eleven fields, the state (field 3) and fields 4 to 13, which leaves utime (14) and
    // stime (15) next.
    for (int i = 0; i < 11 && fields >> field; ++i) {
    }
    double user = 0, system = 0;
    if (!(fields >> user >> system)) return -1;
    // Both are in clock ticks: at 100 ticks a second, 250 user and 50 system make 3 seconds.
    total += (user + system) / static_cast<double>(ticks);
  }
  return total;
}

std::optional<long> PseudoTerminalsLeft() {
  const auto max = ReadNumber("/proc/sys/kernel/pty/max");
  const auto used = ReadNumber("/proc/sys/kernel/pty/nr");
  if (!max || !used) return std::nullopt;
  return *max - *used;
}

long EnsureDescriptorLimit(long needed) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  // The unlimited value is ruled out before the cast, which could turn it into a negative number
  // that looks too low.
  if (limit.rlim_cur != RLIM_INFINITY && static_cast<long>(limit.rlim_cur) < needed &&
      limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    // With an unlimited hard limit only `needed` is asked for. Otherwise the hard limit is, even
    // if it falls short: soft 1024, hard 4096 and needed 8000 give 4096, so the caller must
    // compare the result.
    raised.rlim_cur =
        limit.rlim_max == RLIM_INFINITY ? static_cast<rlim_t>(needed) : limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? needed : static_cast<long>(limit.rlim_cur);
}

}  // namespace k4950::bench
