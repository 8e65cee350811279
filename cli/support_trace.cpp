/*
 * Writes a timed account of one port's transfer, following the phase it is in. Progress sets the
 * phase, and Sent and Received word each byte by it: singly while synchronising, as running totals
 * in the data phase. The public methods that write lines take one mutex, which also guards the
 * phase and the counts, and then call the Locked helpers, which expect it to be held.
 */
#include "cli/support_trace.h"
#include "os/program_text.h"

#include <ctime>

#include "cli/output_queue.h"

namespace k4950::cli {

namespace {

// The data phase's counts are traced at most this often.
constexpr std::chrono::seconds kCountsInterval{1};

}  // namespace

SupportTrace::SupportTrace(std::FILE* out, std::string port)
    : out_(out), prefix_(port.empty() ? std::string() : port + ": "), start_(Clock::now()) {
  const std::time_t now = std::time(nullptr);
  char date[64] = "";
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S %z", std::localtime(&now));
  Line(std::string("k4950 ") + K4950_VERSION + ", trace begun " + date);
}

// Printable ASCII is shown as a character too: 0x41 gives "0x41 'A'", while 0x0a gives "0x0a".
std::string SupportTrace::ByteText(std::uint8_t byte) {
  char text[16];
  if (byte >= 0x20 && byte < 0x7f) {
    std::snprintf(text, sizeof text, "0x%02x '%c'", byte, byte);
  } else {
    std::snprintf(text, sizeof text, "0x%02x", byte);
  }
  return text;
}

void SupportTrace::Line(std::string_view text) {
  std::lock_guard lock(mutex_);
  LineLocked(text);
}

void SupportTrace::LineLocked(std::string_view text) {
  const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
  // One write per line, so that lines from other threads never interleave.
  std::string line(16, '\0');
  // Cuts the buffer to the length written, without the terminator: 1.5 seconds gives "[    1.500]
  // ", 12 characters.
  line.resize(
      static_cast<std::size_t>(std::snprintf(line.data(), line.size(), "[%9.3f] ", seconds)));
  line.append(prefix_);
  line.append(text);
  line.push_back('\n');
  Emit(out_, OutputKind::Trace, line);
}

// Every text beginning with "Synchronising" becomes one name, so a changing tail starts no new
// phase. An empty text means ended, and other text is the data phase under its own name.
void SupportTrace::Progress(std::string_view text) {
  std::lock_guard lock(mutex_);
  Phase phase = Phase::Ended;
  std::string name = "ended";
  if (text.rfind("Synchronising", 0) == 0) {
    phase = Phase::Synchronising;
    name = "synchronising";
  } else if (!text.empty()) {
    phase = Phase::Data;
    name = std::string(text);
  }
  if (phase == phase_ && name == phaseText_) return;  // the animation's ticks
  // The closing totals go out before the line that names the next phase.
  if (phase_ == Phase::Data) CountsLocked(true);
  if (phase == Phase::Data) lastCounts_ = Clock::now();  // the first count a second in
  phase_ = phase;
  phaseText_ = name;
  LineLocked("phase: " + name);
}

void SupportTrace::Sent(std::uint8_t byte) {
  std::lock_guard lock(mutex_);
  switch (phase_) {
    case Phase::Synchronising:
      probe_ = byte;
      LineLocked("probe sent: " + ByteText(byte));
      break;
    case Phase::Data:
      // The first byte sent in the data phase is the command, which is named in full and left out
      // of the sent count.
      if (!commandSent_) {
        commandSent_ = true;
        LineLocked("command sent: " + ByteText(byte));
      } else {
        ++dataSent_;
        CountsLocked(false);
      }
      break;
    default:
      LineLocked("sent: " + ByteText(byte));
      break;
  }
}

void SupportTrace::Received(std::uint8_t byte) {
  std::lock_guard lock(mutex_);
  switch (phase_) {
    case Phase::Synchronising:
      // Negative until a probe is sent. Later bytes are compared with the latest probe alone, so a
      // late echo of an earlier, different one is traced as not an echo.
      if (probe_ < 0) {
        LineLocked("received before the first probe: " + ByteText(byte));
      } else if (byte == probe_) {
        LineLocked("echo received: " + ByteText(byte));
      } else {
        LineLocked("received, not an echo: " + ByteText(byte));
      }
      break;
    case Phase::Data:
      ++dataReceived_;
      CountsLocked(false);
      break;
    default:
      LineLocked("received: " + ByteText(byte));
      break;
  }
}

// Unless forced, a count within a second of the last is held back, and countsShown_ stays false to
// record that the trace lags behind the totals.
void SupportTrace::CountsLocked(bool force) {
  countsShown_ = false;
  const Clock::time_point now = Clock::now();
  if (!force && now - lastCounts_ < kCountsInterval) return;
  lastCounts_ = now;
  countsShown_ = true;
  LineLocked("data: " + std::to_string(dataReceived_) + (dataReceived_ == 1 ? " byte" : " bytes") +
             " received, " + std::to_string(dataSent_) + " sent after the command");
}

void SupportTrace::Failed(std::string_view operation, const os::OsError& error) {
  std::lock_guard lock(mutex_);
  LineLocked(std::string(operation) + " failed (error " + std::to_string(error.code) +
             "): " + error.text);
}

void SupportTrace::PortClosed() {
  std::lock_guard lock(mutex_);
  // Bytes held back since the last count would otherwise go untold; if the totals were just shown,
  // they are not repeated.
  if (phase_ == Phase::Data && !countsShown_) CountsLocked(true);
  LineLocked("port closed");
}

}  // namespace k4950::cli
