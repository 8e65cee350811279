#include "cli/run_command.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "cli/checked_backup.h"
#include "cli/cli_front_end.h"
#include "cli/file_names.h"
#include "cli/inspect_commands.h"
#include "cli/interrupts.h"
#include "cli/live_terminal.h"
#include "cli/open_file_room.h"
#include "cli/output_queue.h"
#include "cli/port_board.h"
#include "cli/port_runner.h"
#include "cli/port_set.h"
#include "cli/run_summary.h"
#include "cli/support_trace.h"
#include "cli/tracing_link.h"
#include "cli/transfer_job.h"
#include "os/display_name.h"
#include "os/path_text.h"
#include "os/program_text.h"
#include "res/resource.h"
#include "res/string_table.h"
#include "serial/network_names.h"
#include "serial/port_names.h"
#include "transfer/file_rules.h"

namespace k4950::cli {

namespace {

using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// What each port given designates as the run begins. On POSIX a COM name is
// resolved against the serial devices found once for the whole run, not once
// for each name: each finding lists sysfs, and 256 of them one after another
// held the start of a run on COM1-COM256 up for most of a second before any
// port was opened. (On Windows a COM name is its device, found by no list.)
DeviceOf DevicesOfPorts() {
  return [devices = std::optional<std::vector<serial::SerialDevice>>()](
             const std::string& port) mutable -> std::optional<std::string> {
#ifndef _WIN32
    if (const auto number = serial::ParseComName(port)) {
      if (!devices) devices = serial::DiscoverSerialDevices();
      if (auto resolution = serial::ResolveComPort(*number, *devices)) return resolution->device;
      return std::nullopt;
    }
#endif
    if (auto resolution = serial::ResolvePortName(port)) return resolution->device;
    return std::nullopt;
  };
}

}  // namespace

const char* CommandName(Command command) {
  switch (command) {
    case Command::Upload:
      return "upload";
    case Command::Download:
      return "download";
    case Command::Verify:
      return "verify";
  }
  return "?";
}

int TransferUsage(Command command, bool json, const std::string& problem) {
  const int status = Usage(problem);
  if (json) {
    os::WriteText(stdout, UsageJson(CommandName(command), problem));
    std::fflush(stdout);
  }
  return status;
}

namespace {

void PrintMessage(const Message& message) {
  const std::string detail = DetailText(message);
  Emit(stderr, OutputKind::Message, message.text + "\n" + (detail.empty() ? "" : detail + "\n"));
}

// A port whose file could not be had before the run: it ends at once, as its
// transfer would have (the reason is on standard error already).
PortResult FileRefused(const std::string& device) {
  PortResult result;
  result.status = kExitFile;
  result.result = ResultWord(TransferEnd::FileOpenFailed);
  result.device = device;
  result.message = "The file could not be read.";
  return result;
}

// Why the ports and the file name cannot make a run (a usage error), or
// nothing when they can.
std::optional<std::string> CheckPortsAndFile(Command command, const std::vector<GivenPort>& ports,
                                             const std::optional<FileNamePattern>& pattern,
                                             const std::string& problem) {
  for (const GivenPort& port : ports) {
    if (auto wrong = serial::PortNameProblem(port.text)) return wrong;
  }
  if (!pattern) return problem;
  using Field = FileNamePattern::Field;
  const bool upload = command == Command::Upload;
  if (upload && ports.size() > 1 && !pattern->Has(Field::Port) && !pattern->Has(Field::N)) {
    return "an upload on several ports needs {port} or {n} in --file, so that each port has a "
           "file of its own";
  }
  if (!upload && pattern->Has(Field::Date)) {
    return std::string("{date} is the time of this run: a ") + CommandName(command) +
           " reads a backup that exists already";
  }
  if (auto same = FindSamePort(ports)) return same;
  if (upload)
    return FindSharedFile(PortBackupNames(*pattern, ports, DateField(std::time(nullptr))), ports);
  return std::nullopt;
}

// One port alone, as the command line prints it: the engine's own front end
// on the terminal, and the end's words under its last line (a verify's
// finding on standard output).
class AlonePort final : public PortProgress {
 public:
  void Phase(const std::string&) override {}
  void Bytes(std::uint64_t, std::uint64_t) override {}
  void Message(const std::string& text, const std::string& detail, bool success) override {
    Print(success ? stdout : stderr, text, detail);
  }
  void Difference(const std::string& words, const std::string& view, bool) override {
    Print(stdout, words, view);
  }
  // A job that could not run never reached the front end that would have
  // said why.
  void Ended(const PortResult& result) override {
    if (result.status == kExitSetup) Print(stderr, result.message, "");
  }

