// k4950: the transfer engine for terminals and scripts.
#include <getopt.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/inspect_commands.h"
#include "cli/interrupts.h"
#include "cli/live_terminal.h"
#include "cli/port_set.h"
#include "cli/ports_command.h"
#include "cli/run_command.h"
#include "cli/transfer_common.h"
#include "cli/usage_text.h"
#include "os/program_text.h"
#include "os/standard_descriptors.h"

namespace {

using k4950::cli::Command;
using k4950::cli::kExitComplete;
using k4950::cli::kExitSetup;
using k4950::cli::TransferArgs;
using k4950::cli::Usage;

int Help() {
  const std::string usage = k4950::cli::MainUsage();
  k4950::os::WriteText(stdout, usage);
  return kExitComplete;
}

int Version() {
  k4950::os::Print(stdout, "k4950 %s\n", K4950_VERSION);
  return kExitComplete;
}

// Seconds as a whole number of milliseconds, from 1 ms to a day; nothing
// else (no sign, no space, no unit, no "inf" or "nan").
std::optional<std::chrono::milliseconds> ParseSeconds(std::string_view text) {
  double seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // Below a millisecond is refused, not rounded up to one.
  if (error != std::errc() || end != text.data() + text.size() || !(seconds >= 0.001) ||
      seconds > 86400) {
    return std::nullopt;
  }
  const auto milliseconds = std::llround(seconds * 1000);
  if (milliseconds < 1) return std::nullopt;
  return std::chrono::milliseconds(milliseconds);
}

// The options of upload and download: a short name where there is one, and
// a long one for every option.
enum LongOnly { kSyncTimeout = 1, kDataTimeout, kPorts, kJson };
const option kTransferOptions[] = {{"port", required_argument, nullptr, 'p'},
                                   {"ports", required_argument, nullptr, kPorts},
                                   {"file", required_argument, nullptr, 'f'},
                                   {"sync-timeout", required_argument, nullptr, kSyncTimeout},
                                   {"data-timeout", required_argument, nullptr, kDataTimeout},
                                   {"quiet", no_argument, nullptr, 'q'},
                                   {"verbose", no_argument, nullptr, 'v'},
                                   {"json", no_argument, nullptr, kJson},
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

template <typename UsageError>
std::optional<int> TakeSeconds(std::optional<std::chrono::milliseconds>& into,
                               const std::string& name, const UsageError& usage) {
  if (into) return usage(name + " is given more than once");
  into = ParseSeconds(optarg);
  if (!into) {
    return usage(name + " needs a number of seconds from 0.001 to 86400, not '" +
                 std::string(optarg) + "'");
  }
  return std::nullopt;
}

// `argv[0]` is the command; the options follow it.
int ParseTransfer(Command command, int argc, char** argv) {
  TransferArgs parsed;
  parsed.command = command;
  // With --json anywhere among the options, a usage error is a JSON document
  // too, whichever comes first.
  bool json = false;
  for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i) {
    json = json || std::string_view(argv[i]) == "--json";
  }
  const auto usage = [&](const std::string& problem) {
    return k4950::cli::TransferUsage(command, json, problem);
  };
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
        if (*optarg == '\0') return usage("--port needs a value");
        parsed.ports.push_back(optarg);
        break;
      case kPorts: {
        std::string problem;
        const auto range = k4950::cli::ExpandPortRange(optarg, problem);
        if (!range) return usage(problem);
        parsed.ports.insert(parsed.ports.end(), range->begin(), range->end());
        break;
      }
      case kJson:
        parsed.json = true;
        break;
      case 'f':
        if (parsed.file) return usage("--file is given more than once");
        parsed.file = optarg;
        break;
      case kSyncTimeout:
        refused = TakeSeconds(parsed.syncTimeout, "--sync-timeout", usage);
        break;
      case kDataTimeout:
        refused = TakeSeconds(parsed.dataTimeout, "--data-timeout", usage);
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
        return usage(word + " needs a value");
      default:  // '?'
        // A long option given a value it does not take keeps its own code.
        if (word.rfind("--", 0) == 0 && optopt != 0) return usage(word + " takes no value");
        return usage("unknown option '" + word + "'");
    }
    if (refused) return *refused;
  }
  if (optind < argc) return usage("unexpected argument '" + std::string(argv[optind]) + "'");
  if (parsed.ports.empty()) return usage("--port is required");
  if (!parsed.file) return usage("--file is required");
  return k4950::cli::RunCommand(parsed, k4950::cli::ErrorIsLiveTerminal());
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything is opened: a closed standard descriptor would otherwise
  // become the port or the backup file.
  if (!k4950::os::EnsureStandardDescriptors()) {
    k4950::os::Print(stderr, "k4950: a closed standard descriptor could not be opened: %s\n",
                     std::strerror(errno));
    return kExitSetup;
  }
  k4950::cli::IgnoreBrokenPipes();
  // The words as UTF-8, as every name inside the program is: on Windows from
  // the wide command line.
  std::vector<std::string> words = k4950::os::ProgramArguments(argc, argv);
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  argc = static_cast<int>(words.size());
  argv = pointers.data();

  if (argc < 2)
    return Usage("a command is required: upload, download, verify, info, compare or ports");
  const std::string_view command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") return Help();
  if (command == "--version" || command == "-V") return Version();
  if (command == "upload") return ParseTransfer(Command::Upload, argc - 1, argv + 1);
  if (command == "download") return ParseTransfer(Command::Download, argc - 1, argv + 1);
  if (command == "verify") return ParseTransfer(Command::Verify, argc - 1, argv + 1);
  if (command == "info") return k4950::cli::InfoMain(argc - 1, argv + 1);
  if (command == "compare") return k4950::cli::CompareMain(argc - 1, argv + 1);
  if (command == "ports") return k4950::cli::PortsMain(argc - 1, argv + 1);
  if (IsTransferOption(command)) {
    const std::string word(command.substr(0, command.find('=')));
    return Usage(word + " is an option of upload, download and verify: give it after the command");
  }
  if (command.starts_with('-')) return Usage("unknown option '" + std::string(command) + "'");
  return Usage("unknown command '" + std::string(command) + "'");
}
