// k4950-sim: a K4950 instrument in its backup mode on a pseudo-terminal.
// Prints the device path on the first line of standard output, then serves
// until SIGINT or SIGTERM; one line on standard error per transfer.
#include <getopt.h>
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "os/standard_descriptors.h"
#include "serial/port_names.h"
#include "sim/simulator.h"

namespace {

using k4950::sim::Direction;
using k4950::sim::Options;
using k4950::sim::Simulator;
using k4950::sim::Timing;
using k4950::sim::TransferReport;

// Exit status 2 means that ParseArguments refused the command line, 1 that the descriptors or the
// simulator could not be set up. --help and an end by signal both give 0.
constexpr int kUsageError = 2;
constexpr int kRunError = 1;

constexpr const char* kHelp =
    "Usage: k4950-sim [options]\n"
    "A K4950 instrument in its configuration backup mode, on a pseudo-terminal.\n"
    "Prints the device path on the first line, then runs until interrupted.\n"
    "\n"
    "  --serve FILE         send FILE's bytes after 'U' (default: a built-in sample)\n"
    "  --store FILE         write each configuration received after 'D' to FILE\n"
    "  --register COMn      make COMn designate the simulator while it runs\n"
    "                       (refused while another running program holds COMn)\n"
    "  --paced              answer at the line rate, 1440 bytes/s (the default); a\n"
    "                       configuration in runs of 8 bytes, as a UART's FIFO\n"
    "                       hands them over\n"
    "  --fast               answer as fast as the pseudo-terminal takes it\n"
    "  --echo-every K       echo only every K-th probe\n"
    "  --noise TEXT         send TEXT before each echo\n"
    "  --noise-after TEXT   send TEXT right after each echo\n"
    "  --echo-delay MS      send each echo (and its noise) MS milliseconds later\n"
    "  --listen-after S     start listening S seconds after the first byte comes,\n"
    "                       each time the port is opened; until then the bytes\n"
    "                       wait in the line, then they are all read and answered\n"
    "  --burst-every MS     read only every MS milliseconds, and answer what was\n"
    "                       read at once, in one burst\n"
    "  --silent             never answer anything\n"
    "  --stop-after N       after 'U' send only N bytes, then nothing\n"
    "  --hang-up-after N    after 'U' send N bytes, then hang up\n"
    "  --hold-after N       after 'D' take N bytes, then hold the line: the PC can\n"
    "                       send nothing more until it closes the port\n"
    "  --timing             print each transfer's timing (microseconds) on stderr:\n"
    "                       the steps' spans, and when the first probe, the\n"
    "                       command and the last data byte came on CLOCK_MONOTONIC\n"
    "  --help               show this text\n";

struct Settings {
  Options options;
  bool timing = false;
};

// For an unsigned type from_chars takes no leading space and no sign, and the check on `end`
// refuses anything left over: "12" gives 12, while "-1", " 12", "12ms" and the empty text give
// nullopt. A number too large for size_t sets `ec` and is refused as well.
std::optional<std::size_t> ParseCount(std::string_view text) {
  std::size_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// "0.7", "2", "0.25": seconds with at most three decimals, as milliseconds.
std::optional<std::chrono::milliseconds> ParseSeconds(std::string_view text) {
  const std::size_t point = text.find('.');
  const auto whole = ParseCount(text.substr(0, point));
  // The bound keeps the multiplication below from wrapping around, whatever number was typed.
  if (!whole || *whole > 1'000'000) return std::nullopt;
  std::size_t millis = *whole * 1000;
  if (point != std::string_view::npos) {
    const std::string_view decimals = text.substr(point + 1);
    const auto fraction = ParseCount(decimals);
    // "2." fails because its decimals are empty, and "0.0005" because it has four of them: nothing
    // is rounded.
    if (!fraction || decimals.size() > 3) return std::nullopt;
    std::size_t scale = 1;
    // One factor of ten for each missing decimal: "0.25" lacks one, so 25 becomes 250 ms; "0.05"
    // parses as 5 and becomes 50 ms.
    for (std::size_t i = decimals.size(); i < 3; ++i) scale *= 10;
    millis += *fraction * scale;
  }
  return std::chrono::milliseconds(millis);
}

// Replaces `bytes` with the file's content, so an empty file gives an empty string and success. If
// the file cannot be opened, `bytes` stays as it was.
bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = std::strerror(errno);
    return false;
  }
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    error = "read error";
    return false;
  }
  return true;
}

