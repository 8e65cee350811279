#include "transfer/verify.h"

#include "res/resource.h"
#include "transfer/memory_files.h"

namespace k4950 {

namespace {

// Passes everything on to the front end that runs the transfer, except the
// upload's completion message: a verify is complete only once compared.
class WithoutCompletion final : public FrontEnd {
 public:
  explicit WithoutCompletion(FrontEnd& frontEnd) : frontEnd_(frontEnd) {}
  void SetProgressText(const std::string& text) override { frontEnd_.SetProgressText(text); }
  void SetTimer(unsigned id, std::chrono::milliseconds period) override {
    frontEnd_.SetTimer(id, period);
  }
  void KillTimer(unsigned id) override { frontEnd_.KillTimer(id); }
  void ShowMessage(const Message& message, std::stop_token stop) override {
    if (message.id != IDS_UPLOAD_COMPLETE) frontEnd_.ShowMessage(message, std::move(stop));
  }
  void BytesMoved(std::uint64_t done, std::uint64_t total) override {
    frontEnd_.BytesMoved(done, total);
  }
  void TransferEnded(TransferEnd end) override { frontEnd_.TransferEnded(end); }

 private:
  FrontEnd& frontEnd_;
};

}  // namespace

VerifyResult VerifyPort(HeadlessFrontEnd& frontEnd, serial::SerialLink& link,
                        const std::string& port, std::span<const std::uint8_t> backup,
                        const VerifyOptions& options, std::stop_token interrupt) {
  MemoryFileSystem memory;
  VerifyResult result;
  {
    // The transfer talks to `frontEnd` through the relay, which passes on
    // every call Run waits for (the timers, the end).
    WithoutCompletion relay(frontEnd);
    TransferOptions transferOptions = options.transfer;
    transferOptions.verifying = true;
    CTransfer transfer(relay, link, memory, transferOptions);
    result.end = frontEnd.Run(transfer, port, /*upload=*/true, options.fileName, interrupt);
  }  // the worker has ended: what it received is all there is
  result.received = memory.Received();
  if (result.end == TransferEnd::Completed) {
    result.difference = CompareBackups(result.received, backup);
  }
  return result;
}

}  // namespace k4950
