// The k4950-sim program: its first line, its COM port link (held only while
// it lives, and by one simulator at a time), its transfer lines, its end on
// SIGTERM and its refusal of bad options.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "serial/port_names.h"
#include "sim/simulator.h"
#include "tests/fixtures/child_process.h"
#include "tests/sim/slave_line.h"

namespace k4950::testing {
namespace {

namespace fs = std::filesystem;

using namespace std::chrono_literals;

// The program, its standard output and error on pipes.
class Program : public ChildProcess {
 public:
  // The base class takes the program path from the build's K4950_SIM_PROGRAM macro; extraEnv holds
  // whole NAME=value strings, as the tests' XDG_RUNTIME_DIR entry shows.
  explicit Program(const std::vector<std::string>& args,
                   const std::vector<std::string>& extraEnv = {})
      : ChildProcess(K4950_SIM_PROGRAM, args, extraEnv) {}

  // A positive pid matters to the tests that signal the child: kill() takes 0 as the caller's own
  // process group and -1 as every process it may signal.
  bool Running() const { return Pid() > 0; }
  std::string OutLine() { return ReadOutLine(5s); }
  std::string ErrLine() { return ReadErrLine(5s); }
  // The status once it has ended; nothing if it had to be killed.
  std::optional<int> ExitStatus() {
    // Blocks for up to ten seconds. A program that hangs gives nullopt, which compares unequal to
    // every status, so the EXPECT_EQ on the result fails instead of the test hanging.
    const ChildResult result = Wait(10s);
    if (result.timedOut) return std::nullopt;
    return result.status;
  }
  const std::string& ErrText() const { return Err(); }
};

TEST(SimProgram, PrintsThePathFirstRegistersAndEndsCleanlyOnSigterm) {
  const fs::path runtime = fs::path(::testing::TempDir()) / "sim-program-runtime";
  // The directory name is fixed, so a link left by an earlier run must go first, or it could pass
  // for the one this program makes.
  fs::remove_all(runtime);
  fs::create_directories(runtime);
  // Replacing the mode gives 0700 whatever the umask was, as the XDG rules ask of a runtime
  // directory.
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  const fs::path link = runtime / "k4950" / "ports" / "COM7";

  Program program({"--fast", "--register", "COM7"}, {"XDG_RUNTIME_DIR=" + runtime.string()});
  ASSERT_TRUE(program.Running());
  // Waiting for this line also orders the test: the link is looked up straight after it with no
  // retry, so the program must have registered the name before it prints the path.
  const std::string path = program.OutLine();
  ASSERT_TRUE(path.starts_with("/dev/pts/")) << "first line: \"" << path << "\"";
  struct stat linked {
  }, device{};
  // stat() follows the link, so the comparison below is between the device numbers of two
  // terminals and does not depend on how the link's target is spelt.
  ASSERT_EQ(::stat(link.c_str(), &linked), 0) << link << " is missing";
  ASSERT_EQ(::stat(path.c_str(), &device), 0);
  EXPECT_EQ(linked.st_rdev, device.st_rdev) << link << " does not lead to " << path;

  {
    // The port is opened through the link, not the printed path, and closed again at the end of
    // the block, before SIGTERM is sent.
    SlaveLine line(link.string());
    ASSERT_TRUE(line.IsOpen()) << line.Error();
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(line.Write("."));
      ASSERT_EQ(line.Read(1), ".");
    }
    ASSERT_TRUE(line.Write("U"));
    EXPECT_FALSE(line.ReadUntil("####").empty());
  }
  EXPECT_TRUE(program.ErrLine().starts_with("sent ")) << program.ErrText();

