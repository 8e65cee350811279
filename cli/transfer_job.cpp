/*
 * Runs the job of one port, a transfer or a verify, and sums it up as a PortResult. The job
 * supplies its own front end, which passes phases, byte counts and messages to the progress
 * display and to the trace if there is one, and remembers the last message and count. Both jobs
 * keep one order: run, finish the front end, build the result, and close the trace with its end
 * line. A verify that got as far as comparing takes its status and word from the comparison
 * instead of from the transfer's end.
 */
#include "cli/transfer_job.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <utility>

#include "cli/transfer_common.h"
#include "os/path_text.h"
#include "res/resource.h"
#include "transfer/backup_compare.h"
#include "transfer/headless_front_end.h"
#include "transfer/sha256.h"
#include "transfer/verify.h"

namespace k4950::cli {

namespace {

// Keeps a message of several lines on a single line of the trace.
std::string OneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

std::string WithDetail(const std::string& text, const std::string& detail) {
  return detail.empty() ? text : text + "\n" + detail;
}

// The count and the last message may be asked for on another thread than the one that reports
// them: the count is atomic, and the text is guarded by mutex_ and handed out as a copy.
class PortFrontEnd final : public JobFrontEnd {
 public:
  PortFrontEnd(PortProgress& progress, SupportTrace* trace) : progress_(progress), trace_(trace) {}

