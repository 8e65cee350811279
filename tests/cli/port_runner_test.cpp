// Several ports in one run of the real program, against several simulators
// on pseudo-terminals at once: mixed outcomes in one run (complete, silent,
// hung up, busy, stalled), what is left on disk for each, the summary in its three
// forms, Ctrl-C across all of them, and the command lines that are refused.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>

#include "backup/upload_names.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/file_contents.h"
#include "tests/fixtures/sim_pty.h"

namespace k4950::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test starts the program at this path as a child process and judges it by exit status,
// output, the files left behind and what the simulators saw. The path comes from a macro that must
// be defined when this file is compiled.
const std::string kCli = K4950_CLI_PATH;

// `size` bytes without a '#', then the end marker: a whole backup.
std::string Configuration(std::size_t size, char first = 'a') {
  // The bytes cycle through 20 characters, 'a' to 't' by default and 'k' to '~' when `first` is
  // 'k', so no '#' occurs before the marker and a shifted or swapped piece shows up in a
  // comparison. The result is `size` + 4 bytes long: Configuration(1000) gives 1004, the count the
  // summaries are checked for.
  std::string config;
  for (std::size_t i = 0; i < size; ++i) config.push_back(static_cast<char>(first + i % 20));
  return config + "####";
}

// A trailing newline adds no empty last line, so a table of a header and five rows gives exactly 6
// entries. The '\r' is dropped because a terminal may end its lines with "\r\n".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Another program holds the port, as the link's own claim does (flock): the
// run's open of it is refused as busy.
class HeldPort {
 public:
  // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the device from
  // becoming the test's controlling terminal. O_CLOEXEC matters for the lock: flock belongs to the
  // open file description, so a child that inherited the descriptor would keep the port locked
  // after Release().
  explicit HeldPort(const std::string& device)
      : fd_(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
    // LOCK_NB makes a lock held elsewhere a failure to be seen through Held() instead of a wait
    // without end.
    held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  ~HeldPort() { Release(); }
  // Closing the descriptor gives up the lock with it. Setting fd_ to -1 makes a second call
  // harmless, which the destructor needs after a test has released the port itself. Tests release
  // before AllReleased(), so that their own open of the device is gone when the open counts are
  // awaited.
  void Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Tells whether the lock was obtained at construction, not whether it is still held: Release()
  // leaves it unchanged.
  bool Held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

// Gives each test an empty folder of its own and a list of simulators. A test adds its simulators,
// asserts that they started, runs the program on PortArgs() and then compares the folder's names
// and contents with what the run reported.
class ManyPortsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's in place, so it needs this writable string and
    // not a literal.
    std::string pattern = (fs::temp_directory_path() / "k4950-many-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override {
    // With an error code, remove_all reports a failed removal without throwing, so a leftover
    // folder does not turn a passed test into a failed one.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The simulators are held by pointer, so the reference returned stays valid when later calls
  // make the vector grow. The order of the calls is the order of the ports on the command line.
  // The caller still has to check Started().
  SimPty& AddSim(sim::Options options) {
    sims_.push_back(std::make_unique<SimPty>(std::move(options)));
    return *sims_.back();
  }
  // Gives "-p DEVICE" for each simulator in the order added; that order decides both the {n} of a
  // port and its row in the summary.
  std::vector<std::string> PortArgs() const {
    std::vector<std::string> args;
    for (const auto& sim : sims_) {
      args.push_back("-p");
      args.push_back(sim->DevicePath());
    }
    return args;
  }
  // Every name in the folder: no temporary is ever left behind.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    // A directory is listed in no particular order; sorting lets the tests compare with a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
  }
  // How many upload temporaries in the folder hold at least `bytes`.
  int TemporariesOfAtLeast(std::uintmax_t bytes) const {
    // Looks for the temporaries of units 1 to 3 alone, the three paced uploads of the Ctrl-C test.
    // The fast fourth upload is left out on purpose: its temporary would otherwise count as
    // progress of a slow one.
    int count = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir_, ec)) {
      const std::string name = entry.path().filename().string();
      for (const char* backup : {"unit-1.k4950", "unit-2.k4950", "unit-3.k4950"}) {
        if (backup::IsUploadTemporaryName(name, backup) && entry.file_size(ec) >= bytes) ++count;
      }
    }
    return count;
  }
  // Every port the program opened is closed again (a simulator that hung up
  // no longer sees the opens).
  bool AllReleased() {
    // The simulators are asked in turn, with up to 2 s for each, because the open count is the
    // simulator's own and may trail the program's close. The first one still open after that ends
    // the check with false.
    for (auto& sim : sims_) {
      const auto released = [](const sim::Simulator& s) {
        return s.HungUp() || s.PortOpens() == 0;
      };
      if (!sim->Sim().WaitUntil(released, 2s)) {
        return false;
      }
    }
    return true;
  }

  fs::path dir_;
  // In the order of the command line: sims_[i] is the port whose {n} is i + 1 and whose row in the
  // table is rows[i + 1].
  std::vector<std::unique_ptr<SimPty>> sims_;
};

// --- One run, five outcomes --------------------------------------------------

enum class Output { Pipe, Json, Terminal };

