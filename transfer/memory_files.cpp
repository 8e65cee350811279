/*
 * Stands in for the disk during an upload: the bytes go into a vector owned by the file system,
 * and the file object handed out is only a writer onto it. Both take the file system's mutex, so
 * another thread can look at the bytes while they arrive. Opening an upload resets the contents
 * and the committed flag, and Commit then bars further writes. Reads and downloads are refused
 * with a reason.
 */
#include "transfer/memory_files.h"

namespace k4950 {

namespace {

// Reasons of the memory file's own, with no system error behind them.
os::OsError Refusal(std::string text) { return os::OsError{-1, std::move(text)}; }

}  // namespace

class MemoryUploadFile final : public backup::BackupFile {
 public:
  explicit MemoryUploadFile(MemoryFileSystem& files) : files_(files) {}

  bool WriteByte(std::uint8_t byte) override { return WriteBytes(&byte, 1); }

  bool WriteBytes(const std::uint8_t* bytes, std::size_t count) override {
    std::lock_guard lock(files_.mutex_);
    // After Commit the bytes stay fixed until the next OpenForUpload clears them.
    if (files_.committed_) return Fail("The upload is already complete.");
    files_.received_.insert(files_.received_.end(), bytes, bytes + count);
    return true;
  }

  bool ReadBytes(std::uint8_t*, std::size_t, std::size_t& count) override {
    count = 0;
    return Fail("An upload's file is not read.");
  }

  bool Rewind() override { return Fail("An upload's file is not read."); }

  bool Commit() override {
    std::lock_guard lock(files_.mutex_);
    files_.committed_ = true;
    return true;
  }

  bool Committed() const override {
    std::lock_guard lock(files_.mutex_);
    return files_.committed_;
  }

  std::optional<std::uint64_t> Size() override {
    std::lock_guard lock(files_.mutex_);
    return files_.received_.size();
  }

  // What arrived stays in memory for the caller; there is no partial file.
  void Close() override {}

  os::OsError LastError() const override { return error_; }

 private:
  bool Fail(std::string text) {
    error_ = Refusal(std::move(text));
    return false;
  }

  // A reference, not a copy: the file system must outlive each file it hands out.
  MemoryFileSystem& files_;
  os::OsError error_;
};

std::unique_ptr<backup::BackupFile> MemoryFileSystem::OpenForUpload(const std::string&,
                                                                    os::OsError&) {
  std::lock_guard lock(mutex_);
  received_.clear();
  committed_ = false;
  return std::make_unique<MemoryUploadFile>(*this);
}

std::unique_ptr<backup::BackupFile> MemoryFileSystem::OpenForDownload(const std::string&,
                                                                      os::OsError& error) {
  error = Refusal("A configuration held in memory cannot be downloaded.");
  return nullptr;
}

std::vector<std::uint8_t> MemoryFileSystem::Received() const {
  std::lock_guard lock(mutex_);
  // The copy is made before the lock is released, so a concurrent write cannot change it halfway.
  return received_;
}

bool MemoryFileSystem::Committed() const {
  std::lock_guard lock(mutex_);
  return committed_;
}

}  // namespace k4950
