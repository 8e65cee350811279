// The command line as a process among others: started with standard
// descriptors closed or on pipes nobody reads, stopped by the signals of a
// terminal, and given bad arguments. The real program against the simulator
// on a pseudo-terminal.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>

#include "tests/fixtures/child_process.h"
#include "tests/fixtures/file_contents.h"
#include "tests/fixtures/sim_pty.h"

namespace k4950::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the built program as a child process and judges it from outside: by its exit status, its
// output, the file it leaves and the bytes the simulated instrument received. ProcessTest gives
// each transfer case a scratch directory, and Prepare turns a direction and a running simulator
// into arguments, so the simulator has to be started first. StartedWith and StoppedBy cross both
// directions with a table of cases. The command-line cases need no simulator, because they end at
// the arguments or at a port that does not exist.
const std::string kCli = K4950_CLI_PATH;

// Named from the instrument's side: an upload brings its configuration into the file, a download
// sends the file to it.
enum class Direction { Upload, Download };

class ProcessTest : public ::testing::Test {
 protected:
  // Each test gets a directory of its own, so cases running at the same time do not share a file.
  // mkdtemp replaces the X's in the string itself, which is why it is given a writable buffer.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "k4950-process-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    file_ = dir_ / "unit.k4950";
  }
  void TearDown() override {
    // With an error code given, remove_all reports a failure there instead of throwing out of the
    // tear-down.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The instrument serves `config`; a download sends it from the file.
  std::vector<std::string> Prepare(Direction direction, const std::string& config,
                                   const SimPty& sim) {
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the child starts. For an upload no file is made, and whatever is found there later
    // was written by the program.
    if (direction == Direction::Download) std::ofstream(file_, std::ios::binary) << config;
    return {direction == Direction::Upload ? "upload" : "download", "--port", sim.DevicePath(),
            "--file", file_.string()};
  }

  fs::path dir_;
  fs::path file_;
};

// First part of a test's name, as in "UploadCtrlC".
std::string DirectionName(Direction direction) {
  return direction == Direction::Upload ? "Upload" : "Download";
}

// Started with standard descriptors closed or on broken pipes: nothing the
// program prints reaches the port or the backup, and nothing it fails to
// print changes its exit status.
struct Start {
  // Also ends the test's name, so it must be unique in the table and hold letters and digits only.
  const char* name;
  // Descriptor numbers: 0 standard input, 1 standard output, 2 standard error.
  std::vector<int> closed;
  // Descriptors that are open for writing but whose reader has gone, so that a write fails or
  // raises SIGPIPE.
  std::vector<int> brokenPipes;
  // GoogleTest finds this by argument lookup and prints the name in place of the raw bytes of the
  // struct.
  friend void PrintTo(const Start& s, std::ostream* os) { *os << s.name; }
};

// A closed descriptor is a danger because open takes the lowest free number. With 1 closed, the
// port or the file could become descriptor 1, and text meant for standard output would go into it;
// with 0, 1 and 2 closed, the first three things opened would take those places.
const Start kStarts[] = {
    {"StdinClosed", {0}, {}},          {"StdoutClosed", {1}, {}},
    {"StderrClosed", {2}, {}},         {"StdoutAndStderrClosed", {1, 2}, {}},
    {"AllThreeClosed", {0, 1, 2}, {}}, {"StdoutReaderGone", {}, {1}},  // `| true`
    {"StderrReaderGone", {}, {2}},  // `2>&1 >/dev/null | head -c 0`
    {"BothReadersGone", {}, {1, 2}},
};

class StartedWith : public ProcessTest,
                    public ::testing::WithParamInterface<std::tuple<Direction, Start>> {};

