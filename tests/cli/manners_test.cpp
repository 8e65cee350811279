// How the command line talks: its option spellings, what -q and -v leave
// out or add, the backup's name and size when it completes, the data phase
// that stalls, and the detail of a refused port or file. The real program
// against the simulator on a pseudo-terminal.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>

#include "tests/fixtures/child_process.h"
#include "tests/fixtures/file_contents.h"
#include "tests/fixtures/sim_pty.h"

namespace k4950::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The path of the real program, set by the build. The tests compare its messages literally, so a
// changed word, space or line end in the program has to be changed here too.
const std::string kCli = K4950_CLI_PATH;

// The seconds of a trace line, "[    1.234] text": nothing if it has no stamp.
std::optional<double> Stamp(const std::string& line) {
  // For "[    1.234] text" the bracket is found at 10, so the number is the 9 characters "
  // 1.234", with its first digit at 4 and its point at 5. A line with nothing after the "] "
  // counts as having no stamp.
  const std::size_t close = line.find("] ");
  if (line.empty() || line[0] != '[' || close == std::string::npos || close + 2 >= line.size()) {
    return std::nullopt;
  }
  const std::string number = line.substr(1, close - 1);
  const std::size_t digits = number.find_first_not_of(' ');
  const std::size_t point = number.find('.');
  // Exactly three decimals are required: in the example 5 + 4 = 9, the length of the number.
  // Blanks may stand before the digits but not among them, and a sign is refused.
  if (digits == std::string::npos || point == std::string::npos || point + 4 != number.size() ||
      number.find_first_not_of("0123456789.", digits) != std::string::npos) {
    return std::nullopt;
  }
  return std::stod(number);
}

// Line ends are dropped, and a last line end does not add an empty line. Blank lines inside the
// text are kept, so in a trace they would be found to have no stamp.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class MannersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "k4950-manners-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Replaces {PORT}, {DIR} and {FILE} (the backup dir/unit.k4950).
  std::string Expand(std::string text, const std::string& port = "") const {
    // The first pair spells out its type because the braced ones after it take theirs from it.
    // Without a port, {PORT} is replaced by nothing.
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"{PORT}", port},
                                   {"{FILE}", (dir_ / "unit.k4950").string()},
                                   {"{DIR}", dir_.string()}}) {
      // The search starts again from the beginning after each replacement, so a value that
      // contained its own placeholder would keep this loop going for ever.
      for (std::size_t at; (at = text.find(from)) != std::string::npos;) {
        text.replace(at, from.size(), to);
      }
    }
    return text;
  }
  // Works on its own copy of the arguments, so the parameters of a case stay as written.
  std::vector<std::string> Expand(std::vector<std::string> args, const std::string& port) const {
    for (std::string& arg : args) arg = Expand(arg, port);
    return args;
  }
  fs::path dir_;
};

// Every way of writing the options means the same upload.
struct SpellingCase {
  const char* name;
  std::vector<std::string> args;
  friend void PrintTo(const SpellingCase& c, std::ostream* os) { *os << c.name; }
};

class OptionSpelling : public MannersTest, public ::testing::WithParamInterface<SpellingCase> {};

TEST_P(OptionSpelling, MeansTheSameUpload) {
  sim::Options options;
  options.serve = Configuration(100);
  SimPty sim(options);
  ASSERT_TRUE(sim.Started()) << sim.Error();
  const ChildResult result = RunChild(kCli, Expand(GetParam().args, sim.DevicePath()));
  EXPECT_EQ(result.status, 0) << result.err;
  // A missing file gives an empty optional, which equals no string. The right bytes under the
  // right name show that this spelling brought both the port and the file through.
  EXPECT_EQ(ReadFile(dir_ / "unit.k4950"), options.serve);
}

