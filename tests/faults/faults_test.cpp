// Faults end to end, one row each: what the user sees (the exit status and
// the message on standard error), what the backup and its partial hold
// afterwards, and that the port is free again. The rows run the real program `k4950` against the
// simulator on a pseudo-terminal; the line error, which a pseudo-terminal
// cannot produce, runs the engine on the fake link.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "backup/upload_names.h"
#include "res/resource.h"
#include "serial/system_link.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/fake_files.h"
#include "tests/fixtures/fake_port.h"
#include "tests/fixtures/recording_front_end.h"
#include "tests/fixtures/sim_pty.h"
#include "transfer/transfer.h"

namespace k4950::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kCli = K4950_CLI_PATH;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

fs::path PartialOf(const fs::path& backup) { return backup.string() + ".partial"; }

// A configuration of `size` bytes without a run of '#', then the end marker.
std::string Configuration(std::size_t size) {
  std::string config;
  for (std::size_t i = 0; i < size; ++i)
    config.push_back(static_cast<char>("K4950 cfg\r\n"[i % 11]));
  return config + "####";
}

// How many upload temporaries there are beside `backup`.
int Temporaries(const fs::path& backup) {
  int count = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(backup.parent_path(), ec)) {
    count +=
        backup::IsUploadTemporaryName(entry.path().filename().string(), backup.filename().string());
  }
  return count;
}

// The size of the upload's temporary for `backup`, 0 while there is none.
std::uintmax_t TemporarySize(const fs::path& backup) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(backup.parent_path(), ec)) {
    if (backup::IsUploadTemporaryName(entry.path().filename().string(),
                                      backup.filename().string())) {
      const std::uintmax_t size = entry.file_size(ec);
      return ec ? 0 : size;
    }
  }
  return 0;
}

// Waits until the upload's temporary for `backup` holds at least `size`
// bytes, woken by the file system's own notifications rather than by polling.
bool WaitForTemporarySize(const fs::path& backup, std::uintmax_t size,
                          std::chrono::milliseconds deadline) {
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0) return false;
  ::inotify_add_watch(watch, backup.parent_path().c_str(), IN_MODIFY | IN_CREATE);
  const auto until = Clock::now() + deadline;
  bool reached = false;
  for (;;) {
    if (TemporarySize(backup) >= size) {
      reached = true;
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left <= 0ms) break;
    pollfd fd{watch, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) > 0) {
      char events[4096];
      while (::read(watch, events, sizeof events) > 0) {
      }
    }
  }
  ::close(watch);
  return reached;
}

enum class Fault {
  None,
  HoldPort,   // another program has the port
  FullDisk,   // the backup's file system fills up
  PullCable,  // the simulator hangs up part-way (measured: noticed within 1 s)
  CtrlC,      // SIGINT part-way through the upload
  LineError,  // a framing error latches (fake link)
};

// The backup's name afterwards.
enum class Backup {
  Whole,    // exactly the configuration up to its end marker
  Earlier,  // the earlier backup, as it was
  Absent,   // never created
};

// Its partial afterwards.
enum class Partial {
  None,    // none was made
  Prefix,  // a non-empty prefix of the configuration, not all of it
};

struct FaultCase {
  const char* name;
  Fault fault;
  sim::Options sim;
  std::vector<std::string> extraArgs;
  int status;           // the command line's exit status
  std::string message;  // on standard error (standard output for completion)
  Backup backup;
  Partial partial;
  friend void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }
};

sim::Options Serving(std::string config, bool paced = false) {
  sim::Options options;
  options.serve = std::move(config);
  options.paced = paced;
  return options;
}

// What a row observed.
struct Observed {
  int status = -1;
  std::string out;
  std::string err;
};

