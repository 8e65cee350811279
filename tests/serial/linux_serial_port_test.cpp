// The Linux backend's own duties: the line settings it leaves on the port,
// exclusive use, refusing what is not a serial port, releasing everything,
// and keeping to the line's pace without spinning.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "serial/line_pacer.h"
#include "serial/port_names.h"
#include "serial/system_link.h"
#include "serial/termios2_baud.h"
#include "tests/fixtures/pty_pair.h"
#include "tests/serial/linux_pty_far_end.h"

namespace k4950::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using serial::kByteTime;
using serial::OpenOutcome;
using Clock = std::chrono::steady_clock;

std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) count++;
  return count;
}

std::chrono::nanoseconds ThreadCpuTime() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// A temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "k4950-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

class LinuxSerialPort : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pty_.Ok()) << pty_.Error(); }

  serial::OpenResult Open(std::stop_token stop = {}) {
    return link_->OpenPort(pty_.SlavePath(), std::move(stop));
  }

  PtyPair pty_;
  std::unique_ptr<serial::SerialLink> link_ = serial::MakeSystemSerialLink();
};

TEST_F(LinuxSerialPort, OpenReplacesWhateverSettingsThePortHad) {
  // Another program left the port cooked: 9600 baud, 7 data bits, even
  // parity, two stop bits, echo, canonical input, XON/XOFF, CR/LF mapping,
  // parity marking (which doubles every 0xFF) and RTS/CTS.
  int other = ::open(pty_.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  termios cooked{};
  ASSERT_EQ(::tcgetattr(other, &cooked), 0);
  ::cfsetispeed(&cooked, B9600);
  ::cfsetospeed(&cooked, B9600);
  cooked.c_cflag = (cooked.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB | CRTSCTS;
  cooked.c_lflag |= ECHO | ICANON | ISIG | IEXTEN;
  cooked.c_iflag |= IXON | IXOFF | ICRNL | ISTRIP | PARMRK | IMAXBEL;
  cooked.c_oflag |= OPOST | ONLCR;
  cooked.c_cc[VINTR] = 0x07;
  cooked.c_cc[VMIN] = 5;
  cooked.c_cc[VTIME] = 3;
  ASSERT_EQ(::tcsetattr(other, TCSANOW, &cooked), 0);
  serial::KernelTermios before;
  ASSERT_EQ(serial::ReadKernelTermios(other, before), 0);
  // A pseudo-terminal always keeps 8 data bits and no parity; the rest took.
  ASSERT_EQ(before.outputBaud, 9600u);
  ASSERT_TRUE(before.cflag & CSTOPB);
  ASSERT_TRUE(before.lflag & ECHO);
  ASSERT_TRUE(before.iflag & PARMRK);

  serial::OpenResult opened = Open();
  ASSERT_EQ(opened.outcome, OpenOutcome::Opened) << opened.error.text;

  serial::KernelTermios after;
  ASSERT_EQ(serial::ReadKernelTermios(other, after), 0);
  EXPECT_EQ(after.inputBaud, 14400u);
  EXPECT_EQ(after.outputBaud, 14400u);
  EXPECT_EQ(after.cflag & CSIZE, static_cast<unsigned>(CS8));
  EXPECT_EQ(after.cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(after.cflag & (CREAD | CLOCAL), static_cast<unsigned>(CREAD | CLOCAL));
  EXPECT_EQ(after.lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(after.iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | PARMRK), 0u);
  EXPECT_EQ(after.oflag & OPOST, 0u);
  EXPECT_EQ(after.cc[VMIN], 0);
  EXPECT_EQ(after.cc[VTIME], 0);
  // What the line does not need is left as it was.
  EXPECT_TRUE(after.iflag & IMAXBEL);
  EXPECT_EQ(after.cc[VINTR], 0x07);

  // Every byte value passes intact both ways, 0x11, 0x13, CR and 0xFF too.
  std::string all;
  for (int value = 0; value < 256; ++value) all.push_back(static_cast<char>(value));
  ASSERT_TRUE(pty_.Send(all));
  std::string got;
  while (got.size() < all.size()) {
    std::uint8_t byte = 0;
    std::size_t count = 0;
    ASSERT_TRUE(opened.port->ReadByteNoWait(byte, count));
    if (count == 1) {
      got.push_back(static_cast<char>(byte));
    } else if (opened.port->WaitForInput(2s) != serial::WaitResult::Ready) {
      break;
    }
  }
  EXPECT_EQ(got, all);
  for (char c : all) ASSERT_TRUE(opened.port->WriteByte(static_cast<std::uint8_t>(c)));
  EXPECT_EQ(pty_.Receive(all.size(), 2s), all);
  ::close(other);
}

TEST_F(LinuxSerialPort, APortInUseCannotBeOpenedAgain) {
  serial::OpenResult first = Open();
  ASSERT_EQ(first.outcome, OpenOutcome::Opened) << first.error.text;
  serial::OpenResult second = Open();
  EXPECT_EQ(second.outcome, OpenOutcome::OpenFailed);
  EXPECT_EQ(second.port, nullptr);
  EXPECT_NE(second.error.text.find("in use by another program"), std::string::npos)
      << second.error.text;
  first.port->ClosePort();
  EXPECT_EQ(Open().outcome, OpenOutcome::Opened);
}

TEST_F(LinuxSerialPort, APortThatAnotherProgramHoldsCannotBeOpened) {
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The other program: holds the port until the test closes the pipe.
    ::close(ready[0]);
    ::close(release[1]);
    serial::OpenResult held = Open();
    char status = held.outcome == OpenOutcome::Opened ? 'y' : 'n';
    [[maybe_unused]] ssize_t w = ::write(ready[1], &status, 1);
    char end;
    [[maybe_unused]] ssize_t r = ::read(release[0], &end, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char status = 0;
  ASSERT_EQ(::read(ready[0], &status, 1), 1);
  ASSERT_EQ(status, 'y');

  serial::OpenResult refused = Open();
  EXPECT_EQ(refused.outcome, OpenOutcome::OpenFailed);

  ::close(release[1]);
  int exitStatus = 0;
  ASSERT_EQ(::waitpid(child, &exitStatus, 0), child);
  ::close(ready[0]);
  EXPECT_EQ(Open().outcome, OpenOutcome::Opened) << "the port stayed locked after its holder ended";
}

struct RefusedName {
  const char* label;
  std::string name;  // "{file}" and "{dir}" stand for a regular file and a directory
  OpenOutcome outcome;
};

class RefusedNames : public ::testing::TestWithParam<RefusedName> {};

TEST_P(RefusedNames, AreRefusedWithNothingLeftOpen) {
  TempDir temp;
  std::ofstream(temp.path() / "regular") << "not a port";
  std::string name = GetParam().name;
  if (name == "{file}") name = (temp.path() / "regular").string();
  if (name == "{dir}") name = temp.path().string();

  const std::size_t before = OpenDescriptors();
  {
    serial::OpenResult result = serial::MakeSystemSerialLink()->OpenPort(name, {});
    EXPECT_EQ(result.outcome, GetParam().outcome) << result.error.text;
    EXPECT_EQ(result.port, nullptr);
    EXPECT_NE(result.error.code, 0);
    EXPECT_FALSE(result.error.text.empty());
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

INSTANTIATE_TEST_SUITE_P(
    NotSerialPorts, RefusedNames,
    ::testing::Values(RefusedName{"DevNull", "/dev/null", OpenOutcome::ReadSettingsFailed},
                      RefusedName{"RegularFile", "{file}", OpenOutcome::ReadSettingsFailed},
                      RefusedName{"Directory", "{dir}", OpenOutcome::OpenFailed},
                      RefusedName{"Missing", "/dev/k4950-no-such-port", OpenOutcome::OpenFailed},
                      RefusedName{"Com0", "COM0:", OpenOutcome::OpenFailed},
                      RefusedName{"Com257", "COM257:", OpenOutcome::OpenFailed},
                      RefusedName{"ComX", "COMx:", OpenOutcome::OpenFailed},
                      RefusedName{"Empty", "", OpenOutcome::OpenFailed},
                      RefusedName{"RelativePath", "ttyS0", OpenOutcome::OpenFailed}),
    [](const ::testing::TestParamInfo<RefusedName>& info) { return info.param.label; });

TEST_F(LinuxSerialPort, OpenAndCloseLeakNoDescriptor) {
  const std::size_t before = OpenDescriptors();
  std::stop_source stop;
  for (int cycle = 0; cycle < 1000; ++cycle) {
    serial::OpenResult opened = Open(stop.get_token());
    ASSERT_EQ(opened.outcome, OpenOutcome::Opened)
        << "cycle " << cycle << ": " << opened.error.text;
    // Closed explicitly or by the destructor alike.
    if (cycle % 2 == 0) opened.port->ClosePort();
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(LinuxSerialPort, OpenResolvesAComNameThroughTheUsersLink) {
  TempDir runtime;
  ::chmod(runtime.path().c_str(), 0700);
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  std::string previous = saved ? saved : "";
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  os::OsError error;
  auto registration = serial::RegisterComPort(42, pty_.SlavePath(), error);
  ASSERT_TRUE(registration) << error.text;

  serial::OpenResult opened = link_->OpenPort("COM42:", {});
  if (saved) {
    ::setenv("XDG_RUNTIME_DIR", previous.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  ASSERT_EQ(opened.outcome, OpenOutcome::Opened) << opened.error.text;
  ASSERT_TRUE(opened.port->WriteByte('!'));
  EXPECT_EQ(pty_.Receive(1, 2s), "!");
}

TEST_F(LinuxSerialPort, FlushOutputWaitsForTheLineToCarryWhatWasWritten) {
  serial::OpenResult opened = Open();
  ASSERT_EQ(opened.outcome, OpenOutcome::Opened) << opened.error.text;
  constexpr int kBytes = 100;
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kBytes; ++i) ASSERT_TRUE(opened.port->WriteByte('a'));
  ASSERT_TRUE(opened.port->FlushOutput());
  const auto took = Clock::now() - start;
  // The pseudo-terminal took the bytes at once; only the link's own clock of
  // the line can hold the flush back this long.
  EXPECT_GE(took, kBytes * kByteTime);
  EXPECT_LT(took, kBytes * kByteTime + 1s);
  EXPECT_EQ(pty_.Receive(kBytes, 2s).size(), static_cast<std::size_t>(kBytes));
}

TEST_F(LinuxSerialPort, TransmitByteKeepsToTheLineRateWithoutSpinning) {
  serial::OpenResult opened = Open();
  ASSERT_EQ(opened.outcome, OpenOutcome::Opened) << opened.error.text;
  constexpr int kBytes = 200;
  const auto cpuStart = ThreadCpuTime();
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kBytes; ++i) ASSERT_TRUE(opened.port->TransmitByte('t'));
  const auto transmitted = Clock::now() - start;
  ASSERT_TRUE(opened.port->FlushOutput());
  const auto flushed = Clock::now() - start;
  const auto cpu = ThreadCpuTime() - cpuStart;

  // Transmit runs at most kTransmitLead ahead of the line; the flush catches
  // up with it.
  EXPECT_GE(transmitted, kBytes * kByteTime - serial::kTransmitLead);
  EXPECT_LT(transmitted, kBytes * kByteTime + 1s);
  EXPECT_GE(flushed, kBytes * kByteTime);
  // A spinning wait would use the whole of it.
  EXPECT_LT(cpu, flushed / 10) << "CPU " << cpu.count() << " ns in " << flushed.count() << " ns";
  EXPECT_EQ(pty_.Receive(kBytes, 2s).size(), static_cast<std::size_t>(kBytes));
}

// A pseudo-terminal reports no output queued while the bytes written last
// are still on their way to its far end: closing must not discard them (the
// simulator would miss the end of a download that had completed). The far
// end keeps a slave descriptor of its own, as the simulator does, so that
// the close is no hang-up (which would deliver them); a close at once after
// a write on an idle line is where the discard would strike, and a few
// rounds make it show.
TEST_F(LinuxSerialPort, BytesWrittenBeforeCloseReachAPseudoTerminalsFarEnd) {
  const int farEndsOwn = ::open(pty_.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(farEndsOwn, 0);
  for (int round = 0; round < 20; ++round) {
    serial::OpenResult opened = Open();
    ASSERT_EQ(opened.outcome, OpenOutcome::Opened) << opened.error.text;
    ASSERT_TRUE(opened.port->WriteByte('#'));
    opened.port->ClosePort();
    EXPECT_EQ(pty_.Receive(1, 2s), "#") << "round " << round;
  }
  ::close(farEndsOwn);
}

TEST_F(LinuxSerialPort, WaitForInputSleeps) {
  serial::OpenResult opened = Open();
  ASSERT_EQ(opened.outcome, OpenOutcome::Opened) << opened.error.text;
  const auto cpuStart = ThreadCpuTime();
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(opened.port->WaitForInput(200ms), serial::WaitResult::TimedOut);
  const auto took = Clock::now() - start;
  EXPECT_GE(took, 200ms);
  EXPECT_LT(ThreadCpuTime() - cpuStart, took / 10);
}

TEST_F(LinuxSerialPort, StopEndsAFlushThatWaitsForTheLine) {
  std::stop_source stop;
  serial::OpenResult opened = Open(stop.get_token());
  ASSERT_EQ(opened.outcome, OpenOutcome::Opened) << opened.error.text;
  // A second and a half of line time.
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(opened.port->WriteByte('f'));
  std::atomic<pid_t> tid{0};
  bool flushed = true;
  Clock::time_point endedAt;
  std::thread flusher([&] {
    tid = ::gettid();
    tid.notify_all();
    flushed = opened.port->FlushOutput();
    endedAt = Clock::now();
  });
  tid.wait(0);
  EXPECT_TRUE(WaitUntilInPpoll(tid, 5s));
  const Clock::time_point stoppedAt = Clock::now();
  stop.request_stop();
  flusher.join();
  EXPECT_FALSE(flushed);
  EXPECT_EQ(opened.port->LastError().code, ECANCELED);
  EXPECT_LT(endedAt - stoppedAt, 50ms);
}

// The engine's gather between looks: the port's own sleep, which neither
// spins nor ends early for data arriving, and after which what came
// meanwhile is read at once.
TEST_F(LinuxSerialPort, PauseSleepsItsTimeAndDataThatCameIsReadAfter) {
  serial::OpenResult opened = Open();
  ASSERT_EQ(opened.outcome, OpenOutcome::Opened) << opened.error.text;
  std::uint8_t byte = 0;
  std::size_t count = 0;
  ASSERT_TRUE(opened.port->ReadByteNoWait(byte, count));  // a short read: nothing came
  ASSERT_EQ(count, 0u);
  ASSERT_TRUE(pty_.Send("xy"));
  const auto cpuStart = ThreadCpuTime();
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(opened.port->Pause(150ms), std::optional<bool>(true));
  const auto took = Clock::now() - start;
  EXPECT_GE(took, 150ms);
  EXPECT_LT(ThreadCpuTime() - cpuStart, took / 10);
  ASSERT_TRUE(opened.port->ReadByteNoWait(byte, count));
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(byte, 'x');
}

TEST_F(LinuxSerialPort, StopEndsAPause) {
  std::stop_source stop;
  serial::OpenResult opened = Open(stop.get_token());
  ASSERT_EQ(opened.outcome, OpenOutcome::Opened) << opened.error.text;
  std::atomic<pid_t> tid{0};
  std::optional<bool> paused;
  Clock::time_point endedAt;
  std::thread sleeper([&] {
    tid = ::gettid();
    tid.notify_all();
    paused = opened.port->Pause(10s);
    endedAt = Clock::now();
  });
  tid.wait(0);
  EXPECT_TRUE(WaitUntilInPpoll(tid, 5s));
  const Clock::time_point stoppedAt = Clock::now();
  stop.request_stop();
  sleeper.join();
  EXPECT_EQ(paused, std::optional<bool>(false));
  EXPECT_EQ(opened.port->LastError().code, ECANCELED);
  EXPECT_LT(endedAt - stoppedAt, 50ms);
}

}  // namespace
}  // namespace k4950::testing