TEST_P(StartedWith, OnlyTheConfigurationCrossesAndTheStatusIsTheTransfers) {
  const auto& [direction, start] = GetParam();
  sim::Options options;
  const std::string config = Configuration(1000);
  // Used by an upload. A download stores its own data in the instrument, and both directions can
  // then be compared with the same text.
  options.serve = config;
  SimPty sim(options);
  ASSERT_TRUE(sim.Started()) << sim.Error();

  ChildSetup setup;
  setup.closed = start.closed;
  setup.brokenPipes = start.brokenPipes;
  const ChildResult result = RunChild(kCli, Prepare(direction, config, sim), setup);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 0) << result.err;
  if (direction == Direction::Upload) {
    EXPECT_EQ(ReadFile(file_), config);
  } else {
    // The child can exit before the simulator has dealt with the last bytes, so the count is
    // waited for and not read once.
    EXPECT_TRUE(
        sim.Sim().WaitUntil([](const sim::Simulator& s) { return s.Downloads() == 1; }, 5s));
    // The closing '#' is added on the line and is not part of the file, which is compared without
    // it below.
    EXPECT_EQ(sim.Sim().Stored(), config + "#");
    EXPECT_EQ(ReadFile(file_), config);
  }
  // The instrument saw probes, the one command and, for a download, the
  // configuration: no text of the program's.
  const std::string received = sim.Sim().Received();
  // Probes come first, '.' for an upload and '+' for a download, and their number depends on
  // timing. The first other byte is the command: in "..U" it is at index 2, and the rest from
  // there must be exactly "U". Program text sent to the port would show up either before the
  // command or after it.
  const std::size_t command =
      received.find_first_not_of(direction == Direction::Upload ? '.' : '+');
  ASSERT_NE(command, std::string::npos);
  EXPECT_EQ(received.substr(command),
            direction == Direction::Upload ? std::string("U") : "D" + config + "#");
  // The simulator notices the closing of the port some time after the child has ended, hence the
  // wait.
  EXPECT_TRUE(sim.Sim().WaitUntil([](const sim::Simulator& s) { return s.PortOpens() == 0; }, 2s));
}

// Two directions by eight ways to start: 16 tests.
INSTANTIATE_TEST_SUITE_P(Descriptors, StartedWith,
                         ::testing::Combine(::testing::Values(Direction::Upload,
                                                              Direction::Download),
                                            ::testing::ValuesIn(kStarts)),
                         [](const auto& info) {
                           return DirectionName(std::get<0>(info.param)) +
                                  std::get<1>(info.param).name;
                         });

// Stopped from outside mid-transfer: by a signal, or by the terminal going
// away (its window closed, the connection to it lost).
enum class Stop { Interrupt, Terminate, CloseTerminal };

// One way to stop a transfer and what should come of it. The expected status and whether the
// transfer completes depend on the signals ignored at the start as well as on the stop.
struct StopCase {
  const char* name;
  Stop stop;
  // A signal ignored when a program is started stays ignored across exec, which is how nohup
  // works; the child setup reproduces that state.
  std::vector<int> ignoredSignals;  // at the start
  int status;
  bool completes;  // the stop is not one: the transfer goes on to its end
  friend void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }
};

// 130 is the shell's number for an end by SIGINT, 128 + 2. The program gives it for SIGTERM and
// the hang-up too, where the shell's rule would make 143 and 129. Under nohup the hang-up must
// stay ignored, so the transfer completes with status 0.
const StopCase kStops[] = {
    {"CtrlC", Stop::Interrupt, {}, 130, false},
    {"Sigterm", Stop::Terminate, {}, 130, false},
    {"TerminalClosed", Stop::CloseTerminal, {}, 130, false},
    // nohup: the hang-up was ignored when the program started.
    {"TerminalClosedUnderNohup", Stop::CloseTerminal, {SIGHUP}, 0, true},
};

class StoppedBy : public ProcessTest,
                  public ::testing::WithParamInterface<std::tuple<Direction, StopCase>> {};