// In "-qvp" the first two letters are switches and the p takes the next argument as its value; in
// "-p{PORT}" the value follows in the same argument. The last case mixes the two long forms, "="
// and a space, in one command.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionSpelling,
    ::testing::Values(
        SpellingCase{"LongWithSpaces", {"upload", "--port", "{PORT}", "--file", "{FILE}"}},
        SpellingCase{"LongWithEquals", {"upload", "--port={PORT}", "--file={FILE}"}},
        SpellingCase{"Short", {"upload", "-p", "{PORT}", "-f", "{FILE}"}},
        SpellingCase{"ShortJoined", {"upload", "-p{PORT}", "-f{FILE}"}},
        SpellingCase{"ShortGrouped", {"upload", "-qvp", "{PORT}", "-f", "{FILE}"}},
        SpellingCase{"FileFirst", {"upload", "--file", "{FILE}", "-p", "{PORT}", "--quiet"}},
        SpellingCase{
            "Timeouts",
            {"upload", "-p", "{PORT}", "-f", "{FILE}", "--sync-timeout=5", "--data-timeout", "5"}}),
    [](const auto& info) { return std::string(info.param.name); });

// What each mode prints, for an upload and a download that complete.
struct OutputCase {
  const char* name;
  bool upload;
  std::vector<std::string> args;   // after the command
  std::string out;                 // exactly
  // Unset means that standard error is not compared as a whole, while "" means that it has to be
  // empty, as in the quiet cases.
  std::optional<std::string> err;  // exactly, when set
  std::vector<std::string> errHas;
  std::vector<std::string> errLacks;
  friend void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }
};

class Output : public MannersTest, public ::testing::WithParamInterface<OutputCase> {};

const char* const kReminder = "Check K4950 Mode: Ensure that";

TEST_P(Output, SaysWhatTheModeAsksFor) {
  const OutputCase& c = GetParam();
  const std::string config = Configuration(300);
  sim::Options options;
  options.serve = config;
  SimPty sim(options);
  ASSERT_TRUE(sim.Started()) << sim.Error();
  // A download needs the file to send. For an upload it must be absent, so that the bytes found at
  // the end are the ones that arrived.
  if (!c.upload) std::ofstream(dir_ / "unit.k4950", std::ios::binary) << config;

  std::vector<std::string> args = {c.upload ? "upload" : "download"};
  for (const std::string& arg : c.args) args.push_back(Expand(arg, sim.DevicePath()));
  // Relative names are taken in the test's folder.
  const auto previous = fs::current_path();
  // A child inherits the working directory, so it has to be changed before the program is started.
  // It belongs to the whole test process, hence the change back straight after the run, before any
  // check.
  fs::current_path(dir_);
  const ChildResult result = RunChild(kCli, args);
  // TearDown removes the folder; a process still standing in it could not ask for its current path
  // in the next test.
  fs::current_path(previous);

  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, Expand(c.out));
  // The exact texts are expanded without a port, so {PORT} would vanish from them. A text that
  // names the device belongs in errHas or errLacks, which are given it.
  if (c.err) {
    EXPECT_EQ(result.err, Expand(*c.err));
  }
  for (const std::string& text : c.errHas) {
    const std::string expected = Expand(text, sim.DevicePath());
    EXPECT_NE(result.err.find(expected), std::string::npos) << expected << "\n" << result.err;
  }
  for (const std::string& text : c.errLacks) {
    const std::string unwanted = Expand(text, sim.DevicePath());
    EXPECT_EQ(result.err.find(unwanted), std::string::npos) << unwanted << "\n" << result.err;
  }
  EXPECT_EQ(ReadFile(dir_ / "unit.k4950"), config);
}

