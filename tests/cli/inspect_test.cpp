// Knowing what backups and instruments hold, end to end: `k4950 info` and
// `compare` on whole, partial, altered and missing files, and `verify`
// against the simulator on a pseudo-terminal, which must leave the folder as
// it found it.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "tests/fixtures/child_process.h"
#include "tests/fixtures/sim_pty.h"

namespace k4950::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The build passes in the program's path as a macro, which has to be a string. The tests here
// start that program as a child process and judge it from outside: by its exit status, its two
// output streams and the files in a temporary folder.
const std::string kCli = K4950_CLI_PATH;

class InspectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique name over the six X's of the string it is given, so the pattern
    // has to be a writable copy and has to end in them.
    std::string pattern = (fs::temp_directory_path() / "k4950-inspect-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The full path comes back, so a call can stand directly in a list of arguments. The unnamed
  // stream closes at the end of its statement, which hands the bytes over before a child is
  // started to read them.
  std::string Write(const std::string& name, const std::string& content) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  // A missing file reads as an empty string, the same as an empty one; whether a file is there at
  // all is a question for Names().
  std::string Read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
  }

  // A set makes comparisons independent of the order in which the folder is listed, which is
  // unspecified. Only names are compared, so a test that must prove a file unchanged also reads it
  // back.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  fs::path dir_;
};

// What `info` says of one file: its block on standard output.
std::string InfoBlock(const std::string& path, std::size_t size, const std::string& backup,
                      const std::string& sha) {
  return path + "\n  size:    " + std::to_string(size) + " bytes\n  backup:  " + backup +
         "\n  SHA-256: " + sha + "\n";
}

// One file to write and what info must say of it. PrintTo shows a case by its name; without it
// GoogleTest would print the object's raw bytes when a test fails.
struct InfoCase {
  const char* name;
  std::string content;
  std::string backup;  // "whole", or "not whole: " and the download's reason
  const char* sha;
  int status;
  friend void PrintTo(const InfoCase& c, std::ostream* os) { *os << c.name; }
};

class Info : public InspectTest, public ::testing::WithParamInterface<InfoCase> {};

// Standard output must match to the byte, and standard error must stay empty even with status 5: a
// file that is not whole could still be read, so this is a result and not an error.
TEST_P(Info, SaysTheSizeWhetherItIsWholeAndTheSha256) {
  const InfoCase& c = GetParam();
  const std::string file = Write("unit.k4950", c.content);
  const ChildResult result = RunChild(kCli, {"info", file});
  EXPECT_EQ(result.status, c.status) << result.err;
  EXPECT_EQ(result.out, InfoBlock(file, c.content.size(), c.backup, c.sha));
  EXPECT_EQ(result.err, "");
}

// The hashes are literals, so a changed content needs a new one. "config####" is 6 + 4 = 10 bytes.
// The last case is 1048576 + 4 = 1048580 bytes and does end in the marker, so it is refused for
// its size alone. The names become part of the test names and must be unique, without spaces or
// dashes.
INSTANTIATE_TEST_SUITE_P(
    Files, Info,
    ::testing::Values(
        InfoCase{"Whole", "config####", "whole",
                 "0c01627b2aac2a1afa6ed2c3089a11ee930408ef67ee82bd152c9acfa84f7fd1", 0},
        // Altered inside: still whole, but not the same backup.
        InfoCase{"AlteredInside", "conFig####", "whole",
                 "fd19146deb883e54d594ea6e08852f5850dd4c02c2a3af2789a81403a12695cc", 0},
        InfoCase{"AlteredAfterTheEnd", "config####x",
                 "not whole: The end marker \"####\" is followed by 1 more byte; a backup ends "
                 "with it.",
                 "ed33745f7a284beaa38b39559e11c4dc454ede36eb03db83ef1c031098ee44ce", 5},
        InfoCase{"Truncated", "config##",
                 "not whole: The file ends in 2 '#' instead of the end marker \"####\": it is "
                 "not all of a backup.",
                 "ddfff86071e082c7baf235b82540e4f88cdf0f2b0e098e772b57160fb1740e5d", 5},
        InfoCase{"Empty", "", "not whole: The file is empty.",
                 "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", 5},
        // Hashed all the same, a chunk at a time.
        InfoCase{"LargerThanABackupCanBe", std::string(1 << 20, 'c') + "####",
                 "not whole: The file holds more than 1048576 bytes, far more than a "
                 "configuration backup holds.",
                 "a4c17696ff7e7331875475c9be8d961d5f2d924373a39ba3affb9dad882a0697", 5}),
    [](const auto& info) { return info.param.name; });

