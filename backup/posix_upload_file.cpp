// The upload's new backup on POSIX.
//
// The bytes go to ".<base>.XXXXXX.tmp" in the backup's folder, created
// exclusively (a planted file or symbolic link of that name is never
// followed or reused) and held with an exclusive flock for as long as the
// upload runs. Commit fsyncs it, renames it over the backup and fsyncs the
// folder. A temporary whose lock can be taken belongs to no running upload:
// its upload was killed, and the next upload to the same name removes it.
// A file system without locks gets the upload all the same, unlocked, with a
// notice that says what that costs.
#include "backup/posix_upload_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <pwd.h>
#include <stdio.h>  // renameat2
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "backup/posix_in_place_upload.h"
#include "backup/upload_names.h"
#include "os/display_name.h"
#include "os/posix_fd.h"

namespace k4950::backup {

namespace {

// As many links as the kernel itself follows in one path.
constexpr int kMaxLinks = 40;

bool Fail(os::OsError& error, int code, std::string_view detail = {}) {
  error = os::MakeOsError(code, detail);
  return false;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The file that `name` finally designates, following a chain of symbolic
// links in its last component; the folders on the way are left to the
// system. A dangling link designates the file it would point to.
std::optional<std::string> ResolveLinks(std::string path, os::OsError& error) {
  for (int links = 0; links <= kMaxLinks; ++links) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) < 0) {
      // A new backup, unless a link leads here: a link that leads nowhere
      // names no file, and what it was meant to name cannot be told.
      if (errno == ENOENT && links == 0) return path;
      Fail(error, errno);
      return std::nullopt;
    }
    if (!S_ISLNK(st.st_mode)) return path;
    std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 2);
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) {
      Fail(error, errno);
      return std::nullopt;
    }
    if (static_cast<std::size_t>(length) >= target.size()) {
      Fail(error, EAGAIN, "the symbolic link changed while it was read");
      return std::nullopt;
    }
    const std::filesystem::path next(std::string(target.data(), static_cast<std::size_t>(length)));
    path = next.is_absolute() ? next.string()
                              : (std::filesystem::path(path).parent_path() / next).string();
  }
  Fail(error, ELOOP);
  return std::nullopt;
}

// Whether the existing backup `base` in `folder` may be replaced by this
// user: the checks that would otherwise only fail (or, worse, succeed) when
// the new backup is renamed over it. No write permission bit at all is
// read-only for everyone: root could write it, but the user who made it so
// meant it to stay.
bool MayReplace(int folder, const struct stat& folderStat, const std::string& base,
                const struct stat& st, os::OsError& error) {
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    return Fail(error, EACCES, "the backup is read-only");
  }
  // The flags first: the access check would fail for an immutable file
  // too, with a sentence that does not say why.
  const os::UniqueFd file(os::RetryOnEintr([&] {
    return ::openat(folder, base.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  }));
  if (file) {
    int flags = 0;
    if (::ioctl(file.get(), FS_IOC_GETFLAGS, &flags) == 0) {
      if ((flags & FS_IMMUTABLE_FL) != 0) {
        return Fail(error, EPERM, "the backup is immutable (chattr -i removes that)");
      }
      if ((flags & FS_APPEND_FL) != 0) {
        return Fail(error, EPERM, "the backup is append-only (chattr -a removes that)");
      }
    }
  }
  if (::faccessat(folder, base.c_str(), W_OK, AT_EACCESS) < 0) {
    return Fail(error, errno, errno == EACCES ? "this user may not write the backup" : "");
  }
  const uid_t user = ::geteuid();
  if ((folderStat.st_mode & S_ISVTX) != 0 && user != 0 && st.st_uid != user &&
      folderStat.st_uid != user) {
    return Fail(error, EPERM, "in this folder only the backup's owner may replace it");
  }
  return true;
}