// Configuration(300) makes the 304 bytes named in the results. The download's trace counts 305
// bytes sent after the command, one more than the file holds, so the two numbers are not meant to
// agree. QuietAndVerbose looks for "\nUploading..." with its line end in front, because the trace
// has the same word inside its line "] phase: Uploading...", which is allowed.
INSTANTIATE_TEST_SUITE_P(
    Cases, Output,
    ::testing::Values(
        OutputCase{"Upload",
                   true,
                   {"-p", "{PORT}", "-f", "{FILE}"},
                   "Upload Complete\n{FILE}: 304 bytes\n",
                   std::nullopt,
                   {kReminder, "Uploading..."},
                   {"Backup file:"}},
        OutputCase{"Download",
                   false,
                   {"-p", "{PORT}", "-f", "{FILE}"},
                   "Download Complete\n{FILE}: 304 bytes\n",
                   std::nullopt,
                   {kReminder, "Downloading..."},
                   {"Backup file:"}},
        // The name used is not the name typed: it is shown first.
        OutputCase{"RelativeName",
                   true,
                   {"-p", "{PORT}", "-f", "unit.k4950"},
                   "Upload Complete\n{FILE}: 304 bytes\n",
                   std::nullopt,
                   {"Backup file: {FILE}\nCheck K4950 Mode"},
                   {}},
        OutputCase{"ExtensionAdded",
                   false,
                   {"-p", "{PORT}", "-f", "{DIR}/unit"},
                   "Download Complete\n{FILE}: 304 bytes\n",
                   std::nullopt,
                   {"Backup file: {FILE}\n"},
                   {}},
        // Another file than the one typed: said even with -q.
        OutputCase{"ExtensionReplaced",
                   true,
                   {"-q", "-p", "{PORT}", "-f", "{DIR}/unit.txt"},
                   "Upload Complete\n{FILE}: 304 bytes\n",
                   "k4950: note: the backup file is {FILE}, not {DIR}/unit.txt: a backup's name "
                   "ends in .k4950\n",
                   {},
                   {}},
        // Only the result: not the reminder, the progress or the name used.
        OutputCase{"QuietUpload",
                   true,
                   {"-q", "-p", "{PORT}", "-f", "unit"},
                   "Upload Complete\n{FILE}: 304 bytes\n",
                   "",
                   {},
                   {}},
        OutputCase{"QuietDownload",
                   false,
                   {"--quiet", "-p", "{PORT}", "-f", "{FILE}"},
                   "Download Complete\n{FILE}: 304 bytes\n",
                   "",
                   {},
                   {}},
        OutputCase{
            "VerboseUpload",
            true,
            {"-v", "-p", "{PORT}", "-f", "unit"},
            "Upload Complete\n{FILE}: 304 bytes\n",
            std::nullopt,
            {"] command: upload, port {PORT}, file {FILE} (given as unit), sync time-out "
             "20 s, data time-out none\n",
             "] port: {PORT} is a device path, opened as given\n",
             "] link: line as the driver took it: 14400 baud in, 14400 out, 8 data bits, "
             "no parity, 1 stop bit, RTS/CTS off, XON/XOFF off, CLOCAL on, raw input, "
             "echo off",
             "] file: {FILE} opened for an upload", "] phase: synchronising\n",
             "] probe sent: 0x2e '.'\n", "] echo received: 0x2e '.'\n", "] phase: Uploading...\n",
             "] command sent: 0x55 'U'\n", "] data: 304 bytes received, 0 sent after the command\n",
             "] message 103: Upload Complete\n", "] port closed\n",
             "] end: completed, exit status 0\n", kReminder},
            {}},
        OutputCase{"VerboseDownload",
                   false,
                   {"--verbose", "-p", "{PORT}", "-f", "{FILE}"},
                   "Download Complete\n{FILE}: 304 bytes\n",
                   std::nullopt,
                   {"] probe sent: 0x2b '+'\n", "] echo received: 0x2b '+'\n",
                    "] command sent: 0x44 'D'\n",
                    "] data: 0 bytes received, 305 sent after the command\n"},
                   {}},
        // The trace without the chatter: every line of standard error is one.
        OutputCase{"QuietAndVerbose",
                   true,
                   {"-qv", "-p", "{PORT}", "-f", "{FILE}"},
                   "Upload Complete\n{FILE}: 304 bytes\n",
                   std::nullopt,
                   {"] end: completed, exit status 0\n"},
                   {kReminder, "\nUploading..."}}),
    [](const auto& info) { return std::string(info.param.name); });

// Every line of a trace begins with the seconds since the program began.
TEST_F(MannersTest, EveryTraceLineIsStamped) {
  SimPty sim;
  ASSERT_TRUE(sim.Started()) << sim.Error();
  // With -q beside -v the reminder and the progress stay out, so standard error holds trace lines
  // alone and none has to be skipped.
  const ChildResult result = RunChild(
      kCli, {"upload", "-qv", "-p", sim.DevicePath(), "-f", (dir_ / "unit.k4950").string()});
  EXPECT_EQ(result.status, 0) << result.err;
  const std::vector<std::string> lines = Lines(result.err);
  // Fatal, so that an empty or very short trace cannot pass by giving the loop nothing to check.
  ASSERT_GT(lines.size(), 10u);
  double last = 0;
  for (const std::string& line : lines) {
    const std::optional<double> seconds = Stamp(line);
    ASSERT_TRUE(seconds.has_value()) << line;
    // Equal stamps are allowed: they are printed to a thousandth of a second, and several lines
    // can fall within one.
    EXPECT_GE(*seconds, last) << line;
    last = *seconds;
  }
}

