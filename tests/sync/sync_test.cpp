// Synchronisation through the real POSIX link against the simulator on a
// pseudo-terminal: a transfer started at once after a Stop never takes the
// stopped one's stream for its own; instruments that echo only now and
// then, behind a slow adapter or a fast one, synchronise in time; and none,
// however late its echoes come, leaves one in the backup.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>

#include "serial/system_link.h"
#include "tests/fixtures/recording_front_end.h"
#include "tests/fixtures/sim_pty.h"
#include "transfer/transfer.h"

namespace k4950::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A configuration that begins with a header found nowhere else in it, so
// that a backup holding any later part of it cannot pass for its start, and
// whose body is mostly '.', which a synchronisation that reads a stream
// running from before takes for echoes.
std::string DottedConfiguration(std::size_t size) {
  std::string config = "K4950 ";
  for (std::size_t i = 0; config.size() < size; ++i) config.push_back(i % 4 == 3 ? 'x' : '.');
  return config + "####";
}

// Records, too, how many bytes the data phase has moved, for a test to wait on.
class CountingFrontEnd : public RecordingFrontEnd {
 public:
  void BytesMoved(std::uint64_t done, std::uint64_t) override {
    {
      std::lock_guard lock(mutex_);
      moved_ = done;
    }
    changed_.notify_all();
  }
  bool WaitForBytes(std::uint64_t count, std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return moved_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t moved_ = 0;
};

class SyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "k4950-sync-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    link_ = serial::MakeSystemSerialLink();
    files_ = backup::MakeSystemFileSystem();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  static TransferOptions Options() {
    TransferOptions options;
    options.pathStyle = PathStyle::Posix;
    return options;
  }

  fs::path dir_;
  std::unique_ptr<serial::SerialLink> link_;
  std::unique_ptr<backup::FileSystem> files_;
};

// When the first upload is stopped.
enum class StopWhen { Synchronising, FirstBytesStored, HalfStored };

struct RestartCase {
  const char* name;
  StopWhen when;
  friend void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.name; }
};

class RestartTest : public SyncTest, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(RestartTest, AnUploadStartedAtOnceAfterAStopHoldsOnlyItsOwnStream) {
  const std::string config = DottedConfiguration(600);  // 0.4 s on the line
  sim::Options instrument;
  instrument.serve = config;
  instrument.paced = true;
  SimPty sim(instrument);
  ASSERT_TRUE(sim.Started());
  const fs::path stopped = dir_ / "stopped.k4950";
  const fs::path again = dir_ / "again.k4950";

  {
    CountingFrontEnd frontEnd;
    CTransfer transfer(frontEnd, *link_, *files_, Options());
    std::stop_source interrupt;
    auto running = std::async(std::launch::async, [&] {
      return frontEnd.Run(transfer, sim.DevicePath(), true, stopped.string(),
                          interrupt.get_token());
    });
    switch (GetParam().when) {
      case StopWhen::Synchronising:
        EXPECT_TRUE(sim.Sim().WaitUntil(
            [](const sim::Simulator& s) { return s.Received().size() >= 2; }, 5s));
        break;
      case StopWhen::FirstBytesStored:
        EXPECT_TRUE(frontEnd.WaitForBytes(1, 5s));
        break;
      case StopWhen::HalfStored:
        EXPECT_TRUE(frontEnd.WaitForBytes(config.size() / 2, 5s));
        break;
    }
    interrupt.request_stop();
    EXPECT_EQ(running.get(), TransferEnd::Stopped);
  }

  CountingFrontEnd frontEnd;
  CTransfer transfer(frontEnd, *link_, *files_, Options());
  EXPECT_EQ(frontEnd.Run(transfer, sim.DevicePath(), true, again.string(), {}),
            TransferEnd::Completed);
  EXPECT_EQ(ReadFile(again), config);
  // What the stopped upload kept, wherever it keeps it.
  const fs::path partial = stopped.string() + ".partial";
  const std::string kept = ReadFile(fs::exists(partial) ? partial : stopped);
  EXPECT_EQ(config.compare(0, kept.size(), kept), 0) << "the stopped backup is not a prefix";
}

INSTANTIATE_TEST_SUITE_P(Stops, RestartTest,
                         ::testing::Values(RestartCase{"DuringSynchronisation",
                                                       StopWhen::Synchronising},
                                           RestartCase{"OnceDataFlows", StopWhen::FirstBytesStored},
                                           RestartCase{"HalfWay", StopWhen::HalfStored}),
                         [](const auto& info) { return std::string(info.param.name); });

