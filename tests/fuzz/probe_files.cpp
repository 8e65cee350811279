/*
 * Wraps the files a file system opens so that their operations land in the shared Recorder.
 * ProbeFiles passes each open to the inner system and puts a ProbeFile around a successful result;
 * that object forwards the calls, logs outcomes and counts closes. The Recorder must outlive both,
 * since they hold it by reference.
 */
#include "tests/fuzz/probe_files.h"

namespace k4950::fuzz {

namespace {

class ProbeFile : public backup::BackupFile {
 public:
  ProbeFile(std::unique_ptr<backup::BackupFile> inner, Recorder& recorder)
      : inner_(std::move(inner)), recorder_(recorder) {}
  // Close sets closed_, so only a file dropped without Close is counted here.
  ~ProbeFile() override {
    if (!closed_) {
      std::lock_guard lock(recorder_.mutex);
      recorder_.filesDestroyedOpen++;
    }
  }

  bool WriteByte(std::uint8_t byte) override {
    return Record(Op::FileWrite, inner_->WriteByte(byte));
  }
  bool ReadBytes(std::uint8_t* bytes, std::size_t capacity, std::size_t& count) override {
    return Record(Op::FileRead, inner_->ReadBytes(bytes, capacity, count));
  }
  bool Rewind() override { return Record(Op::FileRewind, inner_->Rewind()); }
  bool Commit() override {
    const bool ok = Record(Op::FileCommit, inner_->Commit());
    if (inner_->Committed()) {
      std::lock_guard lock(recorder_.mutex);
      recorder_.committed = true;
    }
    return ok;
  }
  bool Committed() const override { return inner_->Committed(); }
  std::optional<backup::PartialBackup> Partial() const override { return inner_->Partial(); }
  std::optional<std::uint64_t> Size() override { return inner_->Size(); }
  void Close() override {
    // Logged before closed_ is set: a first Close has afterClose false, a second has it true.
    Record(Op::FileClose, true);
    {
      std::lock_guard lock(recorder_.mutex);
      recorder_.fileCloses++;
    }
    closed_ = true;
    inner_->Close();
  }
  os::OsError LastError() const override { return inner_->LastError(); }

 private:
  // Must be called without recorder_.mutex held, because CommandSent and Add each lock that
  // non-recursive mutex. The inner call has already run as the argument.
  bool Record(Op op, bool ok) {
    recorder_.Add(op, ok, recorder_.CommandSent(), closed_);
    return ok;
  }

  std::unique_ptr<backup::BackupFile> inner_;
  Recorder& recorder_;
  bool closed_ = false;
};

}  // namespace

std::unique_ptr<backup::BackupFile> ProbeFiles::OpenForUpload(const std::string& name,
                                                              os::OsError& error) {
  return Wrap(inner_.OpenForUpload(name, error));
}

std::unique_ptr<backup::BackupFile> ProbeFiles::OpenForDownload(const std::string& name,
                                                                os::OsError& error) {
  return Wrap(inner_.OpenForDownload(name, error));
}

std::unique_ptr<backup::BackupFile> ProbeFiles::Wrap(std::unique_ptr<backup::BackupFile> file) {
  // A failed open passes through as null and stays out of filesOpened.
  if (!file) return nullptr;
  {
    std::lock_guard lock(recorder_.mutex);
    recorder_.filesOpened++;
  }
  return std::make_unique<ProbeFile>(std::move(file), recorder_);
}

}  // namespace k4950::fuzz
