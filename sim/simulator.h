// A K4950 instrument in its configuration backup mode, on a pseudo-terminal.
//
// Principles of operation
// - The PC opens the pseudo-terminal's slave side (DevicePath()) as it would
//   open a serial port; the simulator sits on the master side. It keeps one
//   slave descriptor of its own open, so that the master never reports a
//   hang-up between the PC's opens.
// - One thread sleeps in ppoll() on the master and on a wake-up eventfd; it
//   handles the PC's bytes as they arrive and writes the answers. Nothing spins.
// - In backup mode the instrument echoes each probe ('.' or '+'); 'U' makes it
//   send its configuration (the bytes to serve, which end in the "####" end
//   marker); 'D' makes it take everything that follows up to and including the
//   fifth '#' in a row, which then becomes the configuration it serves. Any
//   other byte is ignored. Input that arrives while it sends is ignored.
// - Paced, the answers leave at line rate: one byte every 694 us on absolute
//   deadlines, the first (an echo, or the first configuration byte) one byte
//   time after the byte it answers. A wake-up that comes late sends the
//   bytes that fell due meanwhile at once, so that a loaded machine does
//   not slow the line down. Unpaced, they leave as fast as the master
//   takes them. An echo delay holds each echo (and its noise) back that much
//   longer, as a USB adapter's latency timer does.
// - The instrument answers the PC's bytes in the order they came: the
//   echoes of probes read before a command go out before the command's
//   answer, however many there are.
// - Listening late, it leaves the PC's bytes unread in the line (the
//   pseudo-terminal's buffer) until its time has come, then reads them all.
//   Answering in bursts, it reads only every so often and sends the answers
//   to what it read in one go, not paced.
// - What the instrument sends goes on while the PC has the port closed, and
//   is lost as on a cable that no one listens to: a PC that stops an upload
//   and opens the port again at once receives the rest of that stream.
// - A download that goes quiet for abandonDownloadAfter (the PC was stopped)
//   is dropped and the instrument returns to backup mode, as it would at power
//   up, rather than taking the next transfer's probes as configuration.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "serial/port_names.h"
#include "sim/pty.h"

namespace k4950::sim {

// A configuration to serve when none is given: every byte value, CR/LF and the
// XON/XOFF bytes among them, with no '#' run before the end marker.
std::string SampleConfiguration();

struct Options {
  std::string serve = SampleConfiguration();  // bytes sent verbatim after 'U'
  std::string storePath;                 // where a received configuration is written ("" = nowhere)
  bool paced = false;                    // answer at line rate
  int echoEvery = 1;                     // echo only every k-th probe
  std::string noise;                     // bytes sent before each echo
  bool silent = false;                   // never answers anything
  std::optional<std::size_t> stopAfter;  // after 'U' send only this many bytes
  std::optional<std::size_t> hangUpAfter;  // after 'U' send this many bytes, then hang up
  std::optional<int> comPort;              // register as COMn while running
  std::chrono::milliseconds abandonDownloadAfter{2000};
  // Each echo, and the noise before and after it, leaves this much later.
  std::chrono::microseconds echoDelay{0};
  std::string noiseAfter;  // bytes sent right after each echo
  // Starts listening this long after the first byte reaches it once the PC
  // has opened the port (an instrument put in its backup mode late): the
  // bytes wait in the line meanwhile, and are then read and answered at once.
  std::optional<std::chrono::milliseconds> listenAfter;
  // Reads its input only every so often and answers what it read at once,
  // in one burst, as a serial server or a USB adapter passes bytes on.
  std::optional<std::chrono::milliseconds> burstEvery;
  // After 'D', takes this many bytes, then holds the line: the PC can send
  // nothing more until it closes the port (a wedged adapter, an instrument
  // that stops reading).
  std::optional<std::size_t> holdAfter;
};

enum class Direction { None, Upload, Download };

// When the last transfer's steps happened: the first probe of its
// synchronisation received, the fifth echo written to the line, its command
// byte received, and its first and last configuration bytes written (upload)
// or received (download).
struct Timing {
  using Clock = std::chrono::steady_clock;
  Direction direction = Direction::None;
  std::size_t bytes = 0;
  Clock::time_point firstProbe;
  Clock::time_point fifthEcho;
  Clock::time_point command;
  Clock::time_point firstData;
  Clock::time_point lastData;
};

// A finished transfer, reported from the simulator's thread.
struct TransferReport {
  Timing timing;
  bool complete = true;    // false: an upload cut short by stopAfter or hangUpAfter
  std::string storedIn;    // the file a download was written to, if any
  std::string storeError;  // why writing that file failed, if it did
};

class Simulator {
 public:
  using TransferCallback = std::function<void(const TransferReport&)>;

  explicit Simulator(Options options);
  ~Simulator();  // stops the thread, closes the pseudo-terminal, unregisters
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Called on the simulator's thread after each transfer; set before Start.
  void OnTransfer(TransferCallback callback);

  // Creates the pseudo-terminal (raw), registers the COM port if asked and
  // starts the thread. On failure says why in `error` and leaves nothing open.
  // After a hang-up, which drops the registration with the terminal, it
  // starts anew: a new terminal, registered again.
  bool Start(std::string& error);
  std::string DevicePath() const;  // "/dev/pts/N"
  void Stop();

  std::string Received() const;  // every byte the PC sent, in order
  std::string Stored() const;    // the configuration kept from the last download ("" if none)
  int Uploads() const;           // uploads sent in full
  int Downloads() const;         // downloads received up to their run of five '#'
  Timing LastTiming() const;
  int PortOpens() const;  // descriptors the PC has open on the device now
  bool HungUp() const;

  // Waits until `pred` holds, re-checking it whenever the simulator's state
  // changes. `pred` may call the accessors above.
  bool WaitUntil(const std::function<bool(const Simulator&)>& pred,
                 std::chrono::milliseconds deadline) const;

  // Closes the master now: the PC's reads fail from then on.
  void HangUp();

 private:
  void Run();
  void Wake();

  const Options options_;
  TransferCallback onTransfer_;
  PseudoTerminal pty_;
  int wake_ = -1;
  serial::ComPortRegistration registration_;
  std::thread thread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  unsigned long generation_ = 0;
  bool stopRequested_ = false;
  bool hangUpRequested_ = false;
  bool hungUp_ = false;
  std::string received_;
  std::string stored_;
  int uploads_ = 0;
  int downloads_ = 0;
  int portOpens_ = 0;
  Timing lastTiming_;
};

}  // namespace k4950::sim
