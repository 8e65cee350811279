#include "cli/many_command.h"

#include <cstdio>
#include <ctime>
#include <memory>

#include "cli/checked_backup.h"
#include "cli/cli_front_end.h"
#include "cli/exit_status.h"
#include "cli/file_names.h"
#include "cli/interrupts.h"
#include "cli/many_ports.h"
#include "cli/port_board.h"
#include "cli/port_set.h"
#include "cli/run_summary.h"
#include "cli/support_trace.h"
#include "cli/tracing_link.h"
#include "cli/transfer_job.h"
#include "serial/link_trace.h"
#include "serial/port_names.h"

namespace k4950::cli {

namespace {

std::optional<std::string> DeviceOfPort(const std::string& port) {
  if (auto resolution = serial::ResolvePortName(port)) return resolution->device;
  return std::nullopt;
}

// A download with no placeholder sends one file to every port.
bool SendsOneFile(const ManyPortsArgs& args, const FileNamePattern& pattern) {
  return !args.upload && !pattern.HasAny();
}

void PrintMessage(const Message& message) {
  std::fprintf(stderr, "%s\n", message.text.c_str());
  const std::string detail = DetailText(message);
  if (!detail.empty()) std::fprintf(stderr, "%s\n", detail.c_str());
}

}  // namespace

std::optional<std::string> CheckPortsAndFile(const ManyPortsArgs& args) {
  std::string problem;
  const auto pattern = FileNamePattern::Parse(args.file, problem);
  if (!pattern) return problem;
  using Field = FileNamePattern::Field;
  if (args.upload && args.ports.size() > 1 && !pattern->Has(Field::Port) &&
      !pattern->Has(Field::N)) {
    return "an upload on several ports needs {port} or {n} in --file, so that each port has a "
           "file of its own";
  }
  if (!args.upload && pattern->Has(Field::Date)) {
    return "{date} is the time of this run: a download sends a backup that exists already";
  }
  if (auto same = FindSamePort(args.ports, DeviceOfPort)) return same;
  if (args.upload) {
    return FindSharedFile(PortBackupNames(*pattern, args.ports, DateField(std::time(nullptr))),
                          args.ports);
  }
  return std::nullopt;
}

std::string FileOfOnePort(const ManyPortsArgs& args) {
  std::string problem;
  const auto pattern = FileNamePattern::Parse(args.file, problem);
  if (!pattern || !pattern->HasAny() || args.ports.empty()) return args.file;
  return pattern->Expand({PortFileField(args.ports.front()), DateField(std::time(nullptr)), 1});
}

int RunOnManyPorts(const ManyPortsArgs& args) {
  InterruptWatcher interrupts;  // before any other thread starts
  std::string problem;
  const auto pattern = FileNamePattern::Parse(args.file, problem);
  if (!pattern) return kExitUsage;  // CheckPortsAndFile has said why
  const std::string date = DateField(std::time(nullptr));
  const std::size_t count = args.ports.size();

  std::vector<std::string> labels;
  std::vector<std::string> devices;
  for (const std::string& port : args.ports) {
    labels.push_back(PortLabel(port));
    devices.push_back(DeviceOfPort(port).value_or(""));
  }
  std::vector<BackupName> names;
  CheckedBackup checked;
  if (SendsOneFile(args, *pattern)) {
    const BackupName one = ResolveBackupName(args.file);
    if (!args.quiet && one.namesAFile && one.name != args.file) {
      std::fprintf(stderr, "Backup file: %s\n", one.name.c_str());
    }
    checked = CheckBackupOnce(*MakeSystemFileSystem(), one);
    if (!checked.bytes) {
      PrintMessage(checked.refusal);
      return ExitStatus(checked.end);
    }
    names.assign(count, one);
  } else {
    names = PortBackupNames(*pattern, args.ports, date);
  }

  std::vector<std::unique_ptr<SupportTrace>> traces(count);
  std::vector<TransferJob> settings(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (args.verbose) traces[i] = std::make_unique<SupportTrace>(stderr, labels[i]);
    TransferJob& job = settings[i];
    job.upload = args.upload;
    job.port = args.ports[i];
    job.file = names[i].name;
    job.device = devices[i];
    if (args.syncTimeout) job.options.syncTimeout = *args.syncTimeout;
    job.options.dataTimeout = args.dataTimeout;
    job.trace = traces[i].get();
    if (job.trace) {
      job.trace->Line(std::string("command: ") + (args.upload ? "upload" : "download") + ", port " +
                      job.port + " (" + std::to_string(i + 1) + " of " + std::to_string(count) +
                      "), file " + job.file + ", sync time-out " +
                      SupportTrace::SecondsText(job.options.syncTimeout) + ", data time-out " +
                      SupportTrace::SecondsText(job.options.dataTimeout));
    }
  }
  if (!args.quiet) {
    const std::string reminder = ReminderLine();
    std::fwrite(reminder.data(), 1, reminder.size(), stderr);
    std::fflush(stderr);
  }

  std::vector<PortJob> jobs;
  for (std::size_t i = 0; i < count; ++i) {
    jobs.push_back([&, i](PortProgress& progress, std::stop_token stop) {
      SupportTrace* trace = settings[i].trace;
      serial::LinkTrace linkTrace;
      if (trace) linkTrace = [trace](const std::string& step) { trace->Line("link: " + step); };
      // Each port has its own link and file system: nothing of one port's
      // state is shared with another's.
      auto link = serial::MakeSystemSerialLink(std::move(linkTrace));
      std::unique_ptr<FileSystem> files;
      if (checked.bytes) {
        files = std::make_unique<CheckedBackupFiles>(names[i].name, checked.bytes);
      } else {
        files = MakeSystemFileSystem();
      }
      if (!trace) return RunTransferJob(settings[i], *link, *files, progress, stop);
      TracingLink tracingLink(*link, *trace);
      TracingFileSystem tracingFiles(*files, *trace);
      return RunTransferJob(settings[i], tracingLink, tracingFiles, progress, stop);
    });
  }

  BoardSettings boardSettings;
  boardSettings.live = args.terminal && !args.quiet && !args.verbose;
  boardSettings.quiet = args.quiet;
  PortBoard board(stderr, labels, boardSettings);
  const std::vector<PortResult> results = RunOnEveryPort(jobs, board.Ports(), interrupts.Token());
  board.Finish();
  std::fflush(stderr);

  const int status = CombinedStatus(results);
  const std::string summary =
      args.json ? SummaryJson(args.upload ? "upload" : "download", status, labels, results)
                : SummaryTable(labels, results);
  std::fwrite(summary.data(), 1, summary.size(), stdout);
  std::fflush(stdout);
  return status;
}

}  // namespace k4950::cli
