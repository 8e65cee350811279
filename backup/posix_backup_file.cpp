// The backup file on POSIX: the download's reading here, the upload's new
// backup in posix_upload_file.cpp.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "backup/backup_file.h"
#include "backup/posix_file_kind.h"
#include "backup/posix_upload_file.h"
#include "os/posix_fd.h"

namespace k4950::backup {

namespace {

using os::MakeOsError;
using os::RetryOnEintr;

class PosixBackupFile : public BackupFile {
 public:
  explicit PosixBackupFile(int fd) : fd_(fd) {}
  ~PosixBackupFile() override { Close(); }

  bool WriteByte(std::uint8_t byte) override {
    const ssize_t n = RetryOnEintr([&] { return ::write(fd_, &byte, 1); });
    if (n == 1) return true;
    return Fail(n < 0 ? errno : ENOSPC);
  }

  bool WriteBytes(const std::uint8_t* bytes, std::size_t count) override {
    while (count > 0) {
      const ssize_t n = RetryOnEintr([&] { return ::write(fd_, bytes, count); });
      if (n <= 0) return Fail(n < 0 ? errno : ENOSPC);
      bytes += n;
      count -= static_cast<std::size_t>(n);
    }
    return true;
  }

  bool ReadBytes(std::uint8_t* bytes, std::size_t capacity, std::size_t& count) override {
    count = 0;
    while (count < capacity) {
      const ssize_t n = RetryOnEintr([&] { return ::read(fd_, bytes + count, capacity - count); });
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

  // A download's file is never the new backup.
  bool Commit() override { return Fail(EBADF); }

  std::optional<std::uint64_t> Size() override {
    struct stat st {};
    if (::fstat(fd_, &st) < 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
  }

  void Close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  os::OsError LastError() const override { return error_; }

 private:
  bool Fail(int code) {
    error_ = MakeOsError(code);
    return false;
  }

  int fd_;
  os::OsError error_;
};

// Only regular files are backups: a FIFO or a device would block or never end.
bool IsRegularFile(int fd, os::OsError& error) {
  struct stat st {};
  if (::fstat(fd, &st) < 0) {
    error = MakeOsError(errno);
    return false;
  }
  if (S_ISREG(st.st_mode)) return true;
  error = MakeOsError(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  return false;
}

class PosixFileSystem : public FileSystem {
 public:
  std::unique_ptr<BackupFile> OpenForUpload(const std::string& name, os::OsError& error) override {
    std::unique_ptr<BackupFile> file = OpenPosixUpload(name, error);
    // A name that is no file says what it is, not what the call said.
    if (!file && (error.code == EISDIR || error.code == EINVAL || error.code == ENOENT ||
                  error.code == ELOOP)) {
      if (auto description = DescribeNotABackupFile(name))
        error = os::OsError{error.code, *description};
    }
    return file;
  }

  std::unique_ptr<BackupFile> OpenForDownload(const std::string& name,
                                              os::OsError& error) override {
    return Finish(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK), name, error);
  }

 private:
  static std::unique_ptr<BackupFile> Finish(int fd, const std::string& name, os::OsError& error) {
    if (fd < 0) {
      error = BackupFileError(errno, name);
      return nullptr;
    }
    if (!IsRegularFile(fd, error)) {
      error = BackupFileError(error.code, name);
      ::close(fd);
      return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return std::make_unique<PosixBackupFile>(fd);
  }
};

}  // namespace

std::unique_ptr<FileSystem> MakeSystemFileSystem() {
  // A write past the file-size limit (`ulimit -f`) would raise SIGXFSZ, whose
  // default action ends the whole program: every port's transfer, with no
  // message and nothing set aside. Ignored, the write fails with EFBIG and
  // ends only the transfer that made it, as any other failed write does.
  ::signal(SIGXFSZ, SIG_IGN);
  return std::make_unique<PosixFileSystem>();
}

}  // namespace k4950::backup
