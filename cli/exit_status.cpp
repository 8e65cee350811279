/*
 * Turns the end of a transfer into an exit status, a phrase for the trace and a shorter wording
 * for the summary. The three switches are independent and stateless, so a new TransferEnd needs a
 * case in each. None has a default label, which lets a compiler warn about an enumerator left out;
 * the return after each switch serves values that match no case.
 */
#include "cli/exit_status.h"

namespace k4950::cli {

// Coarser than the two texts: a failed write and a failed read both give 6, though each has its
// own wording.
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
  // A value outside the cases counts as a failure, never as kExitComplete.
  return kExitIo;
}

// Returns string literals, here and in ResultWord, so the pointer stays valid and is not to be
// freed.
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

const char* ResultWord(TransferEnd end) {
  switch (end) {
    case TransferEnd::Completed:
      return "complete";
    case TransferEnd::PortOpenFailed:
      return "port not opened";
    // Settings and time-outs share one wording, apart from a port that did not open, though all
    // three exit with 4.
    case TransferEnd::PortSettingsFailed:
    case TransferEnd::PortTimeoutsFailed:
      return "port not set up";
    case TransferEnd::NeedDirectory:
    case TransferEnd::FileOpenFailed:
    case TransferEnd::NotABackup:
      return "file refused";
    case TransferEnd::WriteFailed:
      return "write failed";
    case TransferEnd::ReadFailed:
      return "read failed";
    case TransferEnd::TimedOut:
      return "sync time-out";
    case TransferEnd::Stopped:
      return "stopped";
  }
  return "?";
}

}  // namespace k4950::cli
