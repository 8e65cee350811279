// Transfer after transfer through the real POSIX link against the simulator,
// each with its own misbehaviour of the instrument and an end at a random
// moment (Stop, the cable pulled, or none). After each the process must be
// as before: no descriptor left open, the port free to open again at once,
// the backup's name unchanged unless the upload completed (then it holds
// exactly what the instrument sent), what arrived otherwise kept as the
// partial, and no temporary left behind.
//
// K4950_SOAK_TRANSFERS sets the number of transfers (200 by default; a fifth
// as many for the uploads started again at once after a Stop),
// K4950_SOAK_SEED the random seed, so that a failure can be run again.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <random>
#include <sstream>

#include "backup/upload_names.h"
#include "serial/system_link.h"
#include "tests/fixtures/names.h"
#include "tests/fixtures/recording_front_end.h"
#include "tests/fixtures/sim_pty.h"
#include "transfer/transfer.h"

namespace k4950::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) count++;
  return count;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int EnvNumber(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::atoi(value) : fallback;
}

enum class Ending { None, Stop, PullCable };

// One transfer of the soak: what the instrument does and how it ends.
struct Plan {
  bool upload = true;
  std::string config;       // served (upload) or in the file (download), "####" at its end
  bool wholeBackup = true;  // download: false when the file is not what an upload stores
  std::optional<std::string> earlier;  // upload: the backup there is before it
  sim::Options sim;
  Ending ending = Ending::None;
  std::chrono::microseconds endAfter{0};
  std::chrono::milliseconds syncTimeout{2000};

  std::string Describe() const {
    std::ostringstream out;
    out << (upload ? "upload" : "download") << " of " << config.size() << " bytes, echo every "
        << sim.echoEvery << ", noise \"" << sim.noise << "\"";
    if (!wholeBackup) out << ", not a whole backup";
    if (sim.silent) out << ", silent";
    if (sim.stopAfter) out << ", stops after " << *sim.stopAfter;
    if (sim.hangUpAfter) out << ", hangs up after " << *sim.hangUpAfter;
    if (ending != Ending::None) {
      out << (ending == Ending::Stop ? ", Stop" : ", cable pulled") << " after " << endAfter.count()
          << " us";
    }
    return out.str();
  }
};

std::string RandomConfig(std::mt19937& random) {
  std::string config;
  const std::size_t length = random() % 48;
  for (std::size_t i = 0; i < length; ++i) {
    char c = static_cast<char>(random() % 256);
    // No run of four '#' before the end marker.
    if (c == '#' && config.size() >= 3 && config.compare(config.size() - 3, 3, "###") == 0) c = '-';
    config.push_back(c);
  }
  if (!config.empty() && config.back() == '#') config.push_back('-');
  return config + "####";
}

Plan RandomPlan(std::mt19937& random) {
  Plan plan;
  plan.upload = random() % 3 != 0;
  plan.config = RandomConfig(random);
  plan.sim.paced = false;
  plan.sim.echoEvery = std::array{1, 1, 2, 3}[random() % 4];
  // Noise never holds the probe bytes: an instrument that sends those
  // unasked is indistinguishable from one that echoes.
  plan.sim.noise = std::array<const char*, 5>{"", "", "x", "#", "UD!"}[random() % 5];
  if (plan.upload) {
    if (random() % 2 == 0) plan.earlier = "earlier backup####";
    plan.sim.serve = plan.config + "#trailing";
    switch (random() % 8) {
      case 0:
        plan.sim.stopAfter = random() % (plan.config.size() + 1);
        break;
      case 1:
        plan.sim.hangUpAfter = random() % (plan.config.size() + 1);
        break;
      default:
        break;
    }
  }
  if (!plan.upload && random() % 4 == 0) {
    // What no upload stores: refused, with nothing sent.
    plan.wholeBackup = false;
    switch (random() % 4) {
      case 0:
        plan.config.pop_back();  // ends in three '#'
        break;
      case 1:
        plan.config += "#";  // ends in five
        break;
      case 2:
        plan.config += "tail";  // bytes after the end marker
        break;
      default:
        plan.config.clear();
    }
  }
  if (random() % 20 == 0) {
    plan.sim.silent = true;
    plan.syncTimeout = 100ms;
  }
  const unsigned ending = random() % 8;
  plan.ending = ending < 4 ? Ending::Stop : ending < 6 ? Ending::PullCable : Ending::None;
  // A transfer stopped short of its end marker runs until Stop.
  if (plan.sim.stopAfter && plan.ending == Ending::None) plan.ending = Ending::Stop;
  plan.endAfter = std::chrono::microseconds(random() % 60000);
  return plan;
}

