// What the instrument, the port and the file system do in one fuzzed
// transfer, decoded from the fuzzer's bytes. Every input decodes to some
// scenario; missing bytes read as zero.
//
// Layout:
//   0  bit 0: upload (1) or download (0)
//      bits 1-2: file name: 0, 1 a plain backup name, 2 another extension,
//                3 a relative name (refused)
//      bit 3: upload: an earlier backup of that name exists;
//             download: the file does not exist
//      bits 4-6: what happens once the instrument has nothing more to say
//                (Exhaustion)
//      bit 7: messages are never dismissed; only Stop ends them
//   1  port fault: bits 0-2 the call (PortFault), bit 3 it fails once only
//   2  port fault: the n-th call fails (1 + value)
//   3  file fault: bits 0-2 the call (FileFault)
//   4  file fault: the n-th call fails (1 + value)
//   5  Stop comes at the n-th port operation that is neither a wait for input
//      nor a look at the output queue (0: not at any). How many of those the
//      engine makes follows the clock (the probes are paced at the line's
//      rate); the other operations follow the scenario alone, so a seed
//      stops at the same byte on a slow run as on a fast one.
//   6  bit 0: probes are echoed once the reactions have run out
//      bits 1-2: download: the file changes while it is sent (FileChange),
//                once the instrument has 1 + bits 3-7 bytes of the data
//                (never later than the file's last byte)
//   7  length L of the file's content (download) or earlier backup (upload)
//   8  L bytes of that content
//   .  R, then R reactions, one for each probe the instrument receives:
//      bit 0 echo it; bit 1 a read finds nothing before the echo; bits 2-3
//      that many noise bytes before it; bits 4-7 which noise byte
//   .  the rest: what the instrument sends once it has the command, where
//      '~' is a moment in which a read finds nothing and '\' takes the next
//      byte literally
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "serial/serial_port.h"

namespace k4950::fuzz {

enum class Exhaustion {
  Stop,         // the user presses Stop
  TimeOut,      // synchronisation runs into its (short) time-out
  HangUp,       // the far end goes away
  LineError,    // a framing error latches
  HoldAndStop,  // the far end stops taking output, then Stop
};

enum class PortFault { None, Write, Flush, Transmit, Read, WaitForInput, Open };
// Sync and Rename are the two steps of an upload's Commit.
enum class FileFault { None, Write, Read, Rewind, Rename, Sync, Open };

enum class NameForm { Plain, OtherExtension, Relative };

enum class FileChange {
  None,
  Shrinks,  // loses its last byte
  Grows,    // gains a byte at its end
  Differs,  // the byte last sent is another
};

// One item of the instrument's output: a byte, or a moment in which the
// PC's read finds nothing.
struct Item {
  bool gap = false;
  std::uint8_t byte = 0;
};

struct Reaction {
  bool echo = false;
  bool gapBefore = false;
  int noiseCount = 0;
  std::uint8_t noiseByte = 0;
};

struct Scenario {
  bool upload = true;
  NameForm name = NameForm::Plain;
  bool fileVariant = false;  // see bit 3 above
  Exhaustion exhaustion = Exhaustion::Stop;
  bool messagesWaitForStop = false;
  PortFault portFault = PortFault::None;
  bool portFaultOnce = false;
  int portFaultNth = 1;
  FileFault fileFault = FileFault::None;
  int fileFaultNth = 1;
  int stopAtPortOperation = 0;
  bool echoByDefault = false;
  FileChange fileChange = FileChange::None;
  std::size_t changeAfter = 1;  // data bytes the instrument has when the file changes
  std::string content;
  std::vector<Reaction> reactions;
  std::vector<Item> stream;
};

Scenario Decode(const std::uint8_t* data, std::size_t size);

// How the port's open fails when the scenario's port fault is Open.
serial::OpenOutcome OpenFailure(const Scenario& scenario);

// The scenario in a few lines, for a report of a broken rule.
std::string Describe(const Scenario& scenario);

}  // namespace k4950::fuzz
