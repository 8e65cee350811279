// The k4950-sim program: its first line, its COM port link (held only while
// it lives, and by one simulator at a time), its transfer lines, its end on
// SIGTERM and its refusal of bad options.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "serial/port_names.h"
#include "tests/sim/slave_line.h"

extern char** environ;

namespace k4950::testing {
namespace {

namespace fs = std::filesystem;

// The program running with its standard output and error on pipes.
class Program {
 public:
  Program(std::vector<std::string> args, const std::vector<std::string>& extraEnv = {}) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    args.insert(args.begin(), K4950_SIM_PROGRAM);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env(extraEnv);
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
  }

  bool Running() const { return pid_ > 0; }

  // Reads from standard output (or error) until a whole line has come.
  std::string OutLine(std::chrono::milliseconds deadline = 5s) {
    return ReadLine(out_, outText_, deadline);
  }
  std::string ErrLine(std::chrono::milliseconds deadline = 5s) {
    return ReadLine(err_, errText_, deadline);
  }

  // Waits for the program to end (both pipes closed), then for its status.
  std::optional<int> ExitStatus(std::chrono::milliseconds deadline = 10s) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (out_ >= 0 || err_ >= 0) {
      if (!Drain(end)) return std::nullopt;
    }
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  const std::string& ErrText() const { return errText_; }
  pid_t Pid() const { return pid_; }

 private:
  // Reads whatever one pipe has, waiting until `end`; closes a pipe at EOF.
  bool Drain(std::chrono::steady_clock::time_point end) {
    std::vector<pollfd> fds;
    if (out_ >= 0) fds.push_back({out_, POLLIN, 0});
    if (err_ >= 0) fds.push_back({err_, POLLIN, 0});
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() < 0) return false;
    int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()) + 1);
    if (ready < 0 && errno == EINTR) return true;
    if (ready <= 0) return false;
    for (auto& p : fds) {
      if (!(p.revents & (POLLIN | POLLHUP))) continue;
      char buffer[512];
      ssize_t n = ::read(p.fd, buffer, sizeof buffer);
      int& fd = p.fd == out_ ? out_ : err_;
      std::string& text = p.fd == out_ ? outText_ : errText_;
      if (n > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fd);
        fd = -1;
      }
    }
    return true;
  }

  std::string ReadLine(int& fd, std::string& text, std::chrono::milliseconds deadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (text.find('\n') == std::string::npos && fd >= 0 && Drain(end)) {
    }
    auto newline = text.find('\n');
    if (newline == std::string::npos) return "";
    std::string line = text.substr(0, newline);
    text.erase(0, newline + 1);
    return line;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string outText_;
  std::string errText_;
};

TEST(SimProgram, PrintsThePathFirstRegistersAndEndsCleanlyOnSigterm) {
  const fs::path runtime = fs::path(::testing::TempDir()) / "sim-program-runtime";
  fs::remove_all(runtime);
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  const fs::path link = runtime / "k4950" / "ports" / "COM7";

  Program program({"--fast", "--register", "COM7"}, {"XDG_RUNTIME_DIR=" + runtime.string()});
  ASSERT_TRUE(program.Running());
  const std::string path = program.OutLine();
  ASSERT_TRUE(path.starts_with("/dev/pts/")) << "first line: \"" << path << "\"";
  struct stat linked {
  }, device{};
  ASSERT_EQ(::stat(link.c_str(), &linked), 0) << link << " is missing";
  ASSERT_EQ(::stat(path.c_str(), &device), 0);
  EXPECT_EQ(linked.st_rdev, device.st_rdev) << link << " does not lead to " << path;

  {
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
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    runtime_ = pattern;
    if (const char* saved = std::getenv("XDG_RUNTIME_DIR")) saved_ = saved;
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    fs::remove_all(runtime_);
  }

  std::vector<std::string> Env() const { return {"XDG_RUNTIME_DIR=" + runtime_.string()}; }
  fs::path Ports() const { return runtime_ / "k4950" / "ports"; }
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

  Program second({"--fast", "--register", "COM2"}, Env());
  EXPECT_EQ(second.ExitStatus(), 1);
  EXPECT_NE(second.ErrText().find("k4950-sim: cannot register COM2: "), std::string::npos)
      << second.ErrText();
  EXPECT_NE(
      second.ErrText().find("COM2 is registered by another running program (to " + path + ")"),
      std::string::npos)
      << second.ErrText();
  auto com2 = serial::ResolveComPort(2, {});
  ASSERT_TRUE(com2) << "the refused simulator took the name away";
  EXPECT_EQ(com2->device, path);

  ASSERT_EQ(::kill(first.Pid(), SIGTERM), 0);
  EXPECT_EQ(first.ExitStatus(), 0) << first.ErrText();
  EXPECT_FALSE(Exists("COM2"));
  EXPECT_FALSE(Exists("COM2.lock"));
}

TEST_F(SimRegistration, AKilledSimulatorsLinkIsStaleAndRemovedAndTheNameFree) {
  {
    Program killed({"--fast", "--register", "COM2"}, Env());
    ASSERT_TRUE(killed.OutLine().starts_with("/dev/pts/")) << killed.ErrText();
    ASSERT_EQ(::kill(killed.Pid(), SIGKILL), 0);
    EXPECT_EQ(killed.ExitStatus(), 128 + SIGKILL);
  }
  ASSERT_TRUE(Exists("COM2")) << "kill -9 leaves the link";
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
  EXPECT_EQ(program.ExitStatus(), 2);
  EXPECT_TRUE(program.ErrText().starts_with("k4950-sim: ")) << program.ErrText();
}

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