// How many bytes at the start of `backup` are late answers to probes (echoes,
// with the noise sent before each) followed by a prefix of the
// configuration; 0 when it does not have that form.
std::size_t LateSynchronisationBytes(const std::string& backup, const Plan& plan) {
  const std::string answers = plan.sim.noise + ".";
  for (std::size_t late = 1; late <= backup.size(); ++late) {
    if (answers.find(backup[late - 1]) == std::string::npos) return 0;
    const bool hasEcho = backup.find('.') < late;
    if (hasEcho && plan.config.compare(0, backup.size() - late, backup, late) == 0) return late;
  }
  return 0;
}

// The bytes a download sends after 'D': a whole backup and one more '#'.
std::string DownloadStream(const std::string& file) { return file + "#"; }

class SoakTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "k4950-soak-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    link_ = serial::MakeSystemSerialLink();
    files_ = backup::MakeSystemFileSystem();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Runs one plan; returns how it ended, or nullopt after a failure.
  std::optional<TransferEnd> RunPlan(const Plan& plan);

  fs::path dir_;
  std::unique_ptr<serial::SerialLink> link_;
  std::unique_ptr<backup::FileSystem> files_;
  Clock::duration slowestStop_{0};
};

std::optional<TransferEnd> SoakTest::RunPlan(const Plan& plan) {
  const fs::path file = dir_ / "unit.k4950";
  const fs::path partial = dir_ / "unit.k4950.partial";
  fs::remove(file);
  fs::remove(partial);
  if (!plan.upload) std::ofstream(file, std::ios::binary) << plan.config;
  if (plan.earlier) std::ofstream(file, std::ios::binary) << *plan.earlier;

  SimPty sim(plan.sim);
  if (!sim.Started()) return std::nullopt;
  RecordingFrontEnd frontEnd;
  TransferOptions options;
  options.syncTimeout = plan.syncTimeout;
  options.pathStyle = PathStyle::Posix;
  TransferEnd end = TransferEnd::Stopped;
  std::size_t eventsAtEnd = 0;
  std::optional<UploadOutcome> outcome;
  std::optional<Clock::duration> stopTook;
  {
    CTransfer transfer(frontEnd, *link_, *files_, options);
    std::stop_source interrupt;
    auto running = std::async(std::launch::async, [&] {
      return frontEnd.Run(transfer, sim.DevicePath(), plan.upload, file.string(),
                          interrupt.get_token());
    });
    if (plan.ending != Ending::None &&
        running.wait_for(plan.endAfter) == std::future_status::timeout) {
      const auto begin = Clock::now();
      if (plan.ending == Ending::Stop) {
        interrupt.request_stop();
        if (running.wait_for(2s) == std::future_status::ready) stopTook = Clock::now() - begin;
      } else {
        sim.Sim().HangUp();
        // The far end gone: the transfer notices by itself, within a second.
        if (running.wait_for(1s) != std::future_status::ready) {
          ADD_FAILURE() << "the transfer did not notice the pulled cable within 1 s";
          interrupt.request_stop();
        }
      }
    }
    if (running.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "the transfer did not end";
      interrupt.request_stop();
      running.wait();
      return std::nullopt;
    }
    end = running.get();
    eventsAtEnd = frontEnd.EventCount();
    outcome = transfer.LastUpload();
  }
  // A Stop that came while the new backup was being put on the disk waited
  // for the disk (an fsync cannot be cut short; under the load of parallel
  // builds it took up to 1.5 s here): that is the disk's time, not the
  // engine's, and is left out of the bound.
  if (stopTook && !(outcome && outcome->committed)) {
    slowestStop_ = std::max(slowestStop_, *stopTook);
  }
  EXPECT_EQ(frontEnd.EventCount(), eventsAtEnd) << "the front end heard from a finished transfer";

  // The port: released, and free to open again at once. (A simulator that
  // hangs up, at once or once its bytes have been read, takes the device
  // with it; the descriptor count, checked once it has gone, still shows
  // whether the port was closed.)
  if (!plan.sim.hangUpAfter && plan.ending != Ending::PullCable) {
    EXPECT_TRUE(sim.Sim().WaitUntil([](const sim::Simulator& s) { return s.PortOpens() == 0; }, 1s))
        << "the port is still open";
    serial::OpenResult again = link_->OpenPort(sim.DevicePath(), {});
    EXPECT_EQ(again.outcome, serial::OpenOutcome::Opened) << again.error.text;
    if (again.port) again.port->ClosePort();
  }

  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_FALSE(backup::IsUploadTemporaryName(entry.path().filename().string(), "unit.k4950"))
        << "a temporary was left behind: " << entry.path();
  }

  // The backup: unchanged unless the new one took its name (which a Stop
  // just after that may follow); what was kept a prefix of what the
  // instrument sent, whole when complete.
  if (plan.upload) {
    const bool committed = outcome && outcome->committed;
    if (end == TransferEnd::Completed) {
      EXPECT_TRUE(committed) << "complete without the new backup";
    }
    if (!committed) {
      EXPECT_EQ(fs::exists(file), plan.earlier.has_value());
      if (plan.earlier) {
        EXPECT_EQ(ReadFile(file), *plan.earlier) << "the earlier backup was harmed";
      }
      EXPECT_EQ(fs::exists(partial), outcome && outcome->partial.has_value());
      if (outcome && outcome->partial) {
        EXPECT_EQ(outcome->partial->name, partial.string());
        EXPECT_EQ(outcome->partial->bytes, fs::file_size(partial));
      }
    } else {
      EXPECT_FALSE(fs::exists(partial)) << "a partial beside the new backup";
    }
  }
  const std::string backup =
      plan.upload && !(outcome && outcome->committed) ? ReadFile(partial) : ReadFile(file);
  if (plan.upload) {
    const bool prefix = plan.config.compare(0, backup.size(), backup) == 0;
    // The way a backup most easily goes wrong: an echo that came back after
    // a further probe had gone trails behind the command into the backup.
    if (!prefix && LateSynchronisationBytes(backup, plan) > 0) {
      ADD_FAILURE() << "a late echo trailed behind the command into the backup: "
                    << ::testing::PrintToString(backup);
    } else {
      EXPECT_TRUE(prefix) << "the backup is not a prefix of what arrived: "
                          << ::testing::PrintToString(backup);
    }
    EXPECT_LE(backup.size(), plan.config.size());
    if (end == TransferEnd::Completed) {
      EXPECT_EQ(backup, plan.config);
    }
  } else {
    EXPECT_EQ(backup, plan.config) << "a download changed the file";
    // A pseudo-terminal's drain returns once the bytes are in its buffer, so
    // the simulator may still be reading the last of them.
    if (end == TransferEnd::Completed && plan.ending != Ending::PullCable) {
      EXPECT_TRUE(
          sim.Sim().WaitUntil([](const sim::Simulator& s) { return s.Downloads() >= 1; }, 2s))
          << "the simulator did not receive the whole download";
    }
    const std::string received = sim.Sim().Received();
    if (!plan.wholeBackup) {
      EXPECT_EQ(received, "") << "the instrument heard of a file that is not a whole backup";
    }
    const std::size_t command = received.find('D');
    const std::string data = command == std::string::npos ? "" : received.substr(command + 1);
    const std::string stream = DownloadStream(plan.config);
    EXPECT_EQ(stream.compare(0, data.size(), data), 0) << "sent other bytes than the file's";
    // Bytes on their way when the cable is pulled are lost, as on a real
    // line; the PC cannot know.
    if (end == TransferEnd::Completed && plan.ending != Ending::PullCable) {
      EXPECT_EQ(data, stream);
    }
  }

  // Only the ends this plan allows.
  auto cuts = [&](const std::optional<std::size_t>& after) {
    return after && *after < plan.config.size();
  };
  const bool cutShort = cuts(plan.sim.stopAfter) || cuts(plan.sim.hangUpAfter) || plan.sim.silent;
  std::vector<TransferEnd> allowed;
  if (!cutShort) allowed.push_back(TransferEnd::Completed);
  if (plan.sim.silent) allowed.push_back(TransferEnd::TimedOut);
  if (plan.ending == Ending::Stop) allowed.push_back(TransferEnd::Stopped);
  if (plan.ending == Ending::PullCable || plan.sim.hangUpAfter) {
    allowed.push_back(TransferEnd::ReadFailed);
    allowed.push_back(TransferEnd::WriteFailed);
  }
  if (plan.ending == Ending::PullCable) {
    // Pulled before the port was opened or set up.
    allowed.push_back(TransferEnd::PortOpenFailed);
    allowed.push_back(TransferEnd::PortSettingsFailed);
  }
  if (!plan.wholeBackup) {
    // Refused before the instrument is asked: neither it nor the cable matters.
    allowed = {TransferEnd::NotABackup};
    if (plan.ending == Ending::Stop) allowed.push_back(TransferEnd::Stopped);
    if (plan.ending == Ending::PullCable) {
      allowed.push_back(TransferEnd::PortOpenFailed);
      allowed.push_back(TransferEnd::PortSettingsFailed);
    }
  }
  if (std::find(allowed.begin(), allowed.end(), end) == allowed.end()) {
    std::string said;
    for (const Message& message : frontEnd.FullMessages()) {
      said += "\n  " + message.text + " | " + DetailText(message);
    }
    ADD_FAILURE() << "ended as " << EndName(end) << "; the messages:" << said;
  }
  return end;
}