// The existing backup `base` in `folder`, if there is one and it may be
// replaced; false (with the reason) when it may not.
bool CheckExisting(int folder, const struct stat& folderStat, const std::string& base,
                   std::optional<struct stat>& existing, os::OsError& error) {
  struct stat st {};
  if (::fstatat(folder, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) < 0) {
    if (errno == ENOENT) {
      existing.reset();
      return true;
    }
    return Fail(error, errno);
  }
  // Only regular files are backups: a FIFO or a device would block or never
  // end. A link here appeared after the name was resolved.
  if (S_ISDIR(st.st_mode)) return Fail(error, EISDIR);
  if (S_ISLNK(st.st_mode)) return Fail(error, ELOOP, "the backup became a symbolic link");
  if (!S_ISREG(st.st_mode)) return Fail(error, EINVAL);
  if (!MayReplace(folder, folderStat, base, st, error)) return false;
  existing = st;
  return true;
}

// The process holding a flock on the file `st`, from the kernel's list of
// locks; 0 when it cannot be told.
pid_t FlockHolder(const struct stat& st) {
  std::FILE* locks = std::fopen("/proc/locks", "re");
  if (locks == nullptr) return 0;
  pid_t holder = 0;
  char line[256];
  while (holder == 0 && std::fgets(line, sizeof line, locks) != nullptr) {
    char kind[16] = {};
    long pid = 0;
    unsigned major = 0;
    unsigned minor = 0;
    unsigned long inode = 0;
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"
    if (std::sscanf(line, "%*d: %15s %*s %*s %ld %x:%x:%lu", kind, &pid, &major, &minor, &inode) ==
            5 &&
        std::string_view(kind) == "FLOCK" && inode == st.st_ino) {
      holder = static_cast<pid_t>(pid);
    }
  }
  std::fclose(locks);
  return holder;
}

// Looks at the temporaries of `base` in `folder` other than `own`, in one
// listing: removes those of killed uploads (whose lock can be taken; one of
// an upload still running stays locked), and says whether another upload
// is writing `base` now, its words in `why`. With `own` empty (before this
// upload's temporary exists) it only removes.
bool ClearStaleAndFindRunning(int folder, const std::string& base, const std::string& own,
                              std::string& why) {
  const int listing = ::dup(folder);
  if (listing < 0) return false;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return false;
  }
  // The copy shares the folder's read position, which an earlier listing
  // may have left at its end.
  ::rewinddir(dir);
  std::vector<std::string> others;
  while (const dirent* entry = ::readdir(dir)) {
    if (IsUploadTemporaryName(entry->d_name, base) && own != entry->d_name) {
      others.emplace_back(entry->d_name);
    }
  }
  ::closedir(dir);
  bool running = false;
  for (const std::string& name : others) {
    const os::UniqueFd file(os::RetryOnEintr([&] {
      return ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    }));
    struct stat held {};
    if (!file || ::fstat(file.get(), &held) < 0 || !S_ISREG(held.st_mode)) continue;
    if (os::RetryOnEintr([&] { return ::flock(file.get(), LOCK_EX | LOCK_NB); }) == 0) {
      // Stale. Still the file that was locked (never a file that took its
      // name) goes.
      struct stat named {};
      if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
          SameFile(held, named)) {
        ::unlinkat(folder, name.c_str(), 0);
      }
      continue;
    }
    if (errno != EWOULDBLOCK || own.empty() || running) continue;
    running = true;
    const pid_t holder = FlockHolder(held);
    why = "another upload is writing this backup now";
    if (holder == ::getpid()) {
      why += " (another port of this run)";
    } else if (holder > 0) {
      why += " (process " + std::to_string(holder) + ")";
    }
  }
  return running;
}

// Why this user may create nothing in `folder`, as the system sees it: its
// owner and mode.
std::string NoCreateIn(int folder) {
  struct stat st {};
  std::string why = "this user may not create files in the backup's folder";
  if (::fstat(folder, &st) != 0) return why;
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  const passwd* owner = ::getpwuid(st.st_uid);
  return why + " (owner " + (owner ? std::string(owner->pw_name) : std::to_string(st.st_uid)) +
         ", mode " + mode + ")";
}

