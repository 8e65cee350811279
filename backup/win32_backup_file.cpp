// The backup file on Windows: the download's reading here, the upload's new
// backup in win32_upload_file.cpp.
#include <algorithm>

#include "backup/backup_file.h"
#include "backup/win32_upload_file.h"
#include "os/win32_error.h"
#include "os/win32_path.h"

namespace k4950::backup {

namespace {

using os::LastWin32Error;
using os::MakeWin32Error;
using os::UniqueHandle;

// Each failing call but Size leaves its cause in error_ and returns false. Finish builds these
// objects on a handle opened with GENERIC_READ alone, so WriteByte here ends in the system's
// access error.
class Win32BackupFile : public BackupFile {
 public:
  explicit Win32BackupFile(UniqueHandle file) : file_(std::move(file)) {}
  ~Win32BackupFile() override { Close(); }

  bool WriteByte(std::uint8_t byte) override {
    DWORD written = 0;
    if (!::WriteFile(file_.get(), &byte, 1, &written, nullptr)) return Fail(LastWin32Error());
    // WriteFile can succeed without having taken the byte; that counts as a full disk.
    if (written != 1) return Fail(MakeWin32Error(ERROR_DISK_FULL));
    return true;
  }

  // Fills the buffer across short reads, so a true result with count below capacity means the end
  // of the file. After a failure, count still holds the bytes read before it.
  bool ReadBytes(std::uint8_t* bytes, std::size_t capacity, std::size_t& count) override {
    count = 0;
    while (count < capacity) {
      // The minimum is taken before the narrowing to DWORD: a capacity of 4 GiB cast directly
      // would become 0, and the empty read would pass for the end. A capacity of 2.5 MiB is asked
      // for as 1, 1 and 0.5 MiB.
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(capacity - count, 1u << 20));
      DWORD got = 0;
      if (!::ReadFile(file_.get(), bytes + count, want, &got, nullptr)) {
        return Fail(LastWin32Error());
      }
      if (got == 0) break;
      count += got;
    }
    return true;
  }

  bool Rewind() override {
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(file_.get(), start, nullptr, FILE_BEGIN)) {
      return Fail(LastWin32Error());
    }
    return true;
  }

  // A download's file is never the new backup.
  bool Commit() override { return Fail(MakeWin32Error(ERROR_INVALID_FUNCTION)); }

  // A failure gives nullopt and leaves error_ as it was, so LastError does not explain it.
  std::optional<std::uint64_t> Size() override {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file_.get(), &size)) return std::nullopt;
    return static_cast<std::uint64_t>(size.QuadPart);
  }

  void Close() override { file_.reset(); }

  os::OsError LastError() const override { return error_; }

 private:
  // Nothing clears error_ after a later success, so it describes the latest failure, not the
  // latest call.
  bool Fail(os::OsError error) {
    error_ = std::move(error);
    return false;
  }

  UniqueHandle file_;
  os::OsError error_;
};

// Only files on a disk are backups: "C:\folder\COM1.k4950" names the serial
// device COM1 on Windows, and a device would block or never end.
std::unique_ptr<BackupFile> Finish(UniqueHandle file, os::OsError& error) {
  if (!file) {
    error = LastWin32Error();
    return nullptr;
  }
  // Asked of the open handle, since the name alone does not show what it opened; pipes and unknown
  // types are refused too.
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
    error = MakeWin32Error(ERROR_INVALID_NAME, "the name designates a device, not a file");
    return nullptr;
  }
  return std::make_unique<Win32BackupFile>(std::move(file));
}

class Win32FileSystem : public FileSystem {
 public:
  std::unique_ptr<BackupFile> OpenForUpload(const std::string& name, os::OsError& error) override {
    return OpenWin32Upload(name, error);
  }

  // Read-only, so that a read-only backup can be restored.
  std::unique_ptr<BackupFile> OpenForDownload(const std::string& name,
                                              os::OsError& error) override {
    // Sharing only reads keeps others from opening the backup to write or delete it while it is
    // being restored. OPEN_EXISTING makes a missing name an error instead of an empty new file.
    return Finish(
        UniqueHandle(::CreateFileW(os::SystemPath(name).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)),
        error);
  }
};

}  // namespace

std::unique_ptr<FileSystem> MakeSystemFileSystem() { return std::make_unique<Win32FileSystem>(); }

}  // namespace k4950::backup
