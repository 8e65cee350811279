// What the commands of k4950 share: the exit statuses, the one-line usage
// error, and for the commands that talk to an instrument (upload, download,
// verify) the backup's name as it is opened, the reminder and the system's
// link, traced with --verbose.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/support_trace.h"
#include "cli/tracing_link.h"
#include "transfer/headless_front_end.h"

namespace k4950::cli {

inline constexpr int kExitComplete = 0;
inline constexpr int kExitSetup = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitTimeout = 3;
inline constexpr int kExitPort = 4;
inline constexpr int kExitFile = 5;
inline constexpr int kExitIo = 6;
inline constexpr int kExitDiffers = 7;  // verify and compare: not the same bytes
inline constexpr int kExitStopped = 130;

// The commands that talk to an instrument, and their command line.
enum class Command { Upload, Download, Verify };
struct TransferArgs {
  Command command = Command::Upload;
  std::vector<std::string> ports;  // -p and --ports, in the order given
  std::optional<std::string> file;
  std::optional<std::chrono::milliseconds> syncTimeout;
  std::optional<std::chrono::milliseconds> dataTimeout;
  bool quiet = false;
  bool verbose = false;
  bool json = false;  // the run's summary as JSON
};

// A usage error: one line that says what is wrong, and where to look.
// Returns kExitUsage.
int Usage(const std::string& problem);

int ExitStatus(TransferEnd end);
// How a run ended, in words for the trace.
const char* EndDescription(TransferEnd end);

// "2.5 s", or "none".
std::string SecondsText(std::optional<std::chrono::milliseconds> duration);

// A live line of a terminal `columns` wide: one column short of it, so that
// the cursor stays on the line, and never cut inside a UTF-8 character.
// Terminals narrower than 20 columns are taken as 20; 0 (not known) as 80.
std::string CutToWidth(std::string line, std::size_t columns);

// `text` wrapped at spaces to lines of at most `columns` - 1 characters
// (a word longer than that stands alone on its line); each line of `text`
// is wrapped on its own. 0 leaves it as it is: a pipe has one line an event.
std::string WrapWords(const std::string& text, std::size_t columns);

// The data's rate in bytes a second, once it tells something: after half a
// second of data and at a byte a second or more. A transfer of a moment has
// none (it would read "0 bytes/s", or some figure of the timer's grain).
std::optional<double> ShownRate(std::uint64_t bytes, double seconds);

// The reminder on one line: what a terminal shows of the dialog's box.
std::string ReminderLine();

// FILE as the engine opens it: absolute (a relative name is taken in the
// current directory), with ".k4950" as its extension. A name that does not
// name a file is left as it is, for the engine to refuse.
struct BackupName {
  std::string file;
  bool namesAFile = false;
};
BackupName ResolveBackupName(const std::string& given);

// The machine's serial link, with every step traced when there is a trace;
// the trace explains the port's name from `census`, shared by the ports of
// a run (a census of its own where there is none).
class SystemLink {
 public:
  explicit SystemLink(SupportTrace* trace, std::shared_ptr<DeviceCensus> census = nullptr);
  serial::SerialLink& Link() { return tracing_ ? *tracing_ : *system_; }

 private:
  std::unique_ptr<serial::SerialLink> system_;
  std::shared_ptr<DeviceCensus> census_;
  std::optional<TracingLink> tracing_;
};

}  // namespace k4950::cli