// The same five-port run under three kinds of output. Exit status and files are checked alike for
// all three; the parameter changes just the way the run is started and how its report is read.
class MixedUpload : public ManyPortsTest, public ::testing::WithParamInterface<Output> {};

TEST_P(MixedUpload, EachPortEndsItsOwnWayAndTheFilesTellTheTruth) {
  const std::string config = Configuration(1000);
  sim::Options complete;
  complete.serve = config;
  sim::Options silent;
  silent.silent = true;
  sim::Options hungUp;
  hungUp.serve = config;
  // The line drops after 100 bytes of the 1004, while a transfer is under way.
  hungUp.hangUpAfter = 100;
  sim::Options stalled;
  stalled.serve = config;
  // Sending stops after 200 bytes but the line stays up, so it is the 0.5 s data time-out given
  // below that ends this port.
  stalled.stopAfter = 200;
  AddSim(complete);
  AddSim(silent);
  AddSim(hungUp);
  AddSim({});  // busy
  AddSim(stalled);
  for (const auto& sim : sims_) ASSERT_TRUE(sim->Started()) << sim->Error();
  // Taken after the simulators have started, when the device path exists, and before the program
  // runs, so that its open meets the lock.
  HeldPort busy(sims_[3]->DevicePath());
  ASSERT_TRUE(busy.Held());
  // Earlier backups that nothing may harm.
  WriteFile(dir_ / "unit-2.k4950", "older backup####");
  WriteFile(dir_ / "unit-3.k4950", "earlier backup####");

  std::vector<std::string> args{"upload"};
  for (const std::string& arg : PortArgs()) args.push_back(arg);
  for (const char* arg : {"-f", "", "--sync-timeout", "0.5", "--data-timeout", "0.5"}) {
    args.push_back(arg);
  }
  // Fills the slot after "-f". With five ports there are 1 + 10 + 6 = 17 arguments, and 17 - 5 =
  // 12 is that slot. This has to come before "--json" is added, which would move the index on to
  // "--sync-timeout". The name is given without an extension; the files checked below show that
  // ".k4950" is added.
  args[args.size() - 5] = (dir_ / "unit-{n}").string();
  ChildSetup setup;
  if (GetParam() == Output::Json) args.push_back("--json");
  setup.terminal = GetParam() == Output::Terminal;
  const ChildResult result = RunChild(kCli, args, setup);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 6) << result.err;  // the highest of 0, 3, 6, 4 and 6

  // The complete one byte for byte; the silent and the busy ones left
  // nothing and harmed nothing; the hung-up one kept what arrived beside the
  // earlier backup, and so did the one whose data stopped.
  EXPECT_EQ(ReadFile(dir_ / "unit-1.k4950"), config);
  EXPECT_EQ(ReadFile(dir_ / "unit-2.k4950"), "older backup####");
  EXPECT_EQ(ReadFile(dir_ / "unit-3.k4950"), "earlier backup####");
  EXPECT_EQ(ReadFile(dir_ / "unit-3.k4950.partial"), config.substr(0, 100));
  EXPECT_EQ(ReadFile(dir_ / "unit-5.k4950.partial"), config.substr(0, 200));
  // The full list also proves what is absent: no partial file for the silent port, nothing at all
  // for the busy one, and no "unit-5.k4950", since an incomplete upload does not get the final
  // name even when no earlier backup stands in its way.
  EXPECT_EQ(Names(), (std::vector<std::string>{"unit-1.k4950", "unit-2.k4950", "unit-3.k4950",
                                               "unit-3.k4950.partial", "unit-5.k4950.partial"}));
  busy.Release();
  EXPECT_TRUE(AllReleased());

  // `words`, `files` and `messages` run in parallel, one entry per port in command-line order. A
  // "-" in `files` means that this run kept no file for the port, even where an older backup
  // exists, as for unit 2; the table prints the "-" and the JSON has null in its place.
  const std::vector<std::string> words{"complete", "sync time-out", "read failed",
                                       "port not opened", "read failed"};
  const std::vector<std::string> files{(dir_ / "unit-1.k4950").string(), "-",
                                       (dir_ / "unit-3.k4950.partial").string(), "-",
                                       (dir_ / "unit-5.k4950.partial").string()};
  const std::vector<std::string> messages{"Upload Complete", "Timeout expired!",
                                          "Serial Input Read Error", "Unable to open Comm Port",
                                          "Serial Input Read Error"};
  switch (GetParam()) {
    case Output::Pipe: {
      // One line per event, each with its port.
      const auto lines = Lines(result.err);
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines[0].rfind("Check K4950 Mode: ", 0), 0u);
      for (std::size_t i = 1; i < lines.size(); ++i) {
        const bool prefixed = std::any_of(sims_.begin(), sims_.end(), [&](const auto& sim) {
          return lines[i].rfind(sim->DevicePath() + ": ", 0) == 0;
        });
        EXPECT_TRUE(prefixed) << lines[i];
      }
      for (std::size_t i = 0; i < sims_.size(); ++i) {
        EXPECT_NE(result.err.find(sims_[i]->DevicePath() + ": " + messages[i]), std::string::npos)
            << result.err;
      }
      EXPECT_NE(result.err.find(sims_[2]->DevicePath() + ": What arrived (100 bytes) is kept in " +
                                files[2] + ";"),
                std::string::npos)
          << result.err;
      // The table: a header, then a row per port in the order given.
      const auto rows = Lines(result.out);
      ASSERT_EQ(rows.size(), 6u) << result.out;
      // The columns are padded to their contents, so runs of spaces are reduced to one before the
      // header is compared.
      EXPECT_EQ(std::regex_replace(rows[0], std::regex(" +"), " "),
                "port device result bytes seconds file");
      for (std::size_t i = 0; i < sims_.size(); ++i) {
        const std::string& row = rows[i + 1];
        const std::string device = sims_[i]->DevicePath();
        // The port was given by its path, so the port column and the device column show the same
        // text.
        EXPECT_TRUE(std::regex_search(row, std::regex("^" + device + " +" + device + "  "))) << row;
        // Two spaces on both sides make this a match of a whole cell: columns are at least two
        // spaces apart, while the words within a result such as "sync time-out" are one apart.
        EXPECT_NE(row.find("  " + words[i] + "  "), std::string::npos) << row;
        EXPECT_EQ(row.substr(row.size() - files[i].size()), files[i]) << row;
      }
      // 1004 is the 1000 bytes of data and the four of the end marker. The partial uploads below
      // count just what arrived, 100 and 200.
      EXPECT_NE(rows[1].find(" 1004 "), std::string::npos) << rows[1];
      EXPECT_NE(rows[3].find(" 100 "), std::string::npos) << rows[3];
      EXPECT_NE(rows[5].find(" 200 "), std::string::npos) << rows[5];
      break;
    }
    case Output::Json: {
      QJsonParseError error;
      const QJsonDocument document =
          QJsonDocument::fromJson(QByteArray::fromStdString(result.out), &error);
      ASSERT_EQ(error.error, QJsonParseError::NoError) << result.out;
      const QJsonObject summary = document.object();
      EXPECT_EQ(summary["command"].toString(), "upload");
      EXPECT_EQ(summary["status"].toInt(), 6);
      // Counts the ports that ended whole, here the first one; the ports with a partial file are
      // not among them.
      EXPECT_EQ(summary["complete"].toInt(), 1);
      const QJsonArray ports = summary["ports"].toArray();
      ASSERT_EQ(ports.size(), 5);
      const std::vector<int> statuses{0, 3, 6, 4, 6};
      const std::vector<int> bytes{1004, 0, 100, 0, 200};
      for (int i = 0; i < 5; ++i) {
        const QJsonObject port = ports[i].toObject();
        const std::string device = sims_[i]->DevicePath();
        EXPECT_EQ(port["port"].toString().toStdString(), device);
        EXPECT_EQ(port["device"].toString().toStdString(), device);
        EXPECT_EQ(port["result"].toString().toStdString(), words[i]);
        EXPECT_EQ(port["status"].toInt(), statuses[i]);
        EXPECT_EQ(port["bytes"].toInt(), bytes[i]);
        EXPECT_TRUE(port["seconds"].isDouble());
        EXPECT_GE(port["seconds"].toDouble(), 0.0);
        if (files[i] == "-") {
          EXPECT_TRUE(port["file"].isNull()) << i;
        } else {
          EXPECT_EQ(port["file"].toString().toStdString(), files[i]);
        }
        // Compared as a beginning, since a message may go on with details; the busy port's does,
        // as the check after the loop shows.
        EXPECT_EQ(port["message"].toString().toStdString().rfind(messages[i], 0), 0u)
            << port["message"].toString().toStdString();
      }
      EXPECT_NE(ports[3].toObject()["message"].toString().indexOf("in use"), -1)
          << ports[3].toObject()["message"].toString().toStdString();
      break;
    }
    case Output::Terminal: {
      // The lines drawn over themselves (cursor up five), the failures
      // above them, then the summary.
      EXPECT_NE(result.err.find("\033[5A"), std::string::npos) << result.err;
      EXPECT_NE(result.err.find(sims_[1]->DevicePath() + ": Timeout expired!"), std::string::npos);
      // The success has to appear in the port's own redrawn line, tested next, and not as a
      // separate message as well.
      EXPECT_EQ(result.err.find(sims_[0]->DevicePath() + ": Upload Complete"), std::string::npos)
          << "a success is the line's to tell";
      EXPECT_TRUE(std::regex_search(
          result.err, std::regex(sims_[0]->DevicePath() + " +complete, 1004 bytes in ")));
      // On a terminal the summary is looked for in `err`, together with the progress lines, and
      // not in `out` as in the other two cases.
      std::smatch header;
      ASSERT_TRUE(std::regex_search(result.err, header,
                                    std::regex("port +device +result +bytes +seconds +file")))
          << result.err;
      const std::size_t table = static_cast<std::size_t>(header.position(0));
      // The search starts at the table's header. From the beginning of the text, a progress line
      // drawn earlier could satisfy it without any table row.
      EXPECT_NE(result.err.find("sync time-out", table), std::string::npos);
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Outputs, MixedUpload,
                         ::testing::Values(Output::Pipe, Output::Json, Output::Terminal),
                         [](const auto& info) {
                           switch (info.param) {
                             case Output::Pipe:
                               return "Pipe";
                             case Output::Json:
                               return "Json";
                             case Output::Terminal:
                               return "Terminal";
                           }
                           // Not reached for the three values above; it gives the lambda a return
                           // on every path.
                           return "?";
                         });

