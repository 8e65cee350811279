// The per-user ports directory on Linux: the links COMn that make a running
// simulator appear as a COM port, and the locks beside them that say the
// simulator is still there.
//
// A registration holds an exclusive flock on COMn.lock for as long as it
// lives. Every change in the directory, and every look that may remove a
// stale link, first takes an exclusive flock on the directory itself, for a
// few system calls and nothing that can wait. Under it a look tests COMn.lock
// by taking it: if it cannot, a live registration holds it (no other look can
// be holding it at the same time); if it can, the registration is gone, and
// the look removes the link and the lock while it holds both. A registration
// takes COMn.lock and makes its link under the same directory lock, so no
// look ever sees one half made.
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "os/posix_fd.h"
#include "serial/port_names.h"

namespace k4950::serial {

namespace fs = std::filesystem;

namespace {

std::string LockName(const std::string& linkName) { return linkName + ".lock"; }

// Opens `dir` if it is a real directory (not a link to one) that belongs to
// this user and that no one else may read or write: a link in it can then
// only have been made by the user. When it is not, says why in `error`, and
// in `reason` without errno's sentence ("... is not private (mode 0755)").
os::UniqueFd OpenPrivateDir(const fs::path& dir, os::OsError& error,
                            std::string* reason = nullptr) {
  auto refuse = [&](int code, const std::string& why) {
    error = os::MakeOsError(code, why);
    if (reason) *reason = why;
    return os::UniqueFd();
  };
  os::UniqueFd fd(os::RetryOnEintr(
      [&] { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
  if (!fd) {
    const int code = errno;
    if (code == ENOTDIR || code == ELOOP) return refuse(code, dir.string() + " is not a directory");
    return refuse(code, dir.string());
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) < 0) return refuse(errno, dir.string());
  if (st.st_uid != ::geteuid()) {
    return refuse(EPERM, dir.string() + " does not belong to you (it must be yours, mode 0700)");
  }
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return refuse(EPERM, dir.string() + " is not private (mode " + mode + "; it must be 0700)");
  }
  return fd;
}

// The exclusive lock on the ports directory, for a scope.
class DirectoryLock {
 public:
  explicit DirectoryLock(int dir) : dir_(dir) {
    held_ = os::RetryOnEintr([&] { return ::flock(dir_, LOCK_EX); }) == 0;
    if (!held_) code_ = errno;
  }
  ~DirectoryLock() { Unlock(); }
  void Unlock() {
    if (held_) ::flock(dir_, LOCK_UN);
    held_ = false;
  }
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

  bool held() const { return held_; }
  int code() const { return code_; }

 private:
  int dir_;
  bool held_ = false;
  int code_ = 0;
};

std::optional<std::string> ReadLinkAt(int dir, const std::string& name) {
  char target[PATH_MAX];
  ssize_t length = ::readlinkat(dir, name.c_str(), target, sizeof target);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return std::nullopt;
  return std::string(target, static_cast<std::size_t>(length));
}

enum class LockState {
  Live,     // a live registration holds it
  Taken,    // no one held it; we hold it now, in `ours`
  Missing,  // there is none
  Unknown,  // it cannot be tested (not a file of ours, or no lock on this file system)
  Failed,   // the system would not let it be looked at (too many open files, say)
};

// Tests COMn.lock by taking it. Called under the directory lock, where no
// other look holds it: only a live registration can.
LockState TestLock(int dir, const std::string& lockName, os::UniqueFd& ours) {
  // Non-blocking, so that a FIFO planted under the name cannot stall the open.
  os::UniqueFd fd(os::RetryOnEintr([&] {
    return ::openat(dir, lockName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  }));
  if (!fd) {
    if (errno == ENOENT) return LockState::Missing;
    return errno == ELOOP || errno == ENXIO ? LockState::Unknown : LockState::Failed;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) < 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    return LockState::Unknown;
  }
  if (os::RetryOnEintr([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); }) < 0) {
    return errno == EWOULDBLOCK ? LockState::Live : LockState::Unknown;
  }
  ours = std::move(fd);
  return LockState::Taken;
}

// What InspectComLink() says when the system would not let the link be
// looked at: `why`, errno's sentence and the file.
ComLink LookupFailed(const std::string& why) {
  ComLink result;
  result.verdict = LinkVerdict::LookupFailed;
  result.reason = "its registration could not be looked up: " + why;
  return result;
}

// What InspectComLink() says when the directory is not the user's alone:
// the link in it, if there is one, is not followed, and nothing is removed.
ComLink InUnsafeDir(const fs::path& ports, const std::string& name, const std::string& reason) {
  ComLink result;
  struct stat st {};
  const fs::path link = ports / name;
  if (::lstat(link.c_str(), &st) < 0) return result;
  result.verdict = LinkVerdict::FolderNotSafe;
  result.reason = reason;
  if (S_ISLNK(st.st_mode)) {
    char target[PATH_MAX];
    ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    if (length > 0 && static_cast<std::size_t>(length) < sizeof target) {
      result.target.assign(target, static_cast<std::size_t>(length));
    }
  }
  return result;
}

}  // namespace

fs::path RuntimePortsDir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return fs::path(runtime) / "k4950" / "ports";
  return fs::path("/tmp") / ("k4950-" + std::to_string(::geteuid())) / "ports";
}

