/*
 * Puts a reporting layer over a serial link, its ports and a file system: calls go through with
 * their results unchanged, and the trace is told what came of them. Opening a port first traces
 * why its name designates what it does, then calls the wrapped link, and on success swaps the port
 * in the result for a wrapper that reports bytes and failures until it closes. A file is reported
 * at its opening alone, and the caller gets the very object the wrapped file system made. The
 * wrappers hold references, so the link, the file system, the trace and the census must outlive
 * them.
 */
#include "cli/tracing_link.h"

#include "serial/network_names.h"
#include "serial/port_names.h"

namespace k4950::cli {

namespace {

using os::OsError;
using serial::WaitResult;

// 11, 12 and 13 of each hundred keep "th" whatever their last digit: 11 gives "11th" and 112
// "112th", while 21 gives "21st" and 102 "102nd".
std::string Ordinal(std::size_t n) {
  const char* suffix = "th";
  if (n % 100 < 11 || n % 100 > 13) {
    if (n % 10 == 1) suffix = "st";
    if (n % 10 == 2) suffix = "nd";
    if (n % 10 == 3) suffix = "rd";
  }
  return std::to_string(n) + suffix;
}

std::string DeviceList(const std::vector<serial::SerialDevice>& devices) {
  std::string list;
  for (const serial::SerialDevice& device : devices) {
    if (!list.empty()) list += ", ";
    list += device.path;
  }
  return list;
}

// Passes every call on, and tells the trace each byte and each failure.
class TracingPort final : public serial::SerialPort {
 public:
  TracingPort(std::unique_ptr<serial::SerialPort> port, SupportTrace& trace)
      : port_(std::move(port)), trace_(trace) {}
  // A port dropped without ClosePort is closed here and its closing traced; one already closed is
  // not closed a second time. The trace must still exist when the port goes.
  ~TracingPort() override {
    if (!closed_) ClosePort();
  }

  bool WriteByte(std::uint8_t byte) override { return Sent(port_->WriteByte(byte), byte, "write"); }
  bool TransmitByte(std::uint8_t byte) override {
    return Sent(port_->TransmitByte(byte), byte, "transmit");
  }
  bool FlushOutput() override { return Checked(port_->FlushOutput(), "drain"); }
  bool OutputAhead(std::chrono::nanoseconds& ahead) override {
    return Checked(port_->OutputAhead(ahead), "output queue");
  }
  void SetOutputStallLimit(std::optional<std::chrono::milliseconds> limit) override {
    port_->SetOutputStallLimit(limit);
  }
  bool ReadByteNoWait(std::uint8_t& byte, std::size_t& count) override {
    // A read that succeeds without a byte leaves no line, so polling an idle port does not fill
    // the trace. `byte` is looked at only when `count` says that there is one.
    if (!Checked(port_->ReadByteNoWait(byte, count), "read")) return false;
    if (count == 1) trace_.Received(byte);
    return true;
  }
  std::optional<bool> Pause(std::chrono::microseconds duration) override {
    return port_->Pause(duration);
  }
  WaitResult WaitForInput(std::chrono::microseconds timeout) override {
    const WaitResult result = port_->WaitForInput(timeout);
    if (result == WaitResult::Failed) trace_.Failed("wait for input", port_->LastError());
    return result;
  }
  void ClosePort() override {
    closed_ = true;
    port_->ClosePort();
    trace_.PortClosed();
  }
  OsError LastError() const override { return port_->LastError(); }

 private:
  // A byte is traced as sent only once the port has taken it; a refused one shows as a failure of
  // `operation` instead.
  bool Sent(bool ok, std::uint8_t byte, const char* operation) {
    if (ok) trace_.Sent(byte);
    return Checked(ok, operation);
  }
  bool Checked(bool ok, const char* operation) {
    // The error is fetched at once, before the caller can make another call on the port.
    if (!ok) trace_.Failed(operation, port_->LastError());
    return ok;
  }