// The one approved backup to every instrument: one complete, one silent,
// one busy, one whose cable is pulled mid-download.
TEST_F(ManyPortsTest, DownloadSendsTheOneBackupToEachAndEachEndsItsOwnWay) {
  sim::Options silent;
  silent.silent = true;
  sim::Options paced;
  // A paced simulator takes the data at the line's rate, which leaves time to pull the cable while
  // the download is still running.
  paced.paced = true;
  AddSim({});
  AddSim(silent);
  AddSim({});  // busy
  SimPty& pulled = AddSim(paced);
  for (const auto& sim : sims_) ASSERT_TRUE(sim->Started()) << sim->Error();
  HeldPort busy(sims_[2]->DevicePath());
  ASSERT_TRUE(busy.Held());
  const std::string config = Configuration(3000);  // 2 s of the line
  WriteFile(dir_ / "approved.k4950", config);

  std::vector<std::string> args{"download"};
  for (const std::string& arg : PortArgs()) args.push_back(arg);
  for (const std::string& arg :
       std::vector<std::string>{"-f", (dir_ / "approved").string(), "--sync-timeout", "0.5"}) {
    args.push_back(arg);
  }
  // Started without waiting for its end, unlike RunChild, because the test has to act while the
  // transfer runs.
  ChildProcess child(kCli, args);
  ASSERT_TRUE(pulled.Sim().WaitUntil(
      [](const sim::Simulator& s) {
        // 'D' is taken as the start of the download command; the backup's own bytes are 'a' to 't'
        // and '#', so they cannot be mistaken for it. The difference counts the 'D' too: more than
        // 300 means at least 300 bytes have followed it, well short of the 3004 of the whole file.
        const std::string received = s.Received();
        const std::size_t command = received.find('D');
        return command != std::string::npos && received.size() - command > 300;
      },
      10s));
  pulled.Sim().HangUp();
  const ChildResult result = child.Wait(30s);
  ASSERT_FALSE(result.timedOut);
  // The pulled port decides the status: its 6 is above the 0 of the complete one, the 3 of the
  // silent one and the 4 of the busy one.
  EXPECT_EQ(result.status, 6) << result.err;
  EXPECT_NE(result.err.find("Backup file: " + (dir_ / "approved.k4950").string() + "\n"),
            std::string::npos)
      << result.err;

  ASSERT_TRUE(
      sims_[0]->Sim().WaitUntil([](const sim::Simulator& s) { return s.Downloads() == 1; }, 5s));
  // The instrument ends up with one '#' more than the file holds. The byte count in the table
  // includes it: 3000 + 4 + 1 = 3005.
  EXPECT_EQ(sims_[0]->Sim().Stored(), config + "#");
  EXPECT_EQ(sims_[1]->Sim().Downloads(), 0);
  EXPECT_EQ(sims_[2]->Sim().Received(), "") << "the busy port was written";
  busy.Release();
  EXPECT_TRUE(AllReleased());
  // The part that got through before the cable was pulled must not count as a download.
  EXPECT_EQ(pulled.Sim().Downloads(), 0);
  EXPECT_EQ(ReadFile(dir_ / "approved.k4950"), config);
  EXPECT_EQ(Names(), std::vector<std::string>{"approved.k4950"});
  const auto rows = Lines(result.out);
  ASSERT_EQ(rows.size(), 5u) << result.out;
  const std::vector<std::string> words{"complete", "sync time-out", "port not opened",
                                       "write failed"};
  for (std::size_t i = 0; i < words.size(); ++i) {
    EXPECT_NE(rows[i + 1].find("  " + words[i] + "  "), std::string::npos) << rows[i + 1];
  }
  EXPECT_NE(rows[1].find(" 3005 "), std::string::npos) << rows[1];
}