// Whether a failed flock says that the file system has no locks at all (NFS
// without its lock daemon, some FUSE file systems).
bool NoLocksHere(int code) {
  return code == ENOLCK || code == EOPNOTSUPP || code == ENOTSUP || code == EINVAL ||
         code == ENOSYS;
}

// Creates and locks a new temporary for `base`; its name in `name`. Where
// the file system has no locks, `locked` is false and the temporary is
// used without one.
os::UniqueFd CreateTemporary(int folder, const std::string& base, std::string& name, bool& locked,
                             os::OsError& error) {
  locked = true;
  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    name = NewUploadTemporaryName(base);
    os::UniqueFd file(os::RetryOnEintr([&] {
      return ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0666);
    }));
    if (!file) {
      const int code = errno;
      if (code == EEXIST) continue;
      Fail(error, code, code == EACCES || code == EPERM ? NoCreateIn(folder) : std::string());
      return {};
    }
    // Between the create and the lock another upload's clean-up may have
    // taken it for stale and removed it: then it is not ours to use.
    struct stat held {};
    struct stat named {};
    const int lockedNow = os::RetryOnEintr([&] { return ::flock(file.get(), LOCK_EX | LOCK_NB); });
    if (lockedNow < 0 && NoLocksHere(errno)) {
      locked = false;
      return file;
    }
    if (lockedNow == 0 && ::fstat(file.get(), &held) == 0 &&
        ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(held, named)) {
      return file;
    }
  }
  Fail(error, EEXIST, "no unused temporary name in the backup's folder");
  return {};
}

class PosixUploadFile : public BackupFile {
 public:
  PosixUploadFile(os::UniqueFd file, os::UniqueFd folder, std::string folderName, std::string base,
                  std::string temporary, std::string notice, bool replaces)
      : file_(std::move(file)),
        folder_(std::move(folder)),
        folderName_(std::move(folderName)),
        base_(std::move(base)),
        temporary_(std::move(temporary)),
        notice_(std::move(notice)),
        replaces_(replaces) {}
  ~PosixUploadFile() override { Close(); }

  bool WriteByte(std::uint8_t byte) override { return WriteBytes(&byte, 1); }

  bool WriteBytes(const std::uint8_t* bytes, std::size_t count) override {
    while (count > 0) {
      const ssize_t n = os::RetryOnEintr([&] { return ::write(file_.get(), bytes, count); });
      if (n < 0 && errno == EFBIG) {
        error_ = os::MakeOsError(EFBIG, "the file-size limit of this session (ulimit -f)");
        return false;
      }
      if (n <= 0) return Fail(n < 0 ? errno : ENOSPC);
      bytes += n;
      count -= static_cast<std::size_t>(n);
    }
    return true;
  }

  bool ReadBytes(std::uint8_t*, std::size_t, std::size_t& count) override {
    count = 0;
    return Fail(EBADF);
  }
  bool Rewind() override { return Fail(EBADF); }

