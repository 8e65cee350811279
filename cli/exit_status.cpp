#include "cli/exit_status.h"

namespace k4950::cli {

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

const char* RunEndName(RunEnd end) {
  switch (end) {
    case RunEnd::Completed:
      return "completed";
    case RunEnd::PortOpenFailed:
      return "the port could not be opened";
    case RunEnd::PortSettingsFailed:
      return "the port's settings failed";
    case RunEnd::PortTimeoutsFailed:
      return "the port's time-outs could not be set";
    case RunEnd::NeedDirectory:
      return "the file name has no folder";
    case RunEnd::FileOpenFailed:
      return "the file could not be opened";
    case RunEnd::NotABackup:
      return "the file is not a backup";
    case RunEnd::WriteFailed:
      return "a write failed";
    case RunEnd::ReadFailed:
      return "a read failed";
    case RunEnd::TimedOut:
      return "synchronisation timed out";
    case RunEnd::Interrupted:
      return "stopped";
  }
  return "?";
}

const char* ResultWord(RunEnd end) {
  switch (end) {
    case RunEnd::Completed:
      return "complete";
    case RunEnd::PortOpenFailed:
      return "port not opened";
    case RunEnd::PortSettingsFailed:
    case RunEnd::PortTimeoutsFailed:
      return "port not set up";
    case RunEnd::NeedDirectory:
    case RunEnd::FileOpenFailed:
    case RunEnd::NotABackup:
      return "file refused";
    case RunEnd::WriteFailed:
      return "write failed";
    case RunEnd::ReadFailed:
      return "read failed";
    case RunEnd::TimedOut:
      return "sync time-out";
    case RunEnd::Interrupted:
      return "stopped";
  }
  return "?";
}

}  // namespace k4950::cli