// The file is checked once, before any port is opened: nothing reaches any
// instrument, and the refusal is said once.
TEST_F(ManyPortsTest, ADownloadFileThatIsNoBackupIsRefusedOnceBeforeAnyPort) {
  AddSim({});
  AddSim({});
  for (const auto& sim : sims_) ASSERT_TRUE(sim->Started()) << sim->Error();
  // Two '#' where four are needed; the refusal quotes the number it found.
  WriteFile(dir_ / "cut.k4950", "abc##");
  std::vector<std::string> args{"download"};
  for (const std::string& arg : PortArgs()) args.push_back(arg);
  args.push_back("--file=" + (dir_ / "cut.k4950").string());
  const ChildResult result = RunChild(kCli, args);
  EXPECT_EQ(result.status, 5);
  EXPECT_EQ(result.out, "");
  // The whole of standard error is compared, so a second refusal, or a line for either port, would
  // fail the test.
  EXPECT_EQ(result.err,
            "File is not a complete configuration backup.\nPlease verify filename is correct.\n"
            "The file ends in 2 '#' instead of the end marker \"####\": it is not all of a "
            "backup.\n");
  for (const auto& sim : sims_) EXPECT_EQ(sim->Sim().Received(), "");
}

// {port} and {date}: each port's own name, the date the same for all.
TEST_F(ManyPortsTest, PlaceholdersNameEachPortsBackup) {
  sim::Options one;
  // The two backups differ in length and in letters, so files swapped between the ports could not
  // pass.
  one.serve = Configuration(50, 'a');
  sim::Options two;
  two.serve = Configuration(60, 'k');
  AddSim(one);
  AddSim(two);
  for (const auto& sim : sims_) ASSERT_TRUE(sim->Started()) << sim->Error();
  std::vector<std::string> args{"upload", "-q"};
  for (const std::string& arg : PortArgs()) args.push_back(arg);
  // The value is attached to its option here, and the name ends in ".bak"; the pattern below
  // requires ".k4950" directly after the date, so the extension given is replaced.
  args.push_back("-f" + (dir_ / "{port}-{date}.bak").string());
  const ChildResult result = RunChild(kCli, args);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "") << "quiet";
  const auto names = Names();
  ASSERT_EQ(names.size(), 2u);
  // The first group is the port's part of the name, the last component of its device path; the
  // second is the date and time of the run, which has to be the same text in both names.
  const std::regex form("([0-9]+)-([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{6})\\.k4950");
  std::smatch first;
  std::smatch second;
  ASSERT_TRUE(std::regex_match(names[0], first, form)) << names[0];
  ASSERT_TRUE(std::regex_match(names[1], second, form)) << names[1];
  EXPECT_EQ(first[2], second[2]) << "one date for the run";
  const std::vector<std::string> configs{Configuration(50, 'a'), Configuration(60, 'k')};
  for (std::size_t i = 0; i < sims_.size(); ++i) {
    // Each file is looked up by its port's name and not by its place in `names`: that list is
    // sorted as text, where "10" comes before "9", and need not follow the order of the ports.
    const std::string base = fs::path(sims_[i]->DevicePath()).filename().string();
    EXPECT_EQ(ReadFile(dir_ / (base + "-" + first[2].str() + ".k4950")), configs[i]) << base;
  }
}