  void BytesMoved(std::uint64_t done, std::uint64_t total) override {
    // Relaxed order is enough, as no other data is published through this count. The trace is not
    // told here, since it counts the bytes at the port.
    done_.store(done, std::memory_order_relaxed);
    progress_.Bytes(done, total);
  }
  std::uint64_t Done() const override { return done_.load(std::memory_order_relaxed); }
  std::string LastMessage() const override {
    std::lock_guard lock(mutex_);
    return lastMessage_;
  }
  void Notice(const std::string& text) override {
    if (trace_) trace_->Line("note: " + text);
    // A note leaves lastMessage_ alone, so it cannot end up as the message of the port's result.
    progress_.Message("note: " + text, "", false);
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
      // The lock covers the assignment alone and is gone before progress_ is called, so a display
      // that asks for LastMessage() in return does not block on it.
      std::lock_guard lock(mutex_);
      lastMessage_ = WithDetail(message.text, detail);
    }
    // Only the two completion messages count as success; whatever else the engine says is passed
    // on as not successful.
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

// The words of the ends the engine says nothing of, as every run prints
// them: once the front end has finished, as a failure's message and its
// detail (where what arrived is kept, for an upload that kept something).
std::optional<std::pair<std::string, std::string>> UntoldEnd(TransferEnd end,
                                                             const UploadOutcome* upload) {
  if (end == TransferEnd::PortTimeoutsFailed) {
    return std::pair<std::string, std::string>("The port's time-outs could not be set.", "");
  }
  if (end == TransferEnd::Stopped) {
    // `upload` is null for a verify and for a transfer without an upload outcome; the message then
    // has no detail.
    return std::pair<std::string, std::string>("Stopped.",
                                               upload ? DescribeUploadOutcome(*upload) : "");
  }
  return std::nullopt;
}

// Tells `progress` of an end the engine says nothing of; the port's result
// message is that end's or the front end's last.
std::string EndMessage(TransferEnd end, const UploadOutcome* upload, JobFrontEnd& frontEnd,
                       PortProgress& progress) {
  const auto untold = UntoldEnd(end, upload);
  if (!untold) return frontEnd.LastMessage();
  // Goes straight to the display and not through the front end, whose last message would be about
  // something earlier than this end. The same words are returned, so the display and the result
  // agree.
  progress.Message(untold->first, untold->second, false);
  return WithDetail(untold->first, untold->second);
}

// The trace's last line: how the run ended, `more` about it, and its status.
void TraceEnd(SupportTrace* trace, TransferEnd end, const std::string& more, int status) {
  if (!trace) return;
  // `more` is empty or brings its own leading comma: a stopped transfer reads "end: stopped, exit
  // status 130".
  trace->Line(std::string("end: ") + EndDescription(end) + more + ", exit status " +
              std::to_string(status));
}

}  // namespace

std::unique_ptr<JobFrontEnd> BoardFrontEnd(PortProgress& progress, SupportTrace* trace) {
  return std::make_unique<PortFrontEnd>(progress, trace);
}

// Grouped differently from ExitStatus: failed writes and reads share a status but have their own
// words here, while failed settings and time-outs share both.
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
  // Declared before the transfer, which is given a reference to it, and so destroyed after it.
  const std::unique_ptr<JobFrontEnd> frontEnd = job.frontEnd(progress, job.trace);
  CTransfer transfer(*frontEnd, link, files, job.options);
  const TransferEnd end = frontEnd->Run(transfer, job.port, job.upload, job.file, stop);
  // The result is built only after this: EndMessage may add the words of a stop, and they belong
  // after what the front end had to say.
  frontEnd->Finish();
  const std::optional<UploadOutcome> upload = transfer.LastUpload();
  PortResult result;
  result.status = ExitStatus(end);
  result.result = ResultWord(end);
  result.device = job.device;
  result.message = EndMessage(end, upload ? &*upload : nullptr, *frontEnd, progress);
  // The count last reported, which stands unless an upload that left a file replaces it below.
  result.bytes = frontEnd->Done();
  // A download names its file however it ended. An upload names one only if it left one: the final
  // name once committed, or the partial file if that was not lost. Otherwise `file` stays unset.
  if (!job.upload) {
    result.file = job.file;
  } else if (upload) {
    if (upload->committed) {
      result.file = upload->finalName;
      // The backup as it now stands.
      std::error_code error;
      const std::uintmax_t size =
          std::filesystem::file_size(os::PathFromUtf8(upload->finalName), error);
      // If the size cannot be read, the count of bytes moved stays and the result is otherwise
      // unaffected.
      if (!error) result.bytes = size;
    } else if (upload->partial && !upload->partial->lost) {
      result.file = upload->partial->name;
      result.bytes = upload->partial->bytes;
    }
  }
  TraceEnd(job.trace, end, "", result.status);
  return result;
}

PortResult RunVerifyJob(const TransferJob& job, const std::vector<std::uint8_t>& backup,
                        serial::SerialLink& link, PortProgress& progress, std::stop_token stop) {
  const std::unique_ptr<JobFrontEnd> frontEnd = job.frontEnd(progress, job.trace);
  VerifyOptions options;
  options.transfer = job.options;
  options.fileName = job.file;
  const VerifyResult verified = VerifyPort(*frontEnd, link, job.port, backup, options, stop);
  frontEnd->Finish();

  PortResult result;
  // Provisional: this speaks of the transfer alone, and a comparison below overrides both status
  // and word.
  result.status = ExitStatus(verified.end);
  result.result = ResultWord(verified.end);
  result.device = job.device;
  result.file = job.file;
  result.bytes = verified.received.size();
  // Set only when a comparison was made. The instrument's size and digest are filled in here
  // alone, so a run that broke off does not report those of incomplete data.
  if (verified.difference) {
    result.instrumentSize = verified.received.size();
    result.instrumentSha256 = HexDigest(Sha256Of(verified.received));
    const BackupDifference& difference = *verified.difference;
    const std::string words = DescribeDifference(difference);
    // The data and the labels go in the same order, instrument first and file second; swapping one
    // pair alone would name the wrong side.
    std::string view =
        HexViewOfDifference(verified.received, backup, difference, "instrument", "file");
    // Takes off one final line break; the test for empty must come first, as back() needs a
    // character.
    if (!view.empty() && view.back() == '\n') view.pop_back();
    progress.Difference(words, view, difference.identical);
    // A transfer that completed with other bytes gives 7 here, not the 0 of its end.
    result.status = difference.identical ? kExitComplete : kExitDiffers;
    result.result = difference.identical ? "identical" : "differs";
    result.message = words;
  } else {
    // Verify writes nothing: a stop keeps nothing to tell of.
    result.message = EndMessage(verified.end, nullptr, *frontEnd, progress);
  }
  // Gives the transfer's end and the comparison side by side, so "end: completed" can stand in one
  // line with exit status 7: all bytes came, but they differ.
  TraceEnd(job.trace, verified.end,
           ", " + std::to_string(verified.received.size()) + " bytes from the instrument, " +
               (verified.difference ? DescribeDifference(*verified.difference)
                                    : std::string("not compared")),
           result.status);
  return result;
}

}  // namespace k4950::cli