TEST_F(SoakTest, TransfersEndedAnywhereLeaveNothingBehind) {
  const int transfers = EnvNumber("K4950_SOAK_TRANSFERS", 200);
  const unsigned seed = static_cast<unsigned>(EnvNumber("K4950_SOAK_SEED", 4950));
  std::mt19937 random(seed);
  const std::size_t descriptors = OpenDescriptors();
  std::map<std::string, int> ends;
  const auto begin = Clock::now();

  for (int i = 0; i < transfers && !HasFailure(); ++i) {
    const Plan plan = RandomPlan(random);
    SCOPED_TRACE("transfer " + std::to_string(i) + " (seed " + std::to_string(seed) +
                 "): " + plan.Describe());
    const std::optional<TransferEnd> end = RunPlan(plan);
    if (end) ends[EndName(*end)]++;
    EXPECT_EQ(OpenDescriptors(), descriptors) << "descriptors leaked";
  }

  const auto seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  std::ostringstream summary;
  summary << transfers << " transfers in " << seconds << " s; slowest Stop "
          << std::chrono::duration<double, std::milli>(slowestStop_).count() << " ms; ends:";
  const char* separator = " ";
  for (const auto& [end, count] : ends) {
    summary << separator << end << " " << count;
    separator = ", ";
  }
  std::cout << summary.str() << "\n";
  RecordProperty("summary", summary.str());
  // The engine's own tests hold Stop to 50 ms; here it is a sanity bound over
  // hundreds of transfers on pseudo-terminals. Sanitized builds run several
  // times slower, many tests at once, so a scheduling stall can pass 200 ms.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr auto kStopBound = 1000ms;
#else
  constexpr auto kStopBound = 200ms;
#endif
  EXPECT_LT(slowestStop_, kStopBound) << "Stop took too long";
}