// The audit: each instrument compared with the one approved file, read once;
// nothing is written anywhere.
TEST_F(ManyPortsTest, VerifySaysOfEachInstrumentWhetherItHoldsTheFile) {
  const std::string approved = Configuration(500);
  std::string altered = approved;
  // Positions 12 and 13 held 'm' and 'n'. The report counts from zero too, so it must say "first
  // at byte 12, 2 bytes differ", and the sizes stay equal at 500 + 4 = 504.
  altered[12] = '!';
  altered[13] = '!';
  sim::Options same;
  same.serve = approved;
  sim::Options other;
  other.serve = altered;
  sim::Options silent;
  silent.silent = true;
  AddSim(same);
  AddSim(other);
  AddSim(silent);
  AddSim(same);  // busy
  for (const auto& sim : sims_) ASSERT_TRUE(sim->Started()) << sim->Error();
  HeldPort busy(sims_[3]->DevicePath());
  ASSERT_TRUE(busy.Held());
  WriteFile(dir_ / "approved.k4950", approved);

  std::vector<std::string> args{"verify", "--json", "--sync-timeout=0.5", "-f",
                                (dir_ / "approved").string()};
  for (const std::string& arg : PortArgs()) args.push_back(arg);
  const ChildResult result = RunChild(kCli, args);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 7) << result.err;  // the highest of 0, 7, 3 and 4
  EXPECT_EQ(Names(), std::vector<std::string>{"approved.k4950"}) << "verify wrote something";
  busy.Release();
  EXPECT_TRUE(AllReleased());

  EXPECT_NE(result.err.find(sims_[0]->DevicePath() + ": identical\n"), std::string::npos)
      << result.err;
  // The line after the difference must carry the same port's prefix, which ties the further
  // details to their port; what they say is not checked here.
  EXPECT_NE(result.err.find(sims_[1]->DevicePath() +
                            ": differs: first at byte 12, 2 bytes differ, sizes 504 and 504\n" +
                            sims_[1]->DevicePath() + ": "),
            std::string::npos)
      << result.err;
  const QJsonObject summary =
      QJsonDocument::fromJson(QByteArray::fromStdString(result.out)).object();
  EXPECT_EQ(summary["command"].toString(), "verify");
  EXPECT_EQ(summary["status"].toInt(), 7);
  EXPECT_EQ(summary["complete"].toInt(), 1);
  const QJsonArray ports = summary["ports"].toArray();
  ASSERT_EQ(ports.size(), 4) << result.out;
  const std::vector<std::string> words{"identical", "differs", "sync time-out", "port not opened"};
  const std::vector<int> statuses{0, 7, 3, 4};
  for (int i = 0; i < 4; ++i) {
    const QJsonObject port = ports[i].toObject();
    EXPECT_EQ(port["result"].toString().toStdString(), words[i]);
    EXPECT_EQ(port["status"].toInt(), statuses[i]);
    // In a verify the file is what the port is compared with, so it is named for all four ports,
    // the silent and the busy one included. An upload that kept nothing has null there.
    EXPECT_EQ(port["file"].toString().toStdString(), (dir_ / "approved.k4950").string());
  }
  EXPECT_EQ(ports[0].toObject()["bytes"].toInt(), 504);
  EXPECT_EQ(ports[1].toObject()["message"].toString().toStdString(),
            "differs: first at byte 12, 2 bytes differ, sizes 504 and 504");
}

