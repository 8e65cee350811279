/*
 * Looks a name up without following links, then walks a chain of links one step at a time, so that
 * the message can name the place where the chain ends. BackupFileError puts that description in
 * place of the errno text when there is one.
 */
#include "backup/posix_file_kind.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "os/display_name.h"
#include "os/posix_fd.h"

namespace k4950::backup {

namespace {

// As many links as the kernel itself follows in one path.
constexpr int kMaxLinks = 40;

// Links must be ruled out before the call: the mode of one would fall through to the end, just as
// a regular file's does.
std::optional<std::string> KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISDIR(mode)) return "a folder";
  return std::nullopt;  // a regular file
}

std::optional<std::string> ReadLink(const std::string& path) {
  std::vector<char> target(256);
  for (;;) {
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) return std::nullopt;
    // readlink cuts a long target short without an error, so a completely filled buffer may be a
    // truncated one: 256 bytes in 256 means another try with 512.
    if (static_cast<std::size_t>(length) < target.size()) {
      return std::string(target.data(), static_cast<std::size_t>(length));
    }
    target.resize(target.size() * 2);
  }
}

}  // namespace

std::optional<std::string> DescribeNotABackupFile(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) < 0) return std::nullopt;
  if (!S_ISLNK(st.st_mode)) {
    const auto kind = KindOf(st.st_mode);
    if (!kind) return std::nullopt;
    return os::DisplayName(path) + " is " + *kind + ", not a file";
  }

  // Where the chain of links ends, for the description of a dangling one.
  std::string at = path;
  for (int links = 0; links < kMaxLinks; ++links) {
    const auto target = ReadLink(at);
    if (!target) return std::nullopt;
    const std::filesystem::path next(*target);
    // A relative target counts from the folder of the link that holds it, not from the current
    // folder: /a/b pointing to c leads to /a/c.
    at = next.is_absolute() ? next.string()
                            : (std::filesystem::path(at).parent_path() / next).string();
    struct stat next_st {};
    if (::lstat(at.c_str(), &next_st) < 0) {
      // Other errors, such as a folder that may not be searched, do not prove that the target is
      // missing, so no description is given.
      if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
      return os::DisplayName(path) + " is a symbolic link to " + os::DisplayName(at) +
             ", which does not exist";
    }
    if (!S_ISLNK(next_st.st_mode)) {
      const auto kind = KindOf(next_st.st_mode);
      if (!kind) return std::nullopt;
      return os::DisplayName(path) + " is a symbolic link to " + os::DisplayName(at) + ", " +
             *kind + ", not a file";
    }
  }
  return os::DisplayName(path) + " is a symbolic link that leads round in a loop";
}

// The code is kept in either case; only the sentence changes, so callers can still test the code.
os::OsError BackupFileError(int code, const std::string& path) {
  if (auto description = DescribeNotABackupFile(path)) return os::OsError{code, *description};
  return os::OsError{code, os::ErrnoText(code)};
}

}  // namespace k4950::backup
