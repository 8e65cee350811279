// Several ports in one run, in the program's own process: the names that
// make a run (placeholders, ranges, the same port twice), the runner with
// jobs of the test's own, transfers on fake ports and files side by side,
// the one download file checked once, and the board's two faces.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cli/checked_backup.h"
#include "cli/file_names.h"
#include "cli/port_board.h"
#include "cli/port_runner.h"
#include "cli/port_set.h"
#include "cli/transfer_job.h"
#include "tests/fixtures/captured_stream.h"
#include "tests/fixtures/fake_files.h"
#include "tests/fixtures/fake_port.h"

namespace k4950::cli {
namespace {

using namespace std::chrono_literals;
using k4950::testing::Captured;
using k4950::testing::FakeFileSystem;
using k4950::testing::FakeLine;
using k4950::testing::FakeLink;
using k4950::testing::FileCall;
using k4950::testing::ScriptedInstrument;

// --- File names ------------------------------------------------------------

struct PatternCase {
  // Becomes the end of the test's name through the lambda given to INSTANTIATE_TEST_SUITE_P, so it
  // must be unique among the cases and made of letters, digits and underscores.
  const char* name;
  std::string pattern;
  std::string expanded;  // for port "COM3", n 2, date "2026-12-18T153000"
  std::string problem;   // or the start of the usage error
  // GoogleTest finds this through the argument's type. Without it a failing case would be printed
  // as the raw bytes of the struct.
  friend void PrintTo(const PatternCase& c, std::ostream* os) { *os << c.name; }
};

class Pattern : public ::testing::TestWithParam<PatternCase> {};

// A case with a problem text expects a refusal and ends there; one without expects a pattern and
// compares what it expands to.
TEST_P(Pattern, ExpandsItsPlaceholdersOrSaysWhatIsWrong) {
  std::string problem;
  const auto pattern = FileNamePattern::Parse(GetParam().pattern, problem);
  if (!GetParam().problem.empty()) {
    EXPECT_FALSE(pattern);
    // Searching backwards from position 0 can match at the very start alone, so this asks whether
    // the error begins with the expected text, and what follows it is left open.
    EXPECT_EQ(problem.rfind(GetParam().problem, 0), 0u) << problem;
    return;
  }
  ASSERT_TRUE(pattern) << problem;
  // The values go in as port, date and number, not in the order the pattern uses them:
  // "/{n}/{port}{port}" still gives "/2/COM3COM3".
  EXPECT_EQ(pattern->Expand({"COM3", "2026-12-18T153000", 2}), GetParam().expanded);
}

// A placeholder may come twice or stand in a folder's name, and a '}' with no '{' before it is
// plain text. A '{' must be closed and must hold a known name in lower case, or the whole pattern
// is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, Pattern,
    ::testing::Values(PatternCase{"None", "/b/unit.k4950", "/b/unit.k4950", ""},
                      PatternCase{"Port", "/b/{port}.k4950", "/b/COM3.k4950", ""},
                      PatternCase{"All", "/b/{port}-{date}-{n}", "/b/COM3-2026-12-18T153000-2", ""},
                      PatternCase{"Twice", "/{n}/{port}{port}", "/2/COM3COM3", ""},
                      PatternCase{"InAFolderName", "/b/{port}/unit", "/b/COM3/unit", ""},
                      PatternCase{"ClosingBraceAlone", "/b/a}b", "/b/a}b", ""},
                      PatternCase{"Unknown", "/b/{serial}.k4950", "",
                                  "--file has the unknown placeholder {serial}"},
                      PatternCase{"CaseMatters", "/b/{Port}", "",
                                  "--file has the unknown placeholder {Port}"},
                      PatternCase{"Empty", "/b/{}", "", "--file has the unknown placeholder {}"},
                      PatternCase{"Unclosed", "/b/{port", "", "--file has a '{' without its '}'"}),
    [](const auto& info) { return std::string(info.param.name); });

// Checks the shape and not the time itself, which depends on the clock and the time zone. The 17
// characters are 10 for the day, as in 2026-12-18, then the 'T' and 6 digits for the time. A colon
// could not stand in a Windows file name.
TEST(DateField, IsTheLocalTimeWithoutColons) {
  const std::string date = DateField(std::time(nullptr));
  ASSERT_EQ(date.size(), 17u) << date;
  EXPECT_EQ(date.find(':'), std::string::npos);
  EXPECT_EQ(date[4], '-');
  EXPECT_EQ(date[7], '-');
  EXPECT_EQ(date[10], 'T');
}

// Ports as the command line gives them, designating nothing.
std::vector<GivenPort> Given(const std::vector<std::string>& texts, const DeviceOf& deviceOf = {}) {
  std::vector<GivenPort> ports;
  // The order is kept because FindSharedFile takes names and ports as two lists side by side: the
  // name at index 1 belongs to the port at index 1.
  for (const std::string& text : texts) ports.push_back(ParsePort(text, deviceOf));
  return ports;
}

// The label drops the trailing colon, yet the device lookup is handed the text as it was given,
// hence "/dev/of-COM3:". The file field must be fit for a file name, so a path is cut to its last
// part, while its label stays whole.
TEST(GivenPort, IsReadOnceIntoItsLabelFileFieldAndDevice) {
  const GivenPort com = ParsePort("COM3:", [](const std::string& text) {
    return std::optional<std::string>("/dev/of-" + text);
  });
  EXPECT_EQ(com.text, "COM3:");
  EXPECT_EQ(com.label, "COM3");
  EXPECT_EQ(com.fileField, "COM3");
  EXPECT_EQ(com.device, "/dev/of-COM3:");
  const GivenPort path = ParsePort("/dev/ttyUSB0", {});
  EXPECT_EQ(path.label, "/dev/ttyUSB0");
  EXPECT_EQ(path.fileField, "ttyUSB0");
  // With no lookup function the device stays empty instead of being taken from the path.
  EXPECT_EQ(path.device, "");
  EXPECT_EQ(ParsePort("\\\\.\\COM12", {}).fileField, "COM12");
}

// The pattern has no extension, and the names come out with .k4950 added. The first half shows
// three ports that stay apart; the second, two ways in which names collide.
TEST(PortBackupNames, EachPortItsOwnNameAndTwoThatMeetAreNamed) {
  std::string problem;
  const auto pattern = FileNamePattern::Parse("/b/{port}", problem);
  ASSERT_TRUE(pattern);
  const std::vector<GivenPort> ports = Given({"COM2:", "/dev/ttyUSB0", "\\\\.\\COM12"});
  const auto names = PortBackupNames(*pattern, ports, "");
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0].file, "/b/COM2.k4950");
  EXPECT_EQ(names[1].file, "/b/ttyUSB0.k4950");
  EXPECT_EQ(names[2].file, "/b/COM12.k4950");
  EXPECT_FALSE(FindSharedFile(names, ports));

  // Two devices of one base name, and two spellings of one file.
  const std::vector<GivenPort> alike = Given({"/dev/a/ttyX", "/dev/b/ttyX"});
  // The file field keeps just ttyX of both paths, so {port} cannot tell these two apart, and the
  // message gives the full labels so that the user can.
  EXPECT_EQ(FindSharedFile(PortBackupNames(*pattern, alike, ""), alike),
            "/dev/a/ttyX and /dev/b/ttyX would share the file /b/ttyX.k4950: give each port a "
            "name of its own with {port} or {n}");
  // The two strings differ, but "." stays in place and "c/.." goes into a folder and out again, so
  // both come down to /b/x.k4950. Comparing the text alone would miss this.
  const std::vector<BackupName> spelt{{"/b/x.k4950", true}, {"/b/./c/../x.k4950", true}};
  EXPECT_TRUE(FindSharedFile(spelt, Given({"COM1", "COM2"})));
}

