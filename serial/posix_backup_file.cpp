// The backup file on POSIX.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "serial/posix_file_kind.h"
#include "transfer/backup_file.h"

namespace k4950 {

namespace {

OsError ErrnoError(int code) { return OsError{code, std::strerror(code)}; }

// The call must follow the system convention of -1 with errno set. Only EINTR repeats it; any
// other failure returns with errno as the call left it, so callers read errno at once.
template <class Call>
auto RetryOnInterrupt(Call call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

// Owns the descriptor until Close(). Fail() keeps the system's code in error_, and a later success
// does not clear it, so LastError() is meaningful only after a call that returned false.
class PosixBackupFile : public BackupFile {
 public:
  PosixBackupFile(int fd, std::string path, bool created)
      : fd_(fd), path_(std::move(path)), created_(created) {}
  ~PosixBackupFile() override { Close(); }

  bool WriteByte(std::uint8_t byte) override {
    const ssize_t n = RetryOnInterrupt([&] { return ::write(fd_, &byte, 1); });
    if (n == 1) return true;
    // A write that returns 0 sets no errno, so it is reported as a full disk.
    return Fail(n < 0 ? errno : ENOSPC);
  }

  bool WriteBytes(const std::uint8_t* bytes, std::size_t count) override {
    while (count > 0) {
      const ssize_t n = RetryOnInterrupt([&] { return ::write(fd_, bytes, count); });
      if (n <= 0) return Fail(n < 0 ? errno : ENOSPC);
      // A write may take only part: if 6 of 10 bytes are taken, the next round starts 6 further on
      // with 4 to go.
      bytes += n;
      count -= static_cast<std::size_t>(n);
    }
    return true;
  }

  bool ReadBytes(std::uint8_t* bytes, std::size_t capacity, std::size_t& count) override {
    count = 0;
    // Short reads are joined, so success with count below capacity means the end of the file.
    // After a failure count still tells how many bytes arrived before it.
    while (count < capacity) {
      const ssize_t n =
          RetryOnInterrupt([&] { return ::read(fd_, bytes + count, capacity - count); });
      if (n < 0) return Fail(errno);
      if (n == 0) break;
      count += static_cast<std::size_t>(n);
    }
    return true;
  }

  bool Rewind() override {
    if (::lseek(fd_, 0, SEEK_SET) < 0) return Fail(errno);
    return true;
  }

  bool Truncate() override {
    if (RetryOnInterrupt([&] { return ::ftruncate(fd_, 0); }) < 0) return Fail(errno);
    // ftruncate() leaves the file offset where it was; without the rewind the next write would
    // start there and leave a gap of zeros before it.
    return Rewind();
  }

  bool Sync() override {
    if (RetryOnInterrupt([&] { return ::fsync(fd_); }) < 0) return Fail(errno);
    if (created_) {
      // A new file's name must reach the disk as well as its content.
      const std::string dir = std::filesystem::path(path_).parent_path().string();
      const int dirFd = ::open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dirFd >= 0) {
        RetryOnInterrupt([&] { return ::fsync(dirFd); });
        ::close(dirFd);
      }
      created_ = false;
    }
    return true;
  }

  std::optional<std::uint64_t> Size() override {
    struct stat st {};
    if (::fstat(fd_, &st) < 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
  }

  void Close() override {
    if (fd_ >= 0) ::close(fd_);
    // Makes a second Close() do nothing, as when the destructor follows an explicit one; the
    // number may by then belong to another open file.
    fd_ = -1;
  }

  OsError LastError() const override { return error_; }

 private:
  bool Fail(int code) {
    error_ = ErrnoError(code);
    return false;
  }

  int fd_;
  std::string path_;
  bool created_;
  OsError error_;
};

// Only regular files are backups: a FIFO or a device would block or never end.
bool IsRegularFile(int fd, OsError& error) {
  struct stat st {};
  // Asks the open descriptor, not the name, so the answer holds for the very file that will be
  // used.
  if (::fstat(fd, &st) < 0) {
    error = ErrnoError(errno);
    return false;
  }
  if (S_ISREG(st.st_mode)) return true;
  error = ErrnoError(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  return false;
}

class PosixFileSystem : public FileSystem {
 public:
  std::unique_ptr<BackupFile> OpenForUpload(const std::string& name, OsError& error) override {
    bool created = false;
    // An existing file keeps its content here; emptying it is left to Truncate().
    int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT) {
      // O_EXCL makes created true only for a file this call made: if another process creates the
      // name after the first open, this one fails with EEXIST.
      fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      created = fd >= 0;
    }
    return Finish(fd, name, created, error);
  }

  std::unique_ptr<BackupFile> OpenForDownload(const std::string& name, OsError& error) override {
    // Without O_NONBLOCK, opening a FIFO for reading would wait for a writer before Finish() could
    // turn it away.
    return Finish(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK), name, false, error);
  }

 private:
  static std::unique_ptr<BackupFile> Finish(int fd, const std::string& name, bool created,
                                            OsError& error) {
    if (fd < 0) {
      error = serial::BackupFileError(errno, name);
      return nullptr;
    }
    if (!IsRegularFile(fd, error)) {
      error = serial::BackupFileError(error.code, name);
      ::close(fd);
      return nullptr;
    }
    // O_NONBLOCK was wanted only for the open, so it is cleared once the file is known to be
    // regular.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return std::make_unique<PosixBackupFile>(fd, name, created);
  }
};

}  // namespace

std::unique_ptr<FileSystem> MakeSystemFileSystem() { return std::make_unique<PosixFileSystem>(); }

}  // namespace k4950
