// Names for the reports of broken rules.
#include "tests/fuzz/harness.h"

namespace k4950::fuzz {

const char* OpName(Op op) {
  switch (op) {
    case Op::Write:
      return "Write";
    case Op::Flush:
      return "Flush";
    case Op::Transmit:
      return "Transmit";
    case Op::Read:
      return "Read";
    case Op::Wait:
      return "Wait";
    case Op::Close:
      return "Close";
    case Op::FileWrite:
      return "FileWrite";
    case Op::FileRead:
      return "FileRead";
    case Op::FileRewind:
      return "FileRewind";
    case Op::FileCommit:
      return "FileCommit";
    case Op::FileClose:
      return "FileClose";
  }
  return "?";
}

const char* EndName(TransferEnd end) {
  switch (end) {
    case TransferEnd::Completed:
      return "Completed";
    case TransferEnd::PortOpenFailed:
      return "PortOpenFailed";
    case TransferEnd::PortSettingsFailed:
      return "PortSettingsFailed";
    case TransferEnd::PortTimeoutsFailed:
      return "PortTimeoutsFailed";
    case TransferEnd::NeedDirectory:
      return "NeedDirectory";
    case TransferEnd::FileOpenFailed:
      return "FileOpenFailed";
    case TransferEnd::NotABackup:
      return "NotABackup";
    case TransferEnd::WriteFailed:
      return "WriteFailed";
    case TransferEnd::ReadFailed:
      return "ReadFailed";
    case TransferEnd::Stopped:
      return "Stopped";
  }
  return "?";
}

}  // namespace k4950::fuzz