// Files on disk that two names may share, among several ports: the first
// pair that meets is the one named, whichever way they meet.
struct SharedCase {
  const char* name;
  // The position gives the port: the first file belongs to COM1, the second to COM2 and so on.
  std::vector<std::string> files;  // each port's, in the folder
  std::string finding;             // "" for none
  friend void PrintTo(const SharedCase& c, std::ostream* os) { *os << c.name; }
};

// Uses real files in a temporary folder, since hard links and symbolic links are matters of the
// file system and not of how a name is spelt. The folder is made afresh for each case and removed
// after it.
class SharedFile : public ::testing::TestWithParam<SharedCase> {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    // The process id keeps test processes that run at the same time out of each other's folder.
    dir_ = fs::temp_directory_path() / ("k4950-shared-file-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    // a and b: two files of one size and time; h: a hard link to a; l: a
    // link to n, a backup not yet made; d: a folder and e, a link to it.
    std::ofstream(dir_ / "a") << "same";
    // "same" and "size" are both 4 bytes long, and the next line copies the time over. A
    // comparison that took equal size and time for one file would wrongly report a and b.
    std::ofstream(dir_ / "b") << "size";
    fs::last_write_time(dir_ / "b", fs::last_write_time(dir_ / "a"));
    fs::create_hard_link(dir_ / "a", dir_ / "h");
    // The target is relative, so it is looked up in the link's own folder. No file n is created,
    // which leaves the link dangling: the meeting of n and l has to be found before either can be
    // opened.
    fs::create_symlink("n", dir_ / "l");
    fs::create_directory(dir_ / "d");
    fs::create_directory_symlink("d", dir_ / "e");
  }
  // Removing the tree deletes the symbolic links themselves and does not follow them.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
};

TEST_P(SharedFile, TheFirstPairThatMeetsIsNamed) {
  std::vector<BackupName> names;
  std::vector<std::string> ports;
  for (const std::string& file : GetParam().files) {
    names.push_back({(dir_ / file).string(), true});
    // The size is read before the new entry goes in, so the first port is COM1.
    ports.push_back("COM" + std::to_string(ports.size() + 1));
  }
  // No finding becomes the empty text, so that one comparison below serves both kinds of case.
  std::string finding = FindSharedFile(names, Given(ports)).value_or("");
  // The folder's path differs from run to run, so it is cut out of the finding together with its
  // '/', which is the 1 added to the length. Each pass removes one occurrence and the loop ends
  // when none is left, leaving names as the cases spell them.
  for (std::size_t at; (at = finding.find(dir_.string() + "/")) != std::string::npos;) {
    finding.erase(at, dir_.string().size() + 1);
  }
  EXPECT_EQ(finding, GetParam().finding);
}

