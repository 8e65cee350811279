// The upload's new backup on Windows.
//
// The bytes go to ".<base>.XXXXXX.tmp" in the backup's folder, created with
// CREATE_NEW (a planted file or link of that name is never reused). The
// upload holds it open for writing for as long as it runs, sharing only
// reading and deletion, so that its own move can rename it while any other
// process's exclusive open fails. Commit flushes it and puts it in the
// backup's place: over an existing backup with ReplaceFileW, which gives the
// new file the old one's security, attributes and streams, as a user who
// set them expects (the replace wants the file to itself, so the upload lets
// go of it for that moment); where the file system cannot replace, and where
// there is no backup yet, with MOVEFILE_REPLACE_EXISTING |
// MOVEFILE_WRITE_THROUGH. A
// temporary that can be opened exclusively belongs to no running upload:
// its upload was killed, and the next upload to the same name removes it.
//
// A folder where nothing can be created, over a backup that may be written,
// gets the upload of win32_in_place_upload.cpp instead.
//
// Names are UTF-8 here and go to the W functions through os::SystemPath, so
// that a folder in any language, and one deeper than MAX_PATH, holds a
// backup.
#include "backup/win32_upload_file.h"

#include <optional>
#include <string_view>
#include <vector>

#include "backup/upload_names.h"
#include "backup/win32_in_place_upload.h"
#include "os/win32_error.h"
#include "os/win32_path.h"