// Fills `settings` from the arguments; on a bad one says why in `error`.
// Returns false for --help too, with `error` empty.
enum Option {
  // The values run from 1 to 16, clear of what else getopt_long can return here: -1 at the end,
  // and the characters ':', '?' and 'h'.
  kServe = 1,
  kStore,
  kRegister,
  kPaced,
  kFast,
  kEchoEvery,
  kNoise,
  kEchoDelay,
  kNoiseAfter,
  kListenAfter,
  kBurstEvery,
  kSilent,
  kStopAfter,
  kHangUpAfter,
  kHoldAfter,
  kTiming,
};
// With a null flag pointer getopt_long returns the row's last value. The zero row ends the table
// and must stay last; a new option needs a row, an enumerator and a case in ApplyOption.
const option kOptions[] = {{"serve", required_argument, nullptr, kServe},
                           {"store", required_argument, nullptr, kStore},
                           {"register", required_argument, nullptr, kRegister},
                           {"paced", no_argument, nullptr, kPaced},
                           {"fast", no_argument, nullptr, kFast},
                           {"echo-every", required_argument, nullptr, kEchoEvery},
                           {"noise", required_argument, nullptr, kNoise},
                           {"echo-delay", required_argument, nullptr, kEchoDelay},
                           {"noise-after", required_argument, nullptr, kNoiseAfter},
                           {"listen-after", required_argument, nullptr, kListenAfter},
                           {"burst-every", required_argument, nullptr, kBurstEvery},
                           {"silent", no_argument, nullptr, kSilent},
                           {"stop-after", required_argument, nullptr, kStopAfter},
                           {"hang-up-after", required_argument, nullptr, kHangUpAfter},
                           {"hold-after", required_argument, nullptr, kHoldAfter},
                           {"timing", no_argument, nullptr, kTiming},
                           {"help", no_argument, nullptr, 'h'},
                           {nullptr, 0, nullptr, 0}};