// The advice depends on the kind of meeting. Names that come out equal can be told apart by a
// placeholder; two different names for one file cannot, so there the user is told to choose
// another file.
const std::string kOwnName = ": give each port a name of its own with {port} or {n}";
const std::string kOwnFile = ": give each port a file of its own";

// The pair named is the one completed first as the ports are gone through in order. In x, y, y, x
// the outer pair starts earlier, but the third port already meets the second, so COM2 and COM3 are
// named. In n, a, l, h the third port meets the first before the fourth meets the second.
INSTANTIATE_TEST_SUITE_P(
    Cases, SharedFile,
    ::testing::Values(
        SharedCase{"AlikeButTwoFiles", {"a", "b", "n", "d/x"}, ""},
        SharedCase{"OneNameTwice",
                   {"x", "y", "y", "x"},
                   "COM2 and COM3 would share the file y" + kOwnName},
        SharedCase{"AHardLinkAfterOthers",
                   {"b", "a", "n", "h"},
                   "COM2 and COM4 would write one file under two names, a and h" + kOwnFile},
        SharedCase{"ALinkToABackupNotYetMade",
                   {"n", "b", "l"},
                   "COM1 and COM3 would write one file under two names, n and l" + kOwnFile},
        SharedCase{"AFolderByALink",
                   {"x", "e/x", "d/x"},
                   "COM2 and COM3 would write one file under two names, e/x and d/x" + kOwnFile},
        SharedCase{"TheEarlierOfTwoMeetings",
                   {"n", "a", "l", "h"},
                   "COM1 and COM3 would write one file under two names, n and l" + kOwnFile}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Ports -------------------------------------------------------------------

struct RangeCase {
  const char* name;
  std::string range;
  std::vector<std::string> ports;  // empty: refused
  // Compared in full, unlike the pattern cases, where the start is enough.
  std::string problem;
  friend void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }
};

class Range : public ::testing::TestWithParam<RangeCase> {};

// A refused range gives no list at all, so a caller cannot go on with part of one.
TEST_P(Range, NamesEachPortOnceInOrderOrIsRefused) {
  std::string problem;
  const auto ports = ExpandPortRange(GetParam().range, problem);
  if (GetParam().ports.empty()) {
    EXPECT_FALSE(ports);
    EXPECT_EQ(problem, GetParam().problem);
  } else {
    ASSERT_TRUE(ports) << problem;
    EXPECT_EQ(*ports, GetParam().ports);
  }
}

// Ends with the opening quote; a case adds the range as it was typed and the closing quote, as in
// "not 'COM1-'".
const std::string kNotARange = "--ports takes a range of COM names such as COM1-COM16, not '";

// A single name counts as a range of one, and colons are dropped from the ports that come out. A
// range that goes past the limits at either end is refused whole and not trimmed: COM250-COM257
// does not yield the ports up to the limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, Range,
    ::testing::Values(
        RangeCase{"Four", "COM1-COM4", {"COM1", "COM2", "COM3", "COM4"}, ""},
        RangeCase{"WithColons", "COM9:-COM10:", {"COM9", "COM10"}, ""},
        RangeCase{"One", "COM7", {"COM7"}, ""}, RangeCase{"OfOne", "COM7-COM7", {"COM7"}, ""},
        RangeCase{
            "Backwards", "COM5-COM2", {}, "--ports COM5-COM2 runs backwards: give it as COM2-COM5"},
        RangeCase{"Empty", "", {}, kNotARange + "'"},
        RangeCase{"NoEnd", "COM1-", {}, kNotARange + "COM1-'"},
        RangeCase{"NoStart", "-COM4", {}, kNotARange + "-COM4'"},
        RangeCase{"Numbers", "1-4", {}, kNotARange + "1-4'"},
        RangeCase{"ZeroIsNoPort", "COM0-COM3", {}, kNotARange + "COM0-COM3'"},
        RangeCase{"BeyondTheLast", "COM250-COM257", {}, kNotARange + "COM250-COM257'"},
        RangeCase{"Paths", "/dev/ttyS0-/dev/ttyS3", {}, kNotARange + "/dev/ttyS0-/dev/ttyS3'"}),
    [](const auto& info) { return std::string(info.param.name); });

// Plain files play the devices and a symbolic link plays a second name for the first one, so the
// test needs no serial hardware.
class SamePort : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        std::filesystem::temp_directory_path() / ("k4950-same-port-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    // The unnamed stream creates an empty file and closes it at the end of the statement.
    std::ofstream(dir_ / "ttyUSB0");
    std::ofstream(dir_ / "ttyUSB1");
    std::filesystem::create_symlink(dir_ / "ttyUSB0", dir_ / "by-id-adapter");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // COM1 and COM2 designate the two devices; COM9 designates nothing.
  std::optional<std::string> Device(const std::string& port) const {
    // Taking the label first makes "COM1:" and "COM1" alike. The empty lookup matters: this
    // function is itself the lookup that Same hands to ParsePort.
    const std::string label = ParsePort(port, {}).label;
    if (label == "COM1") return (dir_ / "ttyUSB0").string();
    if (label == "COM2") return (dir_ / "ttyUSB1").string();
    // A path designates itself, so a link comes back as the link's path, and finding the device
    // behind it is left to FindSamePort.
    if (label.starts_with("/")) return label;
    return std::nullopt;
  }
  std::optional<std::string> Same(const std::vector<std::string>& ports) const {
    return FindSamePort(Given(ports, [this](const std::string& port) { return Device(port); }));
  }

  std::filesystem::path dir_;
};

