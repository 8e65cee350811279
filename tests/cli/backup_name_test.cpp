// The backup's name as the command line hands it to the engine: taken in the
// current folder, whatever language the folder's name is in, with a last
// part that names a file. Built for Linux and for Windows (run under wine),
// so that both systems' ways of making a name absolute are held to it.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "backup/backup_file.h"
#include "cli/transfer_common.h"
#include "os/path_text.h"

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace k4950::cli {
namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

// A folder of its own, named in two scripts, as the current folder.
class BackupNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> count{0};
    folder_ = std::filesystem::temp_directory_path() /
              os::PathFromUtf8("k4950 café Иван " + std::to_string(getpid()) + "-" +
                               std::to_string(count++));
    std::filesystem::create_directories(folder_ / "sub");
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_);
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::string InFolder(const std::string& rest) const {
    return os::Utf8FromPath(folder_) + kSeparator + rest;
  }

  std::filesystem::path folder_;
  std::filesystem::path previous_;
};

// "." and ".." last are folders in either form; made absolute first, Windows
// would fold them away and write "<folder>.k4950" beside the folder.
TEST_F(BackupNameTest, AFolderAsTheLastPartIsRefusedAsTyped) {
  for (const char* given : {".", "..", "sub/.", "sub/..", "sub/", "../.", "./.."
#ifdef _WIN32
                            ,
                            "sub\\.", "sub\\..", "sub\\", "C:..", "\\."
#endif
       }) {
    const BackupName name = ResolveBackupName(given);
    EXPECT_FALSE(name.namesAFile) << given << " -> " << name.file;
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder_ / "sub"));
}

TEST_F(BackupNameTest, ARelativeNameIsTakenInTheCurrentFolderInAnyLanguage) {
  struct Case {
    const char* given;
    std::string file;
  };
  const Case cases[] = {
      {"unit", InFolder("unit.k4950")},
      {"sub/unit.txt", InFolder(std::string("sub") + kSeparator + "unit.k4950")},
      {"Иван.k4950", InFolder("Иван.k4950")},
      // A device's name keeps its last part, so that the engine can say so.
      {"CON", InFolder("CON.k4950")},
#ifdef _WIN32
      // Already absolute, in the extended form.
      {"\\\\?\\C:\\b\\unit", "\\\\?\\C:\\b\\unit.k4950"},
#endif
  };
  for (const Case& c : cases) {
    const BackupName name = ResolveBackupName(c.given);
    EXPECT_TRUE(name.namesAFile) << c.given;
    EXPECT_EQ(name.file, c.file) << c.given;
  }

  // The name is the file: written and read back under it, and found there
  // by the system under the same letters.
  const BackupName name = ResolveBackupName("café");
  const auto files = backup::MakeSystemFileSystem();
  os::OsError error;
  auto file = files->OpenForUpload(name.file, error);
  ASSERT_TRUE(file) << name.file << ": " << error.text;
  const std::string bytes = "K4950 ####";
  ASSERT_TRUE(file->WriteBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(file->Commit()) << file->LastError().text;
  file->Close();
  EXPECT_TRUE(std::filesystem::is_regular_file(folder_ / os::PathFromUtf8("café.k4950")));
  file = files->OpenForDownload(name.file, error);
  ASSERT_TRUE(file) << error.text;
  EXPECT_EQ(file->Size(), bytes.size());
}

}  // namespace
}  // namespace k4950::cli