TEST_P(StoppedBy, TheTransferEndsCleanlyAndThePortIsReleased) {
  const auto& [direction, stop] = GetParam();
  // Some 3 s at the line's rate either way.
  const std::string config = Configuration(4000);
  sim::Options options;
  options.serve = config;
  // At the line's rate the transfer lasts long enough for the stop to arrive in the middle;
  // unpaced, it could be over before the signal is sent.
  options.paced = true;
  SimPty sim(options);
  ASSERT_TRUE(sim.Started()) << sim.Error();

  ChildSetup setup;
  setup.ignoredSignals = stop.ignoredSignals;
  // The child gets a terminal just for the case that takes it away again.
  setup.terminal = stop.stop == Stop::CloseTerminal;
  ChildProcess child(kCli, Prepare(direction, config, sim), setup);
  // The progress text shows that the transfer has begun. A stop sent sooner could hit the program
  // while it is still starting.
  ASSERT_TRUE(
      child.WaitForErr(direction == Direction::Upload ? "Uploading..." : "Downloading...", 10s));
  if (direction == Direction::Download) {
    // Well into the data.
    ASSERT_TRUE(sim.Sim().WaitUntil(
        [](const sim::Simulator& s) {
          // The probes before the command are '+', so the first 'D' is the command itself. The
          // count includes it: after five probes it is at index 5 and the wait ends at 306 bytes,
          // with the command and 300 bytes of the configuration received.
          const std::string received = s.Received();
          const std::size_t command = received.find('D');
          return command != std::string::npos && received.size() - command > 300;
        },
        10s));
  }
  switch (stop.stop) {
    case Stop::Interrupt:
      child.Signal(SIGINT);
      break;
    case Stop::Terminate:
      child.Signal(SIGTERM);
      break;
    case Stop::CloseTerminal:
      child.HangUpTerminal();
      break;
  }
  // The case that goes on needs time for the whole transfer; a real stop has to end the program
  // within 3 s.
  const ChildResult result = child.Wait(stop.completes ? 20s : 3s);
  EXPECT_FALSE(result.timedOut) << "the program did not end";
  EXPECT_EQ(result.status, stop.status) << result.err;
  EXPECT_TRUE(sim.Sim().WaitUntil([](const sim::Simulator& s) { return s.PortOpens() == 0; }, 2s));

  if (direction == Direction::Download) {
    // Holds for both outcomes, since a download just reads its file.
    EXPECT_EQ(ReadFile(file_), config) << "the backup sent is never changed";
    if (stop.completes) {
      EXPECT_TRUE(
          sim.Sim().WaitUntil([](const sim::Simulator& s) { return s.Downloads() == 1; }, 5s));
      EXPECT_EQ(sim.Sim().Stored(), config + "#");
    } else {
      EXPECT_EQ(sim.Sim().Downloads(), 0) << "the instrument took a stopped download as whole";
    }
  } else if (stop.completes) {
    EXPECT_EQ(ReadFile(file_), config);
  } else {
    // What a Stop keeps, under the final name or beside it, is what arrived
    // (the file rules of a Stop have tests of their own).
    fs::path partial = file_;
    // += joins the text to the name with no separator, giving unit.k4950.partial beside the file;
    // /= would name something inside it.
    partial += ".partial";
    // The partial file is taken first. If it exists but cannot be read it counts as empty, and the
    // final name is tried when there is no partial file. With neither, the result is empty, which
    // the checks below accept: a stop may come before any data.
    const std::string kept =
        ReadFile(partial).value_or(fs::exists(partial) ? "" : ReadFile(file_).value_or(""));
    EXPECT_LT(kept.size(), config.size());
    // Compares as many leading bytes of the configuration as were kept, so the kept text has to be
    // a prefix of it; for an empty one this holds trivially.
    EXPECT_EQ(config.compare(0, kept.size(), kept), 0) << "the kept file is not what arrived";
  }
}

// Two directions by four stops: 8 tests.
INSTANTIATE_TEST_SUITE_P(Signals, StoppedBy,
                         ::testing::Combine(::testing::Values(Direction::Upload,
                                                              Direction::Download),
                                            ::testing::ValuesIn(kStops)),
                         [](const auto& info) {
                           return DirectionName(std::get<0>(info.param)) +
                                  std::get<1>(info.param).name;
                         });

// A bad command line: one line that says what is wrong, a pointer to the
// help, status 2, and nothing opened. The port named does not exist: a
// command line taken as good would end with status 4 instead.
struct UsageCase {
  // Names the case in the test list and in failure messages.
  const char* name;
  std::vector<std::string> args;
  // The message without the "k4950: " before it and the line about the help after it, which the
  // test adds.
  std::string problem;
  friend void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }
};

class BadCommandLine : public ::testing::TestWithParam<UsageCase> {};

// Standard error is compared whole, so a second complaint or a stray progress line fails the case.
// Standard output must stay empty, as a script may be reading it.
TEST_P(BadCommandLine, SaysWhatIsWrongInOneLineAndPointsToTheHelp) {
  const ChildResult result = RunChild(kCli, GetParam().args);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "k4950: " + GetParam().problem + "\nTry 'k4950 --help' for more information.\n");
}

