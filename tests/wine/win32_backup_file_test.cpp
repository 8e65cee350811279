// The Win32 backup file: what the engine's file decisions rest on.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

#include "backup/backup_file.h"
#include "backup/upload_names.h"
#include "backup/win32_in_place_upload.h"
#include "os/win32_text.h"
#include "tests/wine/win32_temp_dir.h"

namespace k4950::testing {
namespace {

class Win32BackupFileTest : public ::testing::Test {
 protected:
  void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Reads in chunks of `chunk` bytes; every chunk but the last is full.
  std::string ReadAll(backup::BackupFile& file, std::size_t chunk) {
    std::string bytes;
    std::vector<std::uint8_t> buffer(chunk);
    std::size_t count = 0;
    do {
      EXPECT_TRUE(file.ReadBytes(buffer.data(), chunk, count)) << file.LastError().text;
      bytes.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
    } while (count == chunk);
    return bytes;
  }

  Win32TempDir dir_;
  std::unique_ptr<backup::FileSystem> files_ = backup::MakeSystemFileSystem();
  os::OsError error_;

  // The names in the test's folder, temporaries included.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.File(""))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  static bool Write(backup::BackupFile& file, const std::string& bytes) {
    return file.WriteBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
};

// The new backup takes the backup's name only at Commit; meanwhile it is a
// hidden temporary beside it that is never taken for a backup.
TEST_F(Win32BackupFileTest, UploadReplacesTheBackupOnlyAtCommit) {
  const std::string path = dir_.File("kept.k4950");
  WriteFile(path, "old backup####");
  auto file = files_->OpenForUpload(path, error_);
  ASSERT_TRUE(file) << error_.text;
  ASSERT_TRUE(Write(*file, "new####")) << file->LastError().text;
  EXPECT_EQ(ReadFile(path), "old backup####");
  const std::vector<std::string> during = Names();
  ASSERT_EQ(during.size(), 2u);
  EXPECT_EQ(during[0].rfind(".kept.k4950.", 0), 0u) << during[0];
  EXPECT_EQ(during[0].substr(during[0].size() - 4), ".tmp") << during[0];

  ASSERT_TRUE(file->Commit()) << file->LastError().text;
  file->Close();
  EXPECT_EQ(ReadFile(path), "new####");
  EXPECT_EQ(Names(), std::vector<std::string>{"kept.k4950"});
}

TEST_F(Win32BackupFileTest, UploadWithoutCommitKeepsWhatWasWrittenAsThePartial) {
  const std::string path = dir_.File("kept.k4950");
  WriteFile(path, "old backup####");
  WriteFile(path + ".partial", "an older partial");
  auto file = files_->OpenForUpload(path, error_);
  ASSERT_TRUE(file) << error_.text;
  ASSERT_TRUE(Write(*file, "ab")) << file->LastError().text;
  file->Close();
  EXPECT_EQ(ReadFile(path), "old backup####");
  EXPECT_EQ(ReadFile(path + ".partial"), "ab");
  ASSERT_TRUE(file->Partial());
  EXPECT_EQ(file->Partial()->name, path + ".partial");
  EXPECT_EQ(file->Partial()->bytes, 2u);

  // Nothing written: no partial, and the older one stays.
  file = files_->OpenForUpload(path, error_);
  ASSERT_TRUE(file) << error_.text;
  file->Close();
  EXPECT_FALSE(file->Partial());
  EXPECT_EQ(ReadFile(path + ".partial"), "ab");
  EXPECT_EQ(Names(), (std::vector<std::string>{"kept.k4950", "kept.k4950.partial"}));
}

TEST_F(Win32BackupFileTest, UploadCreatesAMissingFileAtCommit) {
  const std::string path = dir_.File("new.k4950");
  auto file = files_->OpenForUpload(path, error_);
  ASSERT_TRUE(file) << error_.text;
  ASSERT_TRUE(Write(*file, "c####"));
  EXPECT_FALSE(std::filesystem::exists(path));
  ASSERT_TRUE(file->Commit()) << file->LastError().text;
  file->Close();
  EXPECT_EQ(ReadFile(path), "c####");
}

// A read-only backup is refused before anything is written, and is not
// replaced if it becomes read-only while the upload runs.
TEST_F(Win32BackupFileTest, AReadOnlyBackupIsNeverReplaced) {
  const std::string path = dir_.File("readonly.k4950");
  WriteFile(path, "old backup####");
  ASSERT_TRUE(::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(files_->OpenForUpload(path, error_));
  EXPECT_EQ(error_.code, static_cast<int>(ERROR_ACCESS_DENIED)) << error_.text;
  EXPECT_EQ(Names(), std::vector<std::string>{"readonly.k4950"});

  ASSERT_TRUE(::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL));
  auto file = files_->OpenForUpload(path, error_);
  ASSERT_TRUE(file) << error_.text;
  ASSERT_TRUE(Write(*file, "new####"));
  ASSERT_TRUE(::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(file->Commit());
  file->Close();
  EXPECT_EQ(ReadFile(path), "old backup####");
  EXPECT_EQ(ReadFile(path + ".partial"), "new####");
}

TEST_F(Win32BackupFileTest, AKilledUploadsTemporaryIsRemovedARunningOnesIsNot) {
  const std::string path = dir_.File("kept.k4950");
  WriteFile(path, "old backup####");
  WriteFile(dir_.File(".kept.k4950.Ab12Cd.tmp"), "stale");
  const std::string running = dir_.File(".kept.k4950.Xy34Zw.tmp");
  WriteFile(running, "running");
  // Held as a running upload holds its temporary.
  HANDLE held = ::CreateFileA(running.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  WriteFile(dir_.File(".other.k4950.Ab12Cd.tmp"), "another backup's");

  auto file = files_->OpenForUpload(path, error_);
  ASSERT_TRUE(file) << error_.text;
  file->Close();
  ::CloseHandle(held);
  EXPECT_FALSE(std::filesystem::exists(dir_.File(".kept.k4950.Ab12Cd.tmp")));
  EXPECT_EQ(ReadFile(running), "running");
  EXPECT_EQ(ReadFile(dir_.File(".other.k4950.Ab12Cd.tmp")), "another backup's");
}

// Where "<backup>.partial" cannot be had, what arrived goes under a name of
// its own that no later upload removes (a temporary would be removed as
// stale once its upload ended): "<backup>.1.partial" beside a folder of the
// first name, a shortened name for a backup name too long for the suffix.
TEST_F(Win32BackupFileTest, APartialWhoseNameCannotBeHadIsKeptUnderOneOfItsOwn) {
  struct Case {
    const char* what;
    std::string base;
    bool folderOnPartial;
  };
  const Case cases[] = {
      {"a folder holds the partial's name", "kept.k4950", true},
      {"the name is too long for the suffix", std::string(245, 'n') + ".k4950", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir_.File(c.base);
    WriteFile(path, "old backup####");
    if (c.folderOnPartial) {
      ASSERT_TRUE(std::filesystem::create_directory(path + ".partial"));
    }
    const std::string expected =
        dir_.File(backup::UploadPartialName(c.base, c.folderOnPartial ? 1 : 0));

    auto file = files_->OpenForUpload(path, error_);
    ASSERT_TRUE(file) << error_.text;
    ASSERT_TRUE(Write(*file, "ab")) << file->LastError().text;
    file->Close();
    ASSERT_TRUE(file->Partial());
    EXPECT_EQ(file->Partial()->name, expected);
    EXPECT_FALSE(file->Partial()->lost);
    EXPECT_EQ(ReadFile(expected), "ab");

    // The next upload, which ends with nothing, leaves it where it is.
    file = files_->OpenForUpload(path, error_);
    ASSERT_TRUE(file) << error_.text;
    file->Close();
    EXPECT_EQ(ReadFile(expected), "ab");
    EXPECT_EQ(ReadFile(path), "old backup####");
  }
}

// A killed upload's temporary of a name too long for the usual one (whose
// own name is shortened) is removed too.
TEST_F(Win32BackupFileTest, AKilledUploadsTemporaryOfALongNameIsRemoved) {
  const std::string base = std::string(250, 'n') + ".k4950";
  const std::string stale = backup::NewUploadTemporaryName(base);
  ASSERT_TRUE(backup::IsUploadTemporaryName(stale, base));
  WriteFile(dir_.File(stale), "stale");
  ASSERT_TRUE(std::filesystem::exists(dir_.File(stale)));
  auto file = files_->OpenForUpload(dir_.File(base), error_);
  ASSERT_TRUE(file) << error_.text;
  file->Close();
  EXPECT_FALSE(std::filesystem::exists(dir_.File(stale)));
}

// A backup name that is a symbolic link stays one; the file it points to is
// replaced. (Skipped where the system will not make such a link: wine.)
TEST_F(Win32BackupFileTest, ALinkStaysALinkAndItsTargetIsReplaced) {
  const std::string target = dir_.File("target.k4950");
  const std::string link = dir_.File("link.k4950");
  WriteFile(target, "old backup####");
  if (!::CreateSymbolicLinkA(link.c_str(), target.c_str(), 0)) {
    GTEST_SKIP() << "no symbolic links here (error " << ::GetLastError() << ")";
  }
  // Wine 8 reports success and makes no link that can be found again.
  const DWORD attributes = ::GetFileAttributesA(link.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    GTEST_SKIP() << "this system made no link that shows as one";
  }
  auto file = files_->OpenForUpload(link, error_);
  ASSERT_TRUE(file) << error_.text;
  ASSERT_TRUE(Write(*file, "new####"));
  ASSERT_TRUE(file->Commit()) << file->LastError().text;
  file->Close();
  EXPECT_EQ(ReadFile(target), "new####");
  EXPECT_NE(::GetFileAttributesA(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
}

// A read-only backup can be restored; a read is short only at the end,
// where it gives 0 bytes; Rewind gives a second pass.
TEST_F(Win32BackupFileTest, DownloadReadsAReadOnlyBackupTwice) {
  const std::string path = dir_.File("readonly.k4950");
  const std::string backup("cfg\0\x11\x13\xff####", 11);
  WriteFile(path, backup);
  ASSERT_TRUE(::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
  auto file = files_->OpenForDownload(path, error_);
  ASSERT_TRUE(file) << error_.text;
  EXPECT_EQ(ReadAll(*file, 4), backup);
  std::uint8_t byte = 0x5a;
  std::size_t count = 1;
  EXPECT_TRUE(file->ReadBytes(&byte, 1, count));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(byte, 0x5a);
  ASSERT_TRUE(file->Rewind());
  EXPECT_EQ(ReadAll(*file, 11), backup);
  EXPECT_FALSE(file->WriteByte('x')) << "opened read-only";
}

// The new backup takes on what the old one was: its attributes (here hidden,
// which a move would lose) and its security; an earlier upload's partial of
// the same name goes, since the backup is whole again.
TEST_F(Win32BackupFileTest, ReplacingKeepsTheBackupsAttributesAndRemovesAStalePartial) {
  const std::string path = dir_.File("kept.k4950");
  WriteFile(path, "old backup####");
  WriteFile(path + ".partial", "an earlier upload's");
  ASSERT_TRUE(::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  auto file = files_->OpenForUpload(path, error_);
  ASSERT_TRUE(file) << error_.text;
  ASSERT_TRUE(Write(*file, "new####"));
  ASSERT_TRUE(file->Commit()) << file->LastError().text;
  file->Close();
  EXPECT_EQ(ReadFile(path), "new####");
  EXPECT_EQ(Names(), std::vector<std::string>{"kept.k4950"});
  // Wine 8's ReplaceFileW renames and carries nothing over.
  if (::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr) {
    GTEST_SKIP() << "wine's replace keeps no attributes";
  }
  EXPECT_NE(::GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
}

// Something else takes the temporary away while the upload runs (a clean-up
// that moves it to the recycle bin, then empties it): nothing is left, and
// nothing is announced as kept.
TEST_F(Win32BackupFileTest, ATemporaryRemovedMeanwhileIsNotAnnouncedAsKept) {
  const std::string path = dir_.File("kept.k4950");
  WriteFile(path, "old backup####");
  auto file = files_->OpenForUpload(path, error_);
  ASSERT_TRUE(file) << error_.text;
  ASSERT_TRUE(Write(*file, "abc"));
  const std::vector<std::string> during = Names();
  ASSERT_EQ(during.size(), 2u);
  const std::string bin = dir_.File("bin");
  ASSERT_TRUE(::CreateDirectoryA(bin.c_str(), nullptr));
  ASSERT_TRUE(::MoveFileA(dir_.File(during[0]).c_str(), (bin + "\\taken").c_str()))
      << ::GetLastError();
  ASSERT_TRUE(::DeleteFileA((bin + "\\taken").c_str())) << ::GetLastError();
  file->Close();
  // Emptied once the upload let go of it.
  ASSERT_TRUE(::RemoveDirectoryA(bin.c_str())) << ::GetLastError();
  ASSERT_TRUE(file->Partial());
  EXPECT_TRUE(file->Partial()->lost);
  EXPECT_EQ(file->Partial()->bytes, 3u);
  EXPECT_EQ(ReadFile(path), "old backup####");
  EXPECT_EQ(Names(), std::vector<std::string>{"kept.k4950"});
}

// A folder deeper than MAX_PATH holds a backup under its plain name, which
// the program makes extended where it has to; a name typed in the extended
// form is taken as it is. The names are in more than one script.
TEST_F(Win32BackupFileTest, NamesBeyondMaxPathAndExtendedNamesHoldBackups) {
  std::wstring folder = os::WideFromUtf8(dir_.File(""));
  while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  while (folder.size() < MAX_PATH + 40) {
    folder += L"\\Иван café folder with a long name, one of several";
    ASSERT_TRUE(::CreateDirectoryW((L"\\\\?\\" + folder).c_str(), nullptr)) << ::GetLastError();
  }
  const std::string deep = os::Utf8FromWide(folder) + "\\unit.k4950";
  const std::string typed = R"(\\?\)" + dir_.File("typed.k4950");
  for (const std::string& path : {deep, typed}) {
    auto file = files_->OpenForUpload(path, error_);
    ASSERT_TRUE(file) << path << ": " << error_.text;
    ASSERT_TRUE(Write(*file, "deep####"));
    ASSERT_TRUE(file->Commit()) << path << ": " << file->LastError().text;
    file->Close();
    file = files_->OpenForDownload(path, error_);
    ASSERT_TRUE(file) << path << ": " << error_.text;
    EXPECT_EQ(ReadAll(*file, 64), "deep####") << path;
  }
  EXPECT_NE(::GetFileAttributesW((L"\\\\?\\" + os::WideFromUtf8(deep)).c_str()),
            INVALID_FILE_ATTRIBUTES);
}

// Where nothing can be created beside the backup, the upload is written
// over it once whole: the same file, so it keeps what it was; one that does
// not complete leaves the backup as it was and keeps what arrived in a
// private folder of its own. (The folder that sends an upload here is
// tried in scripts/windows-tests, which can seal one.)
TEST_F(Win32BackupFileTest, AnUploadInPlaceReplacesTheContentOnlyOnceWhole) {
  const std::string path = dir_.File("kept.k4950");
  WriteFile(path, "old backup, longer than the new one####");
  ASSERT_TRUE(::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  auto file = backup::OpenWin32InPlaceUpload(path, "kept.k4950", error_);
  ASSERT_TRUE(file) << error_.text;
  ASSERT_TRUE(Write(*file, "new####"));
  EXPECT_EQ(ReadFile(path), "old backup, longer than the new one####");
  ASSERT_TRUE(file->Commit()) << file->LastError().text;
  file->Close();
  EXPECT_TRUE(file->Committed());
  EXPECT_EQ(ReadFile(path), "new####");
  EXPECT_NE(::GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_EQ(Names(), std::vector<std::string>{"kept.k4950"});

  file = backup::OpenWin32InPlaceUpload(path, "kept.k4950", error_);
  ASSERT_TRUE(file) << error_.text;
  ASSERT_TRUE(Write(*file, "part"));
  file->Close();
  EXPECT_EQ(ReadFile(path), "new####");
  ASSERT_TRUE(file->Partial());
  const backup::PartialBackup kept = *file->Partial();
  EXPECT_FALSE(kept.lost);
  EXPECT_EQ(kept.bytes, 4u);
  EXPECT_EQ(std::filesystem::path(kept.name).filename().string(), "kept.k4950.partial");
  EXPECT_EQ(ReadFile(kept.name), "part");
  EXPECT_EQ(Names(), std::vector<std::string>{"kept.k4950"});
  std::filesystem::remove_all(std::filesystem::path(kept.name).parent_path());
}

struct RefusedCase {
  const char* label;
  bool upload;
  const char* name;  // under the test's folder
  DWORD code;        // 0: any failure
};

class Win32BackupFileRefusalTest : public Win32BackupFileTest,
                                   public ::testing::WithParamInterface<RefusedCase> {};

// Every refusal carries the system's reason for the message's detail line.
TEST_P(Win32BackupFileRefusalTest, RefusesWithTheSystemsReason) {
  const RefusedCase& c = GetParam();
  std::filesystem::create_directories(dir_.File("folder.k4950"));
  const std::string path = dir_.File(c.name);
  auto file =
      c.upload ? files_->OpenForUpload(path, error_) : files_->OpenForDownload(path, error_);
  EXPECT_FALSE(file);
  EXPECT_TRUE(error_) << "no reason given";
  if (c.code != 0) {
    EXPECT_EQ(error_.code, static_cast<int>(c.code)) << error_.text;
  }
  EXPECT_FALSE(error_.text.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Names, Win32BackupFileRefusalTest,
    ::testing::Values(RefusedCase{"DownloadMissing", false, "missing.k4950", ERROR_FILE_NOT_FOUND},
                      RefusedCase{"UploadIntoMissingFolder", true, "nowhere\\a.k4950",
                                  ERROR_PATH_NOT_FOUND},
                      RefusedCase{"UploadOntoAFolder", true, "folder.k4950", 0},
                      RefusedCase{"DownloadADevice", false, "NUL.k4950", 0}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace k4950::testing