// The two bad names stand between two good ones, so the run has to go on after a failure and still
// end with 5. A file given twice is reported twice.
TEST_F(InspectTest, InfoReportsEveryFileAndAnUnreadableOneWithTheSystemsReason) {
  const std::string whole = Write("a.k4950", "config####");
  const std::string missing = (dir_ / "missing.k4950").string();
  const ChildResult result = RunChild(kCli, {"info", whole, missing, dir_.string(), whole});
  EXPECT_EQ(result.status, 5);
  const std::string block = InfoBlock(
      whole, 10, "whole", "0c01627b2aac2a1afa6ed2c3089a11ee930408ef67ee82bd152c9acfa84f7fd1");
  EXPECT_EQ(result.out, block + block);
  EXPECT_EQ(result.err, missing +
                            ": File Could Not Be Opened!\nPlease verify filename is correct.\n"
                            "No such file or directory\n" +
                            dir_.string() +
                            ": File Could Not Be Opened!\nPlease verify filename is correct.\n" +
                            dir_.string() + " is a folder, not a file\n");
}

// What an upload keeps when the instrument goes away part-way is never
// taken for a backup.
TEST_F(InspectTest, InfoOnThePartialOfAFailedUpload) {
  sim::Options options;
  options.serve = "configuration####";
  // The line is cut after 6 of 17 bytes, before any of the end marker has been sent.
  options.hangUpAfter = 6;
  SimPty sim(options);
  ASSERT_TRUE(sim.Started()) << sim.Error();
  const std::string file = (dir_ / "unit.k4950").string();
  const ChildResult upload =
      RunChild(kCli, {"upload", "-q", "--port", sim.DevicePath(), "--file", file});
  ASSERT_EQ(upload.status, 6) << upload.err;
  ASSERT_EQ(Read("unit.k4950.partial"), "config");

  const ChildResult result = RunChild(kCli, {"info", file + ".partial"});
  EXPECT_EQ(result.status, 5) << result.err;
  // The wording differs from that for a truncated marker: "config" has no '#' at its end to count,
  // while "config##" is said to end in 2.
  EXPECT_NE(result.out.find("  backup:  not whole: The file does not end in the end marker "
                            "\"####\".\n"),
            std::string::npos)
      << result.out;
}

struct CompareCase {
  const char* name;
  std::string a;
  std::string b;
  int status;
  std::string firstLine;
  friend void PrintTo(const CompareCase& c, std::ostream* os) { *os << c.name; }
};

class Compare : public InspectTest, public ::testing::WithParamInterface<CompareCase> {};

TEST_P(Compare, SaysIdenticalOrWhereTheyDiffer) {
  const CompareCase& c = GetParam();
  const ChildResult result =
      RunChild(kCli, {"compare", Write("a.k4950", c.a), Write("b.k4950", c.b)});
  EXPECT_EQ(result.status, c.status) << result.err;
  // Takes the first line with its line end. If there is no line end, npos + 1 wraps to 0 and the
  // piece is empty, which matches none of the cases.
  EXPECT_EQ(result.out.substr(0, result.out.find('\n') + 1), c.firstLine + "\n");
  EXPECT_EQ(result.err, "");
  // The hex view follows a difference, and only a difference.
  EXPECT_EQ(result.out.find("^^") != std::string::npos, c.status == 7) << result.out;
}

// Offsets count from 0, and bytes that one file lacks count as differing. In "config####" against
// "conf" the first 4 bytes agree, so the difference starts at byte 4 and 10 - 4 = 6 bytes differ.
// "conFig####" differs in its fourth letter, which is byte 3.
INSTANTIATE_TEST_SUITE_P(
    Files, Compare,
    ::testing::Values(CompareCase{"Identical", "config####", "config####", 0, "identical"},
                      CompareCase{"Altered", "config####", "conFig####", 7,
                                  "differs: first at byte 3, 1 byte differs, sizes 10 and 10"},
                      CompareCase{"Partial", "config####", "conf", 7,
                                  "differs: first at byte 4, 6 bytes differ, sizes 10 and 4"},
                      CompareCase{"EmptyAndWhole", "", "config####", 7,
                                  "differs: first at byte 0, 10 bytes differ, sizes 0 and 10"}),
    [](const auto& info) { return info.param.name; });