// Instruments that echo only every k-th probe, their echoes held back by an
// adapter's latency timer or not at all, synchronise within the 20-second
// time-out; and those whose echoes of earlier probes may still come after
// the fifth has (one that starts listening late, with the probes waiting in
// the line and then answered all at once; one that answers in bursts; one
// that sends noise right after its echoes) leave none in the backup. No echo
// and no noise reaches the backup, and a restore delivers the file and its
// one more '#', nothing else.
struct LateCase {
  const char* name;
  bool upload;
  int echoEvery = 1;
  std::chrono::milliseconds echoDelay{0};
  std::optional<std::chrono::milliseconds> listenAfter;
  std::optional<std::chrono::milliseconds> burstEvery;
  std::string noiseAfter;
  friend void PrintTo(const LateCase& c, std::ostream* os) { *os << c.name; }
};

LateCase Late(const char* name, bool upload, int echoEvery, std::chrono::milliseconds echoDelay,
              std::optional<std::chrono::milliseconds> listenAfter,
              std::optional<std::chrono::milliseconds> burstEvery = std::nullopt,
              std::string noiseAfter = {}) {
  return LateCase{name, upload, echoEvery, echoDelay, listenAfter, burstEvery, noiseAfter};
}

class InstrumentTest : public SyncTest, public ::testing::WithParamInterface<LateCase> {};

TEST_P(InstrumentTest, OnlyTheConfigurationReachesTheBackup) {
  const LateCase& c = GetParam();
  const std::string config = "K4950 configuration\r\n\x11\x13 setpoint=42.5####";
  sim::Options instrument;
  instrument.serve = config;
  instrument.paced = true;
  instrument.echoEvery = c.echoEvery;
  instrument.echoDelay = c.echoDelay;
  instrument.listenAfter = c.listenAfter;
  instrument.burstEvery = c.burstEvery;
  instrument.noiseAfter = c.noiseAfter;
  SimPty sim(instrument);
  ASSERT_TRUE(sim.Started());
  const fs::path file = dir_ / "unit.k4950";
  if (!c.upload) std::ofstream(file, std::ios::binary) << config;

  RecordingFrontEnd frontEnd;
  CTransfer transfer(frontEnd, *link_, *files_, Options());  // the 20-second time-out
  EXPECT_EQ(frontEnd.Run(transfer, sim.DevicePath(), c.upload, file.string(), {}),
            TransferEnd::Completed);
  if (c.upload) {
    EXPECT_EQ(ReadFile(file), config);
  } else {
    EXPECT_TRUE(
        sim.Sim().WaitUntil([](const sim::Simulator& s) { return s.Downloads() == 1; }, 5s));
    EXPECT_EQ(sim.Sim().Stored(), config + "#");
  }
  // Nothing but probes before the command, and no probe after it.
  const std::string sent = sim.Sim().Received();
  const char probe = c.upload ? '.' : '+';
  const char command = c.upload ? 'U' : 'D';
  EXPECT_EQ(sent.find_first_not_of(probe), sent.find(command));
}

INSTANTIATE_TEST_SUITE_P(
    Instruments, InstrumentTest,
    ::testing::Values(
        Late("UploadEveryThird", true, 3, 0ms, std::nullopt),
        Late("UploadEveryThirdBehindAnAdapter", true, 3, 16ms, std::nullopt),
        Late("UploadEveryTwentieth", true, 20, 0ms, std::nullopt),
        Late("UploadEveryTwentiethBehindAnAdapter", true, 20, 16ms, std::nullopt),
        Late("UploadEveryHundredth", true, 100, 0ms, std::nullopt),
        Late("UploadEveryHundredthBehindAnAdapter", true, 100, 16ms, std::nullopt),
        Late("DownloadEveryThirdBehindAnAdapter", false, 3, 16ms, std::nullopt),
        Late("DownloadEveryHundredthBehindAnAdapter", false, 100, 16ms, std::nullopt),
        Late("UploadListening300msLate", true, 1, 0ms, 300ms),
        Late("UploadListening700msLate", true, 1, 0ms, 700ms),
        Late("UploadListening700msLateEveryThird", true, 3, 0ms, 700ms),
        Late("DownloadListening700msLate", false, 1, 0ms, 700ms),
        Late("UploadListening700msLateEveryHundredth16msLate", true, 100, 16ms, 700ms),
        Late("UploadInBurstsOf16ms", true, 1, 0ms, std::nullopt, 16ms),
        Late("UploadInBurstsOf50msEveryTwentieth", true, 20, 0ms, std::nullopt, 50ms),
        Late("DownloadInBurstsOf50ms", false, 1, 0ms, std::nullopt, 50ms),
        Late("UploadWithNoiseRightAfterEachEcho", true, 1, 16ms, std::nullopt, std::nullopt, "x.#"),
        Late("UploadListening300msLateWithNoiseAfterEveryThird", true, 3, 0ms, 300ms, std::nullopt,
             "#x")),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace k4950::testing