// With {n}, each instrument is compared with its own file; one that cannot
// be read ends that port alone.
TEST_F(ManyPortsTest, VerifyWithAFileForEachPort) {
  sim::Options first;
  first.serve = Configuration(80, 'a');
  sim::Options second;
  second.serve = Configuration(90, 'k');
  AddSim(first);
  AddSim(second);
  // The third instrument serves the same data as the first, so nothing but its missing file sets
  // the two apart.
  AddSim(first);
  for (const auto& sim : sims_) ASSERT_TRUE(sim->Started()) << sim->Error();
  WriteFile(dir_ / "unit-1.k4950", Configuration(80, 'a'));
  WriteFile(dir_ / "unit-2.k4950", Configuration(90, 'k'));
  // unit-3.k4950 is missing.
  std::vector<std::string> args{"verify", "-f", (dir_ / "unit-{n}").string()};
  for (const std::string& arg : PortArgs()) args.push_back(arg);
  const ChildResult result = RunChild(kCli, args);
  // The two identical ports give 0, and the one refused file raises the status of the run to 5.
  EXPECT_EQ(result.status, 5) << result.err;
  EXPECT_NE(result.err.find(sims_[2]->DevicePath() + ": File Could Not Be Opened!"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(sims_[2]->Sim().Received(), "") << "the port of a missing file was used";
  const auto rows = Lines(result.out);
  ASSERT_EQ(rows.size(), 4u) << result.out;
  EXPECT_NE(rows[1].find("  identical  "), std::string::npos) << rows[1];
  EXPECT_NE(rows[2].find("  identical  "), std::string::npos) << rows[2];
  EXPECT_NE(rows[3].find("  file refused  "), std::string::npos) << rows[3];
}

// --json asks for the summary even of one port; without it one port's run
// prints what it always has.
TEST_F(ManyPortsTest, OnePortGivesItsSummaryWhenAskedFor) {
  const std::string config = Configuration(40);
  sim::Options options;
  options.serve = config;
  SimPty& sim = AddSim(options);
  ASSERT_TRUE(sim.Started()) << sim.Error();
  const std::string file = (dir_ / "one.k4950").string();
  const ChildResult plain = RunChild(kCli, {"upload", "-p", sim.DevicePath(), "-f", file});
  EXPECT_EQ(plain.status, 0) << plain.err;
  // One port without --json gives two plain lines and no table; 44 is the 40 bytes of data and the
  // end marker.
  EXPECT_EQ(plain.out, "Upload Complete\n" + file + ": 44 bytes\n");

  // Uploads to the same name again: a complete backup from the first run is already there, and the
  // second run still has to end with status 0.
  const ChildResult json =
      RunChild(kCli, {"upload", "-p", sim.DevicePath(), "-f", file, "--json", "-q"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.err, "");
  const QJsonObject summary = QJsonDocument::fromJson(QByteArray::fromStdString(json.out)).object();
  // The default of -1 keeps a missing "status" from passing as 0.
  EXPECT_EQ(summary["status"].toInt(-1), 0) << json.out;
  const QJsonArray ports = summary["ports"].toArray();
  ASSERT_EQ(ports.size(), 1) << json.out;
  EXPECT_EQ(ports[0].toObject()["result"].toString(), "complete");
  EXPECT_EQ(ports[0].toObject()["file"].toString().toStdString(), file);
  EXPECT_EQ(ports[0].toObject()["bytes"].toInt(), 44);
  EXPECT_EQ(ReadFile(file), config);
}

// --- Ctrl-C stops them all -------------------------------------------------

enum class Direction { Upload, Download };

// One interruption in both directions: an upload has to keep what arrived beside the earlier
// backup, while a download must leave its source file alone and must not be taken as whole by the
// instrument.
class Interrupted : public ManyPortsTest, public ::testing::WithParamInterface<Direction> {};

TEST_P(Interrupted, EveryTransferStopsAndEveryFileTellsTheTruth) {
  const bool upload = GetParam() == Direction::Upload;
  const std::string config = Configuration(4000);  // some 3 s at the line's rate
  sim::Options paced;
  paced.serve = config;
  // Paced, so that these three are still transferring when the signal comes.
  paced.paced = true;
  for (int i = 0; i < 3; ++i) AddSim(paced);
  sim::Options fast;
  fast.serve = config;
  if (upload) AddSim(fast);  // done before the stop
  for (const auto& sim : sims_) ASSERT_TRUE(sim->Started()) << sim->Error();
  for (std::size_t i = 0; i < sims_.size(); ++i) {
    // For an upload this is the older file that must survive; for a download it is the file to be
    // sent, one for each {n}.
    WriteFile(dir_ / ("unit-" + std::to_string(i + 1) + ".k4950"),
              upload ? "earlier backup####" : config);
  }

  std::vector<std::string> args{upload ? "upload" : "download"};
  for (const std::string& arg : PortArgs()) args.push_back(arg);
  args.push_back("--file");
  args.push_back((dir_ / "unit-{n}").string());
  ChildProcess child(kCli, args);
  // The signal must not come before all three transfers have begun; otherwise a port stopped
  // earlier, while still being opened or synchronised, would be tested instead.
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string label = sims_[i]->DevicePath() + ": ";
    ASSERT_TRUE(child.WaitForErr(label + (upload ? "Uploading..." : "Downloading..."), 10s))
        << child.Err();
    if (!upload) {
      // Well into the data.
      ASSERT_TRUE(sims_[i]->Sim().WaitUntil(
          [](const sim::Simulator& s) {
            const std::string received = s.Received();
            const std::size_t command = received.find('D');
            return command != std::string::npos && received.size() - command > 300;
          },
          10s));
    }
  }
  if (upload) {
    // The program stores each byte as it arrives: wait until each upload
    // has stored some.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (TemporariesOfAtLeast(100) < 3 && std::chrono::steady_clock::now() < deadline) {
      // Waiting for text that does not come serves as a pause of 5 ms between two looks at the
      // folder.
      child.WaitForErr("never printed", 5ms);
    }
    // The loop above also ends at its deadline, so the count is asserted once more.
    ASSERT_EQ(TemporariesOfAtLeast(100), 3);
    // The fourth upload must have finished before the signal, since its file is expected whole
    // further down.
    ASSERT_TRUE(child.WaitForErr(sims_[3]->DevicePath() + ": Upload Complete", 10s));
  }
  child.Signal(SIGINT);
  const ChildResult result = child.Wait(5s);
  ASSERT_FALSE(result.timedOut) << "the program did not end";
  // 130 is 128 + 2, the shell's convention for a program ended by SIGINT. It stands for the whole
  // run, even though the upload case also has a port that completed.
  EXPECT_EQ(result.status, 130) << result.err;
  EXPECT_TRUE(AllReleased());

  for (std::size_t i = 0; i < 3; ++i) {
    const fs::path file = dir_ / ("unit-" + std::to_string(i + 1) + ".k4950");
    EXPECT_NE(result.err.find(sims_[i]->DevicePath() + ": Stopped."), std::string::npos)
        << result.err;
    if (upload) {
      EXPECT_EQ(ReadFile(file), "earlier backup####");
      fs::path partial = file;
      partial += ".partial";
      const auto kept = ReadFile(partial);
      // ReadFile's result is tested for being there at all before its contents are used.
      ASSERT_TRUE(kept) << partial;
      EXPECT_LT(kept->size(), config.size());
      // What was kept must be an exact beginning of the backup, and by the line above a shorter
      // one: nothing missing in the middle, nothing added at the end.
      EXPECT_EQ(config.compare(0, kept->size(), *kept), 0) << "the partial is not what arrived";
    } else {
      EXPECT_EQ(ReadFile(file), config);
      EXPECT_EQ(sims_[i]->Sim().Downloads(), 0) << "a stopped download was taken as whole";
    }
  }
  if (upload) {
    EXPECT_EQ(ReadFile(dir_ / "unit-4.k4950"), config);
    EXPECT_EQ(Names(),
              (std::vector<std::string>{"unit-1.k4950", "unit-1.k4950.partial", "unit-2.k4950",
                                        "unit-2.k4950.partial", "unit-3.k4950",
                                        "unit-3.k4950.partial", "unit-4.k4950"}));
  } else {
    EXPECT_EQ(Names(), (std::vector<std::string>{"unit-1.k4950", "unit-2.k4950", "unit-3.k4950"}));
  }
  const auto rows = Lines(result.out);
  // A stopped run still prints its summary, with a row for each port: 5 lines for the four
  // uploads, 4 for the three downloads.
  ASSERT_EQ(rows.size(), sims_.size() + 1) << result.out;
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NE(rows[i + 1].find("  stopped  "), std::string::npos) << rows[i + 1];
  }
}