TEST_F(InspectTest, CompareWithAMissingFileSaysWhichAndWhy) {
  const std::string missing = (dir_ / "missing.k4950").string();
  const ChildResult result = RunChild(kCli, {"compare", Write("a.k4950", "config####"), missing});
  EXPECT_EQ(result.status, 5);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, missing +
                            ": File Could Not Be Opened!\nPlease verify filename is correct.\n"
                            "No such file or directory\n");
}

// A file far larger than compare holds is refused by its size, before
// anything of it is read (a sparse file of 150 MB).
TEST_F(InspectTest, CompareRefusesAHugeFileByItsSize) {
  const std::string huge = (dir_ / "huge.k4950").string();
  // truncate needs an existing file, so an empty one is written first and then stretched without
  // writing data. 150,000,000 bytes is above the limit named in the message, 67108864 = 64 x 1024
  // x 1024.
  ASSERT_EQ(::truncate(Write("huge.k4950", "").c_str(), 150'000'000), 0);
  const ChildResult result = RunChild(kCli, {"compare", Write("a.k4950", "config####"), huge});
  EXPECT_EQ(result.status, 5);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, huge + ": The file holds more than 67108864 bytes, too many to compare.\n");
}

// verify against the simulator, which serves kServed.
const std::string kServed = "config####trailing";
enum class Instrument { Answers, Silent, HangsUpMidway };

// The rows are filled by position, so a member inserted in the middle shifts the values after it.
// The last two have defaults and can be left out.
struct VerifyCase {
  const char* name;
  Instrument instrument;
  std::optional<std::string> backup;  // written to unit.k4950 first
  int status;
  std::string firstLine;                    // of standard output ("" for none)
  std::string errText;                      // found in standard error
  std::string fileArgument = "unit.k4950";  // in the test's folder
  std::vector<std::string> more = {};       // further arguments
  friend void PrintTo(const VerifyCase& c, std::ostream* os) { *os << c.name; }
};

class Verify : public InspectTest, public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(Verify, ComparesTheInstrumentWithTheFileAndWritesNothing) {
  const VerifyCase& c = GetParam();
  sim::Options options;
  // kServed goes on for 8 bytes after the marker, yet the cases expect a size of 10 for the
  // instrument: what verify compares ends with "####".
  options.serve = kServed;
  options.silent = c.instrument == Instrument::Silent;
  if (c.instrument == Instrument::HangsUpMidway) options.hangUpAfter = 6;
  SimPty sim(options);
  ASSERT_TRUE(sim.Started()) << sim.Error();
  if (c.backup) Write("unit.k4950", *c.backup);
  const std::set<std::string> before = Names();

  std::vector<std::string> args{"verify", "--port", sim.DevicePath(), "--file",
                                (dir_ / c.fileArgument).string()};
  args.insert(args.end(), c.more.begin(), c.more.end());
  const ChildResult result = RunChild(kCli, args);
  EXPECT_EQ(result.status, c.status) << result.err;
  EXPECT_EQ(result.out.substr(0, result.out.find('\n') + (result.out.empty() ? 0 : 1)),
            c.firstLine.empty() ? "" : c.firstLine + "\n")
      << result.out;
  EXPECT_NE(result.err.find(c.errText), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("Upload Complete"), std::string::npos) << result.err;
  EXPECT_EQ(Names(), before) << "verify left a file behind or took one away";
  // Equal names do not prove equal bytes, so the backup is read back. With no backup the
  // instrument must have received nothing, which holds only if the file is opened before the first
  // byte is sent.
  if (c.backup) {
    EXPECT_EQ(Read("unit.k4950"), *c.backup);
  } else {
    EXPECT_EQ(sim.Sim().Received(), "") << "the instrument was asked without a file to compare";
  }
  // The count of open ports gets up to 2 s to fall to 0, as the simulator may notice the close
  // after the child has ended. An instrument that hung up itself is not asked.
  if (c.instrument != Instrument::HangsUpMidway) {
    EXPECT_TRUE(
        sim.Sim().WaitUntil([](const sim::Simulator& s) { return s.PortOpens() == 0; }, 2s));
  }
}

