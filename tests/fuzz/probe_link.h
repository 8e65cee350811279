// The instrument of a fuzzed scenario, and a serial link that records every
// operation the engine makes on the fake port beneath it.
//
// The fake line (tests/fixtures/fake_port.h) does the port's part: failures
// on demand, hang-up, line errors, output held back, waits that wake for
// Stop. On top of it the recording port releases the instrument's output to
// the line only when the PC reads and finds the line empty, so that a gap in
// the scenario is exactly one read that finds nothing. When the instrument
// has nothing more to say and the PC waits for it, the scenario's ending
// happens (Stop, a time-out, a hang-up, ...), so that no run waits for
// anything that will never come.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

#include "serial/serial_port.h"
#include "tests/fixtures/fake_port.h"
#include "tests/fuzz/recorder.h"
#include "tests/fuzz/scenario.h"

namespace k4950::fuzz {

class Instrument {
 public:
  Instrument(const Scenario& scenario, testing::FakeLine& line, std::stop_source& stop);

  // A byte from the PC reached the instrument.
  void Receive(std::uint8_t byte);
  // Called with the count of data bytes received so far, for each one after
  // the command, on the thread that sent it.
  void OnData(std::function<void(std::size_t)> observer);

  // Before a read: when the line is empty, the next gap is used up (this
  // read finds nothing) or the bytes up to the next gap go onto the line.
  void Release();
  // Before a wait: true when the wait should end at once with nothing (a
  // gap, or an echo window that passes while a later probe may still be
  // answered); false when it may wait for real.
  bool BeforeWait();

  // Asks for Stop as the user would.
  void RequestStop();

 private:
  void Exhausted();           // lock held
  bool HasMoreToSay() const;  // lock held

  const Scenario& scenario_;
  testing::FakeLine& line_;
  std::stop_source& stop_;

  mutable std::mutex mutex_;
  std::deque<Item> pending_;
  std::size_t nextReaction_ = 0;
  bool dataMode_ = false;
  bool ended_ = false;
  std::size_t dataBytes_ = 0;
  std::function<void(std::size_t)> onData_;
};

class ProbeLink : public serial::SerialLink {
 public:
  ProbeLink(serial::SerialLink& inner, const Scenario& scenario, Instrument& instrument,
            Recorder& recorder)
      : inner_(inner), scenario_(scenario), instrument_(instrument), recorder_(recorder) {}

  serial::OpenResult OpenPort(const std::string& name, std::stop_token stop) override;

 private:
  serial::SerialLink& inner_;
  const Scenario& scenario_;
  Instrument& instrument_;
  Recorder& recorder_;
};

}  // namespace k4950::fuzz