// COM9 and COM10 both have no device, and that must not make them the same port. Equal labels are
// enough for "given twice", device or not, as COM9 shows. Different labels with one device get the
// other message, which ends with the device's path and not the link's.
TEST_F(SamePort, IsFoundUnderOneNameOrTwo) {
  EXPECT_FALSE(Same({"COM1", "COM2", "COM9", "COM10"}));
  EXPECT_EQ(Same({"COM1", "COM2", "COM1"}), "COM1 is given twice");
  EXPECT_EQ(Same({"COM9:", "COM9"}), "COM9 is given twice");
  const std::string link = (dir_ / "by-id-adapter").string();
  EXPECT_EQ(Same({"COM2", link, "COM1"}),
            link + " and COM1 are the same device, " + (dir_ / "ttyUSB0").string());
  EXPECT_EQ(Same({(dir_ / "ttyUSB1").string(), "COM2"}), (dir_ / "ttyUSB1").string() +
                                                             " and COM2 are the same device, " +
                                                             (dir_ / "ttyUSB1").string());
}

// --- The runner ------------------------------------------------------------

// Records what a job tells, for the runner's tests.
class RecordedProgress : public PortProgress {
 public:
  void Phase(const std::string& text) override { Add("phase " + text); }
  // Kept apart from the events, so that a test can compare the list of events exactly, however
  // often a transfer reports its bytes.
  void Bytes(std::uint64_t done, std::uint64_t) override { bytes_ = done; }
  // The success flag is written as the event's first word, and the detail is added after a bar
  // when there is one.
  void Message(const std::string& text, const std::string& detail, bool success) override {
    Add((success ? "success " : "message ") + text + (detail.empty() ? "" : " | " + detail));
  }
  void Ended(const PortResult& result) override { Add("ended " + result.result); }
  // Returns a copy made under the lock, so the caller can go through it while a job is still
  // adding events.
  std::vector<std::string> Events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::uint64_t LastBytes() const { return bytes_; }

 private:
  // Jobs call in from threads of their own while the test may be reading, so the list is touched
  // under the lock alone.
  void Add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  // Mutable because Events is const and still has to lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  std::atomic<std::uint64_t> bytes_{0};
};

// The pointers lead into the vector's elements and hold as long as it is not resized.
std::vector<PortProgress*> Pointers(std::vector<RecordedProgress>& progress) {
  std::vector<PortProgress*> pointers;
  for (auto& p : progress) pointers.push_back(&p);
  return pointers;
}

PortResult Result(int status, std::string word) {
  PortResult result;
  result.status = status;
  result.result = std::move(word);
  return result;
}

// Every job waits until all of them have begun: they run at the same time,
// or the test fails at its deadline instead of hanging.
TEST(Runner, RunsEveryJobAtOnceAndKeepsTheirOrder) {
  constexpr int kJobs = 8;
  std::mutex mutex;
  std::condition_variable allIn;
  int started = 0;
  std::vector<PortJob> jobs;
  for (int i = 0; i < kJobs; ++i) {
    // The index is captured by value because the loop has moved on by the time the job runs. The
    // rest is captured by reference and outlives the jobs, whose results are collected further
    // down in this same function.
    jobs.push_back([&, i](PortProgress& progress, std::stop_token) {
      std::unique_lock lock(mutex);
      ++started;
      allIn.notify_all();
      // Waiting lets go of the mutex so that the others can enter. The last job finds the count at
      // 8 and does not wait at all. If the jobs ran one after another, the first would sit here
      // for 10 seconds and then report "alone" with status 99.
      const bool together = allIn.wait_for(lock, 10s, [&] { return started == kJobs; });
      lock.unlock();
      progress.Phase("job " + std::to_string(i));
      // The job's index serves as its status, so the results can be checked for order whichever
      // job finished first.
      return Result(together ? i : 99, together ? "together" : "alone");
    });
  }
  // Built at its full size because RecordedProgress holds a mutex and an atomic and so can be
  // neither copied nor moved; growing the vector with push_back would not compile.
  std::vector<RecordedProgress> progress(kJobs);
  const auto results = RunOnEveryPort(jobs, Pointers(progress), {});
  ASSERT_EQ(results.size(), static_cast<std::size_t>(kJobs));
  for (int i = 0; i < kJobs; ++i) {
    EXPECT_EQ(results[i].status, i);
    // The job tells its phase but not its end: "ended together" comes from the runner, once and
    // after the job's own events.
    EXPECT_EQ(progress[i].Events(),
              (std::vector<std::string>{"phase job " + std::to_string(i), "ended together"}));
    EXPECT_GE(results[i].seconds.count(), 0.0);
  }
}

