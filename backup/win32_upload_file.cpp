// The upload's new backup on Windows.
//
// The bytes go to ".<base>.XXXXXX.tmp" in the backup's folder, created with
// CREATE_NEW (a planted file or link of that name is never reused). The
// upload holds it open for writing for as long as it runs, sharing only
// reading and deletion, so that its own move can rename it while any other
// process's exclusive open fails. Commit flushes it and moves it over the
// backup with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH. A
// temporary that can be opened exclusively belongs to no running upload:
// its upload was killed, and the next upload to the same name removes it.
#include "backup/win32_upload_file.h"

#include <optional>
#include <string_view>
#include <vector>

#include "backup/upload_names.h"
#include "os/win32_error.h"

namespace k4950::backup {

namespace {

// The file a symbolic link (or junction) designates, through the system;
// the name itself when it is no link.
std::optional<std::string> ResolveLinks(const std::string& name, os::OsError& error) {
  const DWORD attributes = ::GetFileAttributesA(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return name;
  }
  os::UniqueHandle link(::CreateFileA(name.c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!link) {
    error = os::LastWin32Error("the backup is a link that cannot be followed");
    return std::nullopt;
  }
  std::vector<char> target(MAX_PATH + 1);
  for (;;) {
    const DWORD length =
        ::GetFinalPathNameByHandleA(link.get(), target.data(), static_cast<DWORD>(target.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) {
      error = os::LastWin32Error("the backup is a link that cannot be followed");
      return std::nullopt;
    }
    if (length < target.size()) {
      std::string path(target.data(), length);
      if (path.rfind("\\\\?\\UNC\\", 0) == 0) return "\\\\" + path.substr(8);
      if (path.rfind("\\\\?\\", 0) == 0) return path.substr(4);
      return path;
    }
    target.resize(length + 1);
  }
}

// Whether the existing backup may be replaced: a read-only one is kept,
// whoever asks, and so is one this user may not write.
bool MayReplace(const std::string& target, os::OsError& error) {
  const DWORD attributes = ::GetFileAttributesA(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return true;
    error = os::MakeWin32Error(code);
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    error = os::MakeWin32Error(ERROR_ACCESS_DENIED, "the name is a folder");
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    error = os::MakeWin32Error(ERROR_ACCESS_DENIED, "the backup is read-only");
    return false;
  }
  os::UniqueHandle probe(::CreateFileA(target.c_str(), GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!probe) {
    error = os::LastWin32Error();
    return false;
  }
  // "C:\folder\COM1.k4950" names the serial device COM1 on Windows, and a
  // device is never a backup.
  if (::GetFileType(probe.get()) != FILE_TYPE_DISK) {
    error = os::MakeWin32Error(ERROR_INVALID_NAME, "the name designates a device, not a file");
    return false;
  }
  return true;
}

// Removes the temporaries of killed uploads of `base` in `folder`.
void RemoveStaleTemporaries(const std::string& folder, const std::string& base) {
  const std::string pattern = folder + "\\." + base + ".*.tmp";
  WIN32_FIND_DATAA found{};
  HANDLE search = ::FindFirstFileA(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  std::vector<std::string> stale;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
        IsUploadTemporaryName(found.cFileName, base)) {
      stale.emplace_back(found.cFileName);
    }
  } while (::FindNextFileA(search, &found));
  ::FindClose(search);
  for (const std::string& name : stale) {
    // Exclusive: fails while its upload still holds it.
    os::UniqueHandle(
        ::CreateFileA((folder + "\\" + name).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                      FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  }
}

class Win32UploadFile : public BackupFile {
 public:
  Win32UploadFile(os::UniqueHandle file, std::string folder, std::string base,
                  std::string temporary)
      : file_(std::move(file)),
        folder_(std::move(folder)),
        base_(std::move(base)),
        temporary_(std::move(temporary)) {}
  ~Win32UploadFile() override { Close(); }

  bool WriteByte(std::uint8_t byte) override { return WriteBytes(&byte, 1); }

  bool WriteBytes(const std::uint8_t* bytes, std::size_t count) override {
    while (count > 0) {
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(count);
      if (!::WriteFile(file_.get(), bytes, chunk, &written, nullptr))
        return Fail(os::LastWin32Error());
      if (written == 0) return Fail(os::MakeWin32Error(ERROR_DISK_FULL));
      bytes += written;
      count -= written;
    }
    return true;
  }

  bool ReadBytes(std::uint8_t*, std::size_t, std::size_t& count) override {
    count = 0;
    return Fail(os::MakeWin32Error(ERROR_INVALID_FUNCTION));
  }
  bool Rewind() override { return Fail(os::MakeWin32Error(ERROR_INVALID_FUNCTION)); }

  bool Commit() override {
    if (!::FlushFileBuffers(file_.get())) return Fail(os::LastWin32Error());
    // The backup may have been made read-only since the upload began.
    os::OsError refused;
    if (!MayReplace(Path(base_), refused)) return Fail(refused);
    if (!::MoveFileExA(Path(temporary_).c_str(), Path(base_).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return Fail(os::LastWin32Error());
    }
    committed_ = true;
    return true;
  }

  std::optional<std::uint64_t> Size() override {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file_.get(), &size)) return std::nullopt;
    return static_cast<std::uint64_t>(size.QuadPart);
  }

  void Close() override {
    if (!file_) return;
    if (committed_) {
      file_.reset();
      return;
    }
    // Kept as the partial, or removed when empty; moved while still held, so
    // that no clean-up takes it meanwhile.
    const std::optional<std::uint64_t> bytes = Size();
    if (bytes && *bytes == 0) {
      file_.reset();
      ::DeleteFileA(Path(temporary_).c_str());
      return;
    }
    const std::string partial = base_ + std::string(kPartialSuffix);
    if (::MoveFileExA(Path(temporary_).c_str(), Path(partial).c_str(), MOVEFILE_REPLACE_EXISTING)) {
      partial_ = PartialBackup{Path(partial), bytes.value_or(0)};
    } else {
      partial_ = PartialBackup{Path(temporary_), bytes.value_or(0)};
    }
    file_.reset();
  }

  bool Committed() const override { return committed_; }

  std::optional<PartialBackup> Partial() const override { return partial_; }

  os::OsError LastError() const override { return error_; }

 private:
  bool Fail(os::OsError error) {
    error_ = std::move(error);
    return false;
  }

  std::string Path(const std::string& name) const { return folder_ + "\\" + name; }

  os::UniqueHandle file_;
  const std::string folder_;
  const std::string base_;
  const std::string temporary_;
  bool committed_ = false;
  std::optional<PartialBackup> partial_;
  os::OsError error_;
};

}  // namespace

std::unique_ptr<BackupFile> OpenWin32Upload(const std::string& name, os::OsError& error) {
  const std::optional<std::string> target = ResolveLinks(name, error);
  if (!target) return nullptr;
  const std::size_t separator = target->find_last_of("\\/");
  if (separator == std::string::npos || separator + 1 == target->size()) {
    error = os::MakeWin32Error(ERROR_INVALID_NAME);
    return nullptr;
  }
  const std::string folder = target->substr(0, separator);
  const std::string base = target->substr(separator + 1);
  const DWORD folderAttributes = ::GetFileAttributesA(folder.c_str());
  if (folderAttributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    error = os::MakeWin32Error(code == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : code);
    return nullptr;
  }
  if (!MayReplace(*target, error)) return nullptr;

  RemoveStaleTemporaries(folder, base);
  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::string temporary = NewUploadTemporaryName(base);
    os::UniqueHandle file(::CreateFileA(
        (folder + "\\" + temporary).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
        FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
      error = os::MakeWin32Error(code);
      return nullptr;
    }
    return std::make_unique<Win32UploadFile>(std::move(file), folder, base, temporary);
  }
  error = os::MakeWin32Error(ERROR_FILE_EXISTS, "no unused temporary name in the backup's folder");
  return nullptr;
}

}  // namespace k4950::backup
