// The backup's name end to end, through the real program `k4950` against
// the simulator: what cannot be written is refused before the instrument
// is asked, a name that is a symbolic link stays one, and an upload killed
// part-way leaves the backup as it was and nothing that a later upload
// keeps.
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "backup/upload_names.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/inode_flags.h"
#include "tests/fixtures/sim_pty.h"
#include "transfer/file_rules.h"

namespace k4950::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test gets a fresh folder, puts a backup or a link in it, runs an upload as a child process
// against a simulator on a pseudo-terminal, then checks the exit status, the output and what the
// folder holds. Uploads that should succeed are served "new configuration####", so its content
// tells the new backup from kEarlier. Temporaries() finds what an upload left beside the backup,
// using the program's own rule for such names.
const std::string kCli = K4950_CLI_PATH;
const std::string kEarlier = "earlier backup####";

// A file that is missing or cannot be opened reads as "", so comparing with kEarlier also fails
// when the backup has gone.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const std::string& content) {
  // The unnamed stream is destroyed at the end of this statement, which closes the file, so the
  // content is written out before any child process starts.
  std::ofstream(path, std::ios::binary) << content;
}


std::vector<fs::path> Temporaries(const fs::path& backup) {
  std::vector<fs::path> found;
  // Looks only in the backup's own folder, not below it. The folder must be listable, or the
  // iterator throws.
  for (const auto& entry : fs::directory_iterator(backup.parent_path())) {
    if (backup::IsUploadTemporaryName(entry.path().filename().string(),
                                      backup.filename().string())) {
      found.push_back(entry.path());
    }
  }
  return found;
}

class BackupNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so it needs a writable string, not a literal.
    std::string pattern = (fs::temp_directory_path() / "k4950-names-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    backup_ = dir_ / "unit.k4950";
  }
  void TearDown() override {
    std::error_code ec;
    // Order matters: an immutable file cannot be removed, nor can entries of a folder without
    // write permission, so both are undone before remove_all. This runs after every test, whether
    // or not it changed either.
    SetInodeFlags(backup_, 0, FS_IMMUTABLE_FL);
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }

  ChildResult Upload(SimPty& sim, const fs::path& file) {
    return RunChild(kCli, {"upload", "--port", sim.DevicePath(), "--file", file.string()});
  }

  fs::path dir_;
  fs::path backup_;
};