// A stop reaches the jobs that wait for it; a job that fails (throws) ends
// alone, and a job that is done is not touched.
TEST(Runner, AStopReachesEveryJobAndAFailureOnlyItsOwn) {
  std::stop_source stop;
  std::mutex mutex;
  // The wait that takes a stop token exists in condition_variable_any and not in the plain
  // condition_variable.
  std::condition_variable_any changed;
  int waiting = 0;
  auto waitsForStop = [&](PortProgress&, std::stop_token token) {
    std::unique_lock lock(mutex);
    ++waiting;
    changed.notify_all();
    // The condition is false for good, so a notification does not end this wait; a stop request
    // does.
    changed.wait(lock, token, [] { return false; });
    return Result(130, token.stop_requested() ? "stopped" : "not stopped");
  };
  std::vector<PortJob> jobs{
      waitsForStop,
      [](PortProgress&, std::stop_token) -> PortResult { throw std::runtime_error("no memory"); },
      [](PortProgress&, std::stop_token) { return Result(0, "complete"); },
      waitsForStop,
  };
  std::vector<RecordedProgress> progress(jobs.size());
  // Asks for the stop once both waiting jobs are counted, so that it meets them in their wait.
  // After 10 seconds it asks anyway, which lets the run end. The thread is declared after
  // everything it uses, so it is joined before those are destroyed.
  std::jthread stopper([&] {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 10s, [&] { return waiting == 2; });
    stop.request_stop();
  });
  const auto results = RunOnEveryPort(jobs, Pointers(progress), stop.get_token());
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0].result, "stopped");
  // The exception stays within its job: the runner turns it into status 1 and "not run", with the
  // exception's text as the message, and the results of the other three stand.
  EXPECT_EQ(results[1].status, 1);
  EXPECT_EQ(results[1].result, "not run");
  EXPECT_EQ(results[1].message, "no memory");
  EXPECT_EQ(results[2].result, "complete");
  EXPECT_EQ(results[3].result, "stopped");
  EXPECT_EQ(CombinedStatus(results), 130);
}

// The highest status wins wherever it stands: 0, 3, 6, 4 gives 6, which is neither the first
// failure nor the last. A run with no ports counts as a success.
TEST(Runner, TheRunsStatusIsTheHighestOfThePortsThatFailed) {
  EXPECT_EQ(CombinedStatus({}), 0);
  EXPECT_EQ(CombinedStatus({Result(0, ""), Result(0, "")}), 0);
  EXPECT_EQ(CombinedStatus({Result(0, ""), Result(3, ""), Result(6, ""), Result(4, "")}), 6);
  EXPECT_EQ(CombinedStatus({Result(130, ""), Result(6, "")}), 130);
}

// --- Transfers side by side on fakes -----------------------------------------

TransferOptions FastOptions() {
  TransferOptions options;
  // This is how long the port without an instrument takes to give up, so it bounds the length of
  // the test that has one.
  options.syncTimeout = 300ms;
  options.quietTime = 1ms;
  options.pathStyle = PathStyle::Posix;
  return options;
}

// One port's instrument, cable and file system, its own.
struct FakePort {
  FakeLine line;
  // Takes the line above it. Members are built in the order they are declared, so line has to stay
  // before link.
  FakeLink link{line};
  FakeFileSystem files;
  // Left empty for a port where nothing answers; otherwise filled in place and attached to this
  // port's line.
  std::optional<ScriptedInstrument> instrument;
  RecordedProgress progress;
};

TEST(TransferJobs, AFullDiskOrASilentInstrumentOnOnePortLeavesTheOthersAlone) {
  // 604 bytes in all, so the write that fails after 200 bytes breaks off in the middle of the
  // transfer.
  const std::string config = std::string(600, 'c') + "####";
  std::vector<FakePort> ports(4);
  for (int i : {0, 1, 3}) {
    ports[i].instrument.emplace(config);
    ports[i].instrument->Attach(ports[i].line);
  }
  ports[1].files.FailCall(FileCall::Write, 200);  // the disk fills up 200 bytes in
  // ports[2]: nothing answers.
  std::vector<PortJob> jobs;
  std::vector<PortProgress*> progress;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    // Each job uses the link and files of its own port, so the fakes are not shared between
    // threads. The job's upload flag is left at its default, which here means from the instrument
    // into the file.
    jobs.push_back([&, i](PortProgress& p, std::stop_token stop) {
      TransferJob job;
      job.port = "COM" + std::to_string(i + 1);
      job.file = "/b/unit-" + std::to_string(i + 1) + ".k4950";
      job.options = FastOptions();
      return RunTransferJob(job, ports[i].link, ports[i].files, p, stop);
    });
    progress.push_back(&ports[i].progress);
  }
  const auto results = RunOnEveryPort(jobs, progress, {});
  ASSERT_EQ(results.size(), 4u);

  // The healthy ports are the first and the last, one on either side of the two that fail, so a
  // fault that spread in either direction would show.
  for (int i : {0, 3}) {
    EXPECT_EQ(results[i].status, 0) << results[i].message;
    EXPECT_EQ(results[i].result, "complete");
    EXPECT_EQ(results[i].file, "/b/unit-" + std::to_string(i + 1) + ".k4950");
    EXPECT_EQ(ports[i].files.Get(results[i].file), config);
    EXPECT_EQ(ports[i].progress.Events().back(), "ended complete");
  }
  // What had arrived stays under the .partial name and the message says where. The final name must
  // not exist, or a cut-off backup could be taken for a whole one.
  EXPECT_EQ(results[1].status, 6);
  EXPECT_EQ(results[1].result, "write failed");
  EXPECT_EQ(results[1].file, "/b/unit-2.k4950.partial");
  EXPECT_FALSE(ports[1].files.Get("/b/unit-2.k4950"));
  EXPECT_NE(results[1].message.find("kept in /b/unit-2.k4950.partial"), std::string::npos)
      << results[1].message;
  EXPECT_EQ(results[2].status, 3);
  EXPECT_EQ(results[2].result, "sync time-out");
  // Without synchronisation no file is named and none is left on the disk, not even a partial one.
  EXPECT_EQ(results[2].file, "");
  EXPECT_TRUE(ports[2].files.Names().empty());
  EXPECT_EQ(CombinedStatus(results), 6);
  // The line has to be closed after a success, a failed write and a time-out alike.
  for (auto& port : ports) EXPECT_FALSE(port.line.IsOpen());
}