class FaultsTest : public ::testing::TestWithParam<FaultCase> {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "k4950-faults-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    backup_ = dir_ / "unit.k4950";
  }
  void TearDown() override {
    if (mounted_) ::umount2(backup_.parent_path().c_str(), MNT_DETACH);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // A tmpfs of a few pages for the backup; false (with the reason) when
  // this machine will not let the test mount one.
  bool MountSmallDisk(std::string& why) {
    const fs::path disk = dir_ / "disk";
    fs::create_directories(disk);
    if (::mount("k4950-faults", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16k") != 0) {
      why = std::strerror(errno);
      return false;
    }
    mounted_ = true;
    backup_ = disk / "unit.k4950";
    return true;
  }

  Observed RunCli(const FaultCase& c);
  Observed RunOnFakeLink(const FaultCase& c);

  fs::path dir_;
  fs::path backup_;
  bool mounted_ = false;
  const std::string earlier_ = "earlier backup####";
  const std::string olderPartial_ = "an older partial";
};

Observed FaultsTest::RunCli(const FaultCase& c) {
  SimPty sim(c.sim);
  if (!sim.Started()) return {};
  auto link = serial::MakeSystemSerialLink();
  serial::OpenResult held;
  if (c.fault == Fault::HoldPort) {
    held = link->OpenPort(sim.DevicePath(), {});
    EXPECT_EQ(held.outcome, serial::OpenOutcome::Opened) << held.error.text;
  }

  std::vector<std::string> args{"upload", "--port", sim.DevicePath(), "--file", backup_.string()};
  args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
  ChildProcess child(kCli, args);
  if (c.fault == Fault::PullCable) {
    EXPECT_TRUE(sim.Sim().WaitUntil([](const sim::Simulator& s) { return s.HungUp(); }, 20s))
        << "the simulator never hung up";
    const auto hungUp = Clock::now();
    ChildResult result = child.Wait(5s);
    EXPECT_LT(Clock::now() - hungUp, 1s) << "the hang-up was noticed too late";
    return {result.status, result.out, result.err};
  }
  if (c.fault == Fault::CtrlC) {
    EXPECT_TRUE(WaitForTemporarySize(backup_, 100, 20s)) << "no data arrived";
    child.Signal(SIGINT);
  }
  ChildResult result = child.Wait(30s);
  EXPECT_FALSE(result.timedOut);
  if (held.port) held.port->ClosePort();

  // The port is free again at once (unless the far end has gone).
  if (!sim.Sim().HungUp()) {
    serial::OpenResult again = link->OpenPort(sim.DevicePath(), {});
    EXPECT_EQ(again.outcome, serial::OpenOutcome::Opened) << again.error.text;
    if (again.port) again.port->ClosePort();
  }
  return {result.status, result.out, result.err};
}

// The engine on the fake link, reported as the command line reports it.
Observed FaultsTest::RunOnFakeLink(const FaultCase& c) {
  FakeLine line;
  FakeLink link(line);
  FakeFileSystem files;
  for (const fs::path& path : {backup_, PartialOf(backup_)}) {
    if (fs::exists(path)) files.Put(path.string(), ReadFile(path));
  }
  RecordingFrontEnd frontEnd;
  const std::string config = c.sim.serve;
  line.SetInstrument([&config](FakeLine& l, std::uint8_t byte) {
    if (byte == '.') l.Send(byte);
    // The first half of the configuration arrives; the rest never does.
    if (byte == 'U') l.Send(config.substr(0, config.size() / 2));
  });
  TransferOptions options;
  options.syncTimeout = 5s;
  options.pathStyle = PathStyle::Posix;
  CTransfer transfer(frontEnd, link, files, options);
  std::stop_source interrupt;
  TransferEnd end = TransferEnd::Stopped;
  std::jthread run([&] {
    end = frontEnd.Run(transfer, "COM1:", true, backup_.string(), interrupt.get_token());
  });
  // Five probes and 'U', then the upload waits for the rest.
  EXPECT_TRUE(line.WaitForSent(6, 5s)) << "the upload never sent its command";
  EXPECT_TRUE(line.WaitUntilReadingIdle(5s)) << "the upload never waited for more";
  if (c.fault == Fault::LineError) line.LatchLineError();
  run.join();
  transfer.Shutdown();

  Observed observed;
  // The command line's status for a read or write that failed mid-transfer.
  observed.status = end == TransferEnd::ReadFailed || end == TransferEnd::WriteFailed ? 6 : -1;
  for (const Message& message : frontEnd.FullMessages()) {
    observed.err += message.text + "\n" + DetailText(message) + "\n";
  }
  // What the fake file system holds, on the disk for the checks.
  for (const fs::path& path : {backup_, PartialOf(backup_)}) {
    if (const auto content = files.Get(path.string())) {
      std::ofstream(path, std::ios::binary) << *content;
    } else {
      fs::remove(path);
    }
  }
  EXPECT_FALSE(line.IsOpen());
  EXPECT_EQ(files.Opens(), files.Closes());
  return observed;
}

TEST_P(FaultsTest, TheUserIsToldTheBackupIsUnharmedAndThePartialKeepsWhatArrived) {
  const FaultCase& c = GetParam();
  if (c.fault == Fault::FullDisk) {
    std::string why;
    if (!MountSmallDisk(why)) {
      GTEST_SKIP() << "a full disk needs a small tmpfs, which cannot be mounted here (" << why
                   << "; the test must run as root where mounting is allowed)";
    }
  }
  const bool hadEarlier = c.backup == Backup::Earlier;
  if (hadEarlier) std::ofstream(backup_, std::ios::binary) << earlier_;
  // An older partial, which one that holds what arrived replaces.
  std::ofstream(PartialOf(backup_), std::ios::binary) << olderPartial_;

  const Observed seen = c.fault == Fault::LineError ? RunOnFakeLink(c) : RunCli(c);
  EXPECT_EQ(seen.status, c.status) << seen.err;
  EXPECT_NE((c.status == 0 ? seen.out : seen.err).find(c.message), std::string::npos)
      << "stdout: " << seen.out << "\nstderr: " << seen.err;

  const std::string config = c.sim.serve.substr(0, c.sim.serve.find("####") + 4);
  const std::string backup = ReadFile(backup_);
  switch (c.backup) {
    case Backup::Whole:
      EXPECT_EQ(backup, config);
      break;
    case Backup::Earlier:
      EXPECT_EQ(backup, earlier_);
      break;
    case Backup::Absent:
      EXPECT_FALSE(fs::exists(backup_));
      break;
  }
  const std::string partial = ReadFile(PartialOf(backup_));
  switch (c.partial) {
    case Partial::None:
      // A completed upload removes its stale partial; any other leaves it.
      if (c.backup == Backup::Whole) {
        EXPECT_FALSE(fs::exists(PartialOf(backup_))) << "a completed upload left its stale partial";
      } else {
        EXPECT_EQ(partial, olderPartial_) << "an older partial was replaced by nothing";
      }
      break;
    case Partial::Prefix: {
      EXPECT_NE(partial, olderPartial_) << "nothing of what arrived was kept";
      EXPECT_FALSE(partial.empty());
      EXPECT_LT(partial.size(), config.size());
      EXPECT_EQ(config.compare(0, partial.size(), partial), 0) << "the partial is not what arrived";
      // The user is told where it is and how much it holds.
      const std::string where = "What arrived (" + std::to_string(partial.size()) +
                                " bytes) is kept in " + PartialOf(backup_).string() + "; " +
                                backup_.string() + " is unchanged.";
      EXPECT_NE(seen.err.find(where), std::string::npos) << seen.err;
      break;
    }
  }
  EXPECT_EQ(Temporaries(backup_), 0) << "a temporary was left behind";
}

sim::Options Noisy() {
  sim::Options options = Serving(Configuration(300));
  options.noise = "x#U";
  options.echoEvery = 2;
  return options;
}

sim::Options Silent() {
  sim::Options options;
  options.silent = true;
  return options;
}

sim::Options HangsUpAfter(std::size_t bytes) {
  sim::Options options = Serving(Configuration(2000), true);
  options.hangUpAfter = bytes;
  return options;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FaultsTest,
    ::testing::Values(FaultCase{"CablePulledMidUpload",
                                Fault::PullCable,
                                HangsUpAfter(300),
                                {},
                                6,
                                "Serial Input Read Error",
                                Backup::Earlier,
                                Partial::Prefix},
                      FaultCase{"CablePulledBeforeAnyData",
                                Fault::PullCable,
                                HangsUpAfter(0),
                                {},
                                6,
                                "Nothing was kept; ",
                                Backup::Earlier,
                                Partial::None},
                      FaultCase{"DiskFull",
                                Fault::FullDisk,
                                Serving(Configuration(60000)),
                                {},
                                6,
                                "Serial Output Write Error",
                                Backup::Earlier,
                                Partial::Prefix},
                      FaultCase{"PortBusy",
                                Fault::HoldPort,
                                Serving(Configuration(10)),
                                {},
                                4,
                                "Unable to open Comm Port",
                                Backup::Absent,
                                Partial::None},
                      FaultCase{"SilentInstrument",
                                Fault::None,
                                Silent(),
                                {"--sync-timeout", "0.3"},
                                3,
                                "Timeout expired!\nPlease ensure that the configuration cable is",
                                Backup::Earlier,
                                Partial::None},
                      FaultCase{"NoiseDuringSynchronisation",
                                Fault::None,
                                Noisy(),
                                {},
                                0,
                                "Upload Complete",
                                Backup::Whole,
                                Partial::None},
                      FaultCase{"CtrlCMidUpload",
                                Fault::CtrlC,
                                Serving(Configuration(16384), true),
                                {},
                                130,
                                "Stopped.",
                                Backup::Earlier,
                                Partial::Prefix},
                      FaultCase{"LineError",
                                Fault::LineError,
                                Serving(Configuration(40)),
                                {},
                                6,
                                "Serial Input Read Error",
                                Backup::Earlier,
                                Partial::Prefix}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace k4950::testing
