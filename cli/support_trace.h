// k4950 --verbose: a trace on standard error of what support needs to see
// of a transfer, each line stamped with the seconds since the program began:
// the device a port name resolved to and why, each step of opening it, the
// line settings as the driver took them, the file opened, each probe and
// echo of the synchronisation, the phases, the data's byte counts, and every
// failure with the system's error.
//
// The transfer's parts report here from whichever thread they run on; the
// trace keeps its lines whole and in order.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "serial/serial_port.h"

namespace k4950::cli {

class SupportTrace {
 public:
  // Starts with a line that dates the trace. Each line names `port` after
  // its stamp when one is given: the trace of one port among several.
  explicit SupportTrace(std::FILE* out, std::string port = {});

  void Line(std::string_view text);

  // The transfer's progress text: while it synchronises every byte is
  // traced, in the data phase the bytes are counted (a line a second at
  // most), and the counts are traced when the phase ends.
  void Progress(std::string_view text);

  // What went over the line.
  void Sent(std::uint8_t byte);
  void Received(std::uint8_t byte);
  // An operation of the port that failed, and why.
  void Failed(std::string_view operation, const os::OsError& error);
  void PortClosed();

  // "0x2e '.'", for bytes in a trace line.
  static std::string ByteText(std::uint8_t byte);

 private:
  using Clock = std::chrono::steady_clock;
  enum class Phase { Opening, Synchronising, Data, Ended };

  void LineLocked(std::string_view text);  // lock held
  void CountsLocked(bool force);           // lock held

  std::mutex mutex_;
  std::FILE* const out_;
  const std::string prefix_;
  const Clock::time_point start_;
  Phase phase_ = Phase::Opening;
  std::string phaseText_;
  int probe_ = -1;  // the last probe sent, while synchronising
  bool commandSent_ = false;
  std::uint64_t dataSent_ = 0;
  std::uint64_t dataReceived_ = 0;
  bool countsShown_ = true;
  Clock::time_point lastCounts_{};
};

}  // namespace k4950::cli
