// The upload into a backup whose folder lets nothing be created in it, while
// the backup itself may be written (a shared folder set up so, one sealed
// against new files).
//
// No temporary can stand beside the backup, so what arrives is gathered in
// memory, and Commit writes it over the backup only once it is whole. The
// backup is held open, shared for reading only, for the whole upload, and
// its earlier content is read first: should the write fail, that content
// is written back and the error says which content the file holds. Being
// the same file, the backup keeps its security and attributes. What
// arrived of an upload that did not complete is kept in a private folder of
// its own under the user's temporary folder, which the message names.
#include "backup/win32_in_place_upload.h"

#include <algorithm>
#include <vector>

#include "backup/upload_names.h"
#include "os/win32_error.h"
#include "os/win32_path.h"

namespace k4950::backup {

namespace {

// Far beyond any configuration: an earlier content larger than this is no
// backup, and is not read into memory to be put back.
constexpr std::uint64_t kLargestEarlierContent = 64u << 20;

// Writes the whole of `bytes` over `file` from its start and makes it that
// long; false with the system's error set otherwise.
bool WriteWhole(HANDLE file, const std::vector<std::uint8_t>& bytes) {
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return false;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - at, 1u << 20));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data() + at, chunk, &written, nullptr)) return false;
    if (written == 0) {
      ::SetLastError(ERROR_DISK_FULL);
      return false;
    }
    at += written;
  }
  return ::SetEndOfFile(file) && ::FlushFileBuffers(file);
}

// A new folder of this user's own under the temporary folder, or nothing.
std::optional<std::wstring> NewPrivateFolder() {
  std::vector<wchar_t> base(MAX_PATH + 1);
  const DWORD length = ::GetTempPathW(static_cast<DWORD>(base.size()), base.data());
  if (length == 0 || length >= base.size()) return std::nullopt;
  const std::wstring temporary(base.data(), length);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::wstring folder = temporary + L"k4950-" + std::to_wstring(::GetCurrentProcessId()) +
                                L"-" + std::to_wstring(::GetTickCount64()) + L"-" +
                                std::to_wstring(attempt);
    if (::CreateDirectoryW(folder.c_str(), nullptr)) return folder;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return std::nullopt;
  }
  return std::nullopt;
}

class Win32InPlaceUpload : public BackupFile {
 public:
  Win32InPlaceUpload(os::UniqueHandle backup, std::string base, std::vector<std::uint8_t> earlier)
      : backup_(std::move(backup)), base_(std::move(base)), earlier_(std::move(earlier)) {}
  ~Win32InPlaceUpload() override { Close(); }

  bool WriteByte(std::uint8_t byte) override { return WriteBytes(&byte, 1); }
  bool WriteBytes(const std::uint8_t* bytes, std::size_t count) override {
    arrived_.insert(arrived_.end(), bytes, bytes + count);
    return true;
  }
  bool ReadBytes(std::uint8_t*, std::size_t, std::size_t& count) override {
    count = 0;
    return Fail(os::MakeWin32Error(ERROR_INVALID_FUNCTION));
  }
  bool Rewind() override { return Fail(os::MakeWin32Error(ERROR_INVALID_FUNCTION)); }

  bool Commit() override {
    if (WriteWhole(backup_.get(), arrived_)) {
      committed_ = true;
      return true;
    }
    const DWORD code = ::GetLastError();
    const bool restored = WriteWhole(backup_.get(), earlier_);
    return Fail(os::MakeWin32Error(
        code, restored ? "the backup could not be written, and holds its earlier content again"
                       : "the backup could not be written, nor its earlier content put back: "
                         "it may hold part of the new one"));
  }

  bool Committed() const override { return committed_; }

  std::optional<std::uint64_t> Size() override { return arrived_.size(); }

  void Close() override {
    if (closed_) return;
    closed_ = true;
    backup_.reset();
    if (committed_ || arrived_.empty()) return;
    partial_ = PartialBackup{{}, arrived_.size(), true};
    const std::optional<std::wstring> folder = NewPrivateFolder();
    if (!folder) return;
    const std::wstring name = *folder + L"\\" + os::WideFromUtf8(UploadPartialName(base_));
    os::UniqueHandle kept(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (kept && WriteWhole(kept.get(), arrived_)) {
      partial_ = PartialBackup{os::Utf8FromWide(name), arrived_.size()};
      return;
    }
    kept.reset();
    ::DeleteFileW(name.c_str());
    ::RemoveDirectoryW(folder->c_str());
  }

  std::optional<PartialBackup> Partial() const override { return partial_; }

  os::OsError LastError() const override { return error_; }

 private:
  bool Fail(os::OsError error) {
    error_ = std::move(error);
    return false;
  }

  os::UniqueHandle backup_;
  const std::string base_;
  const std::vector<std::uint8_t> earlier_;
  std::vector<std::uint8_t> arrived_;
  bool committed_ = false;
  bool closed_ = false;
  std::optional<PartialBackup> partial_;
  os::OsError error_;
};

}  // namespace

std::unique_ptr<BackupFile> OpenWin32InPlaceUpload(const std::string& name, const std::string& base,
                                                   os::OsError& error) {
  os::UniqueHandle backup(::CreateFileW(os::SystemPath(name).c_str(), GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!backup) {
    error = os::LastWin32Error();
    return nullptr;
  }
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(backup.get(), &size)) {
    error = os::LastWin32Error();
    return nullptr;
  }
  if (static_cast<std::uint64_t>(size.QuadPart) > kLargestEarlierContent) {
    error = os::MakeWin32Error(ERROR_ACCESS_DENIED,
                               "nothing can be created in the backup's folder, and the backup "
                               "is too large to be kept in memory while it is replaced");
    return nullptr;
  }
  std::vector<std::uint8_t> earlier(static_cast<std::size_t>(size.QuadPart));
  std::size_t at = 0;
  while (at < earlier.size()) {
    DWORD got = 0;
    if (!::ReadFile(backup.get(), earlier.data() + at, static_cast<DWORD>(earlier.size() - at),
                    &got, nullptr)) {
      error = os::LastWin32Error();
      return nullptr;
    }
    if (got == 0) break;
    at += got;
  }
  earlier.resize(at);
  return std::make_unique<Win32InPlaceUpload>(std::move(backup), base, std::move(earlier));
}

}  // namespace k4950::backup