// Takes one option that getopt_long has found: `word` as it was typed,
// `text` its value. False, with `error` set (empty for --help), when the
// run ends here.
bool ApplyOption(int option, const std::string& word, std::string_view text, Settings& settings,
                 std::string& error) {
  auto count = [&](std::size_t& out) {
    auto parsed = ParseCount(text);
    if (!parsed) {
      error = word + " takes a whole number, not \"" + std::string(text) + "\"";
      return false;
    }
    out = *parsed;
    return true;
  };
  std::size_t number = 0;
  switch (option) {
    case 'h':
      error.clear();
      return false;
    case kServe: {
      std::string reason;
      // The file is read while the arguments are parsed, so an unreadable one ends the run as a
      // usage error before any device exists, and later changes to it are not served.
      if (!ReadWholeFile(std::string(text), settings.options.serve, reason)) {
        error = "cannot read " + std::string(text) + ": " + reason;
        return false;
      }
      break;
    }
    case kStore:
      settings.options.storePath = text;
      break;
    case kRegister: {
      auto port = k4950::serial::ParseComName(text);
      if (!port) {
        error =
            "--register takes a port name from COM1 to COM256, not \"" + std::string(text) + "\"";
        return false;
      }
      settings.options.comPort = *port;
      break;
    }
    case kPaced:
      // --paced and --fast set the same flag, so the last one on the command line wins.
      settings.options.paced = true;
      break;
    case kFast:
      settings.options.paced = false;
      break;
    case kEchoEvery:
      if (!count(number)) return false;
      // Checked before the cast, so that the value fits an int. With K = 3 the session echoes
      // probes 3, 6 and 9.
      if (number < 1 || number > 1'000'000) {
        error = "--echo-every takes a number from 1 to 1000000";
        return false;
      }
      settings.options.echoEvery = static_cast<int>(number);
      break;
    case kNoise:
      settings.options.noise = text;
      break;
    case kEchoDelay:
      if (!count(number)) return false;
      if (number > 10'000) {
        error = "--echo-delay takes a number of milliseconds from 0 to 10000";
        return false;
      }
      settings.options.echoDelay = std::chrono::milliseconds(number);
      break;
    case kNoiseAfter:
      settings.options.noiseAfter = text;
      break;
    case kListenAfter: {
      const auto seconds = ParseSeconds(text);
      // ParseSeconds accepts far more than a minute, so the range is checked here: "60" passes,
      // "60.001" is refused.
      if (!seconds || *seconds > std::chrono::seconds(60)) {
        error = "--listen-after takes a number of seconds from 0 to 60, such as 0.7";
        return false;
      }
      settings.options.listenAfter = *seconds;
      break;
    }
    case kBurstEvery:
      if (!count(number)) return false;
      // 0 must stay out: Session::Listening adds the period to its next reading time until that
      // passes the present, and with a period of 0 that loop would never end.
      if (number < 1 || number > 10'000) {
        error = "--burst-every takes a number of milliseconds from 1 to 10000";
        return false;
      }
      settings.options.burstEvery = std::chrono::milliseconds(number);
      break;
    case kSilent:
      settings.options.silent = true;
      break;
    case kStopAfter:
      if (!count(number)) return false;
      // 0 is a valid count and differs from an unset option: the upload then ends without a byte
      // of data.
      settings.options.stopAfter = number;
      break;
    case kHangUpAfter:
      if (!count(number)) return false;
      // If --stop-after is given as well, the smaller count limits the data and the hang-up still
      // follows.
      settings.options.hangUpAfter = number;
      break;
    case kHoldAfter:
      if (!count(number)) return false;
      settings.options.holdAfter = number;
      break;
    case kTiming:
      settings.timing = true;
      break;
    case ':':
      error = word + " needs a value";
      return false;
    default:  // '?'
      // optopt holds the option's value when a known long option got an unwanted "=value", and 0
      // for an unknown long one. An unknown short option sets it too, hence the test for "--":
      // "--fast=1" is told that it takes no value, "-x" that it is unknown.
      error = optopt != 0 && word.rfind("--", 0) == 0 ? word + " takes no value"
                                                      : "unknown option \"" + word + "\"";
      return false;
  }
  return true;
}

bool ParseArguments(int argc, char** argv, Settings& settings, std::string& error) {
  settings.options.paced = true;
  opterr = 0;  // the messages are our own
  for (;;) {
    // getopt_long moves optind past the option and its value, so the option's place is noted
    // first.
    const int at = optind;
    // '+' stops at the first argument that is not an option instead of reordering argv, which
    // keeps argv[at] the option just found; ':' makes a missing value come back as ':' rather than
    // '?'.
    const int option = getopt_long(argc, argv, "+:h", kOptions, nullptr);
    if (option == -1) break;
    // The option as it was typed, without a value given with "=".
    std::string word = argv[at];
    word = word.substr(0, word.find('='));
    if (!ApplyOption(option, word, optarg != nullptr ? optarg : "", settings, error)) return false;
  }
  if (optind < argc) {
    error = "unexpected argument \"" + std::string(argv[optind]) + "\"";
    return false;
  }
  return true;
}

// A time_point still at its default marks a step that did not happen, such as the first data byte
// of an upload cut to 0 bytes, and gives -1 instead of a meaningless span.
long long Micros(Timing::Clock::time_point from, Timing::Clock::time_point to) {
  if (from == Timing::Clock::time_point{} || to == Timing::Clock::time_point{}) return -1;
  return std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
}

// `at` on CLOCK_MONOTONIC, which every process on the machine shares: a
// benchmark sets what an instrument saw against its own clock and the
// other instruments'. -1 for a step that did not happen.
long long MonotonicMicros(Timing::Clock::time_point at) {
  if (at == Timing::Clock::time_point{}) return -1;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // The age of `at` is measured on its own clock and taken off the present on CLOCK_MONOTONIC, so
  // the two clocks need not share a zero. At 5 s and 250,000,000 ns, a step 1,000 microseconds old
  // gives 5,250,000 - 1,000 = 5,249,000.
  const auto since = Timing::Clock::now() - at;
  return static_cast<long long>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000 -
         std::chrono::duration_cast<std::chrono::microseconds>(since).count();
}

