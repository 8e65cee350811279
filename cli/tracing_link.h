// The link and the file system of a traced transfer (k4950 --verbose): each
// passes every call on to the system's own and tells the trace what came of
// it. Nothing of the transfer changes.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backup/backup_file.h"
#include "cli/support_trace.h"
#include "serial/port_names.h"
#include "serial/serial_port.h"

namespace k4950::cli {

// The serial devices present, as the traces of a run explain port names:
// looked at by the first port that asks, once for all the ports of the
// run. Each look lists every device, so a look per port would make a run
// of many ports quadratic (seconds for 256 under wine).
class DeviceCensus {
 public:
  struct Devices {
    std::vector<serial::SerialDevice> present;
    std::vector<serial::SerialDevice> consoles;
    std::vector<serial::SerialDevice> placeholders;
  };
  const Devices& Get();

 private:
  std::once_flag looked_;
  Devices devices_;
};

// Why `name` designates what it does, or nothing: "COM2 is serial device 2
// of 3 present: /dev/ttyS0, /dev/ttyUSB0, /dev/ttyACM0"; "COM1 is the link
// in /run/user/1000/k4950/ports to /dev/pts/3, held by a program that is
// running". Looks as the link does (removing a stale link, as it would).
std::string ExplainPortName(const std::string& name, DeviceCensus& census);

class TracingLink final : public serial::SerialLink {
 public:
  TracingLink(serial::SerialLink& link, SupportTrace& trace, DeviceCensus& census)
      : link_(link), trace_(trace), census_(census) {}
  serial::OpenResult OpenPort(const std::string& name, std::stop_token stop) override;

 private:
  serial::SerialLink& link_;
  SupportTrace& trace_;
  DeviceCensus& census_;
};

class TracingFileSystem final : public backup::FileSystem {
 public:
  TracingFileSystem(backup::FileSystem& files, SupportTrace& trace)
      : files_(files), trace_(trace) {}
  std::unique_ptr<backup::BackupFile> OpenForUpload(const std::string& name,
                                                    os::OsError& error) override;
  std::unique_ptr<backup::BackupFile> OpenForDownload(const std::string& name,
                                                      os::OsError& error) override;

 private:
  std::unique_ptr<backup::BackupFile> Traced(const char* purpose, const std::string& name,
                                             std::unique_ptr<backup::BackupFile> file,
                                             const os::OsError& error);
  backup::FileSystem& files_;
  SupportTrace& trace_;
};

}  // namespace k4950::cli
