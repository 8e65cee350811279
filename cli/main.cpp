// k4950: the transfer engine for terminals and scripts.
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "cli/cli_front_end.h"
#include "cli/interrupts.h"
#include "cli/ports_command.h"
#include "cli/support_trace.h"
#include "cli/tracing_link.h"
#include "serial/link_trace.h"
#include "serial/standard_descriptors.h"
#include "transfer/file_rules.h"
#include "transfer/progress.h"

namespace {

using k4950::TransferEnd;

constexpr int kExitComplete = 0;
constexpr int kExitSetup = 1;
constexpr int kExitUsage = 2;
constexpr int kExitTimeout = 3;
constexpr int kExitPort = 4;
constexpr int kExitFile = 5;
constexpr int kExitIo = 6;
constexpr int kExitStopped = 130;

constexpr std::string_view kUsage =
    "Usage:\n"
    "  k4950 upload   -p PORT -f FILE [options]\n"
    "  k4950 download -p PORT -f FILE [options]\n"
    "  k4950 ports [--json] [--watch]   list COM1.. mappings that resolve, with devices\n"
    "  k4950 --help | --version\n"
    "\n"
    "upload reads the instrument's configuration into FILE (a .k4950 backup);\n"
    "download sends FILE back. The instrument must be in its PC Configuration\n"
    "Backup Mode.\n"
    "\n"
    "Options of upload and download:\n"
    "  -p, --port PORT          COMn, COMn: or a device path such as /dev/ttyUSB0\n"
    "  -f, --file FILE          the backup; a relative name is taken in the current\n"
    "                           directory, and .k4950 is added or takes the place of\n"
    "                           another extension (the name used is then shown)\n"
    "      --sync-timeout SECONDS\n"
    "                           give up synchronising after SECONDS (default 20)\n"
    "      --data-timeout SECONDS\n"
    "                           upload only: give up once no data has come for\n"
    "                           SECONDS, as a read failure (status 6); without it\n"
    "                           the upload waits until stopped, and after 10 s\n"
    "                           without data a terminal says so\n"
    "  -q, --quiet              no reminder, no progress: only the result and errors\n"
    "  -v, --verbose            a timestamped trace on standard error for support:\n"
    "                           the device and why, the line settings, each probe\n"
    "                           and echo, the phases, byte counts, system errors\n"
    "  -h, --help               show this text\n"
    "  -V, --version            show the version\n"
    "SECONDS is a number from 0.001 to 86400. A value follows its option as\n"
    "'--port COM1', '--port=COM1', '-p COM1' or '-pCOM1'. On success standard\n"
    "output has the completion text, then the file and its size in bytes.\n"
    "\n"
    "Ctrl-C, SIGTERM and SIGHUP (the terminal closed) stop a transfer: the port\n"
    "is released and the file kept as a Stop leaves it. A signal ignored at the\n"
    "start (nohup) stays ignored. Progress that cannot be written (a closed\n"
    "pipe) never ends a transfer.\n"
    "\n"
    "Exit status: 0 complete, 2 usage, 3 synchronisation time-out, 4 port could\n"
    "not be opened or configured, 5 file name or file refused, 6 serial or file\n"
    "read/write failed, 130 stopped by Ctrl-C, SIGTERM or SIGHUP.\n"
    "\n"
    "An upload replaces FILE only once the whole configuration is on disk. If it\n"
    "ends early, FILE is unchanged and what arrived is kept in FILE.partial.\n";

// A usage error: one line that says what is wrong, and where to look.
int Usage(const std::string& problem) {
  std::fprintf(stderr, "k4950: %s\nTry 'k4950 --help' for more information.\n", problem.c_str());
  return kExitUsage;
}

int Help() {
  std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
  return kExitComplete;
}

int Version() {
  std::printf("k4950 %s\n", K4950_VERSION);
  return kExitComplete;
}

struct TransferArgs {
  bool upload = true;
  std::optional<std::string> port;
  std::optional<std::string> file;
  std::optional<std::chrono::milliseconds> syncTimeout;
  std::optional<std::chrono::milliseconds> dataTimeout;
  bool quiet = false;
  bool verbose = false;
};

// Seconds as a whole number of milliseconds, from 1 ms to a day; nothing
// else (no sign, no space, no unit, no "inf" or "nan").
std::optional<std::chrono::milliseconds> ParseSeconds(std::string_view text) {
  double seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (error != std::errc() || end != text.data() + text.size() || !(seconds > 0) ||
      seconds > 86400) {
    return std::nullopt;
  }
  const auto milliseconds = std::llround(seconds * 1000);
  if (milliseconds < 1) return std::nullopt;
  return std::chrono::milliseconds(milliseconds);
}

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
  std::snprintf(text, sizeof text, "%g s", static_cast<double>(duration->count()) / 1000);
  return text;
}