// A typed file that is not the one used is told so, with -q too, and a
// .partial file is pointed to the commands that look at one.
TEST_F(MannersTest, ATypedFileThatIsNotUsedIsToldSo) {
  // These two exist and gone.txt does not, which decides whether the note says "(which exists)".
  std::ofstream(dir_ / "b.txt") << "config####";
  std::ofstream(dir_ / "x.k4950.partial") << "conf";
  struct Case {
    const char* command;
    const char* typed;
    std::string note;  // the first line, exactly
    bool partial;
  };
  const std::string dir = dir_.string();
  // The last extension is replaced, whatever it is: b.txt becomes b.k4950, and x.k4950.partial
  // becomes x.k4950.k4950. The note gives the name used as a full path and the other as it was
  // typed. Only the .partial case expects the pointer to info and compare.
  for (const Case& c : {Case{"download", "b.txt",
                             "k4950: note: the backup file is " + dir +
                                 "/b.k4950, not b.txt (which exists): a "
                                 "backup's name ends in .k4950\n",
                             false},
                        Case{"verify", "b.txt",
                             "k4950: note: the backup file is " + dir +
                                 "/b.k4950, not b.txt (which exists): a "
                                 "backup's name ends in .k4950\n",
                             false},
                        Case{"download", "x.k4950.partial",
                             "k4950: note: the backup file is " + dir +
                                 "/x.k4950.k4950, not x.k4950.partial "
                                 "(which exists): a backup's name ends in .k4950\n",
                             true},
                        Case{"upload", "gone.txt",
                             "k4950: note: the backup file is " + dir +
                                 "/gone.k4950, not gone.txt: a backup's "
                                 "name ends in .k4950\n",
                             false}}) {
    const auto previous = fs::current_path();
    fs::current_path(dir_);
    // The port does not exist, so none of these runs can succeed or send anything, and the note
    // has to come first on standard error, before whatever error ends the run.
    const ChildResult result =
        RunChild(kCli, {c.command, "-q", "-p", "/dev/k4950-none", "-f", c.typed});
    fs::current_path(previous);
    EXPECT_EQ(result.err.substr(0, c.note.size()), c.note) << c.command << " " << result.err;
    EXPECT_EQ(result.err.find("info' and 'k4950 compare'") != std::string::npos, c.partial)
        << result.err;
    EXPECT_NE(result.status, 0);
  }
  // Neither typed file was touched.
  EXPECT_EQ(ReadFile(dir_ / "b.txt"), "config####");
  EXPECT_EQ(ReadFile(dir_ / "x.k4950.partial"), "conf");
}

// A name that names no file is not shown as the file used.
TEST_F(MannersTest, AFoldersNameIsNotShownAsTheBackup) {
  SimPty sim;
  ASSERT_TRUE(sim.Started()) << sim.Error();
  const auto previous = fs::current_path();
  fs::current_path(dir_);
  // The slash at the end leaves no file name to add an extension to. The command is not quiet, and
  // a relative name is normally shown in full, so it is the refusal that has to keep "Backup
  // file:" out.
  const ChildResult result = RunChild(kCli, {"upload", "-p", sim.DevicePath(), "-f", "sub/"});
  fs::current_path(previous);
  EXPECT_EQ(result.status, 5) << result.err;
  EXPECT_NE(result.err.find("Please specify a destination directory"), std::string::npos);
  EXPECT_EQ(result.err.find("Backup file:"), std::string::npos) << result.err;
}

// A port that cannot be opened: the trace has the system's error.
TEST_F(MannersTest, TheTraceOfAFailureHasTheSystemsError) {
  const ChildResult result =
      RunChild(kCli, {"upload", "-v", "-p", "/dev/k4950-none", "-f", "/tmp/x.k4950"});
  EXPECT_EQ(result.status, 4) << result.err;
  // 2 is ENOENT, the system's number for a missing file; the trace gives the number, its text and
  // the device.
  EXPECT_NE(result.err.find("] link: refused (error 2): No such file or directory: "
                            "/dev/k4950-none\n"),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("] end: the port could not be opened, exit status 4\n"),
            std::string::npos)
      << result.err;
}