INSTANTIATE_TEST_SUITE_P(Directions, Interrupted,
                         ::testing::Values(Direction::Upload, Direction::Download),
                         [](const auto& info) {
                           return info.param == Direction::Upload ? "Upload" : "Download";
                         });

// --- Refused command lines -----------------------------------------------------

struct UsageCase {
  // Also the last part of the test's name, so it has to be unique among the cases and made of
  // letters and digits.
  const char* name;
  std::vector<std::string> args;  // {LINK} is a link to /dev/null
  // The message without the leading "k4950: " and the closing hint, which the test adds. {LINK} is
  // replaced here as well as in `args`.
  std::string problem;
  // Lets GoogleTest print a failing case by its name instead of dumping the bytes of the struct.
  friend void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }
};

class BadManyPorts : public ManyPortsTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(BadManyPorts, IsAUsageErrorAndOpensNothing) {
  const std::string link = (dir_ / "null-link").string();
  fs::create_symlink("/dev/null", link);
  std::vector<std::string> args = GetParam().args;
  std::string problem = GetParam().problem;
  // Collects pointers to the message and to each argument, so that one loop can change them all in
  // place. `args` must not grow while these pointers are in use.
  for (std::string* text : [&] {
         std::vector<std::string*> all{&problem};
         for (auto& arg : args) all.push_back(&arg);
         return all;
       }()) {
    for (std::size_t at; (at = text->find("{LINK}")) != std::string::npos;) {
      // 6 is the length of "{LINK}". The search begins again after each replacement and ends
      // because the link's path does not contain that text.
      text->replace(at, 6, link);
    }
  }
  const ChildResult result = RunChild(kCli, args);
  EXPECT_EQ(result.status, 2) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "k4950: " + problem + "\nTry 'k4950 --help' for more information.\n");
  // The link made above is still the only entry, so the refused command line has created no file.
  EXPECT_EQ(Names(), std::vector<std::string>{"null-link"});
}

