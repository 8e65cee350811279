// The upload's new backup on the real file system: it is written beside the
// backup, takes the backup's name only at Commit, is kept as the partial
// otherwise, refuses what it could not replace before anything is written,
// keeps a symbolic link a link, and clears away what a killed upload left.
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "backup/backup_file.h"
#include "backup/upload_names.h"
#include "tests/fixtures/file_contents.h"
#include "tests/fixtures/inode_flags.h"
#include "transfer/file_rules.h"

namespace k4950::testing {
namespace {

namespace fs = std::filesystem;

class PosixUploadFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "k4950-upload-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    backup_ = dir_ / "unit.k4950";
  }
  void TearDown() override {
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(dir_, ec)) {
      SetInodeFlags(entry.path(), 0, FS_IMMUTABLE_FL | FS_APPEND_FL);
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }

  std::unique_ptr<backup::BackupFile> Open(const fs::path& name) {
    error_ = {};
    return files_->OpenForUpload(name.string(), error_);
  }

  static bool Write(backup::BackupFile& file, const std::string& bytes) {
    return file.WriteBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }

  // Every name in `folder`, temporaries included.
  static std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  static fs::path PartialOf(const fs::path& backup) { return backup.string() + ".partial"; }

  fs::path dir_;
  fs::path backup_;
  std::unique_ptr<backup::FileSystem> files_ = backup::MakeSystemFileSystem();
  os::OsError error_;
};

TEST_F(PosixUploadFileTest, TheBackupTakesTheNewContentOnlyAtCommitAndKeepsItsPermissions) {
  WriteFile(backup_, "earlier backup####");
  fs::permissions(backup_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  auto file = Open(backup_);
  ASSERT_TRUE(file) << error_.text;
  ASSERT_TRUE(Write(*file, "new####"));

  // Meanwhile the new bytes are in a temporary that is never taken for a
  // backup: hidden, and not ending in the backup extension.
  EXPECT_EQ(ReadFile(backup_), "earlier backup####");
  const std::vector<std::string> during = Names(dir_);
  ASSERT_EQ(during.size(), 2u);
  const std::string temporary = during[0];
  EXPECT_TRUE(backup::IsUploadTemporaryName(temporary, "unit.k4950")) << temporary;
  EXPECT_EQ(temporary.front(), '.');
  EXPECT_FALSE(temporary.ends_with(kBackupExtension));
  EXPECT_NE(FinalFileName((dir_ / temporary).string(), PathStyle::Posix),
            (dir_ / temporary).string());

  ASSERT_TRUE(file->Commit()) << file->LastError().text;
  EXPECT_TRUE(file->Committed());
  file->Close();
  EXPECT_FALSE(file->Partial());
  EXPECT_EQ(ReadFile(backup_), "new####");
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"unit.k4950"});
  EXPECT_EQ(fs::status(backup_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// The partial an earlier upload of this name kept is stale once a backup
// is whole: the completed upload removes it.
TEST_F(PosixUploadFileTest, ACompletedUploadRemovesItsStalePartial) {
  WriteFile(backup_, "earlier backup####");
  WriteFile(PartialOf(backup_), "abc");
  auto file = Open(backup_);
  ASSERT_TRUE(file) << error_.text;
  ASSERT_TRUE(Write(*file, "new####"));
  ASSERT_TRUE(file->Commit()) << file->LastError().text;
  file->Close();
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"unit.k4950"});
}

TEST_F(PosixUploadFileTest, ANewBackupIsCreatedAtCommit) {
  auto file = Open(backup_);
  ASSERT_TRUE(file) << error_.text;
  ASSERT_TRUE(Write(*file, "c####"));
  EXPECT_FALSE(fs::exists(backup_));
  ASSERT_TRUE(file->Commit()) << file->LastError().text;
  file->Close();
  EXPECT_EQ(ReadFile(backup_), "c####");
}

