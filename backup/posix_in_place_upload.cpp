/*
 * Gathers the arriving bytes in arrived_ and leaves the open backup untouched until Commit, which
 * writes them over it and, on failure, writes earlier_ back through the same descriptor.
 * OpenPosixInPlaceUpload therefore has to read the whole earlier content before an upload object
 * exists. Close drops the descriptor and, if nothing was committed, saves what arrived in a new
 * private folder, which Partial then reports. The destructor calls Close too, so an abandoned
 * upload ends the same way.
 */
#include "backup/posix_in_place_upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "backup/upload_names.h"
#include "os/display_name.h"
#include "os/posix_fd.h"

namespace k4950::backup {

namespace {

// The earlier content is held in memory while the upload runs: a backup is
// a few kilobytes, and anything far larger is not one to replace this way.
constexpr off_t kLargestHeld = 16 << 20;

// Writes at explicit offsets from byte 0 and leaves the file position alone, so a second pass over
// the same descriptor needs no seek. A short write continues from where it stopped.
bool WriteAllAt(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = os::RetryOnEintr([&] {
      return ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    });
    if (n <= 0) {
      // A return of 0 sets no errno, yet Commit reports errno, so a reason is supplied here.
      if (n == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The file holds exactly `bytes`, on stable storage; false with errno set.
bool Replace(int fd, const std::vector<std::uint8_t>& bytes) {
  // The truncation removes the tail of a longer earlier content: 3000 bytes written over 5000
  // would otherwise leave the last 2000 in place. The chain stops at the first step that fails,
  // with that step's errno still set.
  return WriteAllAt(fd, bytes) && ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 &&
         os::RetryOnEintr([&] { return ::fsync(fd); }) == 0;
}

class PosixInPlaceUpload : public BackupFile {
 public:
  PosixInPlaceUpload(os::UniqueFd file, std::string name, std::string base,
                     std::vector<std::uint8_t> earlier, std::string notice)
      : file_(std::move(file)),
        name_(std::move(name)),
        base_(std::move(base)),
        earlier_(std::move(earlier)),
        notice_(std::move(notice)) {}
  ~PosixInPlaceUpload() override { Close(); }

  bool WriteByte(std::uint8_t byte) override { return WriteBytes(&byte, 1); }
  bool WriteBytes(const std::uint8_t* bytes, std::size_t count) override {
    // Only memory is touched, so a full disk shows up at Commit and not here.
    arrived_.insert(arrived_.end(), bytes, bytes + count);
    return true;
  }
  bool ReadBytes(std::uint8_t*, std::size_t, std::size_t& count) override {
    count = 0;
    return Fail(EBADF, {});
  }
  bool Rewind() override { return Fail(EBADF, {}); }

  bool Commit() override {
    if (Replace(file_.get(), arrived_)) {
      committed_ = true;
      return true;
    }
    // Saved first, because the second Replace may overwrite errno and the error must carry the
    // reason for the first failure.
    const int code = errno;
    // Put back what was there, and say which content the backup holds.
    const bool restored = Replace(file_.get(), earlier_);
    return Fail(code, restored ? "the earlier backup was written back: " + os::DisplayName(name_) +
                                     " holds what it held before"
                               : "the earlier backup could not be written back either: " +
                                     os::DisplayName(name_) + " holds neither whole");
  }
  bool Committed() const override { return committed_; }

  std::optional<std::uint64_t> Size() override { return arrived_.size(); }

  void Close() override {
    // An empty descriptor marks the upload as closed, so the destructor's call after an explicit
    // Close does not save the bytes a second time.
    if (!file_) return;
    file_.reset();
    // This covers a Commit that failed as well: the backup got its earlier content back if
    // possible, and the new bytes are still in arrived_.
    if (!committed_ && !arrived_.empty()) KeepPrivately();
  }

  std::optional<PartialBackup> Partial() const override { return partial_; }
  os::OsError LastError() const override { return error_; }
  std::string Notice() const override { return notice_; }

 private:
  bool Fail(int code, const std::string& detail) {
    error_ = os::MakeOsError(code, detail);
    return false;
  }

  // What arrived goes to a folder of this user's own under the temporary
  // directory, since the backup's folder takes nothing.
  void KeepPrivately() {
    const char* tmp = std::getenv("TMPDIR");
    // A TMPDIR that is unset, empty or relative gives way to /tmp, so the place never depends on
    // the current folder.
    std::string pattern =
        (std::filesystem::path(tmp && tmp[0] == '/' ? tmp : "/tmp") / "k4950-XXXXXX").string();
    const std::string partial = UploadPartialName(base_);
    // Recorded as lost before anything is tried, so each early return below already reports how
    // many bytes arrived and that none were kept. Only the last line replaces it.
    partial_ =
        PartialBackup{(std::filesystem::path(pattern) / partial).string(), arrived_.size(), true};
    if (::mkdtemp(pattern.data()) == nullptr) return;
    // Built again, since mkdtemp has replaced the X's in pattern with the name of the folder it
    // made.
    const std::string path = (std::filesystem::path(pattern) / partial).string();
    const os::UniqueFd kept(os::RetryOnEintr(
        [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); }));
    if (!kept || !WriteAllAt(kept.get(), arrived_) ||
        os::RetryOnEintr([&] { return ::fsync(kept.get()); }) != 0) {
      // Nothing of it is left behind.
      ::unlink(path.c_str());
      ::rmdir(pattern.c_str());
      return;
    }
    partial_ = PartialBackup{path, arrived_.size()};
  }

  // Stays open from the opening to Close, so Commit writes to the very file that earlier_ was read
  // from, even if the name has since passed to another file.
  os::UniqueFd file_;
  const std::string name_;
  const std::string base_;
  const std::vector<std::uint8_t> earlier_;
  const std::string notice_;
  std::vector<std::uint8_t> arrived_;
  bool committed_ = false;
  std::optional<PartialBackup> partial_;
  os::OsError error_;
};

}  // namespace

std::unique_ptr<BackupFile> OpenPosixInPlaceUpload(int folder, const std::string& folderName,
                                                   const std::string& base, os::OsError& error) {
  (void)error;  // left as it was when this way fails too
  // Opening for both reading and writing shows at the start whether the backup may be written, and
  // the same descriptor serves to read the earlier content. A symbolic link as the last part of
  // the name is refused.
  os::UniqueFd file(os::RetryOnEintr(
      [&] { return ::openat(folder, base.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC); }));
  struct stat st {};
  // The size is checked before the buffer is allocated; a file of exactly 16 MiB is still
  // accepted.
  if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kLargestHeld) {
    return nullptr;
  }
  std::vector<std::uint8_t> earlier(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < earlier.size()) {
    const ssize_t n = os::RetryOnEintr([&] {
      return ::pread(file.get(), earlier.data() + done, earlier.size() - done,
                     static_cast<off_t>(done));
    });
    // A 0 here means the file became shorter while it was being read. An incomplete copy could not
    // restore the backup, so the upload is not opened.
    if (n <= 0) return nullptr;
    done += static_cast<std::size_t>(n);
  }
  const std::string name = (std::filesystem::path(folderName) / base).string();
  std::string notice = "the folder " + os::DisplayName(folderName) +
                       " does not let this user create files: the backup is written over in "
                       "place once the upload is complete (its earlier content is held until "
                       "then), and what arrived of an upload that does not complete is kept "
                       "in a private temporary folder";
  return std::make_unique<PosixInPlaceUpload>(std::move(file), name, base, std::move(earlier),
                                              std::move(notice));
}

}  // namespace k4950::backup