// --- One download file, checked once ---------------------------------------

struct CheckCase {
  const char* name;
  BackupName file;
  // The difference between no value and a value matters: with none, the fake disk does not have
  // the file at all.
  std::optional<std::string> content;  // none: no such file
  TransferEnd end;
  // Looked for anywhere in the refusal's text, so a case can name just the part that tells it from
  // the others.
  std::string reason;
  friend void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }
};

class CheckOnce : public ::testing::TestWithParam<CheckCase> {};

// A refusal carries no bytes, so there is nothing a job could send, and the check must leave the
// files as they were.
TEST_P(CheckOnce, RefusesByTheEnginesRuleBeforeAnyPort) {
  FakeFileSystem files;
  if (GetParam().content) files.Put(GetParam().file.file, *GetParam().content);
  const CheckedBackup checked = CheckBackupOnce(files, GetParam().file);
  EXPECT_FALSE(checked.bytes);
  EXPECT_EQ(checked.end, GetParam().end);
  EXPECT_NE(DetailText(checked.refusal).find(GetParam().reason), std::string::npos)
      << DetailText(checked.refusal);
  EXPECT_FALSE(files.Modified());
}

// "abc##" falls two short of the closing "####", and "abc####x" has one byte too many behind it.
// The large file is a single byte over the limit; it has no marker either, yet it is the size that
// the refusal names.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckOnce,
    ::testing::Values(
        CheckCase{
            "Missing", {"/b/none.k4950", true}, std::nullopt, TransferEnd::FileOpenFailed, ""},
        CheckCase{"NoFolder", {"unit", false}, std::nullopt, TransferEnd::NeedDirectory, ""},
        CheckCase{"Empty", {"/b/e.k4950", true}, "", TransferEnd::NotABackup, "The file is empty."},
        CheckCase{
            "CutShort", {"/b/c.k4950", true}, "abc##", TransferEnd::NotABackup, "ends in 2 '#'"},
        CheckCase{"MoreAfterTheMarker",
                  {"/b/m.k4950", true},
                  "abc####x",
                  TransferEnd::NotABackup,
                  "followed by 1 more byte"},
        CheckCase{"TooLarge",
                  {"/b/l.k4950", true},
                  std::string(kLargestBackup + 1, 'a'),
                  TransferEnd::NotABackup,
                  "more than 1048576 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

// The file changes once it has been checked: every instrument still gets
// the bytes that were checked, and one more '#'.
TEST(CheckOnce, EveryInstrumentGetsTheBytesThatWereChecked) {
  FakeFileSystem disk;
  const std::string config = std::string(300, 'k') + "####";
  disk.Put("/b/approved.k4950", config);
  const CheckedBackup checked = CheckBackupOnce(disk, {"/b/approved.k4950", true});
  ASSERT_TRUE(checked.bytes);
  // The new content ends in "####" too, so it would look like a proper backup. A job that read the
  // disk again would send it without complaint, and the comparison with Received below would show
  // it.
  disk.Put("/b/approved.k4950", "edited since####");

  std::vector<FakePort> ports(3);
  std::vector<PortJob> jobs;
  std::vector<PortProgress*> progress;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    ports[i].instrument.emplace("");
    ports[i].instrument->Attach(ports[i].line);
    jobs.push_back([&, i](PortProgress& p, std::stop_token stop) {
      // Each job has its own file system object over the same checked bytes, and the disk is not
      // handed to the job.
      CheckedBackupFiles files("/b/approved.k4950", checked.bytes);
      TransferJob job;
      // Turns the transfer round: the file's content goes to the instrument.
      job.upload = false;
      job.port = "COM" + std::to_string(i + 1);
      job.file = "/b/approved.k4950";
      job.options = FastOptions();
      return RunTransferJob(job, ports[i].link, files, p, stop);
    });
    progress.push_back(&ports[i].progress);
  }
  const auto results = RunOnEveryPort(jobs, progress, {});
  for (std::size_t i = 0; i < ports.size(); ++i) {
    EXPECT_EQ(results[i].status, 0) << results[i].message;
    EXPECT_EQ(results[i].file, "/b/approved.k4950");
    // 304 checked bytes and the extra '#' make 305.
    EXPECT_EQ(ports[i].instrument->Received(), config + "#");
  }
}

// --- The board -------------------------------------------------------------

BoardSettings Board(bool live, bool quiet) {
  BoardSettings settings;
  settings.live = live;
  settings.quiet = quiet;
  // Frames come quickly, which keeps the live tests short.
  settings.redrawInterval = 10ms;
  return settings;
}

// Byte counts and an empty phase print nothing here. A detail of several lines is split, and each
// piece gets the port's label, so that a log filtered by port loses none of it.
TEST(Board, InAPipeEachEventIsALineOfItsPort) {
  Captured err;
  PortBoard board(err.Stream(), {"COM1", "/dev/ttyUSB0"}, Board(false, false));
  const auto ports = board.Ports();
  ports[0]->Phase("Synchronising..");
  ports[1]->Phase("Synchronising..");
  ports[0]->Phase("Synchronising...");  // the animation's tick is no event
  ports[0]->Phase("Uploading...");
  ports[0]->Bytes(10, 0);
  ports[0]->Phase("");
  ports[0]->Message("Upload Complete", "", true);
  ports[1]->Message("Timeout expired!", "two\nlines", false);
  board.Finish();
  EXPECT_EQ(err.Text(),
            "COM1: Synchronising..\n"
            "/dev/ttyUSB0: Synchronising..\n"
            "COM1: Uploading...\n"
            "COM1: Upload Complete\n"
            "/dev/ttyUSB0: Timeout expired!\n"
            "/dev/ttyUSB0: two\n"
            "/dev/ttyUSB0: lines\n");
}

// Phases and the success message are dropped, but a failure keeps its detail line as well as its
// text.
TEST(Board, QuietShowsTheFailuresOnly) {
  Captured err;
  PortBoard board(err.Stream(), {"COM1", "COM2"}, Board(false, true));
  const auto ports = board.Ports();
  ports[0]->Phase("Synchronising..");
  ports[0]->Phase("Downloading...");
  ports[0]->Message("Download Complete", "", true);
  ports[1]->Message("Unable to open Comm Port", "busy", false);
  board.Finish();
  EXPECT_EQ(err.Text(), "COM2: Unable to open Comm Port\nCOM2: busy\n");
}

// On a terminal the lines are drawn over themselves; a failure goes above
// them, and they follow it again.
TEST(Board, OnATerminalTheLinesAreRedrawnInPlace) {
  Captured err;
  PortBoard board(err.Stream(), {"COM1", "COM2"}, Board(true, false));
  const auto ports = board.Ports();
  // A port has its line before it has told anything, and until its first phase that line says it
  // is opening.
  ASSERT_TRUE(err.WaitFor("COM2  opening the port\033[K\n", 5s)) << err.Text();
  ports[0]->Phase("Synchronising..");
  ports[1]->Phase("Synchronising..");
  ports[1]->Phase("Downloading...");
  ports[1]->Bytes(500, 1000);
  // The carriage return and the move up by two lines put the cursor back on the first port's line.
  // The clearing at the end of each line removes what is left of a longer text drawn there before.
  ASSERT_TRUE(
      err.WaitFor("\r\033[2ACOM1  Synchronising..\033[K\nCOM2  Downloading... 500/1000 bytes", 5s))
      << err.Text();
  // The percentage and the time left are waited for separately, because the text between them
  // depends on how fast the test runs.
  ASSERT_TRUE(err.WaitFor(" 50%", 5s)) << err.Text();
  ASSERT_TRUE(err.WaitFor(" left\033[K\n", 5s)) << err.Text();

  ports[0]->Message("Timeout expired!", "", false);
  // Everything from the first port line down is cleared before the failure is written, and the
  // port lines are then drawn again below it. The failure thus stays on the screen while later
  // frames overwrite the rest.
  EXPECT_TRUE(
      err.WaitFor("\r\033[2A\033[JCOM1: Timeout expired!\nCOM1  Synchronising..\033[K\n", 5s))
      << err.Text();

  PortResult timedOut = Result(3, "sync time-out");
  // Set by hand so that the closing line is predictable; the second port's 1.26 shows the rounding
  // to one decimal, 1.3.
  timedOut.seconds = std::chrono::duration<double>(0.3);
  ports[0]->Ended(timedOut);
  PortResult complete = Result(0, "complete");
  complete.bytes = 1001;
  complete.seconds = std::chrono::duration<double>(1.26);
  ports[1]->Ended(complete);
  board.Finish();
  // Cuts out the last frame, which starts at the last move up. Text is read twice here, so this
  // has to come after Finish, when nothing more is drawn.
  const std::string last = err.Text().substr(err.Text().rfind("\r\033[2A"));
  EXPECT_EQ(last,
            "\r\033[2ACOM1  sync time-out in 0.3 s\033[K\n"
            "COM2  complete, 1001 bytes in 1.3 s\033[K\n\033[J");
}

// On a narrow terminal each port keeps one line, cut to the width asked at
// each frame: a window made narrower is followed.
TEST(Board, LinesAreCutToTheTerminalsWidthAsItChanges) {
  Captured err;
  // Atomic because the test changes it while the board may be asking for it.
  std::atomic<std::size_t> columns{20};
  BoardSettings settings = Board(true, false);
  settings.columns = [&] { return columns.load(); };
  PortBoard board(err.Stream(), {"COM1", "COM2"}, settings);
  const auto ports = board.Ports();
  ports[0]->Phase("Downloading...");
  ports[0]->Bytes(500, 1000);
  ports[1]->Phase("Synchronising..");
  // A width of 20 leaves 19 characters, one column free: "COM1  Downloading.." and "COM2
  // Synchronising" are both exactly 19 long.
  ASSERT_TRUE(err.WaitFor("COM1  Downloading..\033[K\nCOM2  Synchronising\033[K\n", 5s))
      << err.Text();
  columns = 40;
  ports[0]->Bytes(600, 1000);
  // At a width of 40 the line has 39 characters, which ends it right after the 60 and cuts off the
  // percent sign.
  ASSERT_TRUE(err.WaitFor("COM1  Downloading... 600/1000 bytes  60\033[K\n", 5s)) << err.Text();
  board.Finish();
  // Every line drawn, its sequences taken out, fits: none wraps.
  std::string text = err.Text();
  // These sequences take up no column on the screen, so they must go before the lines are
  // measured.
  for (const char* sequence : {"\033[K", "\033[J", "\033[2A", "\r"}) {
    for (std::size_t at; (at = text.find(sequence)) != std::string::npos;) {
      text.erase(at, std::string_view(sequence).size());
    }
  }
  std::istringstream lines(text);
  // 39 is the limit for the wider of the two widths, so it holds for the frames drawn before the
  // change as well.
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 39u) << line;
}

