// k4950-stop-bench: how long Stop takes while a download checks its file,
// and how long the check itself takes. The engine runs on a silent fake
// port with the real POSIX file system; the bench's main thread plays the
// dialog's GUI thread and calls StopTransfer, whose duration is how long the
// dialog would be blocked. Prints:
//   - the check of a 2 GiB file, refused as far too large for a backup;
//   - the check of a 1 MiB backup (the largest taken);
//   - Stop at points spread over that check, on the machine's disk and on
//     a slow file system whose every read takes 20 ms (a share on a slow
//     network): the slowest StopTransfer of each.
// Exit status: 0 every target met, 1 a target missed, 2 a run went wrong.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "tests/fixtures/fake_port.h"
#include "transfer/transfer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using k4950::TransferEnd;
using k4950::backup::BackupFile;
using k4950::backup::FileSystem;
using k4950::os::OsError;

constexpr auto kStopTarget = 50ms;
constexpr auto kSlowRead = 20ms;

// Notes when the check is over (synchronisation shows) and how the transfer
// ended; messages return at once.
class BenchFrontEnd : public k4950::FrontEnd {
 public:
  void SetProgressText(const std::string& text) override {
    std::lock_guard lock(mutex_);
    if (!text.empty() && !checked_) checked_ = Clock::now();
    changed_.notify_all();
  }
  void SetTimer(unsigned, std::chrono::milliseconds) override {}
  void KillTimer(unsigned) override {}
  void ShowMessage(const k4950::Message&, std::stop_token) override {}
  void TransferEnded(TransferEnd end) override {
    std::lock_guard lock(mutex_);
    ended_ = end;
    changed_.notify_all();
  }

  std::optional<Clock::time_point> WaitChecked(std::chrono::seconds deadline) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, deadline, [&] { return checked_ || ended_; });
    return checked_;
  }
  std::optional<TransferEnd> WaitEnded(std::chrono::seconds deadline) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, deadline, [&] { return ended_.has_value(); });
    return ended_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Clock::time_point> checked_;
  std::optional<TransferEnd> ended_;
};

// The system's files, with a pause in every read if asked, and a signal
// when the n-th read begins.
class WatchedFiles : public FileSystem {
 public:
  WatchedFiles(Clock::duration pause, int signalAt) : pause_(pause), signalAt_(signalAt) {}

  std::unique_ptr<BackupFile> OpenForUpload(const std::string& name, OsError& error) override {
    return system_->OpenForUpload(name, error);
  }
  std::unique_ptr<BackupFile> OpenForDownload(const std::string& name, OsError& error) override {
    auto file = system_->OpenForDownload(name, error);
    return file ? std::make_unique<File>(*this, std::move(file)) : nullptr;
  }

  // Waits until the n-th read has begun.
  bool WaitForSignal(std::chrono::seconds deadline) {
    std::unique_lock lock(mutex_);
    return reached_.wait_for(lock, deadline, [&] { return signalled_; });
  }
  int Reads() {
    std::lock_guard lock(mutex_);
    return reads_;
  }

 private:
  class File : public BackupFile {
   public:
    File(WatchedFiles& files, std::unique_ptr<BackupFile> inner)
        : files_(files), inner_(std::move(inner)) {}
    bool WriteByte(std::uint8_t byte) override { return inner_->WriteByte(byte); }
    bool ReadBytes(std::uint8_t* bytes, std::size_t capacity, std::size_t& count) override {
      files_.Reading();
      if (files_.pause_ > Clock::duration::zero()) std::this_thread::sleep_for(files_.pause_);
      return inner_->ReadBytes(bytes, capacity, count);
    }
    bool Rewind() override { return inner_->Rewind(); }
    bool WriteBytes(const std::uint8_t* bytes, std::size_t count) override {
      return inner_->WriteBytes(bytes, count);
    }
    bool Commit() override { return inner_->Commit(); }
    bool Committed() const override { return inner_->Committed(); }
    std::optional<k4950::backup::PartialBackup> Partial() const override {
      return inner_->Partial();
    }
    std::optional<std::uint64_t> Size() override { return inner_->Size(); }
    void Close() override { inner_->Close(); }
    OsError LastError() const override { return inner_->LastError(); }

   private:
    WatchedFiles& files_;
    std::unique_ptr<BackupFile> inner_;
  };

  void Reading() {
    std::lock_guard lock(mutex_);
    if (++reads_ == signalAt_) {
      signalled_ = true;
      reached_.notify_all();
    }
  }

  const std::unique_ptr<FileSystem> system_ = k4950::backup::MakeSystemFileSystem();
  const Clock::duration pause_;
  const int signalAt_;
  std::mutex mutex_;
  std::condition_variable reached_;
  int reads_ = 0;
  bool signalled_ = false;
};

