// The command line end to end: the real program, the real POSIX link, and
// the simulator on a pseudo-terminal.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "backup/upload_names.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/sim_pty.h"

namespace k4950::testing {
namespace {

using namespace std::chrono_literals;

// Runs the built program as a child process against a simulated instrument and checks three
// things: the exit status, the exact words on each output stream, and the files left behind. The
// tests share a fixture that gives each one its own scratch folder. A test configures and starts
// the simulator first, since its device path goes into the child's arguments, then runs the child
// and inspects the folder. Runs that can be checked at their end use RunChild; those that must be
// disturbed midway hold a ChildProcess, wait for its progress message and then act. A
// parameterized suite covers refusals and failures, one row each.
const std::string kCli = K4950_CLI_PATH;

// Binary mode keeps carriage returns and control bytes exact. A file that cannot be opened reads
// as an empty string, so a missing file and an empty one look the same here.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& content) {
  // The temporary stream closes at the end of this statement, so the content is on file before a
  // child is started. Earlier content is replaced.
  std::ofstream(path, std::ios::binary) << content;
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart and the test name keeps tests apart. A
    // parameterized test's name contains a slash, as in
    // "ReportsOnStandardErrorWithItsStatus/NoCommand", so the path may be two levels deep and
    // needs create_directories.
    dir_ = std::filesystem::temp_directory_path() /
           ("k4950-cli-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what a run that ended early under the same process id may have left.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
};

TEST_F(CliTest, UploadThenDownloadRoundTrips) {
  sim::Options options;
  // The explicit length 8 keeps the leading zero byte, which would otherwise end the string at
  // once. The bytes include 0x11 and 0x13 (XON and XOFF) and CR LF, which a terminal left in its
  // usual mode would swallow or translate. The "##" before "x" must not be taken for the end
  // marker; "####" is, and "trailing" must be dropped: 8 + 6 + 4 = 18 bytes.
  options.serve = std::string("\x00\x11\x13\r\n##x", 8) + "config####trailing";
  SimPty sim(options);
  ASSERT_TRUE(sim.Started()) << sim.Error();
  const std::string file = (dir_ / "unit.k4950").string();

  const ChildResult up = RunChild(kCli, {"upload", "--port", sim.DevicePath(), "--file", file});
  EXPECT_EQ(up.status, 0) << up.err;
  EXPECT_EQ(up.out, "Upload Complete\n" + file + ": 18 bytes\n");
  EXPECT_NE(up.err.find("Check K4950 Mode"), std::string::npos);
  const std::string backup = ReadFile(file);
  EXPECT_EQ(backup, std::string("\x00\x11\x13\r\n##x", 8) + "config####");

  const ChildResult down = RunChild(kCli, {"download", "--port", sim.DevicePath(), "--file", file});
  EXPECT_EQ(down.status, 0) << down.err;
  EXPECT_EQ(down.out, "Download Complete\n" + file + ": 18 bytes\n");
  // The child may exit before the simulator has counted the download, so its state is polled
  // before Stored() is read.
  ASSERT_TRUE(sim.Sim().WaitUntil([](const sim::Simulator& s) { return s.Downloads() == 1; }, 2s));
  // The instrument receives one '#' more than the file holds: five at the end, where the backup
  // has four.
  EXPECT_EQ(sim.Sim().Stored(), backup + "#");
  EXPECT_EQ(ReadFile(file), backup);
}

TEST_F(CliTest, RelativeFileIsResolvedAgainstTheCurrentDirectory) {
  SimPty sim;
  ASSERT_TRUE(sim.Started()) << sim.Error();
  const auto previous = std::filesystem::current_path();
  // The child inherits this process's working directory. It is put back straight after the run,
  // before any check, so that later tests don't start in a removed folder.
  std::filesystem::current_path(dir_);
  const ChildResult up =
      RunChild(kCli, {"upload", "--port", sim.DevicePath(), "--file", "rel.txt"});
  std::filesystem::current_path(previous);
  EXPECT_EQ(up.status, 0) << up.err;
  // The extension given is replaced, not added to: "rel.txt" becomes "rel.k4950".
  EXPECT_TRUE(std::filesystem::exists(dir_ / "rel.k4950"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "rel.txt"));
}

// One row of the failure suite. The errText need only occur somewhere in standard error, while
// status must match exactly.
struct FailureCase {
  const char* name;
  std::vector<std::string> args;  // {PORT} and {FILE} are replaced
  std::string fileContent;        // written to {FILE} first unless empty
  bool silent;
  int status;
  std::string errText;
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class CliFailureTest : public CliTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CliFailureTest, ReportsOnStandardErrorWithItsStatus) {
  sim::Options options;
  options.silent = GetParam().silent;
  SimPty sim(options);
  ASSERT_TRUE(sim.Started()) << sim.Error();
  const std::string file = (dir_ / "f.k4950").string();
  if (!GetParam().fileContent.empty()) WriteFile(file, GetParam().fileContent);
  std::vector<std::string> args = GetParam().args;
  // Rows are built before a simulator or folder exists, so these values are filled in here. Only a
  // whole argument is replaced, not a placeholder inside a longer one.
  for (std::string& arg : args) {
    if (arg == "{PORT}") arg = sim.DevicePath();
    if (arg == "{FILE}") arg = file;
    if (arg == "{DIR}/") arg = dir_.string() + "/";
  }

  const ChildResult result = RunChild(kCli, args);
  EXPECT_EQ(result.status, GetParam().status) << result.err;
  EXPECT_NE(result.err.find(GetParam().errText), std::string::npos) << result.err;
  EXPECT_EQ(result.out, "");
  // A row that starts with a file also proves that the failure left it byte for byte as it was.
  if (!GetParam().fileContent.empty()) {
    EXPECT_EQ(ReadFile(file), GetParam().fileContent);
  }
  // This is the name an empty file name plus the extension would give, as might come of the
  // "{DIR}/" row.
  EXPECT_FALSE(std::filesystem::exists(dir_ / ".k4950"));
}

// The statuses group the failures: 2 for a bad command line, 3 for an instrument that stays
// silent, 4 for a port that cannot be set up, 5 for a file that is refused. The backup rows
// bracket the end marker: "abc##" has too few, "abc#####" one too many, and "abc####x" has four
// but not at the end.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliFailureTest,
    ::testing::Values(
        FailureCase{"NoCommand", {}, "", false, 2, "a command is required"},
        FailureCase{
            "MissingFile", {"upload", "--port", "{PORT}"}, "", false, 2, "--file is required"},
        FailureCase{"BadTimeout",
                    {"upload", "--port", "{PORT}", "--file", "{FILE}", "--sync-timeout", "x"},
                    "",
                    false,
                    2,
                    "--sync-timeout"},
        FailureCase{"BadComName",
                    {"upload", "--port", "COM0", "--file", "{FILE}"},
                    "",
                    false,
                    2,
                    "\"COM0\" is not a port name"},
        FailureCase{"NotATerminal",
                    {"upload", "--port", "/dev/null", "--file", "{FILE}"},
                    "",
                    false,
                    4,
                    "Error in GetCommState"},
        FailureCase{"SilentInstrument",
                    {"upload", "--port", "{PORT}", "--file", "{FILE}", "--sync-timeout", "0.3"},
                    "earlier backup####",
                    true,
                    3,
                    "Timeout expired!"},
        FailureCase{"IncompleteBackup",
                    {"download", "--port", "{PORT}", "--file", "{FILE}"},
                    "abc####x",
                    false,
                    5,
                    "File is not a complete configuration backup."},
        // Not what an upload stores: the reason follows the message.
        FailureCase{"ShortEndMarker",
                    {"download", "--port", "{PORT}", "--file", "{FILE}"},
                    "abc##",
                    false,
                    5,
                    "File is not a complete configuration backup.\nPlease verify filename is "
                    "correct.\nThe file ends in 2 '#' instead of the end marker"},
        FailureCase{"EndMarkerOfFive",
                    {"download", "--port", "{PORT}", "--file", "{FILE}"},
                    "abc#####",
                    false,
                    5,
                    "a backup ends in exactly four"},
        FailureCase{"NameOfAFolder",
                    {"upload", "--port", "{PORT}", "--file", "{DIR}/"},
                    "",
                    false,
                    5,
                    "Please specify a destination directory"},
        FailureCase{"MissingBackup",
                    {"download", "--port", "{PORT}", "--file", "/nonexistent/x.k4950"},
                    "",
                    false,
                    5,
                    "File Could Not Be Opened!"}),
    [](const auto& info) { return info.param.name; });

// A backup cut short while it was sent once made the download send its
// last byte again and again, for ever. It ends with a read error now, and
// the instrument never has the end of a download.
TEST_F(CliTest, DownloadOfAFileTruncatedWhileItIsSentEndsWithAReadError) {
  SimPty sim;
  ASSERT_TRUE(sim.Started()) << sim.Error();
  const std::string file = (dir_ / "t.k4950").string();
  WriteFile(file, std::string(20000, 'c') + "####");  // 14 s of the line
  ChildProcess child(kCli, {"download", "--port", sim.DevicePath(), "--file", file});
  // The cut has to fall within the transfer. Made before the program looked at the file, it would
  // leave 100 bytes without an end marker, a case for status 5 instead of 6.
  ASSERT_TRUE(child.WaitForErr("Downloading...", 10s));
  std::filesystem::resize_file(file, 100);
  const ChildResult result = child.Wait(30s);
  EXPECT_EQ(result.status, 6) << result.err;
  EXPECT_NE(result.err.find("Serial Input Read Error\nThe file changed while it was being sent"),
            std::string::npos)
      << result.err;
  // Only the file's last four bytes are '#', so a single one received would mean the end was sent.
  const std::string received = sim.Sim().Received();
  EXPECT_EQ(received.find('#'), std::string::npos) << "the end of the download went out";
  EXPECT_EQ(sim.Sim().Downloads(), 0);
}

// How many upload temporaries there are beside `backup`.
int Temporaries(const std::filesystem::path& backup) {
  int count = 0;
  std::error_code ec;
  // With the error code, a folder that cannot be opened gives an empty range and a count of 0
  // instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(backup.parent_path(), ec)) {
    count +=
        backup::IsUploadTemporaryName(entry.path().filename().string(), backup.filename().string());
  }
  return count;
}