// More ports than a screen has lines: those still running, and a count of
// the rest, so that the cursor always finds the first line again.
TEST(Board, ManyPortsShowThoseRunningAndCountTheRest) {
  Captured err;
  std::vector<std::string> labels;
  for (int i = 1; i <= 25; ++i) labels.push_back("COM" + std::to_string(i));
  PortBoard board(err.Stream(), labels, Board(true, false));
  const auto ports = board.Ports();
  // The first 19 ports, then the count.
  ASSERT_TRUE(err.WaitFor(
      "COM19  opening the port\033[K\n... 25 ports: 25 running, 0 ok, 0 failed\033[K\n", 5s))
      << err.Text();
  const std::string first = err.Text();
  // 19 port lines and the line with the count.
  EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 20) << first;
  // The two spaces after the label are what a port's own line has.
  EXPECT_EQ(first.find("COM20  "), std::string::npos);

  // The first 8 ports end well and the next 2 with status 3, which leaves 25 - 10 = 15 running.
  for (int i = 0; i < 10; ++i) ports[i]->Ended(Result(i < 8 ? 0 : 3, i < 8 ? "complete" : "x"));
  ASSERT_TRUE(err.WaitFor("... 25 ports: 15 running, 8 ok, 2 failed\033[K\n", 5s)) << err.Text();
  board.Finish();
  const std::string& text = err.Text();
  // The number of lines to move up is left out of the search, as it changes with the height of the
  // frame.
  const std::string last = text.substr(text.rfind("\r\033["));
  // The 15 ports still running now fit, so there are 15 lines and the count. The ports that had no
  // line before, such as COM25, have one now.
  EXPECT_EQ(std::count(last.begin(), last.end(), '\n'), 16) << last;
  EXPECT_EQ(last.find("COM10  "), std::string::npos) << "an ended port kept its line";
  EXPECT_NE(last.find("COM25  opening the port"), std::string::npos) << last;
}