// Refused at the file step, with the system's reason, before anything goes
// to the instrument.
struct RefusalCase {
  const char* name;
  std::function<bool(const fs::path& dir, const fs::path& backup)> arrange;  // false: skip
  const char* reason;
  friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

// Takes only the parameter interface beside the fixture: TestWithParam itself derives from Test
// and would bring in a second Test base.
class BackupRefusalTest : public BackupNameTest,
                          public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(BackupRefusalTest, FailsAtTheFileStepAndSendsNothing) {
  // Written before arrange runs, since arrange may make the file or its folder unwritable.
  WriteFile(backup_, kEarlier);
  if (!GetParam().arrange(dir_, backup_)) GTEST_SKIP() << "not possible on this machine";
  SimPty sim;
  ASSERT_TRUE(sim.Started()) << sim.Error();

  const ChildResult result = Upload(sim, backup_);
  EXPECT_EQ(result.status, 5) << result.err;
  EXPECT_NE(result.err.find("File Could Not Be Opened!\nPlease verify filename is correct.\n" +
                            std::string(GetParam().reason)),
            std::string::npos)
      << result.err;
  EXPECT_EQ(result.out, "");
  // Received() is empty only if not even a synchronising probe was sent, so the refusal came
  // before any talk on the line.
  EXPECT_EQ(sim.Sim().Received(), "") << "the instrument was asked";
  EXPECT_EQ(ReadFile(backup_), kEarlier);
  EXPECT_TRUE(Temporaries(backup_).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BackupRefusalTest,
    ::testing::Values(RefusalCase{"ReadOnlyBackup",
                                  [](const fs::path&, const fs::path& b) {
                                    // permissions() replaces the whole mode by default, leaving
                                    // 0444 with no write bit for anyone.
                                    fs::permissions(b, fs::perms::owner_read |
                                                           fs::perms::group_read |
                                                           fs::perms::others_read);
                                    return true;
                                  },
                                  "Permission denied: the backup is read-only"},
                      RefusalCase{"ReadOnlyFolder",
                                  [](const fs::path& d, const fs::path&) {
                                    // Mode 0500: the folder can still be listed and the backup in
                                    // it opened, which the checks afterwards need, but no new name
                                    // can be created there.
                                    fs::permissions(d,
                                                    fs::perms::owner_read | fs::perms::owner_exec);
                                    return true;
                                  },
                                  "Permission denied: the backup's folder is read-only"},
                      RefusalCase{"ImmutableBackup",
                                  [](const fs::path&, const fs::path& b) {
                                    // Setting this flag needs privilege and a file system that
                                    // supports it; a false result makes the test skip.
                                    return SetInodeFlags(b, FS_IMMUTABLE_FL);
                                  },
                                  "Operation not permitted"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BackupNameTest, ALinkStaysALinkAndItsTargetTakesTheNewBackup) {
  fs::create_directories(dir_ / "real");
  WriteFile(dir_ / "real/target.k4950", kEarlier);
  // A relative target is resolved from the link's own folder, dir_. The test later expects this
  // same text back, so a link rewritten with an absolute path would fail too.
  fs::create_symlink("real/target.k4950", backup_);
  sim::Options options;
  options.serve = "new configuration####";
  SimPty sim(options);
  ASSERT_TRUE(sim.Started()) << sim.Error();

  const ChildResult result = Upload(sim, backup_);
  EXPECT_EQ(result.status, 0) << result.err;
  // 17 characters of "new configuration" and the four of the end marker make 21. The path reported
  // is the link's, as given on the command line, not its target's.
  EXPECT_EQ(result.out, "Upload Complete\n" + backup_.string() + ": 21 bytes\n");
  EXPECT_TRUE(fs::is_symlink(backup_));
  EXPECT_EQ(fs::read_symlink(backup_), "real/target.k4950");
  EXPECT_EQ(ReadFile(dir_ / "real/target.k4950"), "new configuration####");
}

TEST_F(BackupNameTest, AKilledUploadLeavesTheBackupAndTheNextUploadClearsItsTemporary) {
  WriteFile(backup_, kEarlier);
  sim::Options options;
  // Holds no "####", so the upload finds no end marker and cannot complete before it is killed.
  options.serve = "a configuration that never ends";
  SimPty sim(options);
  ASSERT_TRUE(sim.Started()) << sim.Error();
  {
    ChildProcess child(kCli, {"upload", "--port", sim.DevicePath(), "--file", backup_.string()});
    ASSERT_TRUE(child.WaitForErr("Uploading...", 5s));
    // SIGKILL cannot be caught, so the program gets no chance to tidy up. The wait for
    // "Uploading..." ensures that the transfer had begun. The status expected is 128 + 9 = 137.
    child.Signal(SIGKILL);
    EXPECT_EQ(child.Wait(5s).status, 128 + SIGKILL);
  }
  EXPECT_EQ(ReadFile(backup_), kEarlier);
  EXPECT_FALSE(fs::exists(backup_.string() + ".partial")) << "nobody was left to make one";
  const std::vector<fs::path> left = Temporaries(backup_);
  // ASSERT rather than EXPECT: left[0] is used below and must exist.
  ASSERT_EQ(left.size(), 1u) << "the killed upload left no temporary";
  // Never taken for a backup: its name does not end in the backup
  // extension, so a download given it opens another name.
  EXPECT_NE(FinalFileName(left[0].string(), PathStyle::Posix), left[0].string());
  ASSERT_TRUE(sim.Sim().WaitUntil([](const sim::Simulator& s) { return s.PortOpens() == 0; }, 5s));

  sim::Options next;
  next.serve = "new configuration####";
  SimPty again(next);
  ASSERT_TRUE(again.Started()) << again.Error();
  // The same backup name as before, in the same folder, so this upload meets the temporary that
  // the killed one left.
  const ChildResult result = Upload(again, backup_);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(ReadFile(backup_), "new configuration####");
  // An empty list also shows that the second upload left no temporary of its own.
  EXPECT_TRUE(Temporaries(backup_).empty()) << "the killed upload's temporary is still there";
}

}  // namespace
}  // namespace k4950::testing