// Called back by the simulator for each transfer. The text is put together first and leaves in a
// single fputs, so a transfer's line and its timing line stay together.
void Report(const TransferReport& report, const Settings& settings) {
  const Timing& t = report.timing;
  std::ostringstream line;
  if (t.direction == Direction::Upload) {
    line << "sent " << t.bytes << " bytes";
    // Tested before `complete`, because a hang-up can follow a whole configuration too: with
    // --hang-up-after 5000 and a file of 3000 bytes, all 3000 are sent, `complete` is true and the
    // line still hangs up.
    if (settings.options.hangUpAfter) {
      line << ", then hung up";
    } else if (!report.complete) {
      line << ", then stopped";
    }
  } else if (!report.complete) {
    line << "download abandoned after " << t.bytes << " bytes";
  } else {
    line << "received " << t.bytes << " bytes";
    // The error comes first because the session fills in storedIn before it tries to write, so
    // after a failure both are set.
    if (!report.storeError.empty()) {
      line << ", not stored: " << report.storeError;
    } else if (!report.storedIn.empty()) {
      line << ", stored in " << report.storedIn;
    }
  }
  line << "\n";
  if (settings.timing) {
    // One line of key=value pairs, for benchmarks to parse; -1 marks a step
    // that did not happen.
    line << "timing direction=" << (t.direction == Direction::Upload ? "upload" : "download")
         << " bytes=" << t.bytes << " echo_to_command_us=" << Micros(t.fifthEcho, t.command)
         << " command_to_first_us=" << Micros(t.command, t.firstData)
         << " first_to_last_us=" << Micros(t.firstData, t.lastData)
         << " first_probe_mono_us=" << MonotonicMicros(t.firstProbe)
         << " command_mono_us=" << MonotonicMicros(t.command)
         << " last_mono_us=" << MonotonicMicros(t.lastData) << "\n";
  }
  std::fputs(line.str().c_str(), stderr);
}

}  // namespace

int main(int argc, char** argv) {
  // Before the pseudo-terminal is opened: with standard output closed, its
  // master would become standard output, and the device path printed on it
  // would reach the program under test as if the instrument had sent it.
  if (!k4950::os::EnsureStandardDescriptors()) {
    std::fprintf(stderr, "k4950-sim: a closed standard descriptor could not be opened: %s\n",
                 std::strerror(errno));
    return kRunError;
  }
  Settings settings;
  std::string error;
  if (!ParseArguments(argc, argv, settings, error)) {
    // ApplyOption leaves the error empty only for --help, which is no mistake: the text goes to
    // standard output.
    if (error.empty()) {
      std::fputs(kHelp, stdout);
      return 0;
    }
    std::fprintf(stderr, "k4950-sim: %s\nTry 'k4950-sim --help'.\n", error.c_str());
    return kUsageError;
  }

  // Blocked before the simulator's thread exists, so that it inherits the mask
  // and the signals reach sigwait below.
  sigset_t endSignals;
  sigemptyset(&endSignals);
  sigaddset(&endSignals, SIGINT);
  sigaddset(&endSignals, SIGTERM);
  // Taken in as well, so that closing the controlling terminal also ends the run through Stop
  // below.
  sigaddset(&endSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);

  Simulator simulator(settings.options);
  // Registered before Start, so that no transfer can come too early for it. The lambda refers to
  // `settings`, which is declared before the simulator and so outlives it.
  simulator.OnTransfer([&settings](const TransferReport& report) { Report(report, settings); });
  if (!simulator.Start(error)) {
    std::fprintf(stderr, "k4950-sim: %s\n", error.c_str());
    return kRunError;
  }
  std::printf("%s\n", simulator.DevicePath().c_str());
  // Standard output is buffered when it is a pipe or a file. Without the flush, a program waiting
  // for the path would not see it while this one sleeps in sigwait.
  std::fflush(stdout);

  int signal = 0;
  // A signal that came since the mask was set is still pending and is taken at once, so none is
  // lost during Start.
  sigwait(&endSignals, &signal);
  simulator.Stop();
  return 0;
}
