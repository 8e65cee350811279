#include "cli/transfer_job.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <utility>

#include "cli/transfer_common.h"
#include "res/resource.h"
#include "transfer/backup_compare.h"
#include "transfer/headless_front_end.h"
#include "transfer/verify.h"

namespace k4950::cli {

namespace {

std::string OneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

std::string WithDetail(const std::string& text, const std::string& detail) {
  return detail.empty() ? text : text + "\n" + detail;
}

class PortFrontEnd final : public HeadlessFrontEnd {
 public:
  PortFrontEnd(PortProgress& progress, SupportTrace* trace) : progress_(progress), trace_(trace) {}

  void BytesMoved(std::uint64_t done, std::uint64_t total) override {
    done_.store(done, std::memory_order_relaxed);
    progress_.Bytes(done, total);
  }
  std::uint64_t Done() const { return done_.load(std::memory_order_relaxed); }

  // Its last message with the detail lines, once there has been one.
  std::string LastMessage() const {
    std::lock_guard lock(mutex_);
    return lastMessage_;
  }

 protected:
  void OnProgress(const std::string& text) override {
    if (trace_) trace_->Progress(text);
    progress_.Phase(text);
  }
  void OnMessage(const Message& message) override {
    const std::string detail = DetailText(message);
    if (trace_) {
      trace_->Line("message " + std::to_string(message.id) + ": " + OneLine(message.text) +
                   (detail.empty() ? "" : " | " + OneLine(detail)));
    }
    {
      std::lock_guard lock(mutex_);
      lastMessage_ = WithDetail(message.text, detail);
    }
    const bool success = message.id == IDS_UPLOAD_COMPLETE || message.id == IDS_DOWNLOAD_COMPLETE;
    progress_.Message(message.text, detail, success);
  }

 private:
  PortProgress& progress_;
  SupportTrace* const trace_;
  std::atomic<std::uint64_t> done_{0};
  mutable std::mutex mutex_;
  std::string lastMessage_;
};

}  // namespace

const char* ResultWord(TransferEnd end) {
  switch (end) {
    case TransferEnd::Completed:
      return "complete";
    case TransferEnd::PortOpenFailed:
      return "port not opened";
    case TransferEnd::PortSettingsFailed:
    case TransferEnd::PortTimeoutsFailed:
      return "port not set up";
    case TransferEnd::NeedDirectory:
    case TransferEnd::FileOpenFailed:
    case TransferEnd::NotABackup:
      return "file refused";
    case TransferEnd::WriteFailed:
      return "write failed";
    case TransferEnd::ReadFailed:
      return "read failed";
    case TransferEnd::TimedOut:
      return "sync time-out";
    case TransferEnd::Stopped:
      return "stopped";
  }
  return "?";
}

PortResult RunTransferJob(const TransferJob& job, serial::SerialLink& link,
                          backup::FileSystem& files, PortProgress& progress, std::stop_token stop) {
  PortFrontEnd frontEnd(progress, job.trace);
  CTransfer transfer(frontEnd, link, files, job.options);
  const TransferEnd end = frontEnd.Run(transfer, job.port, job.upload, job.file, stop);
  PortResult result;
  result.status = ExitStatus(end);
  result.result = ResultWord(end);
  result.device = job.device;
  // The engine says nothing of these two ends; a run on one port prints
  // the same words.
  std::optional<std::pair<std::string, std::string>> untold;
  if (end == TransferEnd::PortTimeoutsFailed) {
    untold.emplace("The port's time-outs could not be set.", "");
  } else if (end == TransferEnd::Stopped) {
    const auto upload = transfer.LastUpload();
    untold.emplace("Stopped.", upload ? DescribeUploadOutcome(*upload) : "");
  }
  if (untold) {
    progress.Message(untold->first, untold->second, false);
    result.message = WithDetail(untold->first, untold->second);
  } else {
    result.message = frontEnd.LastMessage();
  }
  result.bytes = frontEnd.Done();
  if (!job.upload) {
    result.file = job.file;
  } else if (const auto upload = transfer.LastUpload()) {
    if (upload->committed) {
      result.file = upload->finalName;
      // The backup as it now stands.
      std::error_code error;
      const std::uintmax_t size = std::filesystem::file_size(upload->finalName, error);
      if (!error) result.bytes = size;
    } else if (upload->partial) {
      result.file = upload->partial->name;
      result.bytes = upload->partial->bytes;
    }
  }
  if (job.trace) {
    job.trace->Line(std::string("end: ") + EndDescription(end) + ", exit status " +
                    std::to_string(result.status));
  }
  return result;
}

PortResult RunVerifyJob(const TransferJob& job, const std::vector<std::uint8_t>& backup,
                        serial::SerialLink& link, PortProgress& progress, std::stop_token stop) {
  PortFrontEnd frontEnd(progress, job.trace);
  VerifyOptions options;
  options.transfer = job.options;
  options.fileName = job.file;
  const VerifyResult verified = VerifyPort(frontEnd, link, job.port, backup, options, stop);

  PortResult result;
  result.status = ExitStatus(verified.end);
  result.result = ResultWord(verified.end);
  result.device = job.device;
  result.file = job.file;
  result.bytes = verified.received.size();
  if (verified.difference) {
    const BackupDifference& difference = *verified.difference;
    const std::string words = DescribeDifference(difference);
    std::string view =
        HexViewOfDifference(verified.received, backup, difference, "instrument", "file");
    if (!view.empty() && view.back() == '\n') view.pop_back();
    progress.Message(words, view, difference.identical);
    result.status = difference.identical ? kExitComplete : kExitDiffers;
    result.result = difference.identical ? "identical" : "differs";
    result.message = words;
  } else if (verified.end == TransferEnd::Stopped) {
    progress.Message("Stopped.", "", false);
    result.message = "Stopped.";
  } else if (verified.end == TransferEnd::PortTimeoutsFailed) {
    result.message = "The port's time-outs could not be set.";
    progress.Message(result.message, "", false);
  } else {
    result.message = frontEnd.LastMessage();
  }
  if (job.trace) {
    job.trace->Line(std::string("end: ") + EndDescription(verified.end) + ", " +
                    std::to_string(verified.received.size()) + " bytes from the instrument, " +
                    (verified.difference ? DescribeDifference(*verified.difference)
                                         : std::string("not compared")) +
                    ", exit status " + std::to_string(result.status));
  }
  return result;
}

}  // namespace k4950::cli