TEST_F(PosixUploadFileTest, WithoutCommitWhatWasWrittenReplacesAnOlderPartial) {
  WriteFile(backup_, "earlier backup####");
  WriteFile(PartialOf(backup_), "an older partial");
  auto file = Open(backup_);
  ASSERT_TRUE(file) << error_.text;
  ASSERT_TRUE(Write(*file, "abc"));
  file->Close();

  EXPECT_EQ(ReadFile(backup_), "earlier backup####");
  EXPECT_EQ(ReadFile(PartialOf(backup_)), "abc");
  ASSERT_TRUE(file->Partial());
  EXPECT_EQ(file->Partial()->name, PartialOf(backup_).string());
  EXPECT_EQ(file->Partial()->bytes, 3u);
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"unit.k4950", "unit.k4950.partial"}));
}

// A folder that holds the partial's name is the user's: the bytes go under
// a name of their own, which the next uploads leave alone, as they leave
// every partial they announced.
TEST_F(PosixUploadFileTest, WhenThePartialsNameIsAFolderTheBytesAreKeptUnderAnother) {
  WriteFile(backup_, "earlier backup####");
  fs::create_directory(PartialOf(backup_));
  WriteFile(PartialOf(backup_) / "inside", "mine");
  for (const char* bytes : {"abc", "defg"}) {
    auto file = Open(backup_);
    ASSERT_TRUE(file) << error_.text;
    ASSERT_TRUE(Write(*file, bytes));
    file->Close();
    ASSERT_TRUE(file->Partial());
    EXPECT_FALSE(file->Partial()->lost);
  }
  auto empty = Open(backup_);  // and one that clears away stale temporaries
  ASSERT_TRUE(empty) << error_.text;
  empty->Close();

  EXPECT_EQ(ReadFile(dir_ / "unit.k4950.1.partial"), "abc");
  EXPECT_EQ(ReadFile(dir_ / "unit.k4950.2.partial"), "defg");
  EXPECT_EQ(ReadFile(PartialOf(backup_) / "inside"), "mine");
  EXPECT_EQ(ReadFile(backup_), "earlier backup####");
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"unit.k4950", "unit.k4950.1.partial",
                                                   "unit.k4950.2.partial", "unit.k4950.partial"}));
}

// Someone deleted the temporary while the upload ran: the partial says that
// nothing of what arrived is kept, and no name is made for it.
TEST_F(PosixUploadFileTest, ADeletedTemporaryIsReportedLost) {
  WriteFile(backup_, "earlier backup####");
  auto file = Open(backup_);
  ASSERT_TRUE(file) << error_.text;
  ASSERT_TRUE(Write(*file, "abc"));
  for (const std::string& name : Names(dir_)) {
    if (backup::IsUploadTemporaryName(name, "unit.k4950")) fs::remove(dir_ / name);
  }
  file->Close();
  ASSERT_TRUE(file->Partial());
  EXPECT_TRUE(file->Partial()->lost);
  EXPECT_EQ(file->Partial()->bytes, 3u);
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"unit.k4950"});
}

// A folder renamed during the upload: the partial is named where it is.
TEST_F(PosixUploadFileTest, APartialInAFolderRenamedMeanwhileIsNamedWhereItIs) {
  fs::create_directory(dir_ / "sub");
  auto file = Open(dir_ / "sub" / "unit.k4950");
  ASSERT_TRUE(file) << error_.text;
  ASSERT_TRUE(Write(*file, "abc"));
  fs::rename(dir_ / "sub", dir_ / "moved");
  file->Close();
  ASSERT_TRUE(file->Partial());
  EXPECT_FALSE(file->Partial()->lost);
  EXPECT_EQ(file->Partial()->name, (dir_ / "moved" / "unit.k4950.partial").string());
  EXPECT_EQ(ReadFile(file->Partial()->name), "abc");
}

