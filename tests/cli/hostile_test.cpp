// The program in an environment that works against it: resource limits, a
// second name for the same file, a second upload to a name being written.
// Each row runs the real program against simulators on pseudo-terminals and
// checks its exit status, its words and what it left in the folder: nothing
// it announced as kept may be missing, and no earlier backup may be harmed.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/fixtures/child_process.h"
#include "tests/fixtures/file_contents.h"
#include "tests/fixtures/inode_flags.h"
#include "tests/fixtures/sim_pty.h"

namespace k4950::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kCli = K4950_CLI_PATH;

// The user the rows that need one run as: a number of this run's own, with
// no account behind it, so that no other process counts against its limit
// on processes (a test elsewhere running as nobody, say).
uid_t RowUid() { return static_cast<uid_t>(200000 + ::getpid() % 100000); }

// What a row's check sees.
struct RunSeen {
  const fs::path& dir;
  const ChildResult& result;
  const std::vector<std::string>& ports;
  bool Says(const std::string& text) const { return result.err.find(text) != std::string::npos; }
  std::optional<std::string> File(const std::string& name) const { return ReadFile(dir / name); }
  // Every name left in the folder, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

struct HostileCase {
  const char* name;
  std::vector<sim::Options> instruments;
  // After "upload" and a "-p" for each instrument; {DIR} is the folder.
  std::vector<std::string> args;
  std::vector<ChildSetup::Limit> limits;
  std::function<void(const fs::path&)> prepare;  // the folder before the run
  int status;
  std::function<void(const RunSeen&)> check;
  // Run as a user of its own (RowUid): root is exempt from some limits and
  // from every permission.
  bool asAnotherUser = false;
  // Standard descriptors whose reader never reads.
  std::vector<int> stalled = {};
  // NAME=value entries for the program's environment.
  std::vector<std::string> environment = {};
  friend void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }
};

class Hostile : public ::testing::TestWithParam<HostileCase> {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "k4950-hostile-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

std::string Expand(std::string text, const fs::path& dir) {
  for (std::size_t at; (at = text.find("{DIR}")) != std::string::npos;) {
    text.replace(at, 5, dir.string());
  }
  return text;
}

TEST_P(Hostile, EndsAsDocumentedAndKeepsWhatItSays) {
  const HostileCase& c = GetParam();
  std::vector<std::unique_ptr<SimPty>> sims;
  std::vector<std::string> args{"upload"};
  std::vector<std::string> ports;
  for (const sim::Options& options : c.instruments) {
    sims.push_back(std::make_unique<SimPty>(options));
    ASSERT_TRUE(sims.back()->Started()) << sims.back()->Error();
    ports.push_back(sims.back()->DevicePath());
    args.push_back("-p");
    args.push_back(ports.back());
  }
  for (const std::string& arg : c.args) args.push_back(Expand(arg, dir_));
  ChildSetup setup;
  setup.limits = c.limits;
  setup.stalledPipes = c.stalled;
  setup.extraEnvironment = c.environment;
  std::string program = kCli;
  if (c.asAnotherUser) {
    if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) {
      GTEST_SKIP() << "needs root and setpriv to run the program as another user";
    }
    for (const std::string& port : ports) ::chmod(port.c_str(), 0666);
    fs::permissions(dir_, fs::perms::all);  // a row may take some of it back
    const std::string id = std::to_string(RowUid());
    args.insert(args.begin(), {"--reuid=" + id, "--regid=" + id, "--clear-groups", kCli});
    program = "/usr/bin/setpriv";
  }
  if (c.prepare) c.prepare(dir_);
  if (IsSkipped()) return;
  const ChildResult result = RunChild(program, args, setup, 20s);
  ASSERT_FALSE(result.timedOut) << result.err;
  EXPECT_EQ(result.status, c.status) << result.err;
  c.check(RunSeen{dir_, result, ports});
}

sim::Options Serving(std::string config) {
  sim::Options options;
  options.serve = std::move(config);
  return options;
}

const std::string kEarlier = "earlier backup####";