 private:
  static void Print(std::FILE* stream, const std::string& text, const std::string& detail) {
    Emit(stream, OutputKind::Message, text + "\n" + (detail.empty() ? "" : detail + "\n"));
  }
};

// What a run is made of, once its command line has been read.
struct Run {
  Run(const TransferArgs& given, std::vector<GivenPort> givenPorts, const FileNamePattern& name)
      : args(given), command(given.command), ports(std::move(givenPorts)), pattern(name) {}

  const TransferArgs& args;
  Command command;
  std::vector<GivenPort> ports;
  const FileNamePattern& pattern;
  std::string date;
  bool alone = false;    // one port, no summary: printed as the command line always has
  bool oneFile = false;  // a download's or verify's one file for every port
  std::vector<BackupName> names;
  // The name as the user would know it: the one given, its placeholders
  // filled in for a port alone.
  std::string given;
  std::vector<std::unique_ptr<SupportTrace>> traces;
  Bytes checked;                // a download's one backup, checked
  std::vector<Bytes> compared;  // what each verify compares with
};

// Each port's file.
void FileNames(Run& run) {
  run.given = run.args.file.value_or("");
  if (!run.pattern.HasAny()) {
    run.names.assign(run.ports.size(), ResolveBackupName(run.given));
    return;
  }
  run.names = PortBackupNames(run.pattern, run.ports, run.date);
  if (run.alone) run.given = run.pattern.Expand({run.ports.front().fileField, run.date, 1});
}

// "Backup file: ..." where the file opened is not the one named: for a port
// alone, and for the one file of several ports.
//
// Where the extension rule replaced the typed extension ("b.txt" is read as
// "b.k4950"), or made the name of a file that exists another file's, a note
// says so even with --quiet: a script must not take one for the other.
void TellFileName(const Run& run) {
  if (!(run.alone || run.oneFile)) return;
  const BackupName& name = run.names.front();
  if (!name.namesAFile || name.file == run.given) return;
  const std::filesystem::path used = os::PathFromUtf8(name.file);
  const std::filesystem::path typed = os::PathFromUtf8(run.given);
  std::error_code error;
  const bool typedExists = std::filesystem::exists(typed, error);
  // Made whole, or given the extension it lacked: the name is the one meant.
  const bool meant =
      used.filename() == typed.filename() || (!typed.has_extension() && !typedExists);
  if (meant) {
    if (!run.args.quiet) {
      Emit(stderr, OutputKind::Message, "Backup file: " + os::DisplayName(name.file) + "\n");
    }
    return;
  }
  std::string note = "k4950: note: the backup file is " + os::DisplayName(name.file) + ", not " +
                     os::DisplayName(run.given) + (typedExists ? " (which exists)" : "") +
                     ": a backup's name ends in " + std::string(kBackupExtension) + "\n";
  if (typed.extension() == ".partial") {
    note +=
        "k4950: note: a .partial file is what an upload cut short kept, and is never sent to an "
        "instrument: look at it with 'k4950 info' and 'k4950 compare'\n";
  }
  Emit(stderr, OutputKind::Message, note);
}

// The trace's first line of a port: the command, the port and the file.
void TraceCommand(const Run& run, std::size_t i) {
  SupportTrace* trace = run.traces[i].get();
  if (!trace) return;
  TransferOptions options;
  if (run.args.syncTimeout) options.syncTimeout = *run.args.syncTimeout;
  options.dataTimeout = run.args.dataTimeout;
  const std::string& file = run.names[i].file;
  std::string line =
      std::string("command: ") + CommandName(run.command) + ", port " + run.ports[i].text;
  if (run.alone) {
    line += ", file " + file + (file != run.given ? " (given as " + run.given + ")" : "");
  } else {
    line += " (" + std::to_string(i + 1) + " of " + std::to_string(run.ports.size()) + "), file " +
            file;
  }
  line += ", sync time-out " + SecondsText(options.syncTimeout) + ", data time-out " +
          SecondsText(options.dataTimeout);
  if (run.alone && run.command == Command::Verify) line += "; nothing is written";
  trace->Line(line);
}

// --json: the document of a run whose one file was refused before any port
// was opened, each port with that refusal.
int FileRefusedFirst(const Run& run, int status, const std::string& why) {
  if (!run.args.json) return status;
  std::vector<std::string> labels;
  std::vector<PortResult> results;
  for (std::size_t i = 0; i < run.ports.size(); ++i) {
    labels.push_back(run.ports[i].label);
    PortResult result = FileRefused(run.ports[i].device);
    result.status = status;
    result.file = run.names[i].file;
    result.message = why;
    if (const auto facts = FactsOfFile(result.file)) {
      result.fileSize = facts->size;
      result.fileSha256 = facts->sha256;
    }
    results.push_back(std::move(result));
  }
  Emit(stdout, OutputKind::Message,
       SummaryJson(CommandName(run.command), status, labels, results, why));
  return status;
}

// The files read before the run: a download's one backup, checked once (a
// port alone leaves its file to the engine), and each verify's. Nothing, or
// the exit status when the run cannot go on.
std::optional<int> ReadFilesFirst(Run& run) {
  const std::size_t count = run.ports.size();
  if (run.command == Command::Download && run.oneFile && !run.alone) {
    CheckedBackup backup = CheckBackupOnce(*backup::MakeSystemFileSystem(), run.names.front());
    if (!backup.bytes) {
      PrintMessage(backup.refusal);
      const std::string detail = DetailText(backup.refusal);
      return FileRefusedFirst(run, ExitStatus(backup.end),
                              backup.refusal.text + (detail.empty() ? "" : "\n" + detail));
    }
    run.checked = std::move(backup.bytes);
  } else if (run.command == Command::Verify) {
    run.compared.resize(count);
    const bool once = run.oneFile || run.alone;
    for (std::size_t i = 0; i < count; ++i) {
      if (run.oneFile && i > 0) {
        run.compared[i] = run.compared[0];
        continue;
      }
      auto bytes = ReadBackupToVerify(run.names[i], once ? "" : run.ports[i].label + ": ");
      if (!bytes && once) {
        return FileRefusedFirst(run, kExitFile, std::string(LoadString(IDS_FILE_OPEN_FAILED)));
      }
      if (bytes) {
        run.compared[i] = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
      }
    }
    if (run.alone && run.traces.front()) {
      run.traces.front()->Line("file: " + run.names.front().file + " read, " +
                               std::to_string(run.compared.front()->size()) + " bytes");
    }
  }
  return std::nullopt;
}

// Each port's job; `frontEnd` makes the engine's front end of each.
std::vector<PortJob> JobList(const Run& run, const JobFrontEndMaker& frontEnd) {
  std::vector<PortJob> jobs;
  const auto census = std::make_shared<DeviceCensus>();
  for (std::size_t i = 0; i < run.ports.size(); ++i) {
    TransferJob job;
    job.upload = run.command == Command::Upload;
    job.port = run.ports[i].text;
    job.file = run.names[i].file;
    job.device = run.ports[i].device;
    if (run.args.syncTimeout) job.options.syncTimeout = *run.args.syncTimeout;
    job.options.dataTimeout = run.args.dataTimeout;
    if (serial::IsNetworkPortName(job.port)) {
      // The server and the network between add wake-ups and stalls of
      // their own to the echoes' way back.
      job.options.quietTime = std::max(job.options.quietTime, serial::kNetworkQuietTime);
      job.options.echoMargin = std::max(job.options.echoMargin, serial::kNetworkEchoMargin);
    }
    job.trace = run.traces[i].get();
    job.census = census;
    job.frontEnd = frontEnd;
    const Bytes compared = run.command == Command::Verify ? run.compared[i] : nullptr;
    const Bytes checked = run.checked;
    const Command command = run.command;
    jobs.push_back([job, compared, checked, command](PortProgress& progress, std::stop_token stop) {
      if (command == Command::Verify && !compared) return FileRefused(job.device);
      // Each port has its own link and file system: nothing of one port's
      // state is shared with another's, but for the devices its trace names.
      SystemLink link(job.trace, job.census);
      if (command == Command::Verify) {
        return RunVerifyJob(job, *compared, link.Link(), progress, stop);
      }
      std::unique_ptr<backup::FileSystem> files;
      if (checked) {
        files = std::make_unique<CheckedBackupFiles>(job.file, checked);
      } else {
        files = backup::MakeSystemFileSystem();
      }
      if (!job.trace) return RunTransferJob(job, link.Link(), *files, progress, stop);
      TracingFileSystem tracingFiles(*files, *job.trace);
      return RunTransferJob(job, link.Link(), tracingFiles, progress, stop);
    });
  }
  return jobs;
}

// A port alone: its job on the command line's own front end.
int RunAlone(const Run& run, bool terminal, std::stop_token stop) {
  CliSettings settings;
  settings.terminal = terminal;
  settings.quiet = run.args.quiet;
  settings.trace = run.traces.front().get();
  if (terminal) settings.columns = ErrorTerminalColumns;
  // The backup as it is opened, named with its size under the completion.
  if (run.names.front().namesAFile) settings.fileName = run.names.front().file;
  const JobFrontEndMaker frontEnd = [settings](PortProgress&, SupportTrace*) {
    return std::unique_ptr<JobFrontEnd>(std::make_unique<CliFrontEnd>(stdout, stderr, settings));
  };
  AlonePort port;
  const std::vector<PortResult> results = RunOnEveryPort(JobList(run, frontEnd), {&port}, stop);
  return results.front().status;
}

// Several ports, or a summary: the board while they run, then the summary.
int RunOnBoard(const Run& run, bool terminal, std::stop_token stop) {
  std::vector<std::string> labels;
  for (const GivenPort& port : run.ports) labels.push_back(port.label);
  BoardSettings boardSettings;
  boardSettings.live = terminal && !run.args.quiet && !run.args.verbose;
  boardSettings.quiet = run.args.quiet;
  if (terminal) boardSettings.columns = ErrorTerminalColumns;
  PortBoard board(stderr, labels, boardSettings);
  std::vector<PortResult> results =
      RunOnEveryPort(JobList(run, BoardFrontEnd), board.Ports(), stop);
  board.Finish();
  std::fflush(stderr);

  const int status = CombinedStatus(results);
  if (run.args.json) {
    // The backups as the run left them, for a script to check.
    for (PortResult& result : results) {
      if (const auto facts = FactsOfFile(result.file)) {
        result.fileSize = facts->size;
        result.fileSha256 = facts->sha256;
      }
    }
  }
  const std::string summary = run.args.json
                                  ? SummaryJson(CommandName(run.command), status, labels, results)
                                  : SummaryTable(labels, results);
  Emit(stdout, OutputKind::Message, summary);
  return status;
}

// The run could not begin (`why`): no port was opened. With --json the
// summary still says so, port by port.
int NoPortRan(const TransferArgs& args, const std::string& why) {
  os::Print(stderr, "k4950: %s\n", why.c_str());
  if (args.json) {
    std::vector<std::string> labels;
    std::vector<PortResult> results;
    for (const std::string& port : args.ports) {
      labels.push_back(ParsePort(port, {}).label);
      results.push_back(NotRun(why));
    }
    const std::string summary =
        SummaryJson(CommandName(args.command), kExitSetup, labels, results, why);
    os::WriteText(stdout, summary);
    std::fflush(stdout);
  }
  return kExitSetup;
}

// The run, once its command line has been read.
int RunParsed(const TransferArgs& args, bool terminal) {
  std::vector<GivenPort> ports;
  const DeviceOf deviceOf = DevicesOfPorts();
  for (const std::string& port : args.ports) ports.push_back(ParsePort(port, deviceOf));
  std::string problem;
  const auto pattern = FileNamePattern::Parse(args.file.value_or(""), problem);
  if (auto refused = CheckPortsAndFile(args.command, ports, pattern, problem)) {
    return TransferUsage(args.command, args.json, *refused);
  }

  if (auto refused = MakeOpenFileRoom(ports.size())) return NoPortRan(args, *refused);

  InterruptWatcher interrupts;  // before any other thread starts
  // From here on a reader that stops reading holds up no transfer.
  OutputQueue output;
  Run run(args, std::move(ports), *pattern);
  run.date = DateField(std::time(nullptr));
  run.alone = run.ports.size() == 1 && !args.json;
  // A download's or a verify's one file is read once, before any port is
  // opened; an upload's are the engine's to open.
  run.oneFile = args.command != Command::Upload && !pattern->HasAny();
  const std::size_t count = run.ports.size();
  run.traces.resize(count);
  FileNames(run);

  // A port alone traces from the start, and names its command first unless
  // it is to read its file first.
  if (args.verbose && run.alone) {
    run.traces.front() = std::make_unique<SupportTrace>(stderr);
    if (args.command != Command::Verify) TraceCommand(run, 0);
  }
  TellFileName(run);
  if (auto status = ReadFilesFirst(run)) return *status;
  for (std::size_t i = 0; i < count; ++i) {
    if (args.verbose && !run.alone) {
      run.traces[i] = std::make_unique<SupportTrace>(stderr, run.ports[i].label);
    }
    if (!run.alone || args.command == Command::Verify) TraceCommand(run, i);
  }
  if (!args.quiet) {
    // On a terminal, wrapped at its width; a pipe has it on one line.
    Emit(stderr, OutputKind::Message,
         terminal ? WrapWords(ReminderLine(), ErrorTerminalColumns()) : ReminderLine());
  }
  return run.alone ? RunAlone(run, terminal, interrupts.Token())
                   : RunOnBoard(run, terminal, interrupts.Token());
}

}  // namespace

// A thread the run itself needs (the signal watcher, the board) could not
// be started: no port ran, and the status is a run's that could not.
int RunCommand(const TransferArgs& args, bool terminal) {
  try {
    return RunParsed(args, terminal);
  } catch (const std::system_error& failure) {
    return NoPortRan(args, NoThreadMessage(failure));
  }
}

}  // namespace k4950::cli
