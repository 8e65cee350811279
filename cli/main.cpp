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
#include "serial/standard_descriptors.h"
#include "transfer/progress.h"

namespace {

using k4950::RunEnd;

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
    "  k4950 upload   --port PORT --file FILE [--sync-timeout SECONDS]\n"
    "  k4950 download --port PORT --file FILE [--sync-timeout SECONDS]\n"
    "  k4950 ports [--json] [--watch]   list COM1.. mappings that resolve, with devices\n"
    "  k4950 --help | --version\n"
    "\n"
    "upload reads the instrument's configuration into FILE (a .k4950 backup);\n"
    "download sends FILE back. PORT is COMn, COMn: or a device path such as\n"
    "/dev/ttyUSB0. The instrument must be in its PC Configuration Backup Mode.\n"
    "Synchronisation gives up after SECONDS (default 20, at least 0.001).\n"
    "\n"
    "Ctrl-C, SIGTERM and SIGHUP (the terminal closed) stop a transfer: the port\n"
    "is released and the file kept as a Stop leaves it. A signal ignored at the\n"
    "start (nohup) stays ignored. Progress that cannot be written (a closed\n"
    "pipe) never ends a transfer.\n"
    "\n"
    "Exit status: 0 complete, 2 usage, 3 synchronisation time-out, 4 port could\n"
    "not be opened or configured, 5 file name or file refused, 6 serial or file\n"
    "read/write failed, 130 stopped by Ctrl-C, SIGTERM or SIGHUP.\n";

// A usage error: one line that says what is wrong, and where to look.
int Usage(const std::string& problem) {
  std::fprintf(stderr, "k4950: %s\nTry 'k4950 --help' for more information.\n", problem.c_str());
  return kExitUsage;
}

int Help() {
  std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
  return kExitComplete;
}

struct TransferArgs {
  bool upload = true;
  std::optional<std::string> port;
  std::optional<std::string> file;
  std::optional<std::chrono::milliseconds> syncTimeout;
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

int ExitStatus(RunEnd end) {
  switch (end) {
    case RunEnd::Completed:
      return kExitComplete;
    case RunEnd::TimedOut:
      return kExitTimeout;
    case RunEnd::PortOpenFailed:
    case RunEnd::PortSettingsFailed:
    case RunEnd::PortTimeoutsFailed:
      return kExitPort;
    case RunEnd::NeedDirectory:
    case RunEnd::FileOpenFailed:
    case RunEnd::NotABackup:
      return kExitFile;
    case RunEnd::WriteFailed:
    case RunEnd::ReadFailed:
      return kExitIo;
    case RunEnd::Interrupted:
      return kExitStopped;
  }
  return kExitIo;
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
  std::string file = *args.file;
  if (!file.empty() && !std::filesystem::path(file).is_absolute()) {
    std::error_code error;
    const auto absolute = std::filesystem::absolute(file, error);
    if (!error) file = absolute.string();
  }
#ifdef _WIN32
  // The name rule wants "X:\"; "C:/backups/a.k4950" means the same.
  file = std::filesystem::path(file).make_preferred().string();
#endif

  k4950::cli::InterruptWatcher interrupts;  // before any other thread starts
  k4950::cli::CliFrontEnd frontEnd(stdout, stderr, ::isatty(STDERR_FILENO) == 1);
  auto link = k4950::serial::MakeSystemSerialLink();
  auto files = k4950::MakeSystemFileSystem();
  k4950::TransferOptions options;
  if (args.syncTimeout) options.syncTimeout = *args.syncTimeout;
  k4950::CTransfer transfer(frontEnd, *link, *files, options);

  // What is printed is a report only: a failure to print it changes nothing.
  const std::string reminder = ReminderLine();
  std::fwrite(reminder.data(), 1, reminder.size(), stderr);

  const RunEnd end = frontEnd.Run(transfer, *args.port, args.upload, file, interrupts.Token());
  frontEnd.Finish();
  if (end == RunEnd::PortTimeoutsFailed) {
    std::fprintf(stderr, "The port's time-outs could not be set.\n");
  } else if (end == RunEnd::Interrupted) {
    std::fprintf(stderr, "Stopped.\n");
  }
  return ExitStatus(end);
}

// `argv[0]` is the command; the options follow it.
int ParseTransfer(bool upload, int argc, char** argv) {
  enum Option { kPort = 1, kFile, kSyncTimeout, kHelp };
  static const option kOptions[] = {{"port", required_argument, nullptr, kPort},
                                    {"file", required_argument, nullptr, kFile},
                                    {"sync-timeout", required_argument, nullptr, kSyncTimeout},
                                    {"help", no_argument, nullptr, kHelp},
                                    {nullptr, 0, nullptr, 0}};
  TransferArgs parsed;
  parsed.upload = upload;
  // The messages are our own; options end at the first word that is not one.
  opterr = 0;
  for (;;) {
    const int at = optind;
    const int option = getopt_long(argc, argv, "+:h", kOptions, nullptr);
    if (option == -1) break;
    // The option as the user typed it, without a value given with "=".
    std::string word = argv[at];
    word = word.substr(0, word.find('='));
    switch (option) {
      case kPort:
        if (parsed.port) return Usage("--port is given more than once");
        if (*optarg == '\0') return Usage("--port needs a value");
        parsed.port = optarg;
        break;
      case kFile:
        if (parsed.file) return Usage("--file is given more than once");
        parsed.file = optarg;
        break;
      case kSyncTimeout:
        if (parsed.syncTimeout) return Usage("--sync-timeout is given more than once");
        parsed.syncTimeout = ParseSeconds(optarg);
        if (!parsed.syncTimeout) {
          return Usage("--sync-timeout needs a number of seconds from 0.001 to 86400, not '" +
                       std::string(optarg) + "'");
        }
        break;
      case 'h':
      case kHelp:
        return Help();
      case ':':
        return Usage(word + " needs a value");
      default:  // '?'
        if (optopt > kHelp) {
          return Usage("unknown option '-" + std::string(1, static_cast<char>(optopt)) + "'");
        }
        if (optopt != 0) return Usage(word + " takes no value");
        return Usage("unknown option '" + word + "'");
    }
  }
  if (optind < argc) return Usage("unexpected argument '" + std::string(argv[optind]) + "'");
  if (!parsed.port) return Usage("--port is required");
  if (!parsed.file) return Usage("--file is required");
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
  if (command == "--version") {
    std::printf("k4950 %s\n", K4950_VERSION);
    return kExitComplete;
  }
  if (command == "upload" || command == "download") {
    return ParseTransfer(command == "upload", argc - 1, argv + 1);
  }
  if (command == "ports") return k4950::cli::PortsMain(argc - 1, argv + 1);
  if (command.starts_with('-')) return Usage("unknown option '" + std::string(command) + "'");
  return Usage("unknown command '" + std::string(command) + "'");
}