// Status 0 is identical, 7 differs, 5 a file that cannot be opened, 3 no answer in time and 6 a
// read error. FileNotWhole is warned about and still compared: its 8 bytes agree with the first 8
// of 10, so 2 differ. The silent case sets a short time-out of 0.3 s to end quickly.
INSTANTIATE_TEST_SUITE_P(
    Instruments, Verify,
    ::testing::Values(
        VerifyCase{"Identical", Instrument::Answers, "config####", 0, "identical", "Uploading..."},
        VerifyCase{"Differs", Instrument::Answers, "conFig####", 7,
                   "differs: first at byte 3, 1 byte differs, sizes 10 and 10", "Uploading..."},
        // The name rules of a download: ".k4950" is added and the name used shown.
        VerifyCase{"NameWithoutExtension", Instrument::Answers, "config####", 0, "identical",
                   "Backup file: ", "unit"},
        VerifyCase{"FileNotWhole", Instrument::Answers, "config##", 7,
                   "differs: first at byte 8, 2 bytes differ, sizes 10 and 8",
                   "File is not a complete configuration backup.\nThe file ends in 2 '#' "
                   "instead of the end marker \"####\": it is not all of a backup.\nIt is "
                   "compared all the same.\n"},
        VerifyCase{"MissingFile", Instrument::Answers, std::nullopt, 5, "",
                   "File Could Not Be Opened!\nPlease verify filename is correct.\nNo such "
                   "file or directory\n"},
        VerifyCase{"SilentInstrument",
                   Instrument::Silent,
                   "config####",
                   3,
                   "",
                   "Timeout expired!",
                   "unit.k4950",
                   {"--sync-timeout", "0.3"}},
        // Nothing is kept of what arrived: no partial.
        VerifyCase{"InstrumentGoneMidway", Instrument::HangsUpMidway, "config####", 6, "",
                   "Serial Input Read Error"}),
    [](const auto& info) { return info.param.name; });

// Stopped part-way, as an upload is: status 130, and still nothing written.
TEST_F(InspectTest, VerifyStoppedPartWayLeavesNothingBehind) {
  const std::string config = std::string(4000, 'c') + "####";  // some 3 s of the line
  sim::Options options;
  options.serve = config;
  // Paced sending leaves time for the signal to arrive during the data. At 14400 baud and 10 bits
  // a byte, 4004 bytes take 4004 / 1440, about 2.8 s; sent at once, they could be through before
  // the signal.
  options.paced = true;
  SimPty sim(options);
  ASSERT_TRUE(sim.Started()) << sim.Error();
  const std::string file = Write("unit.k4950", config);
  ChildProcess child(kCli, {"verify", "--port", sim.DevicePath(), "--file", file});
  ASSERT_TRUE(child.WaitForErr("Uploading...", 10s));
  child.Signal(SIGTERM);
  const ChildResult result = child.Wait(3s);
  EXPECT_FALSE(result.timedOut);
  // 130 is 128 + 2, the number of SIGINT, although SIGTERM is 15: the program ends with the same
  // status for both signals.
  EXPECT_EQ(result.status, 130) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("Stopped.\n"), std::string::npos) << result.err;
  EXPECT_EQ(Names(), std::set<std::string>{"unit.k4950"});
  EXPECT_TRUE(sim.Sim().WaitUntil([](const sim::Simulator& s) { return s.PortOpens() == 0; }, 2s));
}

TEST(InspectHelp, EachCommandHasItsOwnAndAFileMayLookLikeAnOption) {
  for (const auto& [command, usage] : std::vector<std::pair<std::string, std::string>>{
           {"info", "Usage: k4950 info [--json] FILE...\n"},
           {"compare", "Usage: k4950 compare [--json] A B\n"}}) {
    for (const char* help : {"--help", "-h"}) {
      const ChildResult result = RunChild(kCli, {command, help});
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.out.substr(0, usage.size()), usage);
    }
  }
  // After "--" a name is a name.
  const ChildResult result = RunChild(kCli, {"info", "--", "--help"});
  EXPECT_EQ(result.status, 5);
  // "--help: " is 8 characters, the name as given and the start of its error. The name is looked
  // up in the current folder, which must not hold such a file.
  EXPECT_EQ(result.err.substr(0, 8), "--help: ");
}

}  // namespace
}  // namespace k4950::testing