// The reminder on one line: what a terminal shows of the dialog's box.
std::string ReminderLine() {
  std::string line(k4950::kReminderCaption);
  line += ": ";
  for (char c : k4950::kReminderText) {
    if (c != '\r') line.push_back(c == '\n' ? ' ' : c);
  }
  line.push_back('\n');
  return line;
}

int RunTransfer(const TransferArgs& args) {
  const std::string& given = *args.file;
  std::string file = given;
  if (!file.empty() && !std::filesystem::path(file).is_absolute()) {
    std::error_code error;
    const auto absolute = std::filesystem::absolute(file, error);
    if (!error) file = absolute.string();
  }
#ifdef _WIN32
  // The name rule wants "X:\"; "C:/backups/a.k4950" means the same.
  file = std::filesystem::path(file).make_preferred().string();
#endif
  // The name the engine opens, so that the user can be told it before
  // anything happens; a name without a file in it is left for the engine to
  // refuse.
  const bool namesAFile = k4950::HasDirectoryForm(file, k4950::kNativePathStyle) &&
                          k4950::NamesAFile(file, k4950::kNativePathStyle);
  if (namesAFile) file = k4950::FinalFileName(file, k4950::kNativePathStyle);

  k4950::cli::InterruptWatcher interrupts;  // before any other thread starts
  std::optional<k4950::cli::SupportTrace> trace;
  if (args.verbose) trace.emplace(stderr);
  k4950::cli::CliSettings settings;
  settings.terminal = ::isatty(STDERR_FILENO) == 1;
  settings.quiet = args.quiet;
  settings.trace = trace ? &*trace : nullptr;
  if (namesAFile) settings.fileName = file;
  k4950::cli::CliFrontEnd frontEnd(stdout, stderr, settings);

  k4950::serial::LinkTrace linkTrace;
  if (trace) linkTrace = [&trace](const std::string& step) { trace->Line("link: " + step); };
  auto systemLink = k4950::serial::MakeSystemSerialLink(std::move(linkTrace));
  auto systemFiles = k4950::MakeSystemFileSystem();
  std::optional<k4950::cli::TracingLink> tracingLink;
  std::optional<k4950::cli::TracingFileSystem> tracingFiles;
  k4950::serial::SerialLink* link = systemLink.get();
  k4950::FileSystem* files = systemFiles.get();
  if (trace) {
    link = &tracingLink.emplace(*systemLink, *trace);
    files = &tracingFiles.emplace(*systemFiles, *trace);
  }
  k4950::TransferOptions options;
  if (args.syncTimeout) options.syncTimeout = *args.syncTimeout;
  options.dataTimeout = args.dataTimeout;
  k4950::CTransfer transfer(frontEnd, *link, *files, options);

  if (trace) {
    trace->Line(std::string("command: ") + (args.upload ? "upload" : "download") + ", port " +
                *args.port + ", file " + file + (file != given ? " (given as " + given + ")" : "") +
                ", sync time-out " + SecondsText(options.syncTimeout) + ", data time-out " +
                SecondsText(options.dataTimeout));
  }
  // What is printed is a report only: a failure to print it changes nothing.
  if (!args.quiet) {
    if (namesAFile && file != given) std::fprintf(stderr, "Backup file: %s\n", file.c_str());
    const std::string reminder = ReminderLine();
    std::fwrite(reminder.data(), 1, reminder.size(), stderr);
  }

  const TransferEnd end = frontEnd.Run(transfer, *args.port, args.upload, file, interrupts.Token());
  frontEnd.Finish();
  if (end == TransferEnd::PortTimeoutsFailed) {
    std::fprintf(stderr, "The port's time-outs could not be set.\n");
  } else if (end == TransferEnd::Stopped) {
    std::fprintf(stderr, "Stopped.\n");
    // Where what arrived is kept; a failure's message has said it already.
    if (const auto upload = transfer.LastUpload()) {
      std::fprintf(stderr, "%s\n", k4950::DescribeUploadOutcome(*upload).c_str());
    }
  }
  const int status = ExitStatus(end);
  if (trace) {
    trace->Line(std::string("end: ") + EndDescription(end) + ", exit status " +
                std::to_string(status));
  }
  return status;
}

// The options of upload and download: a short name where there is one, and
// a long one for every option.
enum LongOnly { kSyncTimeout = 1, kDataTimeout };
const option kTransferOptions[] = {{"port", required_argument, nullptr, 'p'},
                                   {"file", required_argument, nullptr, 'f'},
                                   {"sync-timeout", required_argument, nullptr, kSyncTimeout},
                                   {"data-timeout", required_argument, nullptr, kDataTimeout},
                                   {"quiet", no_argument, nullptr, 'q'},
                                   {"verbose", no_argument, nullptr, 'v'},
                                   {"help", no_argument, nullptr, 'h'},
                                   {"version", no_argument, nullptr, 'V'},
                                   {nullptr, 0, nullptr, 0}};
