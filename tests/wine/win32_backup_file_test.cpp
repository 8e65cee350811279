// The Win32 backup file: what the engine's file decisions rest on.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "tests/wine/win32_temp_dir.h"
#include "transfer/backup_file.h"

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
  std::string ReadAll(BackupFile& file, std::size_t chunk) {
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
  std::unique_ptr<FileSystem> files_ = MakeSystemFileSystem();
  OsError error_;
};

// An upload that never reaches the instrument must leave the earlier backup
// as it was; only Truncate empties it.
TEST_F(Win32BackupFileTest, UploadKeepsAnExistingBackupUntilTruncated) {
  const std::string path = dir_.File("kept.k4950");
  WriteFile(path, "old backup####");
  auto file = files_->OpenForUpload(path, error_);
  ASSERT_TRUE(file) << error_.text;
  EXPECT_EQ(file->Size(), 14u);
  file->Close();
  EXPECT_EQ(ReadFile(path), "old backup####");

  file = files_->OpenForUpload(path, error_);
  ASSERT_TRUE(file) << error_.text;
  ASSERT_TRUE(file->Truncate()) << file->LastError().text;
  for (char c : std::string("new####")) ASSERT_TRUE(file->WriteByte(static_cast<std::uint8_t>(c)));
  ASSERT_TRUE(file->Sync()) << file->LastError().text;
  file->Close();
  EXPECT_EQ(ReadFile(path), "new####");
}

TEST_F(Win32BackupFileTest, UploadCreatesAMissingFile) {
  const std::string path = dir_.File("new.k4950");
  auto file = files_->OpenForUpload(path, error_);
  ASSERT_TRUE(file) << error_.text;
  EXPECT_EQ(file->Size(), 0u);
  file->Close();
  EXPECT_TRUE(std::filesystem::exists(path));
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