// The data stop part-way: with --data-timeout the upload ends as a read
// failure and keeps what arrived, under the backup's name or beside it.
TEST_F(MannersTest, DataTimeoutEndsAStalledUploadAsAReadFailure) {
  sim::Options options;
  options.serve = Configuration(300);
  // The data stop after 120 of 304 bytes but the line stays open, unlike an instrument that hangs
  // up. Without the time-out nothing would tell the program to end.
  options.stopAfter = 120;
  SimPty sim(options);
  ASSERT_TRUE(sim.Started()) << sim.Error();
  const fs::path file = dir_ / "unit.k4950";
  const ChildResult result = RunChild(
      kCli, {"upload", "-p", sim.DevicePath(), "-f", file.string(), "--data-timeout", "0.3"}, 20s);
  EXPECT_EQ(result.status, 6) << result.err;
  EXPECT_NE(result.err.find("Serial Input Read Error\n"
                            "No data came from the instrument for 0.3 s."),
            std::string::npos)
      << result.err;
  EXPECT_EQ(result.out, "");
  fs::path partial = file;
  partial += ".partial";
  // Looks beside the backup first and then under its own name, since either place will do. If
  // neither file is there the result is empty and fails the comparison with the 120 bytes served.
  const std::string kept = ReadFile(partial).value_or(ReadFile(file).value_or(""));
  EXPECT_EQ(kept, options.serve.substr(0, 120));
  EXPECT_TRUE(sim.Sim().WaitUntil([](const sim::Simulator& s) { return s.PortOpens() == 0; }, 2s));
}

// Without a limit the upload waits; after 10 s a terminal says so, and how
// to stop it, which then stops it.
TEST_F(MannersTest, ATerminalIsToldThatNoDataComes) {
  sim::Options options;
  options.serve = Configuration(300);
  options.stopAfter = 50;
  SimPty sim(options);
  ASSERT_TRUE(sim.Started()) << sim.Error();
  ChildSetup setup;
  setup.terminal = true;
  ChildProcess child(kCli, {"upload", "-p", sim.DevicePath(), "-f", (dir_ / "unit.k4950").string()},
                     setup);
  ASSERT_TRUE(child.WaitForErr("Uploading... 50 bytes", 10s));
  // The notice needs 10 s without data, so this test takes at least that long, and the 20 s
  // allowed here leave room for a slow machine. The line before proves that data did arrive first.
  ASSERT_TRUE(child.WaitForErr("no data for 10 s, still waiting (Ctrl-C stops)", 20s));
  child.Signal(SIGINT);
  const ChildResult result = child.Wait(5s);
  EXPECT_EQ(result.status, 130) << result.err;
}

// On a terminal a message wraps at words to its width, and loses none of
// them; in a pipe it keeps its lines.
TEST_F(MannersTest, ATerminalHasMessagesWrappedToItsWidth) {
  // -q keeps the reminder out, which leaves the error message as the text to compare between the
  // two runs.
  const std::vector<std::string> args = {
      "upload", "-q", "-p", "/dev/k4950-no-such-device", "-f", (dir_ / "unit.k4950").string()};
  ChildSetup setup;
  setup.terminal = true;
  // Lines may be 29 characters long at most, one less than the width. The device name is a single
  // word of 25, so it still fits on a line.
  setup.terminalColumns = 30;
  ChildProcess child(kCli, args, setup);
  const ChildResult onTerminal = child.Wait(10s);
  const ChildResult inPipe = RunChild(kCli, args, 10s);
  EXPECT_EQ(onTerminal.status, 4) << onTerminal.err;
  EXPECT_EQ(inPipe.status, 4) << inPipe.err;

  std::string text = onTerminal.err;
  // A terminal sends each line end as "\r\n"; the "\r" would count towards the length of a line
  // and spoil the comparison.
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  std::istringstream lines(text);
  std::string joined;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 29u) << "\"" << line << "\" in\n" << text;
    // Each break is undone with one space, so a word that was split or lost, or a space too many,
    // shows up as a difference from the text in the pipe.
    joined += (joined.empty() ? "" : " ") + line;
  }
  std::string unwrapped = inPipe.err;
  // The piped text has line ends of its own, which become spaces too, and those at its end are
  // dropped: "a b\nc\n" turns into "a b c", just as the joined lines do.
  std::replace(unwrapped.begin(), unwrapped.end(), '\n', ' ');
  while (!unwrapped.empty() && unwrapped.back() == ' ') unwrapped.pop_back();
  EXPECT_EQ(joined, unwrapped);
  // Two empty texts would also be equal; this proves that there was a message.
  EXPECT_NE(inPipe.err.find("/dev/k4950-no-such-device"), std::string::npos) << inPipe.err;
}

