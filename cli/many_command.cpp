/*
 * Checks the ports and file name of a run, carries out one transfer per port, and reports them all
 * together. CheckPortsAndFile comes first: it turns problems into words, while RunOnManyPorts
 * parses the same name again and only returns a usage status if that fails. RunOnManyPorts
 * prepares labels, devices, names, settings and traces as parallel lists indexed by the port's
 * position, then hands one job per port to RunOnEveryPort. The jobs borrow those lists by
 * reference, so the lists must neither go away nor be resized until it returns.
 */
#include "cli/many_command.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "cli/checked_backup.h"
#include "cli/file_names.h"
#include "cli/inspect_commands.h"
#include "cli/interrupts.h"
#include "cli/many_ports.h"
#include "cli/port_board.h"
#include "cli/port_set.h"
#include "cli/run_summary.h"
#include "cli/support_trace.h"
#include "cli/tracing_link.h"
#include "cli/transfer_job.h"
#include "serial/port_names.h"

namespace k4950::cli {

namespace {

using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// Nothing when the name cannot be resolved. FindSamePort takes this function as its way of looking
// a port up; RunOnManyPorts turns the missing device into an empty string.
std::optional<std::string> DeviceOfPort(const std::string& port) {
  if (auto resolution = serial::ResolvePortName(port)) return resolution->device;
  return std::nullopt;
}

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

void PrintMessage(const Message& message) {
  std::fprintf(stderr, "%s\n", message.text.c_str());
  const std::string detail = DetailText(message);
  if (!detail.empty()) std::fprintf(stderr, "%s\n", detail.c_str());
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

}  // namespace

std::optional<std::string> CheckPortsAndFile(const TransferArgs& args) {
  std::string problem;
  const auto pattern = FileNamePattern::Parse(args.file.value_or(""), problem);
  if (!pattern) return problem;
  using Field = FileNamePattern::Field;
  const bool upload = args.command == Command::Upload;
  if (upload && args.ports.size() > 1 && !pattern->Has(Field::Port) && !pattern->Has(Field::N)) {
    return "an upload on several ports needs {port} or {n} in --file, so that each port has a "
           "file of its own";
  }
  if (!upload && pattern->Has(Field::Date)) {
    return std::string("{date} is the time of this run: a ") + CommandName(args.command) +
           " reads a backup that exists already";
  }
  if (auto same = FindSamePort(args.ports, DeviceOfPort)) return same;
  // Only an upload writes its files, so only there must the names differ: several downloads or
  // verifies may read the same backup. The names are compared after expansion, because a field in
  // the pattern does not by itself prove that two ports get different files.
  if (upload) {
    return FindSharedFile(PortBackupNames(*pattern, args.ports, DateField(std::time(nullptr))),
                          args.ports);
  }
  return std::nullopt;
}

std::string FileOfOnePort(const TransferArgs& args) {
  const std::string file = args.file.value_or("");
  std::string problem;
  const auto pattern = FileNamePattern::Parse(file, problem);
  // A name that does not parse or has no fields is returned as it was typed. Otherwise the single
  // port counts as number 1, so "backup-{n}.bin" becomes "backup-1.bin".
  if (!pattern || !pattern->HasAny() || args.ports.empty()) return file;
  return pattern->Expand({PortFileField(args.ports.front()), DateField(std::time(nullptr)), 1});
}

int RunOnManyPorts(const TransferArgs& args, bool terminal) {
  InterruptWatcher interrupts;  // before any other thread starts
  const std::string given = args.file.value_or("");
  std::string problem;
  const auto pattern = FileNamePattern::Parse(given, problem);
  if (!pattern) return kExitUsage;  // CheckPortsAndFile has said why
  // Read once, so that the names of one run all carry the same date even if the clock moves on
  // while they are built.
  const std::string date = DateField(std::time(nullptr));
  const std::size_t count = args.ports.size();
  const Command command = args.command;

  std::vector<std::string> labels;
  std::vector<std::string> devices;
  for (const std::string& port : args.ports) {
    labels.push_back(PortLabel(port));
    // A port that does not resolve still gets an entry, an empty one, so that the index keeps
    // matching args.ports.
    devices.push_back(DeviceOfPort(port).value_or(""));
  }

  // Each port's file. A download's or a verify's one file is read once,
  // before any port is opened; an upload's are the engine's to open.
  const bool oneFile = command != Command::Upload && !pattern->HasAny();
  std::vector<BackupName> names;
  if (oneFile) {
    const BackupName one = ResolveBackupName(given);
    // Said only when the resolved name is not the one typed, so that the user learns which file is
    // meant.
    if (!args.quiet && one.namesAFile && one.file != given) {
      std::fprintf(stderr, "Backup file: %s\n", one.file.c_str());
    }
    names.assign(count, one);
  } else {
    names = PortBackupNames(*pattern, args.ports, date);
  }
  // Shared and const: the jobs of several ports can hold the same bytes without copying or
  // changing them. It stays null for an upload, a verify, or a download whose name has fields.
  Bytes checked;                       // a download's one backup, checked
  std::vector<Bytes> compared(count);  // what each verify compares with
  if (command == Command::Download && oneFile) {
    CheckedBackup backup = CheckBackupOnce(*backup::MakeSystemFileSystem(), names.front());
    // One file serves every port here, so a refusal ends the whole run before a port is opened.
    if (!backup.bytes) {
      PrintMessage(backup.refusal);
      return ExitStatus(backup.end);
    }
    checked = std::move(backup.bytes);
  } else if (command == Command::Verify) {
    for (std::size_t i = 0; i < count; ++i) {
      // With one file and three ports the file is read once, and entries 1 and 2 point to the
      // bytes of entry 0.
      if (oneFile && i > 0) {
        compared[i] = compared[0];
        continue;
      }
      auto bytes = ReadBackupToVerify(names[i], oneFile ? "" : labels[i] + ": ");
      // Without the one file no port has anything to compare with. When each port has its own
      // file, a failed read leaves just that entry null: its job returns FileRefused and the other
      // ports go on.
      if (!bytes && oneFile) return kExitFile;
      if (bytes) compared[i] = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
    }
  }

  std::vector<std::unique_ptr<SupportTrace>> traces(count);
  std::vector<TransferJob> settings(count);
  for (std::size_t i = 0; i < count; ++i) {
    // The entry stays null without --verbose, and job.trace with it; code that uses the trace has
    // to test for that. The list owns the traces, the settings only point to them.
    if (args.verbose) traces[i] = std::make_unique<SupportTrace>(stderr, labels[i]);
    TransferJob& job = settings[i];
    job.upload = command == Command::Upload;
    job.port = args.ports[i];
    job.file = names[i].file;
    job.device = devices[i];
    // Assigned only when given, so that the default in the options survives; the data time-out is
    // handed on as an optional, unset or not.
    if (args.syncTimeout) job.options.syncTimeout = *args.syncTimeout;
    job.options.dataTimeout = args.dataTimeout;
    job.trace = traces[i].get();
    if (job.trace) {
      job.trace->Line(std::string("command: ") + CommandName(command) + ", port " + job.port +
                      " (" + std::to_string(i + 1) + " of " + std::to_string(count) + "), file " +
                      job.file + ", sync time-out " + SecondsText(job.options.syncTimeout) +
                      ", data time-out " + SecondsText(job.options.dataTimeout));
    }
  }
  if (!args.quiet) {
    const std::string reminder = ReminderLine();
    std::fwrite(reminder.data(), 1, reminder.size(), stderr);
    std::fflush(stderr);
  }

  std::vector<PortJob> jobs;
  for (std::size_t i = 0; i < count; ++i) {
    // The index is captured by value because the job runs after the loop has moved on; everything
    // else is captured by reference.
    jobs.push_back([&, i](PortProgress& progress, std::stop_token stop) {
      if (command == Command::Verify && !compared[i]) return FileRefused(devices[i]);
      // Each port has its own link and file system: nothing of one port's
      // state is shared with another's.
      SystemLink link(settings[i].trace);
      if (command == Command::Verify) {
        return RunVerifyJob(settings[i], *compared[i], link.Link(), progress, stop);
      }
      std::unique_ptr<backup::FileSystem> files;
      // A download that was checked up front gets the bytes already in memory, the same ones for
      // every port. Other transfers go to the system's files.
      if (checked) {
        files = std::make_unique<CheckedBackupFiles>(names[i].file, checked);
      } else {
        files = backup::MakeSystemFileSystem();
      }
      if (!settings[i].trace) {
        return RunTransferJob(settings[i], link.Link(), *files, progress, stop);
      }
      // Wraps the file system above by reference, so it is declared after it and destroyed before
      // it.
      TracingFileSystem tracingFiles(*files, *settings[i].trace);
      return RunTransferJob(settings[i], link.Link(), tracingFiles, progress, stop);
    });
  }

  BoardSettings boardSettings;
  // Trace lines go to standard error as well and would break up progress drawn in place, so
  // --verbose turns live drawing off, as --quiet does.
  boardSettings.live = terminal && !args.quiet && !args.verbose;
  boardSettings.quiet = args.quiet;
  PortBoard board(stderr, labels, boardSettings);
  const std::vector<PortResult> results = RunOnEveryPort(jobs, board.Ports(), interrupts.Token());
  // The board is finished and standard error flushed before the summary is written, so that on a
  // terminal showing both streams the summary comes last.
  board.Finish();
  std::fflush(stderr);

  // Worked out once, so that the status inside the JSON summary and the one the program exits with
  // are the same.
  const int status = CombinedStatus(results);
  const std::string summary = args.json ? SummaryJson(CommandName(command), status, labels, results)
                                        : SummaryTable(labels, results);
  std::fwrite(summary.data(), 1, summary.size(), stdout);
  std::fflush(stdout);
  return status;
}

}  // namespace k4950::cli