// A configuration that begins with a header found nowhere else in it, its
// body mostly '.' (which a synchronisation that reads an earlier stream takes
// for echoes), then the end marker: 0.3 s on the line.
std::string DottedConfiguration(std::mt19937& random) {
  std::string config = "K4950 ";
  while (config.size() < 420) config.push_back(random() % 3 == 0 ? 'x' : '.');
  return config + "####";
}

// What a stopped upload kept, wherever it keeps it.
std::string KeptBackup(const fs::path& file) {
  const fs::path partial = file.string() + ".partial";
  return ReadFile(fs::exists(partial) ? partial : file);
}

// Upload after upload against one instrument paced at the line rate, each
// stopped at a random moment (or not) and the next started at once, while
// the instrument may still be sending the stopped one's configuration. A
// backup is always the start of a configuration: never a stream that began
// before its command.
TEST_F(SoakTest, StartAgainAtOnceAfterAStop) {
  const int transfers = std::max(EnvNumber("K4950_SOAK_TRANSFERS", 200) / 5, 2);
  const unsigned seed = static_cast<unsigned>(EnvNumber("K4950_SOAK_SEED", 4950));
  std::mt19937 random(seed);
  const std::string config = DottedConfiguration(random);
  sim::Options instrument;
  instrument.serve = config;
  instrument.paced = true;
  SimPty sim(instrument);
  ASSERT_TRUE(sim.Started());
  const std::size_t descriptors = OpenDescriptors();
  TransferOptions options;
  options.syncTimeout = 2s;
  options.pathStyle = PathStyle::Posix;
  // The simulator shares this machine with the rest of the suite: a loaded
  // machine can hold its thread back for longer than a real line is ever
  // quiet mid-stream, and the stream would then look ended. The rule under
  // test is the same with a wider window.
  options.quietTime = 200ms;
  std::map<std::string, int> ends;

  for (int i = 0; i < transfers && !HasFailure(); ++i) {
    // The last one runs to its end; the others are stopped anywhere from the
    // opening of the port to past the end of the configuration.
    const bool last = i + 1 == transfers;
    const auto stopAfter = std::chrono::microseconds(random() % 700'000);
    SCOPED_TRACE(
        "transfer " + std::to_string(i) + " (seed " + std::to_string(seed) + "), " +
        (last ? "not stopped" : "Stop after " + std::to_string(stopAfter.count()) + " us"));
    const fs::path file = dir_ / ("restart-" + std::to_string(i) + ".k4950");
    RecordingFrontEnd frontEnd;
    TransferEnd end = TransferEnd::Stopped;
    {
      CTransfer transfer(frontEnd, *link_, *files_, options);
      std::stop_source interrupt;
      auto running = std::async(std::launch::async, [&] {
        return frontEnd.Run(transfer, sim.DevicePath(), true, file.string(), interrupt.get_token());
      });
      if (!last && running.wait_for(stopAfter) == std::future_status::timeout) {
        interrupt.request_stop();
      }
      if (running.wait_for(10s) != std::future_status::ready) {
        ADD_FAILURE() << "the transfer did not end";
        interrupt.request_stop();
        running.wait();
        break;
      }
      end = running.get();
    }
    ends[EndName(end)]++;

    const std::string backup = end == TransferEnd::Completed ? ReadFile(file) : KeptBackup(file);
    if (config.compare(0, backup.size(), backup) != 0) {
      ADD_FAILURE() << "the backup holds a stream that began before its command: "
                    << ::testing::PrintToString(backup.substr(0, 40)) << "...";
    }
    if (end == TransferEnd::Completed) {
      EXPECT_EQ(backup, config);
    } else {
      EXPECT_EQ(end, TransferEnd::Stopped) << "ended as " << EndName(end);
      EXPECT_FALSE(last) << "ended as " << EndName(end);
    }
  }
  EXPECT_EQ(OpenDescriptors(), descriptors) << "descriptors leaked";

  std::ostringstream summary;
  summary << transfers << " uploads, each started at once after the one before; ends:";
  const char* separator = " ";
  for (const auto& [end, count] : ends) {
    summary << separator << end << " " << count;
    separator = ", ";
  }
  std::cout << summary.str() << "\n";
  RecordProperty("restarts", summary.str());
}

}  // namespace
}  // namespace k4950::testing