// A download whose line stops taking bytes part-way (the instrument holds
// it, as a wedged USB adapter does): with --data-timeout it ends as a write
// failure that says how much of the file was sent; without it, a terminal
// is told after 10 s, and Ctrl-C stops it. The file is longer than the port
// sends ahead of the line, which a pseudo-terminal takes whole at once.
TEST_F(MannersTest, DataTimeoutEndsADownloadWhoseLineIsHeld) {
  sim::Options options;
  // The instrument stops taking bytes after 100, but the program can have handed more than that to
  // the port by then.
  options.holdAfter = 100;
  SimPty sim(options);
  ASSERT_TRUE(sim.Started()) << sim.Error();
  const fs::path file = dir_ / "unit.k4950";
  std::ofstream(file, std::ios::binary) << Configuration(2000);
  const ChildResult result = RunChild(
      kCli, {"download", "-p", sim.DevicePath(), "-f", file.string(), "--data-timeout", "0.3"},
      20s);
  EXPECT_EQ(result.status, 6) << result.err;
  EXPECT_NE(result.err.find("Serial Output Write Error\n"
                            "The instrument took nothing for 0.3 s"),
            std::string::npos)
      << result.err;
  // Looks for the sentence and not for a number, because how many bytes were handed over depends
  // on how much the system buffers.
  const std::size_t sent = result.err.find(" bytes were sent.");
  ASSERT_NE(sent, std::string::npos) << result.err;
  EXPECT_EQ(result.out, "");
}

// The counterpart of the stalled upload: here the program is the side that sends, yet the notice
// has the same words and Ctrl-C ends it with the same status. Like that test, it lasts at least 10
// s.
TEST_F(MannersTest, ATerminalIsToldThatAHeldDownloadTakesNoData) {
  sim::Options options;
  options.holdAfter = 50;
  SimPty sim(options);
  ASSERT_TRUE(sim.Started()) << sim.Error();
  const fs::path file = dir_ / "unit.k4950";
  std::ofstream(file, std::ios::binary) << Configuration(2000);
  ChildSetup setup;
  setup.terminal = true;
  ChildProcess child(kCli, {"download", "-p", sim.DevicePath(), "-f", file.string()}, setup);
  ASSERT_TRUE(child.WaitForErr("Downloading...", 10s));
  ASSERT_TRUE(child.WaitForErr("no data for 10 s, still waiting (Ctrl-C stops)", 20s));
  child.Signal(SIGINT);
  const ChildResult result = child.Wait(5s);
  EXPECT_EQ(result.status, 130) << result.err;
}

// A backup name that is not a file: what it is, and status 5.
struct KindCase {
  const char* name;
  // Puts something that is not a regular file at the backup's path and tells whether that worked.
  // It gets the folder as well, for a link that needs a target name there.
  std::function<bool(const fs::path& dir, const fs::path& file)> make;
  std::string detail;
  friend void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }
};