namespace k4950::backup {

namespace {

// The file a symbolic link (or junction) designates, through the system;
// the name itself when it is no link.
std::optional<std::string> ResolveLinks(const std::string& name, os::OsError& error) {
  const DWORD attributes = ::GetFileAttributesW(os::SystemPath(name).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return name;
  }
  os::UniqueHandle link(::CreateFileW(os::SystemPath(name).c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!link) {
    error = os::LastWin32Error("the backup is a link that cannot be followed");
    return std::nullopt;
  }
  std::vector<wchar_t> target(MAX_PATH + 1);
  for (;;) {
    const DWORD length =
        ::GetFinalPathNameByHandleW(link.get(), target.data(), static_cast<DWORD>(target.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) {
      error = os::LastWin32Error("the backup is a link that cannot be followed");
      return std::nullopt;
    }
    if (length < target.size()) return os::Utf8FromSystemPath({target.data(), length});
    target.resize(length + 1);
  }
}

// Whether the existing backup may be replaced: a read-only one is kept,
// whoever asks, and so is one this user may not write.
bool MayReplace(const std::string& target, os::OsError& error) {
  const DWORD attributes = ::GetFileAttributesW(os::SystemPath(target).c_str());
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
  os::UniqueHandle probe(::CreateFileW(os::SystemPath(target).c_str(), GENERIC_WRITE,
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
  // Every hidden temporary: that of a long name begins with a shortened
  // one, which IsUploadTemporaryName knows.
  const std::string pattern = folder + "\\.*.tmp";
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileW(os::SystemPath(pattern).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  std::vector<std::string> stale;
  do {
    const std::string name = os::Utf8FromWide(found.cFileName);
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
        IsUploadTemporaryName(name, base)) {
      stale.push_back(name);
    }
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  for (const std::string& name : stale) {
    // Exclusive: fails while its upload still holds it.
    os::UniqueHandle(::CreateFileW(
        os::SystemPath(folder + "\\" + name).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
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
    const std::wstring backup = os::SystemPath(Path(base_));
    const std::wstring temporary = os::SystemPath(Path(temporary_));
    if (::GetFileAttributesW(backup.c_str()) != INVALID_FILE_ATTRIBUTES) {
      // The system's replace opens the new file for itself, alone: ours is
      // closed for it, and taken again should the replace fail.
      bytes_ = Size();
      file_.reset();
      if (::ReplaceFileW(backup.c_str(), temporary.c_str(), nullptr,
                         REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
        return Completed();
      }
      const DWORD code = ::GetLastError();
      Reopen(temporary);
      // A file system that cannot replace (some network servers) still takes
      // the move, which keeps the new file's own security; and a replace
      // that removed the old backup but could not rename the new one
      // (ERROR_UNABLE_TO_MOVE_REPLACEMENT) is finished by the move.
      const bool unsupported = code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED ||
                               code == ERROR_INVALID_PARAMETER;
      if (!unsupported && ::GetFileAttributesW(backup.c_str()) != INVALID_FILE_ATTRIBUTES) {
        return Fail(os::MakeWin32Error(code));
      }
    }
    if (!::MoveFileExW(temporary.c_str(), backup.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return Fail(os::LastWin32Error());
    }
    return Completed();
  }

  std::optional<std::uint64_t> Size() override {
    if (!file_) return bytes_;
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file_.get(), &size)) return std::nullopt;
    return static_cast<std::uint64_t>(size.QuadPart);
  }

  void Close() override {
    if (closed_) return;
    closed_ = true;
    if (committed_) {
      file_.reset();
      return;
    }
    // Kept as the partial, or removed when empty; moved while still held, so
    // that no clean-up takes it meanwhile.
    const std::optional<std::uint64_t> bytes = file_ ? Size() : bytes_;
    if (bytes && *bytes == 0) {
      file_.reset();
      ::DeleteFileW(os::SystemPath(Path(temporary_)).c_str());
      return;
    }
    const std::wstring temporary = os::SystemPath(Path(temporary_));
    const std::string partial = UploadPartialName(base_);
    if (::MoveFileExW(temporary.c_str(), os::SystemPath(Path(partial)).c_str(),
                      MOVEFILE_REPLACE_EXISTING)) {
      partial_ = PartialBackup{Path(partial), bytes.value_or(0)};
      file_.reset();
      return;
    }
    // The partial's name is taken (by a folder, say): the bytes go under a
    // name of their own that no later upload removes, which a temporary's
    // would be once it is no longer held.
    for (int n = 1; n <= 100; ++n) {
      const std::string other = UploadPartialName(base_, n);
      if (::MoveFileExW(temporary.c_str(), os::SystemPath(Path(other)).c_str(), 0)) {
        partial_ = PartialBackup{Path(other), bytes.value_or(0)};
        file_.reset();
        return;
      }
      const DWORD code = ::GetLastError();
      if (code != ERROR_ALREADY_EXISTS && code != ERROR_FILE_EXISTS &&
          code != ERROR_ACCESS_DENIED) {
        break;
      }
    }
    // Kept under the temporary's own name, unless something removed it while
    // the upload ran (deleted, it goes with the last handle, ours; moved, it
    // is no longer ours to name): then nothing of what arrived is left to
    // point to.
    file_.reset();
    partial_ = PartialBackup{Path(temporary_), bytes.value_or(0)};
    if (::GetFileAttributesW(os::SystemPath(Path(temporary_)).c_str()) == INVALID_FILE_ATTRIBUTES &&
        ::GetLastError() == ERROR_FILE_NOT_FOUND) {
      partial_->lost = true;
    }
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

  bool Completed() {
    committed_ = true;
    // A partial of an earlier upload to this name is stale now that the
    // backup is whole; a folder of that name is not ours to remove.
    ::DeleteFileW(os::SystemPath(Path(UploadPartialName(base_))).c_str());
    return true;
  }

  // Holds the temporary again, at its end, as it was held before.
  void Reopen(const std::wstring& temporary) {
    file_.reset(::CreateFileW(temporary.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER none{};
    if (file_) ::SetFilePointerEx(file_.get(), none, nullptr, FILE_END);
  }

  os::UniqueHandle file_;
  const std::string folder_;
  const std::string base_;
  const std::string temporary_;
  bool committed_ = false;
  bool closed_ = false;
  std::optional<std::uint64_t> bytes_;  // the temporary's size when Commit let go of it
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
  const DWORD folderAttributes = ::GetFileAttributesW(os::SystemPath(folder).c_str());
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
    os::UniqueHandle file(::CreateFileW(
        os::SystemPath(folder + "\\" + temporary).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
        FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
      // A folder that lets nothing be created, over a backup that may be
      // written: the upload is gathered in memory and written over it.
      if (code == ERROR_ACCESS_DENIED &&
          ::GetFileAttributesW(os::SystemPath(*target).c_str()) != INVALID_FILE_ATTRIBUTES) {
        return OpenWin32InPlaceUpload(*target, base, error);
      }
      error = os::MakeWin32Error(code);
      return nullptr;
    }
    return std::make_unique<Win32UploadFile>(std::move(file), folder, base, temporary);
  }
  error = os::MakeWin32Error(ERROR_FILE_EXISTS, "no unused temporary name in the backup's folder");
  return nullptr;
}

}  // namespace k4950::backup