  // Status 0 shows that the program handles the signal: a death by SIGTERM would be reported as
  // 128 + 15 = 143, in the form the SIGKILL test below expects.
  ASSERT_EQ(::kill(program.Pid(), SIGTERM), 0);
  EXPECT_EQ(program.ExitStatus(), 0) << program.ErrText();
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

// A private runtime directory, for the simulators started and for this
// process's own look at their links.
class SimRegistration : public ::testing::Test {
 protected:
  void SetUp() override {
    // One of its own per test: CTest runs the cases side by side.
    std::string pattern = (fs::path(::testing::TempDir()) / "sim-registration-XXXXXX").string();
    // mkdtemp() writes the final name over the six X's in the string's own buffer, so runtime_ is
    // set only afterwards. If it fails, runtime_ stays empty and TearDown, which still runs,
    // removes nothing.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    runtime_ = pattern;
    if (const char* saved = std::getenv("XDG_RUNTIME_DIR")) saved_ = saved;
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  }
  void TearDown() override {
    // An unset variable and an empty one are different states; the optional keeps them apart, so
    // later tests in this process get back what was there.
    if (saved_) {
      ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    fs::remove_all(runtime_);
  }

  // Children get the directory this way, while SetUp puts the same value in this process's
  // environment, so that ResolveComPort and an in-process Simulator look in the same place.
  std::vector<std::string> Env() const { return {"XDG_RUNTIME_DIR=" + runtime_.string()}; }
  fs::path Ports() const { return runtime_ / "k4950" / "ports"; }
  // symlink_status() does not follow the link, so one whose terminal is gone still counts as
  // existing. The stale link test depends on that.
  bool Exists(const std::string& name) const {
    return fs::exists(fs::symlink_status(Ports() / name));
  }

  fs::path runtime_;
  std::optional<std::string> saved_;
};

TEST_F(SimRegistration, ASecondSimulatorIsRefusedTheNameWhileTheFirstHoldsIt) {
  Program first({"--fast", "--register", "COM2"}, Env());
  const std::string path = first.OutLine();
  ASSERT_TRUE(path.starts_with("/dev/pts/")) << first.ErrText();

  // Started only after the first has printed its path, so the name is surely held by then and the
  // two do not race for it.
  Program second({"--fast", "--register", "COM2"}, Env());
  EXPECT_EQ(second.ExitStatus(), 1);
  EXPECT_NE(second.ErrText().find("k4950-sim: cannot register COM2: "), std::string::npos)
      << second.ErrText();
  EXPECT_NE(
      second.ErrText().find("COM2 is registered by another running program (to " + path + ")"),
      std::string::npos)
      << second.ErrText();
  // The refusal must leave the first registration whole: the name still resolves, and to the first
  // simulator's terminal.
  auto com2 = serial::ResolveComPort(2, {});
  ASSERT_TRUE(com2) << "the refused simulator took the name away";
  EXPECT_EQ(com2->device, path);

  ASSERT_EQ(::kill(first.Pid(), SIGTERM), 0);
  EXPECT_EQ(first.ExitStatus(), 0) << first.ErrText();
  EXPECT_FALSE(Exists("COM2"));
  EXPECT_FALSE(Exists("COM2.lock"));
}

// The name leads to the simulator's terminal only while it has one: a hang-up
// drops it (the terminal's number is soon another program's), and a reopen
// registers the new terminal.
TEST_F(SimRegistration, AHangUpDropsTheNameAndAReopenRegistersItAgain) {
  sim::Options options;
  options.comPort = 5;
  sim::Simulator simulator(options);
  std::string error;
  ASSERT_TRUE(simulator.Start(error)) << error;
  const auto registered = serial::ResolveComPort(5, {});
  ASSERT_TRUE(registered);
  EXPECT_EQ(registered->device, simulator.DevicePath());

  // Both files are checked as soon as this returns, so HangUp() itself has to drop the link and
  // its lock, not some later step.
  simulator.HangUp();
  EXPECT_FALSE(Exists("COM5"));
  EXPECT_FALSE(Exists("COM5.lock"));
  EXPECT_FALSE(serial::ResolveComPort(5, {}));

  ASSERT_TRUE(simulator.Start(error)) << error;
  const auto again = serial::ResolveComPort(5, {});
  ASSERT_TRUE(again);
  // The path is asked for anew, since the second Start may have been given a terminal with another
  // number.
  EXPECT_EQ(again->device, simulator.DevicePath());
  simulator.Stop();
  EXPECT_FALSE(Exists("COM5"));
}

TEST_F(SimRegistration, AKilledSimulatorsLinkIsStaleAndRemovedAndTheNameFree) {
  {
    Program killed({"--fast", "--register", "COM2"}, Env());
    ASSERT_TRUE(killed.OutLine().starts_with("/dev/pts/")) << killed.ErrText();
    ASSERT_EQ(::kill(killed.Pid(), SIGKILL), 0);
    // SIGKILL leaves the program no chance to tidy up. Waiting for the status, 128 + 9 = 137,
    // makes sure that it is gone before its link is examined.
    EXPECT_EQ(killed.ExitStatus(), 128 + SIGKILL);
  }
  ASSERT_TRUE(Exists("COM2")) << "kill -9 leaves the link";
  // This lookup is also what cleans up: it finds nothing and removes the link and the lock. The
  // check that the link was left behind must therefore come before it.
  EXPECT_FALSE(serial::ResolveComPort(2, {}));
  EXPECT_FALSE(Exists("COM2")) << "the stale link was left";
  EXPECT_FALSE(Exists("COM2.lock"));

  Program next({"--fast", "--register", "COM2"}, Env());
  const std::string path = next.OutLine();
  ASSERT_TRUE(path.starts_with("/dev/pts/")) << next.ErrText();
  auto com2 = serial::ResolveComPort(2, {});
  ASSERT_TRUE(com2);
  EXPECT_EQ(com2->device, path);
}

class SimProgramUsage : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(SimProgramUsage, RefusesWithAMessageAndStatus2) {
  Program program(GetParam());
  ASSERT_TRUE(program.Running());
  // Status 2 is for a refused command line; a name that is already held ends with 1. No signal is
  // sent here, so a program that accepted its options would run into the timeout and fail.
  EXPECT_EQ(program.ExitStatus(), 2);
  EXPECT_TRUE(program.ErrText().starts_with("k4950-sim: ")) << program.ErrText();
}

// Each vector is one whole command line. They cover an unknown option, values out of range or with
// trailing text (4x), a missing value, a value given to a plain switch and a stray argument. A
// configuration file that cannot be read counts as a usage error too.
INSTANTIATE_TEST_SUITE_P(BadOptions, SimProgramUsage,
                         ::testing::Values(std::vector<std::string>{"--bogus"},
                                           std::vector<std::string>{"--echo-every", "0"},
                                           std::vector<std::string>{"--echo-delay", "10001"},
                                           std::vector<std::string>{"--stop-after", "4x"},
                                           std::vector<std::string>{"--hang-up-after"},
                                           std::vector<std::string>{"--register", "COM0"},
                                           std::vector<std::string>{"--register", "/dev/ttyS0"},
                                           std::vector<std::string>{"--serve",
                                                                    "/nonexistent/config.k4950"},
                                           std::vector<std::string>{"--stop-after=4x"},
                                           std::vector<std::string>{"--fast=yes"},
                                           std::vector<std::string>{"--fast", "extra"}));

}  // namespace
}  // namespace k4950::testing