ComLink InspectComLink(int number) {
  ComLink result;
  if (number < kFirstComPort || number > kLastComPort) return result;
  const fs::path ports = RuntimePortsDir();
  const std::string name = ComEntryText(number);
  const std::string lockName = LockName(name);
  os::OsError error;
  std::string unsafe;
  os::UniqueFd dir = OpenPrivateDir(ports, error, &unsafe);
  if (!dir) {
    if (error.code == ENOENT) return result;
    if (error.code == EPERM || error.code == ENOTDIR || error.code == ELOOP) {
      return InUnsafeDir(ports, name, unsafe);
    }
    return LookupFailed(error.text);
  }
  DirectoryLock directoryLock(dir.get());

  struct stat link {};
  if (::fstatat(dir.get(), name.c_str(), &link, AT_SYMLINK_NOFOLLOW) < 0) {
    if (errno != ENOENT) return LookupFailed(os::MakeOsError(errno, (ports / name).string()).text);
    // A lock without its link: left by a registration that died between the
    // two, or by a hand that removed the link.
    os::UniqueFd ours;
    if (directoryLock.held() && TestLock(dir.get(), lockName, ours) == LockState::Taken) {
      ::unlinkat(dir.get(), lockName.c_str(), 0);
    }
    return result;
  }
  auto target = S_ISLNK(link.st_mode) ? ReadLinkAt(dir.get(), name) : std::nullopt;
  if (!target) {
    result.verdict = LinkVerdict::NotALink;
    result.reason = (ports / name).string() + " is not a symbolic link";
    return result;
  }
  result.target = *target;
  if (link.st_uid != ::geteuid()) {
    result.verdict = LinkVerdict::NotTheUsers;
    result.reason = "the link belongs to another user (uid " + std::to_string(link.st_uid) + ")";
    return result;
  }
  if (!target->starts_with('/')) {
    result.verdict = LinkVerdict::Relative;
    result.reason = "its target is a relative path";
    return result;
  }

  os::UniqueFd ours;
  const LockState lock =
      directoryLock.held() ? TestLock(dir.get(), lockName, ours) : LockState::Unknown;
  if (lock == LockState::Failed) {
    return LookupFailed(os::MakeOsError(errno, (ports / lockName).string()).text);
  }
  if (lock != LockState::Live) {
    // Its pseudo-terminal's number is soon another program's: the link is
    // never followed, and removed while we hold its lock (or there is none).
    result.verdict = LinkVerdict::Stale;
    result.reason = "stale: no running program holds it";
    if (lock == LockState::Taken || lock == LockState::Missing) {
      ::unlinkat(dir.get(), name.c_str(), 0);
      if (lock == LockState::Taken) ::unlinkat(dir.get(), lockName.c_str(), 0);
      result.reason += "; removed";
    } else {
      result.reason += " (its lock " + (ports / lockName).string() + " cannot be tested)";
    }
    return result;
  }

  // Live: what it leads to is looked at without the directory lock, which
  // is held for nothing that can wait (the target may be anywhere).
  directoryLock.Unlock();
  struct stat node {};
  if (::stat(target->c_str(), &node) < 0 || !S_ISCHR(node.st_mode)) {
    result.verdict = LinkVerdict::NotACharacterDevice;
    result.reason = *target + " is not a character device";
    return result;
  }
  result.verdict = LinkVerdict::Followed;
  return result;
}