  std::unique_ptr<serial::SerialPort> port_;
  SupportTrace& trace_;
  bool closed_ = false;
};

const char* OutcomeText(serial::OpenOutcome outcome) {
  switch (outcome) {
    case serial::OpenOutcome::Opened:
      return "opened";
    case serial::OpenOutcome::OpenFailed:
      return "could not be opened";
    case serial::OpenOutcome::ReadSettingsFailed:
      return "its settings could not be read";
    case serial::OpenOutcome::WriteSettingsFailed:
      return "the line settings could not be applied";
    case serial::OpenOutcome::SetTimeoutsFailed:
      return "its time-outs could not be set";
  }
  return "?";
}

}  // namespace

const DeviceCensus::Devices& DeviceCensus::Get() {
  // Ports on several threads may ask together: the first makes the three looks while the others
  // wait for it. Afterwards devices_ is only read, so the reference can be used without a lock. A
  // device plugged in later in the run does not appear.
  std::call_once(looked_, [this] {
    devices_.present = serial::DiscoverSerialDevices();
    devices_.consoles = serial::DiscoverConsoles();
    devices_.placeholders = serial::DiscoverPlaceholders();
  });
  return devices_;
}

std::string ExplainPortName(const std::string& name, DeviceCensus& census) {
  const auto number = serial::ParseComName(name);
  if (!number) {
    if (serial::IsNetworkPortName(name)) {
      if (auto resolution = serial::ResolveNetworkPortName(name)) {
        return resolution->device + ": " + resolution->description +
               " on the network, reached over TCP";
      }
      return "\"" + name + "\" is not a network port (rfc2217://HOST:PORT or socket://HOST:PORT)";
    }
    if (auto resolution = serial::ResolvePortName(name)) {
      return resolution->device + " is a device path, opened as given";
    }
    return "\"" + name + "\" is neither a COM name (COM1 to COM256) nor a device path";
  }
  const std::string com = serial::ComEntryText(*number);
  std::string explanation;
  const serial::ComLink link = serial::InspectComLink(*number);
  if (link.verdict == serial::LinkVerdict::Followed) {
    return com + " is the link in " + serial::RuntimePortsDir().string() + " to " + link.target +
           ", held by a program that is running (k4950-sim --register)";
  }
  if (link.verdict == serial::LinkVerdict::LookupFailed) {
    return com + " is refused: " + link.reason + "; it is never taken for another device";
  }
  // The link exists but is not followed. The reason is put first and the number still goes on to
  // the device list, so one line can tell both why the link was passed over and which device the
  // name means.
  if (link.verdict != serial::LinkVerdict::Absent) {
    explanation = "the link " + com + (link.target.empty() ? "" : " to " + link.target) +
                  " is not followed (" + link.reason + "); ";
  }
  // Asked for only here: a name settled above, as a network port, a path or a link, costs no
  // listing of the devices.
  const DeviceCensus::Devices& found = census.Get();
  const std::vector<serial::SerialDevice>& devices = found.present;
  const std::size_t n = static_cast<std::size_t>(*number);
  // COM numbers start at 1 and the list at 0. With three devices present COM2 takes devices[1],
  // and COM4 designates nothing.
  if (n <= devices.size()) {
    const serial::SerialDevice& device = devices[n - 1];
    explanation += com + " is the " + Ordinal(n) + " of the " + std::to_string(devices.size()) +
                   " serial devices present (" + DeviceList(devices) + "): " + device.path;
    if (!device.description.empty()) explanation += ", " + device.description;
  } else {
    explanation += com + " designates nothing: " + std::to_string(devices.size()) +
                   " serial devices present" +
                   (devices.empty() ? std::string() : " (" + DeviceList(devices) + ")");
  }
  // Added whether or not a device was found: what is left out takes no number, which may be why a
  // name falls on another device than the user expects.
  if (!found.consoles.empty()) {
    explanation += "; left out as the system console: " + DeviceList(found.consoles);
  }
  if (!found.placeholders.empty()) {
    explanation += "; left out with no UART behind them: " + DeviceList(found.placeholders);
  }
  return explanation;
}

serial::OpenResult TracingLink::OpenPort(const std::string& name, std::stop_token stop) {
  // Comes before the open, so that the explanation is in the trace even if the open takes long or
  // fails.
  trace_.Line("port: " + ExplainPortName(name, census_));
  serial::OpenResult result = link_.OpenPort(name, std::move(stop));
  if (result.outcome != serial::OpenOutcome::Opened) {
    trace_.Line("port: " + name + " " + OutcomeText(result.outcome) + " (error " +
                std::to_string(result.error.code) + "): " + result.error.text);
    return result;
  }
  trace_.Line("port: " + name + " opened");
  // The wrapper now owns the real port, and the caller closes both through it.
  result.port = std::make_unique<TracingPort>(std::move(result.port), trace_);
  return result;
}

std::unique_ptr<backup::BackupFile> TracingFileSystem::OpenForUpload(const std::string& name,
                                                                     OsError& error) {
  // Traced takes `error` by reference and reads it only in its body, when the open among the
  // arguments has already set it; the order in which the arguments are evaluated does not matter.
  return Traced("an upload", name, files_.OpenForUpload(name, error), error);
}

std::unique_ptr<backup::BackupFile> TracingFileSystem::OpenForDownload(const std::string& name,
                                                                       OsError& error) {
  return Traced("a download", name, files_.OpenForDownload(name, error), error);
}

std::unique_ptr<backup::BackupFile> TracingFileSystem::Traced(
    const char* purpose, const std::string& name, std::unique_ptr<backup::BackupFile> file,
    const OsError& error) {
  if (!file) {
    trace_.Line("file: " + name + " refused for " + purpose + " (error " +
                std::to_string(error.code) + "): " + error.text);
    return file;
  }
  std::string line = "file: " + name + " opened for " + purpose;
  // A size that cannot be had is left out of the line; the file still counts as opened.
  if (const auto size = file->Size()) line += ", " + std::to_string(*size) + " bytes";
  trace_.Line(line);
  return file;
}

}  // namespace k4950::cli