// A folder removed during the upload (rm -r): nothing is said to be kept.
TEST_F(PosixUploadFileTest, AFolderRemovedMeanwhileKeepsNothingAndSaysSo) {
  fs::create_directory(dir_ / "sub");
  auto file = Open(dir_ / "sub" / "unit.k4950");
  ASSERT_TRUE(file) << error_.text;
  ASSERT_TRUE(Write(*file, "abc"));
  fs::remove_all(dir_ / "sub");
  file->Close();
  ASSERT_TRUE(file->Partial());
  EXPECT_TRUE(file->Partial()->lost);
  EXPECT_TRUE(Names(dir_).empty());
}

TEST_F(PosixUploadFileTest, WithNothingWrittenNoPartialIsMadeAndAnOlderOneStays) {
  WriteFile(PartialOf(backup_), "an older partial");
  auto file = Open(backup_);
  ASSERT_TRUE(file) << error_.text;
  file.reset();  // destroyed without Close, as after a failure
  EXPECT_EQ(ReadFile(PartialOf(backup_)), "an older partial");
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"unit.k4950.partial"});
}

TEST_F(PosixUploadFileTest, ABackupMadeReadOnlyDuringTheUploadIsNotReplaced) {
  WriteFile(backup_, "earlier backup####");
  auto file = Open(backup_);
  ASSERT_TRUE(file) << error_.text;
  ASSERT_TRUE(Write(*file, "new####"));
  fs::permissions(backup_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_FALSE(file->Commit());
  EXPECT_EQ(file->LastError().code, EACCES) << file->LastError().text;
  EXPECT_FALSE(file->Committed());
  file->Close();
  EXPECT_EQ(ReadFile(backup_), "earlier backup####");
  EXPECT_EQ(ReadFile(PartialOf(backup_)), "new####");
}

// A backup name that is a symbolic link stays one: the file it points to,
// in its own folder, is the one replaced, and its partial goes beside it.
struct LinkCase {
  const char* name;
  std::function<void(const fs::path& dir)> make;  // makes dir/unit.k4950 a link
  const char* target;                             // under dir
  bool targetExists;
  friend void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }
};

class PosixUploadLinkTest : public PosixUploadFileTest,
                            public ::testing::WithParamInterface<LinkCase> {};

TEST_P(PosixUploadLinkTest, TheLinkStaysAndItsTargetIsReplaced) {
  const LinkCase& c = GetParam();
  fs::create_directories(dir_ / "real");
  if (c.targetExists) WriteFile(dir_ / c.target, "earlier backup####");
  c.make(dir_);

  auto file = Open(backup_);
  ASSERT_TRUE(file) << error_.text;
  ASSERT_TRUE(Write(*file, "new####"));
  ASSERT_TRUE(file->Commit()) << file->LastError().text;
  file->Close();
  EXPECT_TRUE(fs::is_symlink(backup_));
  EXPECT_EQ(ReadFile(dir_ / c.target), "new####");
  for (const std::string& name : Names(dir_ / "real")) {
    EXPECT_TRUE(name == "target.k4950" || name == "middle") << name << " was left behind";
  }

  file = Open(backup_);
  ASSERT_TRUE(file) << error_.text;
  ASSERT_TRUE(Write(*file, "ab"));
  file->Close();
  EXPECT_TRUE(fs::is_symlink(backup_));
  EXPECT_EQ(ReadFile(dir_ / c.target), "new####");
  ASSERT_TRUE(file->Partial());
  EXPECT_EQ(file->Partial()->name, PartialOf(dir_ / c.target).string());
  EXPECT_EQ(ReadFile(PartialOf(dir_ / c.target)), "ab");
}

