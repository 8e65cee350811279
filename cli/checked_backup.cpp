/*
 * Reads a backup whole into memory, tests it, and then serves the tested bytes as if they were a
 * file. CheckBackupOnce goes from the name's own rules through opening and reading to the content
 * check, and the first failure ends it with a refusal and null bytes. A passing result's bytes are
 * what CheckedBackupFiles is built over, and each open for download gives a new in-memory reader
 * of them. The vector is shared and const, while the read position belongs to one reader.
 */
#include "cli/checked_backup.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "res/resource.h"
#include "res/string_table.h"
#include "transfer/file_rules.h"
#include "transfer/transfer.h"
#include "transfer/whole_backup.h"

namespace k4950::cli {

namespace {

// Leaves `bytes` null, which is how a caller tells a refusal from a pass.
CheckedBackup Refused(TransferEnd end, unsigned id, os::OsError reason) {
  CheckedBackup checked;
  checked.end = end;
  checked.refusal = Message{id, std::string(LoadString(id)), std::move(reason), {}};
  return checked;
}

// The checked bytes, read as the file they came from is read.
class MemoryBackupFile final : public backup::BackupFile {
 public:
  explicit MemoryBackupFile(std::shared_ptr<const std::vector<std::uint8_t>> bytes)
      : bytes_(std::move(bytes)) {}

  bool WriteByte(std::uint8_t) override { return false; }
  bool ReadBytes(std::uint8_t* bytes, std::size_t capacity, std::size_t& count) override {
    // `at_` never passes the size, so the subtraction cannot wrap. With 5000 bytes and a capacity
    // of 4096, successive reads give 4096, 904 and then 0, and the 0 still counts as success.
    count = std::min(capacity, bytes_->size() - at_);
    std::copy_n(bytes_->begin() + static_cast<std::ptrdiff_t>(at_), count, bytes);
    at_ += count;
    return true;
  }
  bool Rewind() override {
    at_ = 0;
    return true;
  }
  bool Commit() override { return false; }
  std::optional<std::uint64_t> Size() override { return bytes_->size(); }
  void Close() override {}
  os::OsError LastError() const override { return {}; }

 private:
  const std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
  std::size_t at_ = 0;
};

}  // namespace

CheckedBackup CheckBackupOnce(backup::FileSystem& files, const BackupName& name) {
  if (!name.namesAFile) {
    return Refused(TransferEnd::NeedDirectory, IDS_NEED_DIRECTORY, {});
  }
  // As the engine refuses it: opened, it would be the device.
  if (const auto device = WindowsDeviceName(name.file, kNativePathStyle)) {
    return Refused(TransferEnd::FileOpenFailed, IDS_FILE_OPEN_FAILED,
                   os::OsError{-1, DeviceNameReason(*device)});
  }
  os::OsError error;
  std::unique_ptr<backup::BackupFile> file = files.OpenForDownload(name.file, error);
  if (!file) return Refused(TransferEnd::FileOpenFailed, IDS_FILE_OPEN_FAILED, error);
  auto bytes = std::make_shared<std::vector<std::uint8_t>>();
  std::array<std::uint8_t, 4096> chunk{};
  for (;;) {
    std::size_t count = 0;
    if (!file->ReadBytes(chunk.data(), chunk.size(), count)) {
      // The reason is fetched before Close, so that closing cannot disturb it.
      const os::OsError reason = file->LastError();
      file->Close();
      return Refused(TransferEnd::FileOpenFailed, IDS_FILE_OPEN_FAILED, reason);
    }
    bytes->insert(bytes->end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(count));
    // Tested after each chunk, so memory holds at most one chunk beyond the limit however long the
    // file is. A file of exactly kLargestBackup bytes goes on to the content check.
    if (bytes->size() > kLargestBackup) {
      file->Close();
      return Refused(TransferEnd::NotABackup, IDS_NOT_A_BACKUP,
                     os::OsError{-1, TooLargeForABackup()});
    }
    // Only a short read ends the loop: a file of 8192 bytes takes a third read, which returns 0.
    if (count < chunk.size()) break;  // the end of the file
  }
  file->Close();
  if (const auto why = WhyNotABackup(*bytes)) {
    return Refused(TransferEnd::NotABackup, IDS_NOT_A_BACKUP, os::OsError{-1, *why});
  }
  CheckedBackup checked;
  checked.bytes = std::move(bytes);
  return checked;
}

std::unique_ptr<backup::BackupFile> CheckedBackupFiles::OpenForUpload(const std::string&,
                                                                      os::OsError& error) {
  error = os::OsError{EROFS, std::strerror(EROFS)};
  return nullptr;
}

std::unique_ptr<backup::BackupFile> CheckedBackupFiles::OpenForDownload(const std::string& name,
                                                                        os::OsError& error) {
  // The match is exact, byte for byte, so the engine must ask with the same spelling the object
  // was built with.
  if (name != name_) {
    error = os::OsError{ENOENT, std::strerror(ENOENT)};
    return nullptr;
  }
  return std::make_unique<MemoryBackupFile>(bytes_);
}

}  // namespace k4950::cli