// A complete command line with the words under test at its end, so any complaint is due to those
// words. Being last also lets a case leave out an option's value, as with a final "-p".
std::vector<std::string> Upload(std::vector<std::string> more) {
  std::vector<std::string> args{"upload", "--port", "/dev/k4950-none", "--file", "/tmp/x.k4950"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Upload already names one port, so a case that adds another reaches this message. It shows that a
// repeated --port is accepted as such and that the single output file is what is wrong.
const std::string kSeveralUploadsOneFile =
    "an upload on several ports needs {port} or {n} in --file, so that each port has a file of "
    "its own";

// Spelled with the short options, so the port cases cover -p and -f too.
std::vector<std::string> Download(const std::string& port) {
  return {"download", "-p", port, "-f", "/tmp/x.k4950"};
}

// The text is quoted exactly as it was typed, which keeps the leading space of " COM12" visible in
// the message.
std::string NotAPortName(const std::string& text) {
  return "\"" + text +
         "\" is not a port name (COM1 to COM256, an absolute device path, rfc2217://HOST:PORT or "
         "socket://HOST:PORT)";
}

std::vector<std::string> WithTimeout(const std::string& seconds) {
  return Upload({"--sync-timeout", seconds});
}

// The value is repeated as typed and not as the number read from it: "1e999", too large for a
// double, is shown unchanged.
std::string BadTimeout(const std::string& seconds) {
  return "--sync-timeout needs a number of seconds from 0.001 to 86400, not '" + seconds + "'";
}

// The lower limit applies to the value as typed, before any rounding to milliseconds: 0.0005 s is
// half a millisecond and 0.000999 s would round to 1 ms, yet both are refused. At the other end
// 86400 s is a day, 24 * 60 * 60, and half a second more is too much. An option in a group is
// named by itself, so "-qx" complains of '-x', and "--speed=9600" is reported without its value.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadCommandLine,
    ::testing::Values(
        UsageCase{"NoCommand",
                  {},
                  "a command is required: upload, download, verify, info, compare or ports"},
        UsageCase{"UnknownCommand", {"backup"}, "unknown command 'backup'"},
        UsageCase{"UnknownOptionFirst", {"--speed"}, "unknown option '--speed'"},
        UsageCase{
            "TransferOptionFirst",
            {"--verbose", "upload"},
            "--verbose is an option of upload, download and verify: give it after the command"},
        UsageCase{"UnknownOption", Upload({"--speed=9600"}), "unknown option '--speed'"},
        UsageCase{"UnknownShortOption", Upload({"-x"}), "unknown option '-x'"},
        UsageCase{"UnknownShortOptionInAGroup", Upload({"-qx"}), "unknown option '-x'"},
        UsageCase{"ShortOptionWithoutValue", Upload({"-p"}), "-p needs a value"},
        // Several ports are one run; each upload needs a file of its own.
        UsageCase{"PortTwiceShort", Upload({"-pCOM2"}), kSeveralUploadsOneFile},
        UsageCase{"QuietWithAValue", Upload({"--quiet=yes"}), "--quiet takes no value"},
        UsageCase{"DataTimeoutTwice", Upload({"--data-timeout=5", "--data-timeout", "6"}),
                  "--data-timeout is given more than once"},
        UsageCase{"DataTimeoutNotANumber", Upload({"--data-timeout", "long"}),
                  "--data-timeout needs a number of seconds from 0.001 to 86400, not 'long'"},
        UsageCase{"StrayArgument", Upload({"extra"}), "unexpected argument 'extra'"},
        UsageCase{"PortTwice", Upload({"--port", "COM2"}), kSeveralUploadsOneFile},
        UsageCase{"FileTwice", Upload({"--file=/tmp/y.k4950"}), "--file is given more than once"},
        UsageCase{"TimeoutTwice", Upload({"--sync-timeout", "5", "--sync-timeout", "6"}),
                  "--sync-timeout is given more than once"},
        UsageCase{"TimeoutWithoutValue", Upload({"--sync-timeout"}),
                  "--sync-timeout needs a value"},
        UsageCase{"PortEmpty", {"download", "--port=", "--file", "/tmp/x"}, "--port needs a value"},
        UsageCase{"NoPort", {"upload", "--file", "/tmp/x"}, "--port is required"},
        UsageCase{"NoFile", {"download", "--port", "COM1"}, "--file is required"},
        UsageCase{"HelpWithAValue", Upload({"--help=all"}), "--help takes no value"},
        UsageCase{"PortsWithAnArgument", {"ports", "COM1"}, "ports takes no arguments"},
        UsageCase{"InfoWithoutAFile", {"info"}, "info needs a FILE"},
        UsageCase{"InfoWithAnOption", {"info", "--all", "a.k4950"}, "unknown option '--all'"},
        UsageCase{"CompareOneFile", {"compare", "a.k4950"}, "compare needs two files, A and B"},
        UsageCase{
            "CompareThreeFiles", {"compare", "a", "b", "c"}, "compare needs two files, A and B"},
        UsageCase{"VerifyWithoutAFile", {"verify", "-p", "COM1"}, "--file is required"},
        UsageCase{"VerifyWithoutAPort", {"verify", "-f", "/tmp/x"}, "--port is required"},
        UsageCase{"PortComZero", Download("COM0"), NotAPortName("COM0")},
        UsageCase{"PortComTooHigh", Download("COM257"), NotAPortName("COM257")},
        UsageCase{"PortComLeadingZero", Download("COM012"), NotAPortName("COM012")},
        UsageCase{"PortComLeadingSpace", Download(" COM12"), NotAPortName(" COM12")},
        UsageCase{"PortRelativePath", Download("ttyUSB0"), NotAPortName("ttyUSB0")},
        // Told before any other port is looked at.
        UsageCase{"PortBadAfterAGoodOne",
                  {"verify", "-p", "COM1", "-p", "COMX", "-f", "/tmp/x.k4950"},
                  NotAPortName("COMX")},
        UsageCase{"PortInTwoCases",
                  {"download", "-p", "COM12", "-p", "com12", "-f", "/tmp/x.k4950"},
                  "COM12 is given twice"},
        UsageCase{"TimeoutRoundsToZero", WithTimeout("0.0004"), BadTimeout("0.0004")},
        UsageCase{"TimeoutBelowAMillisecond", WithTimeout("0.0005"), BadTimeout("0.0005")},
        UsageCase{"TimeoutJustBelowAMillisecond", WithTimeout("0.000999"), BadTimeout("0.000999")},
        UsageCase{"TimeoutZero", WithTimeout("0"), BadTimeout("0")},
        UsageCase{"TimeoutNegative", WithTimeout("-1"), BadTimeout("-1")},
        UsageCase{"TimeoutNotANumber", WithTimeout("soon"), BadTimeout("soon")},
        UsageCase{"TimeoutWithAUnit", WithTimeout("5s"), BadTimeout("5s")},
        UsageCase{"TimeoutNotFinite", WithTimeout("inf"), BadTimeout("inf")},
        UsageCase{"TimeoutNotANumberAtAll", WithTimeout("nan"), BadTimeout("nan")},
        UsageCase{"TimeoutOutOfRange", WithTimeout("1e999"), BadTimeout("1e999")},
        UsageCase{"TimeoutOverADay", WithTimeout("86400.5"), BadTimeout("86400.5")}),
    [](const auto& info) { return std::string(info.param.name); });

// The limits themselves are good: the command goes on to the port.
class GoodTimeout : public ::testing::TestWithParam<const char*> {};

// Status 4 and the message about the port show that the arguments were accepted, since a refused
// timeout would have ended with status 2 before the port was tried.
TEST_P(GoodTimeout, IsTaken) {
  const ChildResult result = RunChild(kCli, WithTimeout(GetParam()));
  EXPECT_EQ(result.status, 4) << result.err;
  EXPECT_NE(result.err.find("Unable to open Comm Port"), std::string::npos) << result.err;
}

// Both limits are included in the range. 0.0014 is 1.4 ms: a value need not be a whole number of
// milliseconds, as long as it is not below one.
INSTANTIATE_TEST_SUITE_P(Limits, GoodTimeout, ::testing::Values("0.001", "0.0014", "86400"));

TEST(Help, ShortOptionsOfHelpAndVersion) {
  // The same answer is expected with a command in front, although "upload -h" lacks the required
  // port and file: asking for help comes before the check for what is missing.
  for (const auto& args : std::vector<std::vector<std::string>>{{"-h"}, {"upload", "-h"}}) {
    const ChildResult help = RunChild(kCli, args);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("-q, --quiet"), std::string::npos) << help.out;
  }
  // As with the help, "download -V" prints the version without asking for a port.
  for (const auto& args : std::vector<std::vector<std::string>>{{"-V"}, {"download", "-V"}}) {
    const ChildResult version = RunChild(kCli, args);
    EXPECT_EQ(version.status, 0);
    // K4950_VERSION is a string literal joined with its neighbours when compiled. The comparison
    // is exact, so the version must be the one line printed.
    EXPECT_EQ(version.out, "k4950 " K4950_VERSION "\n");
  }
}

// --file is missing here and status 0 is still expected, so --help has to win over the check for
// required options even after other options were read.
TEST(Help, IsAvailableFromATransferCommandToo) {
  const ChildResult help = RunChild(kCli, {"upload", "--port", "COM1", "--help"});
  EXPECT_EQ(help.status, 0);
  // Ties the help text to the behaviour tested above, where each of these three ways to stop a
  // transfer ends with 130.
  EXPECT_NE(help.out.find("130 stopped by Ctrl-C, SIGTERM or SIGHUP"), std::string::npos)
      << help.out;
}

}  // namespace
}  // namespace k4950::testing