INSTANTIATE_TEST_SUITE_P(
    Links, PosixUploadLinkTest,
    ::testing::Values(LinkCase{"Absolute",
                               [](const fs::path& d) {
                                 fs::create_symlink(d / "real/target.k4950", d / "unit.k4950");
                               },
                               "real/target.k4950", true},
                      LinkCase{"RelativeChain",
                               [](const fs::path& d) {
                                 fs::create_symlink("real/middle", d / "unit.k4950");
                                 fs::create_symlink("target.k4950", d / "real/middle");
                               },
                               "real/target.k4950", true}),
    // A link that leads nowhere is refused (tests/serial/file_kind_test.cpp).
    [](const auto& info) { return std::string(info.param.name); });

// What cannot be replaced is refused at the open, with the reason, and
// leaves nothing behind.
struct RefusalCase {
  const char* name;
  std::function<bool(const fs::path& dir, const fs::path& backup)> arrange;  // false: skip
  int code;
  const char* text;  // in the reason
  friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class PosixUploadRefusalTest : public PosixUploadFileTest,
                               public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(PosixUploadRefusalTest, RefusesBeforeWritingAnythingWithTheReason) {
  const RefusalCase& c = GetParam();
  if (!c.arrange(dir_, backup_)) GTEST_SKIP() << "this file system cannot set that here";
  const auto before = Names(dir_);
  const std::optional<std::string> content =
      fs::is_regular_file(backup_) ? ReadFile(backup_) : std::nullopt;

  EXPECT_FALSE(Open(backup_));
  EXPECT_EQ(error_.code, c.code) << error_.text;
  EXPECT_NE(error_.text.find(c.text), std::string::npos) << error_.text;
  EXPECT_EQ(Names(dir_), before) << "the refusal left something behind";
  if (content) {
    EXPECT_EQ(ReadFile(backup_), content);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PosixUploadRefusalTest,
    ::testing::Values(
        // No write permission bit: read-only for root as well.
        RefusalCase{"ReadOnlyBackup",
                    [](const fs::path&, const fs::path& b) {
                      WriteFile(b, "earlier backup####");
                      fs::permissions(b, fs::perms::owner_read | fs::perms::group_read);
                      return true;
                    },
                    EACCES, "the backup is read-only"},
        RefusalCase{"ReadOnlyFolder",
                    [](const fs::path& d, const fs::path&) {
                      fs::permissions(d, fs::perms::owner_read | fs::perms::owner_exec);
                      return true;
                    },
                    EACCES, "folder is read-only"},
        RefusalCase{"ImmutableBackup",
                    [](const fs::path&, const fs::path& b) {
                      WriteFile(b, "earlier backup####");
                      return SetInodeFlags(b, FS_IMMUTABLE_FL);
                    },
                    EPERM, ""},
        RefusalCase{"AppendOnlyBackup",
                    [](const fs::path&, const fs::path& b) {
                      WriteFile(b, "earlier backup####");
                      return SetInodeFlags(b, FS_APPEND_FL);
                    },
                    EPERM, "append-only"},
        RefusalCase{"FolderOfThatName",
                    [](const fs::path&, const fs::path& b) { return fs::create_directory(b); },
                    EISDIR, ""},
        RefusalCase{
            "Fifo",
            [](const fs::path&, const fs::path& b) { return ::mkfifo(b.c_str(), 0600) == 0; },
            EINVAL, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PosixUploadFileTest, AMissingFolderIsRefused) {
  EXPECT_FALSE(Open(dir_ / "nowhere" / "unit.k4950"));
  EXPECT_EQ(error_.code, ENOENT) << error_.text;
}

TEST_F(PosixUploadFileTest, AKilledUploadsTemporaryIsRemovedARunningOnesIsNot) {
  WriteFile(backup_, "earlier backup####");
  // What a killed upload left: its lock went with it.
  const fs::path stale = dir_ / ".unit.k4950.Ab12Cd.tmp";
  WriteFile(stale, "abc");
  // One that an upload still running holds locked.
  const fs::path running = dir_ / ".unit.k4950.Xy34Zw.tmp";
  WriteFile(running, "def");
  const int held = ::open(running.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  // Not this backup's temporaries, or not temporaries at all: left alone,
  // and a link of that form is never followed.
  WriteFile(dir_ / ".other.k4950.Ab12Cd.tmp", "other");
  WriteFile(dir_ / ".unit.k4950.Ab12Cd.tmp.k4950", "not a temporary");
  WriteFile(dir_ / "victim", "victim");
  fs::create_symlink(dir_ / "victim", dir_ / ".unit.k4950.Link00.tmp");

  // The running one is another writer of this backup: refused, with the
  // reason, and nothing of this attempt is left.
  EXPECT_FALSE(Open(backup_));
  EXPECT_EQ(error_.code, EBUSY);
  EXPECT_EQ(error_.text,
            "Device or resource busy: another upload is writing this backup now (another port "
            "of this run)");
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_EQ(ReadFile(running), "def");
  EXPECT_EQ(ReadFile(dir_ / ".other.k4950.Ab12Cd.tmp"), "other");
  EXPECT_EQ(ReadFile(dir_ / ".unit.k4950.Ab12Cd.tmp.k4950"), "not a temporary");
  EXPECT_EQ(ReadFile(dir_ / "victim"), "victim");
  EXPECT_TRUE(fs::is_symlink(dir_ / ".unit.k4950.Link00.tmp"));
  const std::vector<std::string> before = Names(dir_);

  // Once it has ended, an upload may begin; it leaves its stale
  // temporary alone until then.
  ::close(held);
  EXPECT_EQ(Names(dir_), before);
  auto file = Open(backup_);
  ASSERT_TRUE(file) << error_.text;
  EXPECT_FALSE(fs::exists(running));
  file->Close();
  EXPECT_EQ(ReadFile(backup_), "earlier backup####");
}

// Two uploads of one backup from two programs: the second is refused at
// its start and names the process of the first.
TEST_F(PosixUploadFileTest, ASecondWriterOfOneBackupIsRefused) {
  auto first = Open(backup_);
  ASSERT_TRUE(first) << error_.text;
  ASSERT_TRUE(Write(*first, "abc"));
  const pid_t child = ::fork();
  if (child == 0) {
    os::OsError error;
    auto second = backup::MakeSystemFileSystem()->OpenForUpload(backup_.string(), error);
    const std::string expected =
        "another upload is writing this backup now (process " + std::to_string(::getppid()) + ")";
    ::_exit(!second && error.code == EBUSY && error.text.ends_with(expected) ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_TRUE(first->Commit());
  first->Close();
  EXPECT_EQ(ReadFile(backup_), "abc");
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"unit.k4950"});
}

// Names up to the longest a folder entry takes: neither the temporary nor
// the partial may make them fail, and what is set aside is found again by
// its name.
class PosixUploadLongNameTest : public PosixUploadFileTest,
                                public ::testing::WithParamInterface<std::size_t> {};

TEST_P(PosixUploadLongNameTest, UploadsAndKeepsItsPartial) {
  const std::string base =
      std::string(GetParam() - kBackupExtension.size(), 'n') + std::string(kBackupExtension);
  const fs::path backup = dir_ / base;
  auto file = Open(backup);
  ASSERT_TRUE(file) << error_.text;
  ASSERT_TRUE(Write(*file, "new####"));
  ASSERT_TRUE(file->Commit()) << file->LastError().text;
  file->Close();
  EXPECT_EQ(ReadFile(backup), "new####");

  auto stopped = Open(backup);
  ASSERT_TRUE(stopped) << error_.text;
  ASSERT_TRUE(Write(*stopped, "abc"));
  stopped->Close();
  ASSERT_TRUE(stopped->Partial());
  EXPECT_EQ(ReadFile(stopped->Partial()->name), "abc") << stopped->Partial()->name;
  EXPECT_FALSE(backup::IsUploadTemporaryName(fs::path(stopped->Partial()->name).filename(), base));
  auto next = Open(backup);  // which clears away stale temporaries
  ASSERT_TRUE(next) << error_.text;
  next->Close();
  EXPECT_EQ(ReadFile(stopped->Partial()->name), "abc");
  EXPECT_EQ(Names(dir_).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Lengths, PosixUploadLongNameTest,
                         ::testing::Values(241u, 242u, 247u, 248u, 250u, 255u));

TEST_F(PosixUploadFileTest, LongNamesThatBeginAlikeHaveTemporariesOfTheirOwn) {
  const std::string a = std::string(250, 'n') + "a.k4950";
  const std::string b = std::string(250, 'n') + "b.k4950";
  const std::string ofA = backup::NewUploadTemporaryName(a);
  EXPECT_LE(ofA.size(), 255u);
  EXPECT_TRUE(backup::IsUploadTemporaryName(ofA, a));
  EXPECT_FALSE(backup::IsUploadTemporaryName(ofA, b));
  EXPECT_NE(backup::UploadPartialName(a), backup::UploadPartialName(b));
  EXPECT_EQ(backup::UploadPartialName("unit.k4950"), "unit.k4950.partial");
  EXPECT_EQ(backup::UploadPartialName("unit.k4950", 2), "unit.k4950.2.partial");
}

// From here on flock fails in this process with `code`, as on a file system
// without locks (NFS without its lock daemon): the kernel's own answer,
// through a seccomp filter.
bool FlockFailsWith(int code) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_flock, 0, 1),
      BPF_STMT(BPF_RET | BPF_K,
               SECCOMP_RET_ERRNO | (static_cast<unsigned>(code) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Without locks the upload goes on, says what that costs, and leaves no
// temporary behind, whether it completes or is set aside.
TEST_F(PosixUploadFileTest, WithoutFileLocksTheUploadGoesOnAndSaysSo) {
  WriteFile(backup_, "earlier backup####");
  const pid_t child = ::fork();
  if (child == 0) {
    if (!FlockFailsWith(ENOLCK)) ::_exit(10);
    os::OsError error;
    auto files = backup::MakeSystemFileSystem();
    auto stopped = files->OpenForUpload(backup_.string(), error);
    if (!stopped) ::_exit(11);
    if (stopped->Notice().find("does not support file locks (flock)") == std::string::npos) {
      ::_exit(12);
    }
    if (!Write(*stopped, "abc")) ::_exit(13);
    stopped->Close();
    if (Names(dir_) != std::vector<std::string>{"unit.k4950", "unit.k4950.partial"}) ::_exit(14);
    auto completed = files->OpenForUpload(backup_.string(), error);
    if (!completed || !Write(*completed, "new####") || !completed->Commit()) ::_exit(15);
    completed->Close();
    if (Names(dir_) != std::vector<std::string>{"unit.k4950"}) ::_exit(16);
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "step " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  EXPECT_EQ(ReadFile(backup_), "new####");
}

TEST_F(PosixUploadFileTest, TemporaryNamesHaveOneForm) {
  EXPECT_TRUE(backup::IsUploadTemporaryName(".unit.k4950.Ab12Cd.tmp", "unit.k4950"));
  EXPECT_FALSE(backup::IsUploadTemporaryName(".unit.k4950.Ab12C.tmp", "unit.k4950"));
  EXPECT_FALSE(backup::IsUploadTemporaryName(".unit.k4950.Ab-2Cd.tmp", "unit.k4950"));
  EXPECT_FALSE(backup::IsUploadTemporaryName(".unit.k4950.Ab12Cd.tmp", "unit2.k4950"));
  EXPECT_FALSE(backup::IsUploadTemporaryName("unit.k4950.Ab12Cd.tmp", "unit.k4950"));
  EXPECT_FALSE(backup::IsUploadTemporaryName(".unit.k4950.Ab12Cd.tmp.k4950", "unit.k4950"));
}

}  // namespace
}  // namespace k4950::testing
