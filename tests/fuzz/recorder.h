// What one fuzzed transfer did, as seen from outside the engine: every port
// and file operation in the order the engine made them, the bytes handed to
// the PC, and when the command byte went out. The recording port and file
// system (probe_link.h, probe_files.h) fill it in; the invariants read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace k4950::fuzz {

enum class Op {
  Write,
  Flush,
  Transmit,
  Read,
  Wait,
  Close,
  FileWrite,
  FileRead,
  FileRewind,
  FileTruncate,
  FileSync,
  FileClose,
};

const char* OpName(Op op);

struct OpRecord {
  Op op;
  bool ok;            // for a wait: it did not fail (ready, timed out or stopped)
  bool afterCommand;  // the command byte had gone out when the operation began
  bool afterClose;    // made on a port or file that had been closed already
};

struct Recorder {
  mutable std::mutex mutex;
  std::vector<OpRecord> ops;
  std::string delivered;  // every byte the PC's reads handed over, in order
  bool commandSent = false;
  std::size_t deliveredAtCommand = 0;
  // How much had been delivered when the first and the last probe went out,
  // and at the last wait before the command.
  std::size_t deliveredAtFirstProbe = 0;
  std::size_t deliveredAtLastProbe = 0;
  std::size_t deliveredAtLastWait = 0;
  int probesSent = 0;
  int portsOpened = 0;
  int portCloses = 0;
  int portsDestroyedOpen = 0;
  int filesOpened = 0;
  int fileCloses = 0;
  int filesDestroyedOpen = 0;
  int stopsLost = 0;  // Stop was asked for in an operation and never reached the port
  bool truncated = false;
  bool synced = false;
  std::optional<std::string> changedTo;  // what a download's file became while it was sent

  bool CommandSent() const {
    std::lock_guard lock(mutex);
    return commandSent;
  }
  void Add(Op op, bool ok, bool afterCommand, bool afterClose) {
    std::lock_guard lock(mutex);
    ops.push_back(OpRecord{op, ok, afterCommand, afterClose});
  }
};

}  // namespace k4950::fuzz