  bool Commit() override {
    if (os::RetryOnEintr([&] { return ::fsync(file_.get()); }) < 0) return Fail(errno);
    // The backup may have been made read-only since the upload began.
    struct stat folderStat {};
    if (::fstat(folder_.get(), &folderStat) < 0) return Fail(errno);
    std::optional<struct stat> existing;
    os::OsError refused;
    if (!CheckExisting(folder_.get(), folderStat, base_, existing, refused)) {
      error_ = refused;
      return false;
    }
    if (::renameat(folder_.get(), temporary_.c_str(), folder_.get(), base_.c_str()) < 0) {
      return Fail(errno);
    }
    committed_ = true;
    // What an earlier upload of this name kept is stale now that the backup
    // is whole (a folder of that name is the user's, and stays).
    const std::string partial = UploadPartialName(base_);
    struct stat older {};
    if (::fstatat(folder_.get(), partial.c_str(), &older, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(older.st_mode)) {
      ::unlinkat(folder_.get(), partial.c_str(), 0);
    }
    // The new name must reach the disk as well as the content.
    if (os::RetryOnEintr([&] { return ::fsync(folder_.get()); }) < 0) return Fail(errno);
    return true;
  }

  std::optional<std::uint64_t> Size() override {
    struct stat st {};
    if (::fstat(file_.get(), &st) < 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
  }

  void Close() override {
    if (!file_) return;
    if (!committed_) SetAside();
    file_.reset();  // releases the lock
    folder_.reset();
  }

  bool Committed() const override { return committed_; }

  std::optional<PartialBackup> Partial() const override { return partial_; }

  os::OsError LastError() const override { return error_; }

  std::string Notice() const override { return notice_; }

  bool ReplacesABackup() const override { return replaces_; }

 private:
  bool Fail(int code) {
    error_ = os::MakeOsError(code);
    return false;
  }

  std::string InFolder(const std::string& name) const {
    return (std::filesystem::path(CurrentFolderName()) / name).string();
  }

  // Where the backup's folder is now: renamed during the upload, it holds
  // the partial under its new name, which the kernel knows from the folder
  // held open.
  std::string CurrentFolderName() const {
    struct stat held {};
    struct stat named {};
    if (::fstat(folder_.get(), &held) == 0 && ::stat(folderName_.c_str(), &named) == 0 &&
        SameFile(held, named)) {
      return folderName_;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(folder_.get());
    std::vector<char> target(4096);
    const ssize_t length = ::readlink(self.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return folderName_;
    return std::string(target.data(), static_cast<std::size_t>(length));
  }

  // Keeps what was written as the partial, or removes an empty temporary.
  // The lock is still held, so no clean-up takes the temporary meanwhile.
  void SetAside() {
    const std::optional<std::uint64_t> bytes = Size();
    struct stat st {};
    struct stat folder {};
    if ((::fstat(file_.get(), &st) == 0 && st.st_nlink == 0) ||
        (::fstat(folder_.get(), &folder) == 0 && folder.st_nlink == 0)) {
      // Someone deleted the temporary, or its folder, under the upload:
      // nothing is kept.
      if (bytes && *bytes > 0) {
        partial_ =
            PartialBackup{(std::filesystem::path(folderName_) / temporary_).string(), *bytes, true};
      }
      return;
    }
    if (bytes && *bytes == 0) {
      ::unlinkat(folder_.get(), temporary_.c_str(), 0);
      return;
    }
    const std::string partial = UploadPartialName(base_);
    // The older partial goes first: renamed over an existing file, ext4
    // writes the renamed file's data out at once (its replace-by-rename
    // safeguard), which under load held Stop up for hundreds of
    // milliseconds. A partial needs no such care. Only a file goes: a
    // folder of that name is the user's.
    struct stat older {};
    if (::fstatat(folder_.get(), partial.c_str(), &older, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISDIR(older.st_mode)) {
      ::unlinkat(folder_.get(), partial.c_str(), 0);
    }
    if (::renameat(folder_.get(), temporary_.c_str(), folder_.get(), partial.c_str()) == 0) {
      partial_ = PartialBackup{InFolder(partial), bytes.value_or(0)};
      return;
    }
    // The partial's name is taken (by a folder, say): the bytes go under a
    // name of their own that no later upload removes, which a temporary's
    // would be once its lock is gone.
    for (int n = 1; n <= 100; ++n) {
      const std::string other = UploadPartialName(base_, n);
      if (::renameat2(folder_.get(), temporary_.c_str(), folder_.get(), other.c_str(),
                      RENAME_NOREPLACE) == 0) {
        partial_ = PartialBackup{InFolder(other), bytes.value_or(0)};
        return;
      }
      if (errno != EEXIST) break;
    }
    partial_ = PartialBackup{InFolder(temporary_), bytes.value_or(0)};
  }

  os::UniqueFd file_;
  os::UniqueFd folder_;
  const std::string folderName_;
  const std::string base_;
  const std::string temporary_;
  const std::string notice_;
  const bool replaces_;
  bool committed_ = false;
  std::optional<PartialBackup> partial_;
  os::OsError error_;
};

}  // namespace

std::unique_ptr<BackupFile> OpenPosixUpload(const std::string& name, os::OsError& error) {
  const std::optional<std::string> target = ResolveLinks(name, error);
  if (!target) return nullptr;
  const std::filesystem::path path(*target);
  std::string folderName = path.parent_path().string();
  if (folderName.empty()) folderName = "/";
  const std::string base = path.filename().string();
  if (base.empty() || base == "." || base == "..") {
    Fail(error, EISDIR);
    return nullptr;
  }

  os::UniqueFd folder(os::RetryOnEintr(
      [&] { return ::open(folderName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  struct stat folderStat {};
  if (!folder || ::fstat(folder.get(), &folderStat) < 0) {
    const int code = errno;
    Fail(error, code,
         code == ENOENT    ? "the folder " + os::DisplayName(folderName) + " does not exist"
         : code == ENOTDIR ? os::DisplayName(folderName) + " is not a folder"
         : code == EACCES  ? "this user may not enter the folder " + os::DisplayName(folderName)
                           : os::DisplayName(folderName));
    return nullptr;
  }
  if ((folderStat.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    Fail(error, EACCES, "the backup's folder is read-only");
    return nullptr;
  }
  std::optional<struct stat> existing;
  if (!CheckExisting(folder.get(), folderStat, base, existing, error)) return nullptr;

  std::string temporary;
  bool locked = true;
  os::UniqueFd file = CreateTemporary(folder.get(), base, temporary, locked, error);
  if (!file && (error.code == ENOSPC || error.code == EDQUOT)) {
    // Killed uploads' temporaries may hold the room that is missing.
    std::string unused;
    ClearStaleAndFindRunning(folder.get(), base, "", unused);
    file = CreateTemporary(folder.get(), base, temporary, locked, error);
  }
  if (!file) {
    // A folder that takes no new file, over a backup this user may write:
    // the backup is written over in place once complete.
    if (existing && (error.code == EACCES || error.code == EPERM)) {
      return OpenPosixInPlaceUpload(folder.get(), folderName, base, error);
    }
    return nullptr;
  }
  // One writer per backup: the second would replace the first's backup
  // with its own, and both would say they completed. Looked for once this
  // upload's temporary is held, so that of two starting together at least
  // one sees the other (both may, and both are refused). The same look
  // clears away killed uploads' temporaries: one listing of the folder per
  // upload, which 256 ports uploading into one folder wait on each other for.
  std::string running;
  if (ClearStaleAndFindRunning(folder.get(), base, temporary, running)) {
    ::unlinkat(folder.get(), temporary.c_str(), 0);
    Fail(error, EBUSY, running);
    return nullptr;
  }
  if (existing) {
    // The new backup keeps the earlier one's owner (where this user may
    // give it) and permissions.
    if (::geteuid() == 0) {
      [[maybe_unused]] const int owned = ::fchown(file.get(), existing->st_uid, existing->st_gid);
    } else if (existing->st_gid != ::getegid()) {
      [[maybe_unused]] const int owned =
          ::fchown(file.get(), static_cast<uid_t>(-1), existing->st_gid);
    }
    ::fchmod(file.get(), existing->st_mode & 0777);
  }
  std::string notice;
  if (!locked) {
    notice = os::DisplayName(folderName) +
             " does not support file locks (flock): an upload to the same name from another "
             "program at the same time would not be noticed, and a killed upload's temporary "
             "is not cleared away";
  }
  return std::make_unique<PosixUploadFile>(std::move(file), std::move(folder),
                                           std::move(folderName), base, std::move(temporary),
                                           std::move(notice), existing.has_value());
}

}  // namespace k4950::backup
