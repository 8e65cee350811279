// The user's links: a registration counts only while the program that made
// it lives, one program holds a name at a time, a link left by one that was
// killed is removed and never followed, and `k4950 ports` says why a link
// was not followed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "tests/serial/port_names_fixture.h"

namespace k4950::testing {
namespace {

// A byte at a time between this test and a child it forked.
class Signal {
 public:
  Signal() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Signal() {
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  void Send(char c) {
    if (::write(fds_[1], &c, 1) != 1) ::_exit(3);
  }
  // The next byte, or 0 when none came within the deadline.
  char Wait(int deadlineMs = 10'000) {
    pollfd fd{fds_[0], POLLIN, 0};
    char c = 0;
    if (::poll(&fd, 1, deadlineMs) != 1 || ::read(fds_[0], &c, 1) != 1) return 0;
    return c;
  }

 private:
  int fds_[2];
};

// A child process running `body`, killed (as `kill -9` would: no destructor
// runs) when the object goes. Forked from this single-threaded test.
class Child {
 public:
  explicit Child(const std::function<void()>& body) {
    pid_ = ::fork();
    if (pid_ == 0) {
      body();
      for (;;) ::pause();
    }
  }
  ~Child() { Kill(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// A program that registers a COM name and holds it until it is killed: the
// simulator's part, without the simulator.
class RegisteringChild {
 public:
  RegisteringChild(int number, const std::string& device)
      : child_([&] {
          os::OsError error;
          auto registration = serial::RegisterComPort(number, device, error);
          ready_.Send(registration ? 'r' : 'f');
          for (;;) ::pause();
        }),
        registered_(ready_.Wait() == 'r') {}

  bool Registered() const { return registered_; }
  void Kill() { child_.Kill(); }

 private:
  Signal ready_;
  Child child_;
  bool registered_;
};

// Whether this process waits for a flock (as /proc/locks lists waiters).
bool WaitingForAFlock() {
  std::ifstream locks("/proc/locks");
  const std::string pid = " " + std::to_string(::getpid()) + " ";
  for (std::string line; std::getline(locks, line);) {
    if (line.find("-> FLOCK") != std::string::npos && line.find(pid) != std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST_F(PortNames, ASecondRegistrationIsRefusedWhileTheFirstLives) {
  os::OsError error;
  RegisteringChild first(2, "/dev/null");
  ASSERT_TRUE(first.Registered());
  EXPECT_FALSE(serial::RegisterComPort(2, "/dev/zero", error));
  EXPECT_EQ(error.code, EBUSY);
  EXPECT_NE(error.text.find("COM2 is registered by another running program (to /dev/null)"),
            std::string::npos)
      << error.text;
  EXPECT_EQ(serial::ResolveComPort(2, {})->device, "/dev/null") << "the refusal took the name";

  // Once its holder has gone the name is free again, whatever it left.
  first.Kill();
  auto second = serial::RegisterComPort(2, "/dev/zero", error);
  ASSERT_TRUE(second) << error.text;
  EXPECT_EQ(serial::ResolveComPort(2, {})->device, "/dev/zero");
}

TEST_F(PortNames, AKilledRegistrationsLinkIsNeverFollowedAndIsRemoved) {
  const auto devices = Devices();
  RegisteringChild child(4, "/dev/null");
  ASSERT_TRUE(child.Registered());
  EXPECT_EQ(serial::ResolveComPort(4, devices)->device, "/dev/null");

  // What kill -9 leaves: the link, to a device that is still there (as a
  // pseudo-terminal's number soon is again, for another program).
  child.Kill();
  ASSERT_TRUE(Exists(PortsDir() / "COM4"));
  ASSERT_TRUE(Exists(PortsDir() / "COM4.lock"));
  auto com4 = serial::ResolveComPort(4, devices);
  ASSERT_TRUE(com4);
  EXPECT_EQ(com4->device, "/dev/ttyUSB10");
  EXPECT_FALSE(Exists(PortsDir() / "COM4"));
  EXPECT_FALSE(Exists(PortsDir() / "COM4.lock"));
}

// A look the system refuses (no file may be opened, as under a tight
// `ulimit -n`) refuses the name: a registration may be there, so the name
// is never taken for the n-th device.
TEST_F(PortNames, ALookupThatFailsRefusesTheNameRatherThanTakeAnotherDevice) {
  const auto devices = Devices();
  ASSERT_GE(devices.size(), 4u);
  RegisteringChild registered(4, "/dev/null");
  ASSERT_TRUE(registered.Registered());
  // And a name that nothing registered: refused alike, since the look
  // cannot tell.
  for (int number : {4, 3}) {
    const pid_t child = ::fork();
    if (child == 0) {
      rlimit none{};
      ::getrlimit(RLIMIT_NOFILE, &none);
      none.rlim_cur = 0;
      if (::setrlimit(RLIMIT_NOFILE, &none) != 0) ::_exit(2);
      const auto resolved = serial::ResolveComPort(number, devices);
      const serial::ComLink link = serial::InspectComLink(number);
      ::_exit(!resolved && link.verdict == serial::LinkVerdict::LookupFailed &&
                      link.reason.find("could not be looked up: Too many open files") !=
                          std::string::npos
                  ? 0
                  : 1);
    }
    ASSERT_GT(child, 0);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "COM" << number << ": " << status;
  }
  EXPECT_EQ(serial::ResolveComPort(4, devices)->device, "/dev/null");
}

// A registration caught half way by a look: it holds the directory and has
// not yet taken COM2.lock, and the link of an earlier registration that was
// killed is still in place. The look waits for it, and neither takes the
// old link nor removes the new one.
TEST_F(PortNames, ALookWaitsForARegistrationHalfMade) {
  {
    RegisteringChild killed(2, "/dev/zero");
    ASSERT_TRUE(killed.Registered());
  }
  Signal holding, go, registered;
  const fs::path ports = PortsDir();
  Child registrant([&] {
    int dir = ::open(ports.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || ::flock(dir, LOCK_EX) != 0) ::_exit(1);
    holding.Send('h');
    if (go.Wait() != 'g') ::_exit(1);
    int lock = ::openat(dir, "COM2.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) ::_exit(1);
    if (::symlinkat("/dev/null", dir, "COM2.new") != 0 ||
        ::renameat(dir, "COM2.new", dir, "COM2") != 0) {
      ::_exit(1);
    }
    ::flock(dir, LOCK_UN);
    registered.Send('r');
  });
  ASSERT_EQ(holding.Wait(), 'h');

  std::optional<serial::PortResolution> seen;
  std::thread look([&] { seen = serial::ResolveComPort(2, {}); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!WaitingForAFlock() && std::chrono::steady_clock::now() < deadline) ::poll(nullptr, 0, 1);
  const bool waited = WaitingForAFlock();
  go.Send('g');
  EXPECT_EQ(registered.Wait(), 'r');
  look.join();
  EXPECT_TRUE(waited) << "the look did not wait for the directory";
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->device, "/dev/null");
  EXPECT_TRUE(Exists(PortsDir() / "COM2"));
  EXPECT_TRUE(Exists(PortsDir() / "COM2.lock"));
}

TEST_F(PortNames, LinksThatOthersCouldHavePlacedAreIgnored) {
  const auto devices = Devices();
  os::OsError error;
  auto com2 = serial::RegisterComPort(2, "/dev/null", error);
  ASSERT_TRUE(com2) << error.text;
  auto com3 = serial::RegisterComPort(3, temp_ / "gone", error);
  ASSERT_TRUE(com3) << error.text;
  // A link to a device that has gone designates nothing of its own.
  EXPECT_EQ(serial::ResolveComPort(3, devices)->device, "/dev/ttyUSB2");

  fs::permissions(PortsDir(),
                  fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec,
                  fs::perm_options::add);
  EXPECT_EQ(serial::ResolveComPort(2, devices)->device, "/dev/ttyUSB0");
  EXPECT_FALSE(serial::RegisterComPort(4, "/dev/null", error));
  EXPECT_NE(error.text.find("private"), std::string::npos) << error.text;
}

// A link in the ports directory that is not followed, and what `k4950 ports`
// says of it. "{ports}" and "{temp}" stand for the directories.
struct IgnoredLink {
  const char* label;
  void (*arrange)(const fs::path& ports, const fs::path& temp, serial::ComPortRegistration& held);
  std::string note;
  bool removed;  // the link is gone afterwards
  bool needsRoot = false;
};

std::string Expand(std::string text, const fs::path& ports, const fs::path& temp) {
  for (auto [key, value] : {std::pair{"{ports}", ports.string()}, {"{temp}", temp.string()}}) {
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key)) {
      text.replace(at, std::string_view(key).size(), value);
    }
  }
  return text;
}

void Register(const char* device, serial::ComPortRegistration& held) {
  os::OsError error;
  held = serial::RegisterComPort(2, device, error);
  ASSERT_TRUE(held) << error.text;
}

void MakePortsDir(const fs::path& ports) {
  fs::create_directories(ports);
  fs::permissions(ports.parent_path(), fs::perms::owner_all, fs::perm_options::replace);
  fs::permissions(ports, fs::perms::owner_all, fs::perm_options::replace);
}

class IgnoredLinks : public PortNames, public ::testing::WithParamInterface<IgnoredLink> {};

TEST_P(IgnoredLinks, AreNotFollowedAndThePortsCommandSaysWhy) {
  if (GetParam().needsRoot && ::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  serial::ComPortRegistration held;
  GetParam().arrange(PortsDir(), temp_, held);
  const std::string out = Ports();
  EXPECT_NE(out.find("COM2  /dev/ttyUSB0  FTDI FT232R USB UART\n"), std::string::npos) << out;
  const std::string note = Expand(GetParam().note, PortsDir(), temp_);
  EXPECT_NE(out.find(note + "\n"), std::string::npos) << "expected: " << note << "\n" << out;
  EXPECT_EQ(Exists(PortsDir() / "COM2"), !GetParam().removed);
  EXPECT_EQ(serial::ResolveComPort(2, Devices())->device, "/dev/ttyUSB0");
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, IgnoredLinks,
    ::testing::Values(
        IgnoredLink{"FolderNotPrivate",
                    [](const fs::path& ports, const fs::path&, serial::ComPortRegistration& held) {
                      Register("/dev/null", held);
                      ::chmod(ports.c_str(), 0755);
                    },
                    "Ignored link COM2 -> /dev/null ({ports} is not private (mode 0755; it "
                    "must be 0700))",
                    false},
        IgnoredLink{"FolderNotTheUsers",
                    [](const fs::path& ports, const fs::path&, serial::ComPortRegistration& held) {
                      Register("/dev/null", held);
                      ASSERT_EQ(::chown(ports.c_str(), 4242, 4242), 0);
                    },
                    "Ignored link COM2 -> /dev/null ({ports} does not belong to you (it must "
                    "be yours, mode 0700))",
                    false, true},
        IgnoredLink{"LinkNotTheUsers",
                    [](const fs::path& ports, const fs::path&, serial::ComPortRegistration& held) {
                      Register("/dev/null", held);
                      ASSERT_EQ(::lchown((ports / "COM2").c_str(), 4242, 4242), 0);
                    },
                    "Ignored link COM2 -> /dev/null (the link belongs to another user (uid "
                    "4242))",
                    false, true},
        IgnoredLink{"Relative",
                    [](const fs::path& ports, const fs::path&, serial::ComPortRegistration&) {
                      MakePortsDir(ports);
                      fs::create_symlink("../../../../dev/null", ports / "COM2");
                    },
                    "Ignored link COM2 -> ../../../../dev/null (its target is a relative path)",
                    false},
        IgnoredLink{"NotACharacterDevice",
                    [](const fs::path&, const fs::path& temp, serial::ComPortRegistration& held) {
                      std::ofstream(temp / "file") << "not a device";
                      Register((temp / "file").c_str(), held);
                    },
                    "Ignored link COM2 -> {temp}/file ({temp}/file is not a character device)",
                    false},
        IgnoredLink{"NotALink",
                    [](const fs::path& ports, const fs::path&, serial::ComPortRegistration&) {
                      MakePortsDir(ports);
                      std::ofstream(ports / "COM2") << "/dev/null";
                    },
                    "Ignored link COM2 ({ports}/COM2 is not a symbolic link)", false},
        // Made by hand, or by an older simulator: nothing holds it.
        IgnoredLink{"StaleWithoutALock",
                    [](const fs::path& ports, const fs::path&, serial::ComPortRegistration&) {
                      MakePortsDir(ports);
                      fs::create_symlink("/dev/null", ports / "COM2");
                    },
                    "Ignored link COM2 -> /dev/null (stale: no running program holds it; "
                    "removed)",
                    true},
        IgnoredLink{"StaleAfterKill",
                    [](const fs::path&, const fs::path&, serial::ComPortRegistration&) {
                      RegisteringChild child(2, "/dev/null");
                      ASSERT_TRUE(child.Registered());
                    },
                    "Ignored link COM2 -> /dev/null (stale: no running program holds it; "
                    "removed)",
                    true}),
    [](const ::testing::TestParamInfo<IgnoredLink>& info) { return info.param.label; });

}  // namespace
}  // namespace k4950::testing
