/*
 * Holds the pieces the commands have in common: ends of a transfer turned into statuses and words,
 * text fitted to a terminal, a typed file name made into the one to open, and the choice between a
 * plain and a traced link. The fitting functions share one usable width and count characters by
 * passing over UTF-8 continuation bytes. A file name is checked as typed, made absolute, checked
 * again and only then given its final form.
 */
#include "cli/transfer_common.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "os/path_text.h"
#include "os/program_text.h"
#include "serial/link_trace.h"
#include "serial/system_link.h"
#include "transfer/file_rules.h"
#include "transfer/progress.h"

namespace k4950::cli {

int Usage(const std::string& problem) {
  os::Print(stderr, "k4950: %s\nTry 'k4950 --help' for more information.\n", problem.c_str());
  return kExitUsage;
}

// Ends of one kind share a status: three for the port, three for the file, two for reading and
// writing. No end gives kExitDiffers, which the verify job sets from its comparison. A value
// outside the enumerators counts as an I/O failure, so it cannot pass for success.
int ExitStatus(TransferEnd end) {
  switch (end) {
    case TransferEnd::Completed:
      return kExitComplete;
    case TransferEnd::TimedOut:
      return kExitTimeout;
    case TransferEnd::PortOpenFailed:
    case TransferEnd::PortSettingsFailed:
    case TransferEnd::PortTimeoutsFailed:
      return kExitPort;
    case TransferEnd::NeedDirectory:
    case TransferEnd::FileOpenFailed:
    case TransferEnd::NotABackup:
      return kExitFile;
    case TransferEnd::WriteFailed:
    case TransferEnd::ReadFailed:
      return kExitIo;
    case TransferEnd::Stopped:
      return kExitStopped;
  }
  return kExitIo;
}

const char* EndDescription(TransferEnd end) {
  switch (end) {
    case TransferEnd::Completed:
      return "completed";
    case TransferEnd::PortOpenFailed:
      return "the port could not be opened";
    case TransferEnd::PortSettingsFailed:
      return "the port's settings failed";
    case TransferEnd::PortTimeoutsFailed:
      return "the port's time-outs could not be set";
    case TransferEnd::NeedDirectory:
      return "the file name has no folder";
    case TransferEnd::FileOpenFailed:
      return "the file could not be opened";
    case TransferEnd::NotABackup:
      return "the file is not a backup";
    case TransferEnd::WriteFailed:
      return "a write failed";
    case TransferEnd::ReadFailed:
      return "a read failed";
    case TransferEnd::TimedOut:
      return "synchronisation timed out";
    case TransferEnd::Stopped:
      return "stopped";
  }
  return "?";
}

std::string SecondsText(std::optional<std::chrono::milliseconds> duration) {
  if (!duration) return "none";
  char text[32];
  // "%g" drops trailing zeros: 2500 ms reads "2.5 s" and 3000 ms "3 s".
  std::snprintf(text, sizeof text, "%g s", static_cast<double>(duration->count()) / 1000);
  return text;
}

namespace {

// The unknown width is replaced before the lower limit applies: 0 gives 79, 10 gives 19 and 100
// gives 99.
std::size_t UsableWidth(std::size_t columns) {
  constexpr std::size_t kNarrowest = 20;
  constexpr std::size_t kUnknown = 80;
  if (columns == 0) columns = kUnknown;
  return std::max(columns, kNarrowest) - 1;
}

// Characters, not bytes: a UTF-8 continuation byte adds none.
std::size_t Characters(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

}  // namespace

std::string CutToWidth(std::string line, std::size_t columns) {
  const std::size_t width = UsableWidth(columns);
  std::size_t characters = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
    // `i` is at the first byte of the first character too many, so the cut leaves whole
    // characters: at 20 columns a line of 25 is cut before its 20th and keeps 19.
    if (++characters > width) {
      line.resize(i);
      break;
    }
  }
  return line;
}

std::string WrapWords(const std::string& text, std::size_t columns) {
  if (columns == 0) return text;
  const std::size_t width = UsableWidth(columns);
  std::string wrapped;
  std::size_t from = 0;
  // `from` may equal the size: after a final line break one more round handles the empty last line
  // and stops, so "a\n" comes back as "a\n".
  while (from <= text.size()) {
    const std::size_t end = std::min(text.find('\n', from), text.size());
    std::string_view line(text.data() + from, end - from);
    std::size_t used = 0;
    bool first = true;
    while (!line.empty()) {
      const std::size_t space = line.find(' ');
      // Two spaces in a row give an empty word, which still brings its own space: an indent or a
      // double space survives unless the line is broken there.
      const std::string_view word = line.substr(0, space);
      const std::size_t length = Characters(word);
      // The 1 is the space before the word. At 20 columns, with 12 characters used, a word of 6
      // makes 19 and stays, while one of 7 goes to the next line. `first` lets an overlong word
      // stand without an empty line before it.
      if (!first && used + 1 + length > width) {
        wrapped += '\n';
        used = 0;
        first = true;
      }
      if (!first) {
        wrapped += ' ';
        ++used;
      }
      wrapped += word;
      used += length;
      first = false;
      // Must come before the step forward: npos + 1 wraps to 0, nothing would be removed and the
      // loop would not end.
      if (space == std::string_view::npos) break;
      line.remove_prefix(space + 1);
    }
    if (end == text.size()) break;
    wrapped += '\n';
    from = end + 1;
  }
  return wrapped;
}

std::optional<double> ShownRate(std::uint64_t bytes, double seconds) {
  constexpr double kShortest = 0.5;
  // Put as a negation so that a duration that is not a number is turned down too.
  if (!(seconds >= kShortest)) return std::nullopt;
  const double rate = static_cast<double>(bytes) / seconds;
  if (rate < 0.5) return std::nullopt;  // "%.0f" would make it 0
  return rate;
}

std::string ReminderLine() {
  std::string line(kReminderCaption);
  line += ": ";
  for (char c : kReminderText) {
    // A "\r\n" becomes one space, not two, and the only line break is the one added at the end.
    if (c != '\r') line.push_back(c == '\n' ? ' ' : c);
  }
  line.push_back('\n');
  return line;
}

namespace {

// `given` made absolute in the current folder, its last part kept as typed:
// the system would fold "sub\.." into the folder above and "CON" into its
// device, while the name rules must see what the user typed.
std::string InCurrentFolder(const std::string& given) {
  // HasDirectoryForm too: std::filesystem does not take Windows' extended
  // "\\?\C:\..." for an absolute name.
  if (given.empty() || HasDirectoryForm(given, kNativePathStyle) ||
      os::PathFromUtf8(given).is_absolute()) {
    return given;
  }
  const std::size_t separator =
      given.find_last_of(kNativePathStyle == PathStyle::Windows ? "\\/" : "/");
  std::string folder = separator == std::string::npos ? "" : given.substr(0, separator + 1);
  // "C:name": the name in drive C's current folder.
  if (kNativePathStyle == PathStyle::Windows && folder.empty() && given.size() >= 2 &&
      given[1] == ':') {
    folder = given.substr(0, 2);
  }
  std::error_code error;
  const std::filesystem::path absolute =
      folder.empty() ? std::filesystem::current_path(error)
                     : std::filesystem::absolute(os::PathFromUtf8(folder), error);
  // Without a current folder the name goes back as typed, for ResolveBackupName to judge its
  // directory form.
  if (error) return given;
  std::string name = os::Utf8FromPath(absolute);
  const char separatorChar = static_cast<char>(std::filesystem::path::preferred_separator);
  if (!name.empty() && name.back() != '/' && name.back() != separatorChar) name += separatorChar;
  // Only the folder was resolved; the rest is appended untouched. In /data, "sub/a" gives the
  // folder "/data/sub/" and then "a".
  return name + given.substr(folder.size());
}

}  // namespace

BackupName ResolveBackupName(const std::string& given) {
  // "." or ".." as the last part is refused as typed, before the name is
  // made absolute.
  if (!NamesAFile(given, kNativePathStyle)) return BackupName{given, false};
  std::string file = InCurrentFolder(given);
#ifdef _WIN32
  // The name rule wants "X:\"; "C:/backups/a.k4950" means the same.
  file = os::Utf8FromPath(os::PathFromUtf8(file).make_preferred());
#endif
  // The first check saw the typed name alone; this one sees the full path, and only a name that
  // passes both tests gets its final form.
  const bool namesAFile =
      HasDirectoryForm(file, kNativePathStyle) && NamesAFile(file, kNativePathStyle);
  if (namesAFile) file = FinalFileName(file, kNativePathStyle);
  return BackupName{file, namesAFile};
}

SystemLink::SystemLink(SupportTrace* trace, std::shared_ptr<DeviceCensus> census)
    : census_(std::move(census)) {
  serial::LinkTrace linkTrace;
  // The callback keeps the bare pointer, so the trace must outlive the link.
  if (trace) linkTrace = [trace](const std::string& step) { trace->Line("link: " + step); };
  system_ = serial::MakeSystemSerialLink(std::move(linkTrace));
  if (!trace) return;
  if (!census_) census_ = std::make_shared<DeviceCensus>();
  // Refers to what system_ and census_ own. Being declared after them, tracing_ is destroyed
  // before either. Without a trace it stays empty and Link() gives the system's link.
  tracing_.emplace(*system_, *trace, *census_);
}

}  // namespace k4950::cli