ComPortRegistration RegisterComPort(int number, const std::string& device, os::OsError& error) {
  if (number < kFirstComPort || number > kLastComPort || !device.starts_with('/')) {
    error =
        os::MakeOsError(EINVAL, "cannot register " + device + " as COM" + std::to_string(number));
    return {};
  }
  const fs::path ports = RuntimePortsDir();
  // Both levels are made private to the user; one that exists already must
  // be so, or another user could place links in it or swap it.
  os::UniqueFd dir;
  for (const fs::path& level : {ports.parent_path(), ports}) {
    if (::mkdir(level.c_str(), 0700) < 0 && errno != EEXIST) {
      error = os::MakeOsError(errno, level.string());
      return {};
    }
    dir = OpenPrivateDir(level, error);
    if (!dir) return {};
  }
  DirectoryLock directoryLock(dir.get());
  if (!directoryLock.held()) {
    error = os::MakeOsError(directoryLock.code(), "cannot lock " + ports.string());
    return {};
  }

  const std::string name = ComEntryText(number);
  const std::string lockName = LockName(name);
  os::UniqueFd lock(os::RetryOnEintr([&] {
    return ::openat(dir.get(), lockName.c_str(),
                    O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  }));
  struct stat st {};
  if (!lock || ::fstat(lock.get(), &st) < 0) {
    error = os::MakeOsError(errno, (ports / lockName).string());
    return {};
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    error = os::MakeOsError(EPERM, (ports / lockName).string() + " is not a lock file of yours");
    return {};
  }
  if (os::RetryOnEintr([&] { return ::flock(lock.get(), LOCK_EX | LOCK_NB); }) < 0) {
    if (errno != EWOULDBLOCK) {
      error = os::MakeOsError(errno, (ports / lockName).string());
      return {};
    }
    std::string holder = name + " is registered by another running program";
    if (auto target = ReadLinkAt(dir.get(), name)) holder += " (to " + *target + ")";
    error = os::MakeOsError(EBUSY, holder);
    return {};
  }

  // COMn is ours from here. A link left by a registration that has ended is
  // replaced: made beside the final name and renamed over it.
  const std::string temporary = name + "." + std::to_string(::getpid()) + ".new";
  ::unlinkat(dir.get(), temporary.c_str(), 0);
  if (::symlinkat(device.c_str(), dir.get(), temporary.c_str()) < 0) {
    error = os::MakeOsError(errno, (ports / temporary).string());
    ::unlinkat(dir.get(), lockName.c_str(), 0);
    return {};
  }
  if (::renameat(dir.get(), temporary.c_str(), dir.get(), name.c_str()) < 0) {
    error = os::MakeOsError(errno, (ports / name).string());
    ::unlinkat(dir.get(), temporary.c_str(), 0);
    ::unlinkat(dir.get(), lockName.c_str(), 0);
    return {};
  }
  ComPortRegistration registration;
  registration.number_ = number;
  registration.device_ = device;
  registration.dir_ = ports.string();
  registration.lock_ = lock.release();
  return registration;
}

ComPortRegistration::ComPortRegistration(ComPortRegistration&& other) noexcept
    : number_(other.number_),
      device_(std::move(other.device_)),
      dir_(std::move(other.dir_)),
      lock_(std::exchange(other.lock_, -1)) {}

ComPortRegistration& ComPortRegistration::operator=(ComPortRegistration&& other) noexcept {
  if (this != &other) {
    Release();
    number_ = other.number_;
    device_ = std::move(other.device_);
    dir_ = std::move(other.dir_);
    lock_ = std::exchange(other.lock_, -1);
  }
  return *this;
}

ComPortRegistration::~ComPortRegistration() { Release(); }

void ComPortRegistration::Release() {
  if (lock_ < 0) return;
  // Closed last, when the link and the lock file have gone: whatever happens
  // on the way, closing releases the lock and the link no longer counts.
  os::UniqueFd lock(std::exchange(lock_, -1));
  os::OsError ignored;
  os::UniqueFd dir = OpenPrivateDir(dir_, ignored);
  if (!dir) return;
  DirectoryLock directoryLock(dir.get());
  if (!directoryLock.held()) return;
  const std::string name = ComEntryText(number_);
  if (ReadLinkAt(dir.get(), name) == device_) ::unlinkat(dir.get(), name.c_str(), 0);
  // The lock file only if it is still the one we hold.
  const std::string lockName = LockName(name);
  struct stat held {
  }, named{};
  if (::fstat(lock.get(), &held) == 0 &&
      ::fstatat(dir.get(), lockName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
    ::unlinkat(dir.get(), lockName.c_str(), 0);
  }
}

}  // namespace k4950::serial