k4950::TransferOptions Options() {
  k4950::TransferOptions options;
  options.pathStyle = k4950::PathStyle::Posix;
  return options;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Start to end of a download refused by its check.
std::optional<Clock::duration> RefusalTime(const fs::path& file) {
  k4950::testing::FakeLine line;
  line.SetInstrument([](k4950::testing::FakeLine&, std::uint8_t) {});
  k4950::testing::FakeLink link(line);
  WatchedFiles files(Clock::duration::zero(), 0);
  BenchFrontEnd frontEnd;
  k4950::CTransfer transfer(frontEnd, link, files, Options());
  const auto begin = Clock::now();
  transfer.Start("COM1:", false, file.string());
  const auto end = frontEnd.WaitEnded(120s);
  if (end != TransferEnd::NotABackup) return std::nullopt;
  return Clock::now() - begin;
}

// Start to the end of the check of a backup it takes.
std::optional<Clock::duration> CheckTime(const fs::path& file) {
  k4950::testing::FakeLine line;
  line.SetInstrument([](k4950::testing::FakeLine&, std::uint8_t) {});
  k4950::testing::FakeLink link(line);
  WatchedFiles files(Clock::duration::zero(), 0);
  BenchFrontEnd frontEnd;
  k4950::CTransfer transfer(frontEnd, link, files, Options());
  const auto begin = Clock::now();
  transfer.Start("COM1:", false, file.string());
  const auto checked = frontEnd.WaitChecked(60s);
  transfer.StopTransfer();
  if (!checked) return std::nullopt;
  return *checked - begin;
}

// How long StopTransfer takes once the check's n-th read has begun; nullopt
// when the check was over by the time Stop came (the 1 MiB check is 257
// reads, and on a fast disk the worker may outrun the bench).
struct StopRun {
  bool failed = false;
  std::optional<Clock::duration> took;
};

StopRun StopTime(const fs::path& file, Clock::duration pause, int read) {
  k4950::testing::FakeLine line;
  line.SetInstrument([](k4950::testing::FakeLine&, std::uint8_t) {});
  k4950::testing::FakeLink link(line);
  WatchedFiles files(pause, read);
  BenchFrontEnd frontEnd;
  k4950::CTransfer transfer(frontEnd, link, files, Options());
  transfer.Start("COM1:", false, file.string());
  if (!files.WaitForSignal(60s)) return {true, std::nullopt};
  const auto begin = Clock::now();
  transfer.StopTransfer();
  const auto took = Clock::now() - begin;
  if (transfer.IsBusy()) return {true, std::nullopt};
  if (files.Reads() >= 257 || !line.Sent().empty()) return {};  // Stop came after the check
  return {false, took};
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "k4950-stop-bench-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  const fs::path huge = dir / "huge.k4950";
  const fs::path largest = dir / "largest.k4950";
  std::ofstream(huge, std::ios::binary).close();
  fs::resize_file(huge, std::uint64_t{2} << 30);  // sparse: no disk space
  {
    std::string backup(k4950::kLargestBackup - 4, 'c');
    std::ofstream(largest, std::ios::binary) << backup << "####";
  }

  int status = 0;
  auto row = [&](const char* what, std::optional<Clock::duration> worst,
                 std::optional<Clock::duration> target) {
    if (!worst) {
      std::printf("  %-62s %12s\n", what, "FAILED");
      status = 2;
      return;
    }
    const bool ok = !target || *worst <= *target;
    if (!ok && status == 0) status = 1;
    char figure[32];
    std::snprintf(figure, sizeof figure, "%.2f ms", Ms(*worst));
    char goal[32] = "";
    if (target) std::snprintf(goal, sizeof goal, "<= %.0f ms", Ms(*target));
    std::printf("  %-62s %12s   %-10s %s\n", what, figure, goal,
                !target ? ""
                : ok    ? "ok"
                        : "MISSED");
  };
  auto worstOf = [](auto measure, int runs) -> std::optional<Clock::duration> {
    Clock::duration worst{0};
    for (int i = 0; i < runs; ++i) {
      const auto took = measure(i);
      if (!took) return std::nullopt;
      worst = std::max(worst, *took);
    }
    return worst;
  };

  std::printf("\nA download's check of its file, on a silent fake port (slowest of the runs)\n\n");
  row("check of a 2 GiB file, refused as too large",
      worstOf([&](int) { return RefusalTime(huge); }, 5), std::nullopt);
  row("check of a 1 MiB backup (the largest taken)",
      worstOf([&](int) { return CheckTime(largest); }, 5), std::nullopt);
  // The 1 MiB check makes 257 reads; Stop comes as read 2, 12, 22, ... begins.
  auto stops = [&](const char* what, Clock::duration pause, int runs) {
    std::optional<Clock::duration> worst;
    int during = 0;
    for (int i = 0; i < runs; ++i) {
      const StopRun run = StopTime(largest, pause, 2 + 10 * i);
      if (run.failed) return row(what, std::nullopt, kStopTarget);
      if (!run.took) continue;
      ++during;
      worst = std::max(worst.value_or(Clock::duration::zero()), *run.took);
    }
    char label[96];
    std::snprintf(label, sizeof label, "%s (%d of %d in the check)", what, during, runs);
    row(label, worst, kStopTarget);
  };
  stops("Stop during the check, this disk", Clock::duration::zero(), 25);
  stops("Stop during the check, reads of 20 ms", kSlowRead, 5);
  std::printf("\n");

  std::error_code ec;
  fs::remove_all(dir, ec);
  return status;
}