// Leading '+': options end at the first word that is not one; ':': a
// missing value is told apart from an unknown option.
constexpr const char* kTransferShortOptions = "+:p:f:qvhV";

// Whether `word` ("--quiet", "-q", "--port=COM1") is one of those options.
bool IsTransferOption(std::string_view word) {
  word = word.substr(0, word.find('='));
  if (word.size() == 2 && word[0] == '-' && word[1] != '-' && word[1] != ':' && word[1] != '+') {
    return std::string_view(kTransferShortOptions).find(word[1]) != std::string_view::npos;
  }
  for (const option& o : kTransferOptions) {
    if (o.name != nullptr && word.substr(0, 2) == "--" && word.substr(2) == o.name) return true;
  }
  return false;
}

std::optional<int> TakeSeconds(std::optional<std::chrono::milliseconds>& into,
                               const std::string& name) {
  if (into) return Usage(name + " is given more than once");
  into = ParseSeconds(optarg);
  if (!into) {
    return Usage(name + " needs a number of seconds from 0.001 to 86400, not '" +
                 std::string(optarg) + "'");
  }
  return std::nullopt;
}

// `argv[0]` is the command; the options follow it.
int ParseTransfer(bool upload, int argc, char** argv) {
  TransferArgs parsed;
  parsed.upload = upload;
  opterr = 0;  // the messages are our own
  for (;;) {
    const int at = optind;
    const int option = getopt_long(argc, argv, kTransferShortOptions, kTransferOptions, nullptr);
    if (option == -1) break;
    // The option as the user typed it: a long one without a value given
    // with "=", a short one alone even where it came in a group ("-qp").
    std::string word = argv[at];
    if (word.rfind("--", 0) == 0) {
      word = word.substr(0, word.find('='));
    } else if (option == ':' || option == '?') {
      word = std::string("-") + static_cast<char>(optopt);
    }
    std::optional<int> refused;
    switch (option) {
      case 'p':
        if (parsed.port) return Usage("--port is given more than once");
        if (*optarg == '\0') return Usage("--port needs a value");
        parsed.port = optarg;
        break;
      case 'f':
        if (parsed.file) return Usage("--file is given more than once");
        parsed.file = optarg;
        break;
      case kSyncTimeout:
        refused = TakeSeconds(parsed.syncTimeout, "--sync-timeout");
        break;
      case kDataTimeout:
        refused = TakeSeconds(parsed.dataTimeout, "--data-timeout");
        break;
      case 'q':
        parsed.quiet = true;
        break;
      case 'v':
        parsed.verbose = true;
        break;
      case 'h':
        return Help();
      case 'V':
        return Version();
      case ':':
        return Usage(word + " needs a value");
      default:  // '?'
        // A long option given a value it does not take keeps its own code.
        if (word.rfind("--", 0) == 0 && optopt != 0) return Usage(word + " takes no value");
        return Usage("unknown option '" + word + "'");
    }
    if (refused) return *refused;
  }
  if (optind < argc) return Usage("unexpected argument '" + std::string(argv[optind]) + "'");
  if (!parsed.port) return Usage("--port is required");
  if (!parsed.file) return Usage("--file is required");
  // A download only sends: there is no data to wait for.
  if (!upload && parsed.dataTimeout) return Usage("--data-timeout is for upload only");
  return RunTransfer(parsed);
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything is opened: a closed standard descriptor would otherwise
  // become the port or the backup file.
  if (!k4950::serial::EnsureStandardDescriptors()) {
    std::fprintf(stderr, "k4950: a closed standard descriptor could not be opened: %s\n",
                 std::strerror(errno));
    return kExitSetup;
  }
  k4950::cli::IgnoreBrokenPipes();

  if (argc < 2) return Usage("a command is required: upload, download or ports");
  const std::string_view command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") return Help();
  if (command == "--version" || command == "-V") return Version();
  if (command == "upload" || command == "download") {
    return ParseTransfer(command == "upload", argc - 1, argv + 1);
  }
  if (command == "ports") return k4950::cli::PortsMain(argc - 1, argv + 1);
  if (IsTransferOption(command)) {
    const std::string word(command.substr(0, command.find('=')));
    return Usage(word + " is an option of upload and download: give it after the command");
  }
  if (command.starts_with('-')) return Usage("unknown option '" + std::string(command) + "'");
  return Usage("unknown command '" + std::string(command) + "'");
}
