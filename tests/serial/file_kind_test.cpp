// A backup's name that designates something other than a regular file: the
// refusal says what it is, never only the failed call's "File exists" or
// "Invalid argument", and nothing is created or written on the way.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "backup/backup_file.h"
#include "backup/posix_file_kind.h"

namespace k4950::serial {
namespace {

namespace fs = std::filesystem;

// A case without a description is a name that must not be refused: the test then only checks that
// DescribeNotABackupFile returns nullopt, and opens nothing.
struct KindCase {
  const char* name;
  // Makes `path` in `dir`; returns false if this machine cannot.
  std::function<bool(const fs::path& dir, const fs::path& path)> make;
  std::optional<std::string> description;  // {P} is the path, {D} the folder
  // GoogleTest calls this to show the parameter in its messages.
  friend void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }
};

class FileKind : public ::testing::TestWithParam<KindCase> {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X's in place, so the pattern has to be a writable string that
    // outlives the call.
    std::string pattern = (fs::temp_directory_path() / "k4950-kind-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    // Only a name so far. Nothing exists there until a case's make puts something there, and the
    // Missing case leaves it so.
    path_ = dir_ / "unit.k4950";
  }
  void TearDown() override {
    std::error_code ec;
    // Removes links themselves, not what they lead to, so the case that links to /dev/null leaves
    // the device alone. With the error code, a failed removal does not throw.
    fs::remove_all(dir_, ec);
  }
  // Replaces every placeholder, searching again from the start after each replacement; this ends
  // because the paths put in contain no placeholder. With the folder /tmp/k4950-kind-Ab12Cd,
  // "{D}/gone" becomes "/tmp/k4950-kind-Ab12Cd/gone".
  std::string Expand(std::string text) const {
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"{P}", path_.string()}, {"{D}", dir_.string()}}) {
      for (std::size_t at; (at = text.find(from)) != std::string::npos;) {
        text.replace(at, from.size(), to);
      }
    }
    return text;
  }
  // What is in the folder, to check that a refusal made nothing.
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    // A directory iterator gives entries in no particular order, so two listings compare equal
    // only once sorted.
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path dir_;
  fs::path path_;
};

TEST_P(FileKind, IsDescribedAndRefusedWithWhatItIs) {
  const KindCase& c = GetParam();
  ASSERT_TRUE(c.make(dir_, path_)) << "cannot make it here";
  const auto description = backup::DescribeNotABackupFile(path_.string());
  if (!c.description) {
    EXPECT_EQ(description, std::nullopt);
    return;
  }
  ASSERT_TRUE(description.has_value());
  EXPECT_EQ(*description, Expand(*c.description));

  // Taken after make, so that what the case itself created counts as already there.
  const auto before = Listing();
  auto files = backup::MakeSystemFileSystem();
  for (const bool upload : {true, false}) {
    SCOPED_TRACE(upload ? "upload" : "download");
    // Fresh for each direction, so the download cannot pass on the text the upload left.
    os::OsError error;
    auto file = upload ? files->OpenForUpload(path_.string(), error)
                       : files->OpenForDownload(path_.string(), error);
    EXPECT_EQ(file, nullptr);
    EXPECT_NE(error.code, 0);
    // The whole text must match, so an added or substituted system message fails here. The code
    // need only be nonzero.
    EXPECT_EQ(error.text, *description);
  }
  EXPECT_EQ(Listing(), before) << "a refused name made something";
}

// The target is stored as given and need not exist. A relative one is resolved from the link's own
// folder, not the working directory: "gone" means {D}/gone.
bool Link(const fs::path& target, const fs::path& link) {
  return ::symlink(target.c_str(), link.c_str()) == 0;
}

bool Socket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The >= keeps one byte for the terminating zero that strcpy writes: with the 108 bytes of
  // Linux, a path may have at most 107 characters.
  if (fd < 0 || path.string().size() >= sizeof address.sun_path) return false;
  std::strcpy(address.sun_path, path.c_str());
  // It is bind that creates the socket's name in the folder.
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);  // the name stays
  return bound;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileKind,
    ::testing::Values(
        KindCase{"RegularFile",
                 [](const fs::path&, const fs::path& p) { return !!(std::ofstream(p) << "x####"); },
                 std::nullopt},
        KindCase{"Missing", [](const fs::path&, const fs::path&) { return true; }, std::nullopt},
        KindCase{"LinkToARegularFile",
                 [](const fs::path& d, const fs::path& p) {
                   // The stream converts to bool only explicitly, hence the !!. If the file cannot
                   // be written, no link is made and the case fails at its setup.
                   return !!(std::ofstream(d / "real") << "x####") && Link("real", p);
                 },
                 std::nullopt},
        KindCase{"DanglingLink",
                 [](const fs::path& d, const fs::path& p) { return Link(d / "gone.k4950", p); },
                 "{P} is a symbolic link to {D}/gone.k4950, which does not exist"},
        KindCase{"DanglingRelativeLink",
                 [](const fs::path&, const fs::path& p) { return Link("gone", p); },
                 "{P} is a symbolic link to {D}/gone, which does not exist"},
        KindCase{"LinksThatEndNowhere",
                 [](const fs::path& d, const fs::path& p) {
                   // The path leads to "second", and that to a file in a folder that is never
                   // made. The description must name the end of the chain, not the link in
                   // between.
                   return Link(d / "no-folder" / "gone", d / "second") && Link("second", p);
                 },
                 "{P} is a symbolic link to {D}/no-folder/gone, which does not exist"},
        KindCase{"LinksInALoop",
                 [](const fs::path& d, const fs::path& p) {
                   // The first link dangles until the second closes the loop: "other" leads to the
                   // path and the path back to "other".
                   return Link(p, d / "other") && Link(d / "other", p);
                 },
                 "{P} is a symbolic link that leads round in a loop"},
        KindCase{"Fifo",
                 [](const fs::path&, const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; },
                 "{P} is a FIFO (named pipe), not a file"},
        KindCase{"DevNullByLink",
                 [](const fs::path&, const fs::path& p) { return Link("/dev/null", p); },
                 "{P} is a symbolic link to /dev/null, a character device, not a file"},
        KindCase{"Folder",
                 [](const fs::path&, const fs::path& p) { return fs::create_directory(p); },
                 "{P} is a folder, not a file"},
        KindCase{"Socket", [](const fs::path&, const fs::path& p) { return Socket(p); },
                 "{P} is a socket, not a file"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace k4950::serial