std::vector<std::string> Upload(std::vector<std::string> more) {
  std::vector<std::string> args{"upload"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

const std::string kNeedsPort =
    "an upload on several ports needs {port} or {n} in --file, so that each port has a file of "
    "its own";

// All of these are refused with status 2. Some turn on what counts as the same: "COM2:" is COM2
// and so falls within COM1-COM3; /dev/null and a link to it are one device; two ttyX in different
// folders both give "ttyX" for {port}, and so one file. {date} cannot tell ports apart because it
// is the same for the whole run. An unknown placeholder is refused even with a single port.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadManyPorts,
    ::testing::Values(
        UsageCase{"NoPortOrN", Upload({"-p", "COM1", "-p", "COM2", "-f", "/tmp/x"}), kNeedsPort},
        UsageCase{"DateIsNotEnough", Upload({"--ports", "COM1-COM2", "-f", "/tmp/{date}"}),
                  kNeedsPort},
        UsageCase{"UnknownPlaceholder", Upload({"-p", "COM1", "-f", "/tmp/{serial}"}),
                  "--file has the unknown placeholder {serial}: the placeholders are {port}, "
                  "{date} and {n}"},
        UsageCase{"UnclosedPlaceholder", Upload({"-p", "COM1", "-p", "COM2", "-f", "/tmp/{port"}),
                  "--file has a '{' without its '}': the placeholders are {port}, {date} and {n}"},
        UsageCase{"DateOfADownload",
                  {"download", "-p", "COM1", "-f", "/tmp/{date}"},
                  "{date} is the time of this run: a download reads a backup that exists already"},
        UsageCase{"DateOfAVerify",
                  {"verify", "--ports", "COM1-COM3", "-f", "/tmp/{port}-{date}"},
                  "{date} is the time of this run: a verify reads a backup that exists already"},
        UsageCase{"BackwardsRange", Upload({"--ports", "COM4-COM2", "-f", "/tmp/{n}"}),
                  "--ports COM4-COM2 runs backwards: give it as COM2-COM4"},
        UsageCase{"EmptyRange", Upload({"--ports", "COM4-", "-f", "/tmp/{n}"}),
                  "--ports takes a range of COM names such as COM1-COM16, not 'COM4-'"},
        UsageCase{"PortInARangeToo",
                  Upload({"-p", "COM2:", "--ports", "COM1-COM3", "-f", "/tmp/{port}"}),
                  "COM2 is given twice"},
        UsageCase{"PathTwice",
                  Upload({"-p", "/dev/k4950-none", "-p", "/dev/k4950-none", "-f", "/tmp/{n}"}),
                  "/dev/k4950-none is given twice"},
        UsageCase{"OneDeviceByTwoNames",
                  Upload({"-p", "/dev/null", "-p", "{LINK}", "-f", "/tmp/{n}"}),
                  "/dev/null and {LINK} are the same device, /dev/null"},
        UsageCase{
            "OneFileForTwo",
            Upload({"-p", "/dev/k4950-a/ttyX", "-p", "/dev/k4950-b/ttyX", "-f", "/tmp/{port}"}),
            "/dev/k4950-a/ttyX and /dev/k4950-b/ttyX would share the file /tmp/ttyX.k4950: "
            "give each port a name of its own with {port} or {n}"}),
    [](const auto& info) { return std::string(info.param.name); });

// A COM name is looked up among the devices found once for the run: the
// instrument registered under it is the same port as its device's path.
TEST_F(ManyPortsTest, AComNameLeadsToTheDeviceItDesignates) {
  sim::Options options;
  // Registers the simulator under COM233, the name the command line uses beside the device's path.
  options.comPort = 233;
  SimPty& sim = AddSim(options);
  ASSERT_TRUE(sim.Started()) << sim.Error();
  const std::string device = sim.DevicePath();
  // The range covers COM232 too, but the complaint expected is about COM233 alone, which shares
  // its device with the path given by -p.
  const ChildResult result = RunChild(kCli, {"upload", "--ports", "COM232-COM233", "-p", device,
                                             "-f", (dir_ / "unit-{n}").string()});
  EXPECT_EQ(result.status, 2) << result.err;
  EXPECT_EQ(result.err, "k4950: COM233 and " + device + " are the same device, " + device +
                            "\nTry 'k4950 --help' for more information.\n");
  EXPECT_TRUE(Names().empty());
}

}  // namespace
}  // namespace k4950::testing