class NotAFile : public MannersTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(NotAFile, IsRefusedWithWhatItIs) {
  SimPty sim;
  ASSERT_TRUE(sim.Started()) << sim.Error();
  const fs::path file = dir_ / "unit.k4950";
  ASSERT_TRUE(GetParam().make(dir_, file));
  for (const char* command : {"upload", "download"}) {
    SCOPED_TRACE(command);
    const ChildResult result =
        RunChild(kCli, {command, "-p", sim.DevicePath(), "-f", file.string()});
    EXPECT_EQ(result.status, 5) << result.err;
    EXPECT_NE(result.err.find("File Could Not Be Opened!\nPlease verify filename is correct.\n" +
                              Expand(GetParam().detail) + "\n"),
              std::string::npos)
        << result.err;
    // The bare system errors for such a path would not tell the user what is wrong, so neither may
    // appear beside the explanation.
    EXPECT_EQ(result.err.find("File exists"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("Invalid argument"), std::string::npos) << result.err;
  }
  // Opening a dangling link for writing with permission to create would make its target, so the
  // link has to be recognised before any such open.
  EXPECT_FALSE(fs::exists(dir_ / "gone.k4950")) << "the dangling link's target was made";
}

// The FIFO has nobody at its other end, and a plain open of one waits for a partner, so the
// program has to find out what it is without hanging. The link to /dev/null must be followed: the
// message names the device behind it, not just the link.
INSTANTIATE_TEST_SUITE_P(
    Cases, NotAFile,
    ::testing::Values(
        KindCase{"DanglingLink",
                 [](const fs::path& d, const fs::path& f) {
                   return ::symlink((d / "gone.k4950").c_str(), f.c_str()) == 0;
                 },
                 "{FILE} is a symbolic link to {DIR}/gone.k4950, which does not exist"},
        KindCase{"Fifo",
                 [](const fs::path&, const fs::path& f) { return ::mkfifo(f.c_str(), 0600) == 0; },
                 "{FILE} is a FIFO (named pipe), not a file"},
        KindCase{"DevNull",
                 [](const fs::path&, const fs::path& f) {
                   return ::symlink("/dev/null", f.c_str()) == 0;
                 },
                 "{FILE} is a symbolic link to /dev/null, a character device, not a file"}),
    [](const auto& info) { return std::string(info.param.name); });

// A port the user may not open: its group, and what to do. Run as "nobody"
// with no groups, which needs root to arrange.
struct AccessCase {
  const char* name;
  const char* group;
  mode_t mode;
  std::string detail;  // {PORT} is the device
  friend void PrintTo(const AccessCase& c, std::ostream* os) { *os << c.name; }
};

class PortAccess : public MannersTest, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(PortAccess, SaysWhichGroupAndWhatToDo) {
  // Changing the device's owner and starting a program as another user both need root; elsewhere
  // the test is skipped and does not fail.
  if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) {
    GTEST_SKIP() << "needs root and setpriv to run the program as another user";
  }
  // The number of a group differs between systems, so it is looked up by name, and a system
  // without the group skips the case.
  const group* entry = ::getgrnam(GetParam().group);
  if (entry == nullptr) GTEST_SKIP() << "no group " << GetParam().group << " here";
  SimPty sim;
  ASSERT_TRUE(sim.Started()) << sim.Error();
  const std::string device = sim.DevicePath();
  ASSERT_EQ(::chown(device.c_str(), 0, entry->gr_gid), 0);
  ASSERT_EQ(::chmod(device.c_str(), GetParam().mode), 0);

  // setpriv changes the user and then runs the program in its place, so the status is the
  // program's own. Root's further groups are cleared because one of them could open the port after
  // all. The backup is named in /tmp and not in the test's folder, which mkdtemp makes accessible
  // to its owner alone, here root.
  const ChildResult result =
      RunChild("/usr/bin/setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups", kCli,
                                    "upload", "-p", device, "-f", "/tmp/k4950-none.k4950"});
  EXPECT_EQ(result.status, 4) << result.err;
  EXPECT_NE(result.err.find("Unable to open Comm Port\nPermission denied: " +
                            Expand(GetParam().detail, device) + "\n"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(sim.Sim().Received(), "");
}

// Mode 0660 lets the group read and write, so joining it solves the problem and the message gives
// the command. Mode 0620 lets the group write but not read, so joining would not open the port for
// both, and the message must not suggest it. The user and the group in the texts come from
// setpriv's options and the chown above.
INSTANTIATE_TEST_SUITE_P(
    Cases, PortAccess,
    ::testing::Values(AccessCase{"Dialout", "dialout", 0660,
                                 "{PORT} (crw-rw---- root:dialout) is open to group 'dialout', "
                                 "which nobody is not in: run 'sudo usermod -aG dialout nobody', "
                                 "then log out and in again"},
                      // A terminal's own mode: no group helps, and none is advised.
                      AccessCase{"TerminalGroup", "tty", 0620,
                                 "{PORT} (crw--w---- root:tty) is open to its owner root only, "
                                 "and no group membership helps: the administrator can give a "
                                 "group access (a udev rule)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace k4950::testing