// The folder root's and closed to others' new files; the backup in it the
// row user's, mode 0640.
void OwnedByTheRowUser(const fs::path& dir) {
  WriteFile(dir / "unit.k4950", kEarlier);
  ASSERT_EQ(::chown((dir / "unit.k4950").c_str(), RowUid(), static_cast<gid_t>(-1)), 0);
  ASSERT_EQ(::chmod((dir / "unit.k4950").c_str(), 0640), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Hostile,
    ::testing::Values(
        // A write past `ulimit -f` fails that port's write alone: no signal
        // ends the program, the other port completes, what arrived is kept.
        HostileCase{"FileSizeLimit",
                    {Serving(Configuration(100)), Serving(Configuration(3000))},
                    {"-f", "{DIR}/unit-{n}", "--data-timeout", "2"},
                    {{RLIMIT_FSIZE, 1000, 1000}},
                    [](const fs::path& dir) { WriteFile(dir / "unit-2.k4950", kEarlier); },
                    6,
                    [](const RunSeen& run) {
                      EXPECT_EQ(run.File("unit-1.k4950"), Configuration(100));
                      EXPECT_EQ(run.File("unit-2.k4950"), kEarlier);
                      const auto partial = run.File("unit-2.k4950.partial");
                      ASSERT_TRUE(partial);
                      EXPECT_EQ(*partial, Configuration(3000).substr(0, 1000));
                      EXPECT_TRUE(run.Says("File too large")) << run.result.err;
                      EXPECT_TRUE(run.Says("ulimit -f")) << run.result.err;
                      EXPECT_EQ(run.Names(),
                                (std::vector<std::string>{"unit-1.k4950", "unit-2.k4950",
                                                          "unit-2.k4950.partial"}));
                    }},
        // One file under two names is refused as two equal names are:
        // before any port is opened, so nothing is written.
        HostileCase{
            "OneFileByAHardLink",
            {Serving(Configuration(100)), Serving(Configuration(200))},
            {"-f", "{DIR}/unit-{n}"},
            {},
            [](const fs::path& dir) {
              WriteFile(dir / "unit-1.k4950", kEarlier);
              fs::create_hard_link(dir / "unit-1.k4950", dir / "unit-2.k4950");
            },
            2,
            [](const RunSeen& run) {
              EXPECT_TRUE(run.Says("would write one file under two names")) << run.result.err;
              EXPECT_EQ(run.File("unit-1.k4950"), kEarlier);
              EXPECT_EQ(run.Names(), (std::vector<std::string>{"unit-1.k4950", "unit-2.k4950"}));
            }},
        HostileCase{
            "OneFileByALinkToABackupNotYetMade",
            {Serving(Configuration(100)), Serving(Configuration(200))},
            {"-f", "{DIR}/unit-{n}"},
            {},
            [](const fs::path& dir) { fs::create_symlink("unit-1.k4950", dir / "unit-2.k4950"); },
            2,
            [](const RunSeen& run) {
              EXPECT_TRUE(run.Says("would write one file under two names")) << run.result.err;
              EXPECT_EQ(run.Names(), std::vector<std::string>{"unit-2.k4950"});
            }},
        HostileCase{"OneFolderByALink",
                    {Serving(Configuration(100)), Serving(Configuration(200))},
                    {"-f", "{DIR}/{n}/unit"},
                    {},
                    [](const fs::path& dir) {
                      fs::create_directory(dir / "1");
                      fs::create_directory_symlink("1", dir / "2");
                    },
                    2,
                    [](const RunSeen& run) {
                      EXPECT_TRUE(run.Says("would write one file under two names"))
                          << run.result.err;
                      EXPECT_TRUE(fs::is_empty(run.dir / "1"));
                    }},
        // The usual soft limit on open files is raised towards the hard one
        // as far as the ports need; what still does not fit is refused at
        // the start, with the reason, before any port is opened.
        HostileCase{
            "OpenFileLimitRaised",
            {Serving(Configuration(100)), Serving(Configuration(200)), Serving(Configuration(300))},
            {"-f", "{DIR}/unit-{n}"},
            {{RLIMIT_NOFILE, 12, 4096}},
            {},
            0,
            [](const RunSeen& run) {
              EXPECT_EQ(run.File("unit-3.k4950"), Configuration(300));
              EXPECT_EQ(run.Names().size(), 3u);
            }},
        HostileCase{
            "OpenFileLimitTooLow",
            {Serving(Configuration(100)), Serving(Configuration(200)), Serving(Configuration(300))},
            {"-f", "{DIR}/unit-{n}"},
            {{RLIMIT_NOFILE, 30, 30}},
            {},
            1,
            [](const RunSeen& run) {
              EXPECT_TRUE(
                  run.Says("k4950: 3 ports need up to 56 open files, and this "
                           "session allows 30 (ulimit -n; at most 30 without "
                           "the administrator): give fewer ports, or raise the "
                           "limit\n"))
                  << run.result.err;
              EXPECT_TRUE(run.Names().empty());
            }},
        // Refusals name the folder or the file and the reason as the
        // system sees it; for an upload that ends early onto a new name,
        // nothing is said to be "unchanged".
        HostileCase{"MissingFolder",
                    {Serving(Configuration(100))},
                    {"-f", "{DIR}/gone/unit"},
                    {},
                    {},
                    5,
                    [](const RunSeen& run) {
                      EXPECT_TRUE(run.Says("No such file or directory: the folder " +
                                           (run.dir / "gone").string() + " does not exist"))
                          << run.result.err;
                    }},
        HostileCase{"ImmutableBackupAsAUser",
                    {Serving(Configuration(100))},
                    {"-f", "{DIR}/unit"},
                    {},
                    [](const fs::path& dir) {
                      WriteFile(dir / "unit.k4950", kEarlier);
                      ::chmod((dir / "unit.k4950").c_str(), 0666);
                      if (!SetInodeFlags(dir / "unit.k4950", FS_IMMUTABLE_FL)) {
                        GTEST_SKIP() << "no immutable files on this file system";
                      }
                    },
                    5,
                    [](const RunSeen& run) {
                      SetInodeFlags(run.dir / "unit.k4950", 0, FS_IMMUTABLE_FL);
                      EXPECT_TRUE(
                          run.Says("Operation not permitted: the backup is immutable "
                                   "(chattr -i removes that)"))
                          << run.result.err;
                      EXPECT_EQ(run.File("unit.k4950"), kEarlier);
                    },
                    true},
        HostileCase{"CutShortOntoANewName",
                    {[] {
                      sim::Options cut = Serving(Configuration(300));
                      cut.hangUpAfter = 50;
                      return cut;
                    }()},
                    {"-f", "{DIR}/unit"},
                    {},
                    {},
                    6,
                    [](const RunSeen& run) {
                      EXPECT_TRUE(run.Says("What arrived (50 bytes) is kept in " +
                                           (run.dir / "unit.k4950.partial").string() +
                                           "; no backup was made as " +
                                           (run.dir / "unit.k4950").string() + "."))
                          << run.result.err;
                      EXPECT_FALSE(run.Says("is unchanged")) << run.result.err;
                    }},
        // A folder that takes no new file from this user, over a backup the
        // user may write: the backup is written over in place once whole,
        // keeping its owner and mode; cut short, it is left as it was and
        // what arrived is kept in a private temporary folder.
        HostileCase{"FolderTakesNoNewFile",
                    {Serving(Configuration(100))},
                    {"-f", "{DIR}/unit"},
                    {},
                    [](const fs::path& dir) { OwnedByTheRowUser(dir); },
                    0,
                    [](const RunSeen& run) {
                      EXPECT_EQ(run.File("unit.k4950"), Configuration(100));
                      struct stat st {};
                      ASSERT_EQ(::stat((run.dir / "unit.k4950").c_str(), &st), 0);
                      EXPECT_EQ(st.st_mode & 07777, 0640u);
                      EXPECT_EQ(st.st_uid, RowUid());
                      EXPECT_EQ(run.Names(), std::vector<std::string>{"unit.k4950"});
                      EXPECT_TRUE(run.Says("does not let this user create files"))
                          << run.result.err;
                    },
                    true},
        HostileCase{"FolderTakesNoNewFileCutShort",
                    {[] {
                      sim::Options cut = Serving(Configuration(300));
                      cut.hangUpAfter = 50;
                      return cut;
                    }()},
                    {"-f", "{DIR}/unit"},
                    {},
                    [](const fs::path& dir) { OwnedByTheRowUser(dir); },
                    6,
                    [](const RunSeen& run) {
                      EXPECT_EQ(run.File("unit.k4950"), kEarlier);
                      const std::string said = "What arrived (50 bytes) is kept in ";
                      const std::size_t at = run.result.err.find(said);
                      ASSERT_NE(at, std::string::npos) << run.result.err;
                      const std::size_t end = run.result.err.find(';', at);
                      const fs::path kept =
                          run.result.err.substr(at + said.size(), end - at - said.size());
                      EXPECT_EQ(ReadFile(kept), Configuration(300).substr(0, 50)) << kept;
                      std::error_code ignored;
                      fs::remove_all(kept.parent_path(), ignored);
                    },
                    true},
        // Written over in place, the new content does not fit (the file-size
        // limit): the earlier content is written back, and the message says
        // so.
        HostileCase{"FolderTakesNoNewFileAndTheWriteFails",
                    {Serving(Configuration(3000))},
                    {"-f", "{DIR}/unit"},
                    {{RLIMIT_FSIZE, 1000, 1000}},
                    [](const fs::path& dir) { OwnedByTheRowUser(dir); },
                    6,
                    [](const RunSeen& run) {
                      EXPECT_EQ(run.File("unit.k4950"), kEarlier);
                      EXPECT_TRUE(run.Says("the earlier backup was written back: " +
                                           (run.dir / "unit.k4950").string() +
                                           " holds what it held before"))
                          << run.result.err;
                      const std::string said = "is kept in ";
                      const std::size_t at = run.result.err.find(said);
                      if (at != std::string::npos) {
                        const std::size_t end = run.result.err.find(';', at);
                        const fs::path kept =
                            run.result.err.substr(at + said.size(), end - at - said.size());
                        std::error_code ignored;
                        fs::remove_all(kept.parent_path(), ignored);
                      }
                    },
                    true},
        // A name that would drive the terminal is shown escaped; JSON keeps
        // the exact bytes of one that is not UTF-8.
        HostileCase{
            "NameWithAnEscapeSequence",
            {[] {
              sim::Options cut = Serving(Configuration(300));
              cut.hangUpAfter = 50;
              return cut;
            }()},
            {"-f", "{DIR}/a\x1b[2Jb"},
            {},
            {},
            6,
            [](const RunSeen& run) {
              EXPECT_EQ(run.result.err.find('\x1b'), std::string::npos) << run.result.err;
              EXPECT_TRUE(run.Says("is kept in $'" + run.dir.string() + "/a\\e[2Jb.k4950.partial'"))
                  << run.result.err;
              EXPECT_TRUE(run.File("a\x1b[2Jb.k4950.partial"));
            }},
        HostileCase{
            "NameNotUtf8InJson",
            {Serving(Configuration(100))},
            {"-f", "{DIR}/b\xff", "--json", "-q"},
            {},
            {},
            0,
            [](const RunSeen& run) {
              std::string hex;
              for (const char c : run.dir.string() + "/b\xff.k4950") {
                char digits[3];
                std::snprintf(digits, sizeof digits, "%02x",
                              static_cast<unsigned>(static_cast<unsigned char>(c)));
                hex += digits;
              }
              EXPECT_NE(run.result.out.find("\"file_bytes\": \"" + hex + "\""), std::string::npos)
                  << run.result.out;
              EXPECT_EQ(run.File("b\xff.k4950"), Configuration(100));
            }},
        // No thread to be had (`ulimit -u`, which binds only users other
        // than root): a message and status 1, never an abort.
        HostileCase{"NoThread",
                    {Serving(Configuration(100))},
                    {"-f", "{DIR}/unit"},
                    {{RLIMIT_NPROC, 1, 1}},
                    {},
                    1,
                    [](const RunSeen& run) {
                      EXPECT_TRUE(
                          run.Says("No thread could be started: Resource temporarily "
                                   "unavailable (the limit on processes and threads, "
                                   "ulimit -u, is reached)."))
                          << run.result.err;
                      EXPECT_TRUE(run.Names().empty());
                    },
                    true,
                    {},
                    // A sanitizer build's leak check needs a thread of its
                    // own at the end, which this row takes away.
                    {"ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"}},
        // A trace nobody reads (`-v 2>&1 | less` left alone): the transfer
        // goes on and completes, and the program ends after a short grace
        // for its output.
        HostileCase{"TraceNotRead",
                    {[] {
                      sim::Options noisy = Serving(Configuration(300));
                      noisy.noise = std::string(60, 'x');
                      return noisy;
                    }()},
                    {"-f", "{DIR}/unit", "-v", "--sync-timeout", "3"},
                    {},
                    {},
                    0,
                    [](const RunSeen& run) {
                      EXPECT_EQ(run.File("unit.k4950"), Configuration(300));
                      EXPECT_NE(run.result.out.find("Upload Complete"), std::string::npos)
                          << run.result.out;
                    },
                    false,
                    {STDERR_FILENO}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace k4950::testing