// A data phase that pauses says so on its line, and stops saying so once
// data move again.
TEST(Board, ALineSaysWhenItsDataHavePaused) {
  Captured err;
  BoardSettings settings = Board(true, false);
  settings.stallNotice = 1s;  // the line with new data is drawn long before it comes again
  PortBoard board(err.Stream(), {"COM1"}, settings);
  const auto ports = board.Ports();
  ports[0]->Phase("Synchronising..");
  ports[0]->Phase("Uploading...");
  // A total of 0 means that the size is not known, so the line shows "5 bytes" with no total and
  // no percentage.
  ports[0]->Bytes(5, 0);
  ASSERT_TRUE(err.WaitFor("COM1  Uploading... 5 bytes", 5s)) << err.Text();
  ASSERT_TRUE(err.WaitFor(" - no data for ", 5s)) << err.Text();
  // Remembers where the last notice stands, so that the search for the new data starts there and
  // not among the earlier frames.
  const std::size_t stalled = err.Text().rfind(" - no data for ");
  ports[0]->Bytes(6, 0);
  ASSERT_TRUE(err.WaitFor("COM1  Uploading... 6 bytes", 5s, stalled)) << err.Text();
  const std::size_t moved = err.Text().find("COM1  Uploading... 6 bytes", stalled);
  const std::size_t end = err.Text().find('\n', moved);
  // Looks at the rest of that one line, since the text captured before it rightly holds the
  // notice.
  EXPECT_EQ(err.Text().substr(moved, end - moved).find("no data"), std::string::npos)
      << err.Text().substr(moved);
  board.Finish();
}

}  // namespace
}  // namespace k4950::cli