// The size of the upload's temporary beside `backup`, 0 while there is none.
std::uintmax_t TemporarySize(const std::filesystem::path& backup) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(backup.parent_path(), ec)) {
    if (backup::IsUploadTemporaryName(entry.path().filename().string(),
                                      backup.filename().string())) {
      return entry.file_size(ec);
    }
  }
  return 0;
}

TEST_F(CliTest, CtrlCStopsKeepsTheBackupSaysWhereWhatArrivedIsAndFreesThePort) {
  sim::Options options;
  options.serve = "partial configuration";  // never ends
  SimPty sim(options);
  ASSERT_TRUE(sim.Started()) << sim.Error();
  const std::string file = (dir_ / "c.k4950").string();
  // An earlier backup under the same name lets the test tell "unchanged" from "never written".
  WriteFile(file, "earlier backup####");
  ChildProcess child(kCli, {"upload", "--port", sim.DevicePath(), "--file", file});
  ASSERT_TRUE(child.WaitForErr("Uploading...", 5s));
  // The program stores each byte as it arrives; wait until all are stored.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // "partial configuration" is 21 bytes long. If the deadline passes first, the loop just ends and
  // the checks below report the shortfall.
  while (TemporarySize(file) < 21 && std::chrono::steady_clock::now() < deadline) {
    // Text that never comes turns this wait into a 5 ms pause between looks at the folder.
    child.WaitForErr("never printed", 5ms);
  }
  child.Signal(SIGINT);
  const ChildResult result = child.Wait(5s);
  // 130 is the shell's convention for an end by SIGINT: 128 + 2.
  EXPECT_EQ(result.status, 130) << result.err;
  EXPECT_EQ(ReadFile(file), "earlier backup####");
  EXPECT_EQ(ReadFile(file + ".partial"), "partial configuration");
  EXPECT_NE(result.err.find("Stopped.\nWhat arrived (21 bytes) is kept in " + file + ".partial; " +
                            file + " is unchanged.\n"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(Temporaries(file), 0) << "a temporary was left behind";
  // The simulator may notice the closed port a little after the child has ended, hence the wait.
  ASSERT_TRUE(sim.Sim().WaitUntil([](const sim::Simulator& s) { return s.PortOpens() == 0; }, 2s));
}

TEST_F(CliTest, VersionAndHelp) {
  const ChildResult version = RunChild(kCli, {"--version"});
  EXPECT_EQ(version.status, 0);
  // Asked for, version and help are results and go to standard output with status 0, unlike the "a
  // command is required" failure.
  EXPECT_EQ(version.out, "k4950 1.0.0.1\n");
  const ChildResult help = RunChild(kCli, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("k4950 upload"), std::string::npos);
}

}  // namespace
}  // namespace k4950::testing
