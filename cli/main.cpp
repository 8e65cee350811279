// k4950: the transfer engine for terminals and scripts.
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/cli_front_end.h"
#include "cli/interrupts.h"
#include "cli/ports_command.h"
#include "transfer/progress.h"

namespace {

using k4950::RunEnd;

constexpr int kExitComplete = 0;
constexpr int kExitUsage = 2;
constexpr int kExitTimeout = 3;
constexpr int kExitPort = 4;
constexpr int kExitFile = 5;
constexpr int kExitIo = 6;
constexpr int kExitInterrupted = 130;

constexpr std::string_view kUsage =
    "Usage:\n"
    "  k4950 upload   --port PORT --file FILE [--sync-timeout SECONDS]\n"
    "  k4950 download --port PORT --file FILE [--sync-timeout SECONDS]\n"
    "  k4950 ports                      list COM1.. mappings that resolve, with devices\n"
    "  k4950 --help | --version\n"
    "\n"
    "upload reads the instrument's configuration into FILE (a .k4950 backup);\n"
    "download sends FILE back. PORT is COMn, COMn: or a device path such as\n"
    "/dev/ttyUSB0. The instrument must be in its PC Configuration Backup Mode.\n"
    "Synchronisation gives up after SECONDS (default 20).\n"
    "\n"
    "Exit status: 0 complete, 2 usage, 3 synchronisation time-out, 4 port could\n"
    "not be opened or configured, 5 file name or file refused, 6 serial or file\n"
    "read/write failed, 130 stopped by Ctrl-C.\n"
    "\n"
    "An upload replaces FILE only once the whole configuration is on disk. If it\n"
    "ends early, FILE is unchanged and what arrived is kept in FILE.partial.\n";

int Usage(const char* problem) {
  std::fprintf(stderr, "k4950: %s\n\n%.*s", problem, static_cast<int>(kUsage.size()),
               kUsage.data());
  return kExitUsage;
}

struct TransferArgs {
  bool upload = true;
  std::string port;
  std::optional<std::string> file;
  std::chrono::milliseconds syncTimeout{20000};
};

std::optional<std::chrono::milliseconds> ParseSeconds(std::string_view text) {
  double seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (error != std::errc() || end != text.data() + text.size() || !(seconds > 0) ||
      seconds > 86400) {
    return std::nullopt;
  }
  return std::chrono::milliseconds(static_cast<long long>(seconds * 1000 + 0.5));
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
      return kExitInterrupted;
  }
  return kExitIo;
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
  options.syncTimeout = args.syncTimeout;
  k4950::CTransfer transfer(frontEnd, *link, *files, options);

  std::fprintf(stderr, "%.*s: ", static_cast<int>(k4950::kReminderCaption.size()),
               k4950::kReminderCaption.data());
  for (char c : k4950::kReminderText) {
    if (c != '\r') std::fputc(c == '\n' ? ' ' : c, stderr);
  }
  std::fputc('\n', stderr);

  const RunEnd end = frontEnd.Run(transfer, args.port, args.upload, file, interrupts.Token());
  frontEnd.Finish();
  if (end == RunEnd::PortTimeoutsFailed) {
    std::fprintf(stderr, "The port's time-outs could not be set.\n");
  } else if (end == RunEnd::Interrupted) {
    std::fprintf(stderr, "Stopped.\n");
    // Where what arrived is kept; a failure's message has said it already.
    if (const auto upload = transfer.LastUpload()) {
      std::fprintf(stderr, "%s\n", k4950::DescribeUploadOutcome(*upload).c_str());
    }
  }
  return ExitStatus(end);
}

int ParseTransfer(bool upload, const std::vector<std::string_view>& args) {
  TransferArgs parsed;
  parsed.upload = upload;
  bool havePort = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    auto value = [&](std::string_view name) -> std::optional<std::string_view> {
      if (arg == name) {
        if (i + 1 >= args.size()) return std::nullopt;
        return args[++i];
      }
      if (arg.size() > name.size() + 1 && arg.substr(0, name.size()) == name &&
          arg[name.size()] == '=') {
        return arg.substr(name.size() + 1);
      }
      return std::nullopt;
    };
    if (arg == "--port" || arg.rfind("--port=", 0) == 0) {
      const auto v = value("--port");
      if (!v) return Usage("--port needs a value");
      parsed.port = std::string(*v);
      havePort = true;
    } else if (arg == "--file" || arg.rfind("--file=", 0) == 0) {
      const auto v = value("--file");
      if (!v) return Usage("--file needs a value");
      parsed.file = std::string(*v);
    } else if (arg == "--sync-timeout" || arg.rfind("--sync-timeout=", 0) == 0) {
      const auto v = value("--sync-timeout");
      const auto timeout = v ? ParseSeconds(*v) : std::nullopt;
      if (!timeout) return Usage("--sync-timeout needs a number of seconds greater than 0");
      parsed.syncTimeout = *timeout;
    } else {
      return Usage(("unknown argument: " + std::string(arg)).c_str());
    }
  }
  if (!havePort || parsed.port.empty()) return Usage("--port is required");
  if (!parsed.file) return Usage("--file is required");
  return RunTransfer(parsed);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty()) return Usage("a command is required");
  const std::string_view command = args.front();
  const std::vector<std::string_view> rest(args.begin() + 1, args.end());
  if (command == "--help" || command == "-h" || command == "help") {
    std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
    return kExitComplete;
  }
  if (command == "--version") {
    std::printf("k4950 %s\n", K4950_VERSION);
    return kExitComplete;
  }
  if (command == "upload" || command == "download") return ParseTransfer(command == "upload", rest);
  if (command == "ports") {
    if (!rest.empty()) return Usage("ports takes no arguments");
    return k4950::cli::RunPortsCommand(std::cout);
  }
  return Usage(("unknown command: " + std::string(command)).c_str());
}
